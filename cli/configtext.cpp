#include "configtext.h"

#include "errors.h"
#include "protocol.h"
#include "settingsvalues.h"
#include "strtoint.h"

#include <array>
#include <cstdio>
#include <sstream>

namespace kvl {
namespace {

const char *const SpeedNames[] = {"9600 bit/s", "4800 bit/s", "2400 bit/s", "1200 bit/s"};
const char *const CursorNames[] = {"off", "underline", "blinking"};

template <std::size_t N> std::string choiceText(const char *const (&names)[N], int index)
{
    const std::string number = " (" + std::to_string(index) + ")";
    if (index == -1)
        return "none selected" + number;
    if (index < 0 || index >= static_cast<int>(N))
        return "unknown" + number;
    return names[index] + number;
}

std::string hex(unsigned value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

// The number as the terminal will get it, or the text when it is none.
std::string numberText(const std::string &text, const char *unit)
{
    try {
        const std::int32_t number = StrToInt(text);
        std::string shown = std::to_string(number) + " " + unit;
        if (number < 0 || number > NumericSettingMaximum)
            shown += " (sent as " + std::to_string(static_cast<std::uint8_t>(number)) + ")";
        return shown;
    } catch (const EConvertError &) {
        return "\"" + EscapedText(text) + "\", not a number";
    }
}

std::string yesNo(bool value)
{
    return value ? "yes" : "no";
}

void writeSettings(std::ostream &out, const TConfigData &record)
{
    const SettingsValues values = SettingsFromRecord(record);
    struct Row
    {
        const char *name;
        std::string value;
    };
    const Row rows[] = {
        {"Terminal speed", choiceText(SpeedNames, values.kvlBaudRate)},
        {"Cursor", choiceText(CursorNames, values.cursor)},
        {"Power-up delay", numberText(values.powerupDelay, "s")},
        {"Bell length", numberText(values.bellLength, "x 0.5 ms")},
        {"Keyscan interval", numberText(values.keyscanInterval, "x 0.5 ms")},
        {"Key beep length", numberText(values.keyBeepLength, "x 0.5 ms")},
        {"Key strobe time", numberText(values.keyStrobeTime, "x 0.5 ms")},
        {"Backlight on at start-up", yesNo(values.backlightOn)},
        {"Show screen 0 at start-up", yesNo(values.showScreen)},
        {"Write-protect EEPROM", yesNo(values.writeProtect)},
    };
    out << "Settings\n";
    for (const Row &row : rows) {
        std::string name = std::string(row.name) + ":";
        name.resize(27, ' ');
        out << "  " << name << row.value << '\n';
    }
}

void writeKeys(std::ostream &out, const TConfigData &record)
{
    out << "\nKeys\n";
    for (int row = KeypadRows - 1; row >= 0; --row) {
        std::string line = " ";
        for (int column = 0; column < KeypadColumns; ++column) {
            const std::string text = record.keys[row * KeypadColumns + column].value();
            std::string cell = text.empty() ? "(none)" : EscapedText(text);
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

std::string EscapedText(const std::string &bytes)
{
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\')
            text += "\\\\";
        else if (byte >= 0x20 && byte < 0x7F)
            text += c;
        else
            text += "\\x" + hex(byte);
    }
    return text;
}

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
