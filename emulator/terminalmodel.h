#pragma once

// The terminal's behaviour, fed the bytes of the wire one at a time: its
// display, its character RAM and its EEPROM, and an event for every byte.

#include "document/kvlGlobals01.h"
#include "document/settingsvalues.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvl {

constexpr std::uint8_t BlankCode = ' ';

using DisplayLine = std::array<std::uint8_t, ScreenLineWidth>;
using DisplayLines = std::array<DisplayLine, ScreenLineCount>;
// A character's row bytes as received, top row first.
using CharacterRows = std::array<std::uint8_t, CharHeight>;

DisplayLines BlankLines();
std::array<CharacterRows, CharsPerSet> ClearCharacters();

struct TerminalDisplay
{
    DisplayLines lines = BlankLines();
    // Where the next character goes. Once the last cell is written the line is
    // ScreenLineCount, and text that follows is dropped until the next clear.
    int cursorLine = 0;
    int cursorColumn = 0;

    bool operator==(const TerminalDisplay &) const = default;
};

struct CharacterRam
{
    std::array<CharacterRows, CharsPerSet> rows = ClearCharacters();
    // Defined since the last end of a set: the characters the next set end stores.
    std::array<bool, CharsPerSet> defined{};

    bool operator==(const CharacterRam &) const = default;
};

struct TerminalSettings
{
    std::array<std::uint8_t, KeyCount> keys{};
    int speedIndex = 0;
    // One of CursorStyle.
    int cursor = CursorOff;
    bool backlightOn = false;
    bool writeProtect = false;
    bool showScreen = false;
    std::array<std::uint8_t, NumericSettingCount> numbers{};

    bool operator==(const TerminalSettings &) const = default;
};

struct StoredScreen
{
    bool stored = false;
    DisplayLines lines = BlankLines();

    bool operator==(const StoredScreen &) const = default;
};

struct StoredCharSet
{
    std::array<bool, CharsPerSet> stored{};
    std::array<CharacterRows, CharsPerSet> rows = ClearCharacters();

    bool operator==(const StoredCharSet &) const = default;
};

struct TerminalEeprom
{
    bool settingsStored = false;
    TerminalSettings settings;
    std::array<StoredScreen, ScreenCount> screens{};
    std::array<StoredCharSet, CharSetCount> charSets{};

    bool operator==(const TerminalEeprom &) const = default;
};

// The command a byte was read as part of. Escape is an ESC whose letter has
// not come yet.
enum class TerminalCommand {
    Text,
    Clear,
    Escape,
    Settings,
    StoreScreen,
    DefineCharacter,
    EndCharSet
};

enum class ByteOutcome {
    Pending,   // the command needs more bytes
    Complete,  // the byte completed its command, which has taken effect
    Unexpected // the byte fits no command and is ignored, with the command it was read for
};

// "text", "clear", "ESC", "settings", "store screen", "define", "end set".
const char *TerminalCommandName(TerminalCommand command);

struct TerminalEvent
{
    std::uint8_t byte = 0;
    TerminalCommand command = TerminalCommand::Text;
    ByteOutcome outcome = ByteOutcome::Pending;
    // How many bytes before this one belonged to an unfinished command that
    // this byte abandoned: an unexpected byte, or an FF or ESC that starts anew.
    int cutOff = 0;
    // For a complete command, an unexpected byte or a cut-off command, such as
    // "store screen 5", "define 3: 90 88 84 82 81 82 84 88", "end set 2",
    // "unexpected byte 0A after ESC" or "store screen cut off; clear".
    std::string description;

    bool operator==(const TerminalEvent &) const = default;
};

// FF and ESC start anew wherever they come, except inside the settings block,
// whose bytes are all data. Every other byte outside a command is a display
// code written at the cursor.
class TerminalModel
{
public:
    TerminalEvent feed(std::uint8_t byte);
    std::vector<TerminalEvent> feed(std::string_view bytes);

    const TerminalDisplay &display() const { return m_display; }
    const CharacterRam &characterRam() const { return m_ram; }
    const TerminalEeprom &eeprom() const { return m_eeprom; }

    // The rows a custom character code is drawn with, taken from the
    // character RAM; nothing for any other code.
    std::optional<CharacterRows> customRows(std::uint8_t code) const;

private:
    TerminalEvent write(std::uint8_t byte);
    TerminalEvent startAnew(std::uint8_t byte);
    TerminalEvent continueCommand(std::uint8_t byte);
    TerminalEvent complete(std::uint8_t byte, std::string description);
    TerminalEvent unexpected(std::uint8_t byte, const std::string &where);
    void applySettings();

    TerminalDisplay m_display;
    CharacterRam m_ram;
    TerminalEeprom m_eeprom;
    // The unfinished command and its bytes so far, ESC first; empty when none.
    TerminalCommand m_command = TerminalCommand::Text;
    std::vector<std::uint8_t> m_bytes;
};

// The settings as the Settings and Keys tabs would hold them: each key a
// one-byte text (a key sent as FillByte comes back as that byte, as the wire
// cannot tell it from an empty key), the numbers as decimal texts.
SettingsValues SettingsFromTerminal(const TerminalSettings &settings);

// The EEPROM as a configuration record. What was never stored, the settings
// included, stays as in an empty record.
TConfigData RecordFromEeprom(const TerminalEeprom &eeprom);

// Writes the EEPROM as a configuration file that the utility opens. Raises
// EInOutError as saving a configuration does.
void SaveEeprom(const TerminalEeprom &eeprom, const std::string &path);

} // namespace kvl
