/*
 * Turns the settings of a record into name and value texts, and turns a typed choice back into its
 * index. A constant table ties each setting to a kind and to a pointer to the record member that
 * holds it. SettingsInWords stores the incoming values in a scratch record, walks the table in
 * display order and passes each member to the formatter for its kind. The formatters show an odd
 * value next to its reading instead of hiding it.
 */
#include "document/settingswords.h"

#include "document/errors.h"
#include "document/escapedtext.h"
#include "document/strtoint.h"

#include <array>

namespace kvl {
namespace {

// The stored speed is an index into this list, so the order carries meaning. The length follows
// LineSpeeds: one name too many does not compile, one too few leaves an empty name at the end.
constexpr std::array<std::string_view, LineSpeeds.size()> SpeedNames = {"9600 bit/s", "4800 bit/s",
                                                                        "2400 bit/s", "1200 bit/s"};
// The initialisers follow the member order of SettingWord; flag is left out and stays null.
SettingWord numberWord(const NumericSettingField &field)
{
    return {field.name, field.word,   SettingKind::Number, nullptr,
            {},         field.record, field.unit,          field.minimum};
}

// Each entry sets only the member pointer that its kind selects. SettingsInWords dereferences that
// pointer without a null check, so kind and pointer must change together.
const std::array<SettingWord, 10> Words = {{
    {"Terminal speed", "terminal-speed", SettingKind::Choice, &TConfigData::kvlBaudRate,
     SpeedNames},
    {"Cursor", "cursor", SettingKind::Choice, &TConfigData::cursor, CursorStyleNames},
    numberWord(NumericSettings[0]),
    numberWord(NumericSettings[1]),
    numberWord(NumericSettings[2]),
    numberWord(NumericSettings[3]),
    numberWord(NumericSettings[4]),
    {"Backlight on at start-up",
     "backlight",
     SettingKind::Flag,
     nullptr,
     {},
     nullptr,
     {},
     0,
     &TConfigData::backlightOn},
    {"Show screen 0 at start-up",
     "show-screen-0",
     SettingKind::Flag,
     nullptr,
     {},
     nullptr,
     {},
     0,
     &TConfigData::showScreen},
    {"Write-protect EEPROM",
     "write-protect",
     SettingKind::Flag,
     nullptr,
     {},
     nullptr,
     {},
     0,
     &TConfigData::writeProtect},
}};

std::string_view choiceWord(std::string_view name)
{
    // Without a blank, find gives npos and the whole name is the word.
    return name.substr(0, name.find(' '));
}

} // namespace

std::span<const SettingWord> SettingWords()
{
    return Words;
}

std::string ChoiceWords(const SettingWord &setting, std::int32_t index)
{
    const std::string number = " (" + std::to_string(index) + ")";
    if (index == -1)
        return "none selected" + number;
    // Also guards the cast to an unsigned index below.
    if (index < 0 || index >= static_cast<int>(setting.choices.size()))
        return "unknown" + number;
    return std::string(setting.choices[static_cast<std::size_t>(index)]) + number;
}

int ChoiceIndex(const SettingWord &setting, std::string_view name)
{
    // The match is exact and case-sensitive: "2400" and "2400 bit/s" both give 2, "2400 bit" gives
    // -1.
    for (std::size_t i = 0; i < setting.choices.size(); ++i)
        if (name == setting.choices[i] || name == choiceWord(setting.choices[i]))
            return static_cast<int>(i);
    return -1;
}

std::string NumberWords(const SettingWord &setting, const std::string &text)
{
    std::string shown;
    try {
        const std::int32_t number = StrToInt(text);
        shown = std::to_string(number) + " " + std::string(setting.unit);
        // The cast keeps the low eight bits, so -1 reads "sent as 255".
        if (number < 0 || number > NumericSettingMaximum)
            shown += " (sent as " + std::to_string(static_cast<std::uint8_t>(number)) + ")";
        // Only the plain decimal form goes unquoted. "007", "+7" and "$7" all convert to 7 but are
        // shown quoted, with the number after them.
        if (text == std::to_string(number))
            return shown;
    } catch (const EConvertError &) {
        shown = "not a number";
    }
    return "\"" + EscapedText(text, "\"") + "\", " + shown;
}

std::string FlagWords(std::uint8_t byte)
{
    const std::string words = byte != 0 ? "yes" : "no";
    return byte > 1 ? words + " (byte " + std::to_string(byte) + ")" : words;
}

std::vector<SettingInWords> SettingsInWords(const SettingsValues &values)
{
    // Going through a record shows the values as the record holds them, not as they were entered.
    TConfigData record{};
    StoreSettings(values, record);
    std::vector<SettingInWords> words;
    for (const SettingWord &setting : Words) {
        std::string value;
        switch (setting.kind) {
        case SettingKind::Choice:
            value = ChoiceWords(setting, record.*setting.choice);
            break;
        case SettingKind::Number:
            value = NumberWords(setting, (record.*setting.number).value());
            break;
        case SettingKind::Flag:
            value = FlagWords(record.*setting.flag);
            break;
        }
        words.push_back({std::string(setting.name), std::move(value)});
    }
    return words;
}

} // namespace kvl
