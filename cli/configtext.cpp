/*
 * Renders a configuration record as one text in a fixed order: settings, keys, screens, then
 * characters. ConfigurationText passes a single string stream through the four writers, which read
 * the record and never change it. A stored byte of 0 leaves a screen or character out unless all
 * is set, and storedNote then marks it in its heading line.
 */
#include "configtext.h"

#include "errors.h"
#include "protocol.h"
#include "settingsvalues.h"
#include "settingswords.h"
#include "strtoint.h"

#include <array>
#include <cstdio>
#include <sstream>

namespace kvl {
namespace {

std::string hex(unsigned value)
{
    // Room for two digits and the closing zero. The mask keeps the value to one byte: 0x1A3 gives
    // A3.
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

void writeSettings(std::ostream &out, const TConfigData &record)
{
    out << "Settings\n";
    for (const SettingInWords &row : SettingsInWords(SettingsFromRecord(record))) {
        // Name and colon are brought to exactly 27 characters so that the values line up; a longer
        // name would be cut.
        std::string name = row.name + ":";
        name.resize(27, ' ');
        out << "  " << name << row.value << '\n';
    }
}

void writeKeys(std::ostream &out, const TConfigData &record)
{
    out << "\nKeys\n";
    // The highest row of the record is printed first, the columns in rising order.
    for (int row = KeypadRows - 1; row >= 0; --row) {
        std::string line = " ";
        for (int column = 0; column < KeypadColumns; ++column) {
            const std::string text = record.keys[row * KeypadColumns + column].value();
            std::string cell = text.empty() ? "(none)" : EscapedText(text);
            // At least one blank follows the text and a cell has at least eight characters: (none)
            // gets two blanks, an eight-character text becomes nine.
            cell.resize(std::max<std::size_t>(cell.size() + 1, 8), ' ');
            line += " " + cell;
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << '\n';
    }
}

std::string storedNote(std::uint8_t stored)
{
    if (stored == 1)
        return {};
    if (stored == 0)
        return " (not stored)";
    // Any byte other than 0 and 1 counts as stored, and its value is shown: 255 gives " (stored
    // byte 255)".
    return " (stored byte " + std::to_string(stored) + ")";
}

void writeScreens(std::ostream &out, const TConfigData &record, bool all)
{
    for (int i = 0; i < ScreenCount; ++i) {
        const TScreenRec &screen = record.screens[i];
        if (screen.stored == 0 && !all)
            continue;
        out << "\nScreen " << i << storedNote(screen.stored) << '\n';
        for (const auto &line : screen.lines)
            out << "  |" << EscapedText(line.value()) << "|\n";
    }
}

void writeCharacters(std::ostream &out, const TConfigData &record, bool all)
{
    for (int set = 0; set < CharSetCount; ++set) {
        // The heading waits for the first listed character, so a set with none prints nothing.
        bool headed = false;
        for (int c = 0; c < CharsPerSet; ++c) {
            const TCharRec &character = record.chars[set][c];
            if (character.stored == 0 && !all)
                continue;
            if (!headed)
                out << "\nCharacter set " << set << '\n';
            headed = true;
            out << "  Character " << c << " (code " << CustomCharCodeBase + c << ")"
                << storedNote(character.stored) << '\n';
            for (int row = 0; row < CharHeight; ++row) {
                std::string picture;
                // Pixel numbers count each row from the right.
                for (int column = CharWidth - 1; column >= 0; --column)
                    picture += character.pixels[CharWidth * row + column] == ColorBlack ? '#' : '.';
                out << "    " << picture << "  " << hex(RowByte(character.pixels, row)) << '\n';
            }
        }
    }
}

} // namespace

std::string ConfigurationText(const TConfigData &record, bool all)
{
    std::ostringstream out;
    writeSettings(out, record);
    writeKeys(out, record);
    writeScreens(out, record, all);
    writeCharacters(out, record, all);
    return out.str();
}

} // namespace kvl
