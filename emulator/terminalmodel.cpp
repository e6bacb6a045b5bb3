/*
 * Interprets the wire's bytes one at a time and keeps the display, character RAM and EEPROM they
 * produce. feed sends each byte to write when no command is open, to startAnew for FF or ESC, or
 * to continueCommand, which collects bytes in m_bytes until the command can take effect. An empty
 * m_bytes is what marks that no command is open; m_command alone does not say so. The free
 * functions at the end turn the EEPROM into settings values, a configuration record and a file.
 */
#include "emulator/terminalmodel.h"

#include "document/configfile.h"
#include "document/escapedtext.h"
#include "link/protocol.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace kvl {
namespace {

std::string hexOf(std::uint8_t byte)
{
    constexpr std::string_view digits = "0123456789ABCDEF";
    return {digits[byte / 16], digits[byte % 16]};
}

std::string printable(const std::uint8_t *bytes, std::size_t count)
{
    return EscapedText(std::string_view(reinterpret_cast<const char *>(bytes), count));
}

const char *onOff(bool on)
{
    return on ? "on" : "off";
}

} // namespace

const char *TerminalCommandName(TerminalCommand command)
{
    switch (command) {
    case TerminalCommand::Text:
        return "text";
    case TerminalCommand::Clear:
        return "clear";
    case TerminalCommand::Escape:
        return "ESC";
    case TerminalCommand::Settings:
        return "settings";
    case TerminalCommand::StoreScreen:
        return "store screen";
    case TerminalCommand::DefineCharacter:
        return "define";
    case TerminalCommand::EndCharSet:
        return "end set";
    }
    return "";
}

namespace {

// The number a code stands for, when it is one of the count numbers from base.
std::optional<int> numberOf(std::uint8_t code, std::uint8_t base, int count)
{
    // Computed as int, so a code below base goes negative instead of wrapping round to a large
    // number.
    const int number = int(code) - int(base);
    if (number < 0 || number >= count)
        return std::nullopt;
    return number;
}

// One code for each combination of dots in a row, counted from RowByteBase.
bool isRowByte(std::uint8_t byte)
{
    return numberOf(byte, RowByteBase, 1 << CharWidth).has_value();
}

CursorStyle cursorStyle(std::uint8_t flags)
{
    // The mask drops the other settings that share the flags byte.
    switch (flags & CursorStyleMask) {
    case 0:
        return CursorOff;
    case UnderlineCursorFlag:
        return CursorUnderline;
    default:
        // The blink bit blinks, with the underline bit or without it.
        return CursorBlinking;
    }
}

std::string settingsDescription(const TerminalSettings &settings)
{
    std::string text = "settings: keys '" + printable(settings.keys.data(), settings.keys.size()) +
                       "' speed " + std::to_string(settings.speedIndex) + " cursor " +
                       std::string(CursorStyleNames[settings.cursor]) + " backlight " +
                       onOff(settings.backlightOn) + " write-protect " +
                       onOff(settings.writeProtect) + " show screen " + onOff(settings.showScreen) +
                       " numbers";
    for (std::uint8_t number : settings.numbers)
        text += " " + std::to_string(number);
    return text;
}

} // namespace

DisplayLines BlankLines()
{
    // The array starts with indeterminate contents, so every cell has to be filled.
    DisplayLines lines;
    for (DisplayLine &line : lines)
        line.fill(BlankCode);
    return lines;
}

// A row without dots is RowByteBase, not zero, because rows are kept in the form they have on the
// wire.
std::array<CharacterRows, CharsPerSet> ClearCharacters()
{
    std::array<CharacterRows, CharsPerSet> characters;
    for (CharacterRows &rows : characters)
        rows.fill(RowByteBase);
    return characters;
}

TerminalEvent TerminalModel::feed(std::uint8_t byte)
{
    // Tested before FF and ESC, since a settings byte may have either value. m_command keeps its
    // last value after a command ends, so m_bytes must be checked as well.
    if (!m_bytes.empty() && m_command == TerminalCommand::Settings)
        return continueCommand(byte);
    if (byte == FF || byte == ESC)
        return startAnew(byte);
    if (m_bytes.empty())
        return write(byte);
    return continueCommand(byte);
}

std::vector<TerminalEvent> TerminalModel::feed(std::string_view bytes)
{
    // The state lives in the members, so a command may be split between two calls.
    std::vector<TerminalEvent> events;
    events.reserve(bytes.size());
    for (char byte : bytes)
        events.push_back(feed(static_cast<std::uint8_t>(byte)));
    return events;
}

std::optional<CharacterRows> TerminalModel::customRows(std::uint8_t code) const
{
    if (const auto character = numberOf(code, CustomCharCodeBase, CharsPerSet))
        return m_ram.rows[*character];
    return std::nullopt;
}

TerminalEvent TerminalModel::write(std::uint8_t byte)
{
    TerminalEvent event{byte, TerminalCommand::Text, ByteOutcome::Complete, 0, {}};
    int &line = m_display.cursorLine;
    int &column = m_display.cursorColumn;
    // Checked before indexing, because the line is then one past the end of the array.
    if (line == ScreenLineCount) {
        event.outcome = ByteOutcome::Unexpected;
        event.description = "unexpected byte " + hexOf(byte) + " past the last cell";
        return event;
    }
    // Built before the cursor moves, so that it names the cell being written.
    event.description =
        "text at line " + std::to_string(line) + " column " + std::to_string(column);
    m_display.lines[line][column] = byte;
    // After the last cell this leaves column 0 on line ScreenLineCount, the full state tested
    // above.
    if (++column == ScreenLineWidth) {
        column = 0;
        ++line;
    }
    return event;
}

TerminalEvent TerminalModel::startAnew(std::uint8_t byte)
{
    // The size is taken before m_bytes is cleared: an FF after ESC and the store letter reports 2
    // bytes cut off.
    TerminalEvent event{
        byte, TerminalCommand::Escape, ByteOutcome::Pending, static_cast<int>(m_bytes.size()), {}};
    // Must be read before m_command and m_bytes change below, or the name of the abandoned command
    // is lost.
    const std::string cut =
        m_bytes.empty() ? std::string() : std::string(TerminalCommandName(m_command)) + " cut off";
    m_bytes.clear();
    if (byte == FF) {
        // Blanks the cells and sends the cursor home; character RAM and EEPROM are untouched.
        m_display = TerminalDisplay();
        event.command = TerminalCommand::Clear;
        event.outcome = ByteOutcome::Complete;
        event.description = "clear";
    } else {
        m_command = TerminalCommand::Escape;
        m_bytes.push_back(byte);
    }
    if (!cut.empty())
        event.description = event.description.empty() ? cut : cut + "; " + event.description;
    return event;
}

// Takes the next byte of the open command. A case that breaks has accepted the byte but needs
// more, and falls to the end, where the byte is stored and reported as pending. The other cases
// return through complete or unexpected, which both close the command. The byte is not yet in
// m_bytes while it is examined, hence the size() + 1 in the length tests.
TerminalEvent TerminalModel::continueCommand(std::uint8_t byte)
{
    switch (m_command) {
    case TerminalCommand::Text:
    case TerminalCommand::Clear:
        break;
    case TerminalCommand::Escape:
        switch (byte) {
        case SettingsLetter:
            // Changing the command here makes the letter's own event carry the new command instead
            // of Escape.
            m_command = TerminalCommand::Settings;
            break;
        case StoreScreenLetter:
            m_command = TerminalCommand::StoreScreen;
            break;
        case DefineCharLetter:
            m_command = TerminalCommand::DefineCharacter;
            break;
        case EndCharSetLetter:
            m_command = TerminalCommand::EndCharSet;
            break;
        default:
            return unexpected(byte, "after ESC");
        }
        break;
    case TerminalCommand::Settings:
        if (m_bytes.size() + 1 < SettingsBlockSize)
            break;
        m_bytes.push_back(byte);
        // Has to come before complete, which clears the bytes it reads.
        applySettings();
        return complete(byte, settingsDescription(m_eeprom.settings));
    case TerminalCommand::StoreScreen: {
        const auto screen = numberOf(byte, ScreenCodeBase, ScreenCount);
        if (!screen)
            return unexpected(byte, "in store screen");
        // Copies the cells as they are now, without the cursor; later text does not alter the
        // stored screen.
        m_eeprom.screens[*screen] = {true, m_display.lines};
        return complete(byte, "store screen " + std::to_string(*screen));
    }
    case TerminalCommand::DefineCharacter: {
        // The byte just before the rows is the character's digit, and the bytes after it must be
        // row bytes.
        const bool digit = m_bytes.size() + 1 == CharacterRowsAt;
        if (digit ? !numberOf(byte, CharDigitBase, CharsPerSet) : !isRowByte(byte))
            return unexpected(byte, "in define");
        if (m_bytes.size() + 1 < CharacterDefinitionSize)
            break;
        // The RAM is written only once the last row is here, so a definition cut short leaves the
        // old character whole.
        m_bytes.push_back(byte);
        const int character = m_bytes[CharacterRowsAt - 1] - CharDigitBase;
        std::string description = "define " + std::to_string(character) + ":";
        for (int row = 0; row < CharHeight; ++row) {
            const std::uint8_t rowByte = m_bytes[CharacterRowsAt + row];
            m_ram.rows[character][row] = rowByte;
            description += " " + hexOf(rowByte);
        }
        m_ram.defined[character] = true;
        return complete(byte, description);
    }
    case TerminalCommand::EndCharSet: {
        const auto set = numberOf(byte, CharSetCodeBase, CharSetCount);
        if (!set)
            return unexpected(byte, "in end set");
        StoredCharSet &stored = m_eeprom.charSets[*set];
        // All rows are copied, but only characters defined since the last set end are flagged as
        // stored. The flags replace the set's old ones: a character stored there earlier and not
        // defined again no longer counts as stored.
        stored.rows = m_ram.rows;
        stored.stored = m_ram.defined;
        // Only the flags are reset; the rows stay, so the characters on the display keep their
        // look.
        m_ram.defined = {};
        return complete(byte, "end set " + std::to_string(*set));
    }
    }
    m_bytes.push_back(byte);
    return {byte, m_command, ByteOutcome::Pending, 0, {}};
}

TerminalEvent TerminalModel::complete(std::uint8_t byte, std::string description)
{
    // m_command is left as it is, so the event can still name it; the empty m_bytes closes the
    // command.
    m_bytes.clear();
    return {byte, m_command, ByteOutcome::Complete, 0, std::move(description)};
}

TerminalEvent TerminalModel::unexpected(std::uint8_t byte, const std::string &where)
{
    // Counts the bytes before this one: a wrong letter right after ESC gives 1. The byte itself is
    // dropped, not written as text.
    const auto cutOff = static_cast<int>(m_bytes.size());
    m_bytes.clear();
    return {byte, m_command, ByteOutcome::Unexpected, cutOff,
            "unexpected byte " + hexOf(byte) + " " + where};
}

// Needs the whole block in m_bytes; the offsets count from the ESC at index 0.
void TerminalModel::applySettings()
{
    TerminalSettings &settings = m_eeprom.settings;
    std::copy_n(&m_bytes[SettingsKeysAt], KeyCount, settings.keys.begin());
    const std::uint8_t flags = m_bytes[SettingsFlagsAt];
    settings.speedIndex = flags & SpeedIndexMask;
    settings.cursor = cursorStyle(flags);
    settings.backlightOn = (flags & BacklightOnFlag) != 0;
    settings.writeProtect = (flags & WriteProtectFlag) != 0;
    settings.showScreen = (flags & ShowScreenFlag) != 0;
    std::copy_n(&m_bytes[SettingsNumbersAt], NumericSettingCount, settings.numbers.begin());
    m_eeprom.settingsStored = true;
}

SettingsValues SettingsFromTerminal(const TerminalSettings &settings)
{
    SettingsValues values;
    for (std::size_t i = 0; i < values.keys.size(); ++i)
        values.keys[i] = std::string(1, static_cast<char>(settings.keys[i]));
    values.kvlBaudRate = settings.speedIndex;
    values.cursor = settings.cursor;
    values.backlightOn = settings.backlightOn;
    values.showScreen = settings.showScreen;
    values.writeProtect = settings.writeProtect;
    // The numbers are matched by position, so the order of NumericSettings must be their order on
    // the wire.
    for (std::size_t i = 0; i < NumericSettingCount; ++i)
        values.*NumericSettings[i].value = std::to_string(settings.numbers[i]);
    return values;
}

TConfigData RecordFromEeprom(const TerminalEeprom &eeprom)
{
    TConfigData record{};
    // Without this test, settings that were never sent would enter the record as "0" texts and
    // zero-byte keys.
    if (eeprom.settingsStored)
        StoreSettings(SettingsFromTerminal(eeprom.settings), record);
    for (int i = 0; i < ScreenCount; ++i) {
        const StoredScreen &screen = eeprom.screens[i];
        if (!screen.stored)
            continue;
        record.screens[i].stored = 1;
        for (int k = 0; k < ScreenLineCount; ++k) {
            const DisplayLine &line = screen.lines[k];
            // The length is passed explicitly because a line has no terminator and may hold any
            // byte, zero included.
            record.screens[i].lines[k].assign(
                std::string_view(reinterpret_cast<const char *>(line.data()), line.size()));
        }
    }
    for (int set = 0; set < CharSetCount; ++set) {
        const StoredCharSet &stored = eeprom.charSets[set];
        for (int c = 0; c < CharsPerSet; ++c) {
            // The rows of an unflagged character are only what the RAM held at the set end, so
            // they are left out.
            if (!stored.stored[c])
                continue;
            TCharRec &rec = record.chars[set][c];
            rec.stored = 1;
            for (int row = 0; row < CharHeight; ++row)
                SetRowDots(rec.pixels, row, stored.rows[c][row]);
        }
    }
    return record;
}

void SaveEeprom(const TerminalEeprom &eeprom, const std::string &path)
{
    // Characters defined since the last set end exist only in character RAM and so do not reach
    // the file.
    WriteConfigFile(path, RecordFromEeprom(eeprom));
}

} // namespace kvl
