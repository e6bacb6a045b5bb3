#pragma once

// The settings in words, for people: what kvlctl prints and reads, and what
// the virtual terminal shows of its EEPROM.

#include "document/settingsvalues.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvl {

struct SettingInWords
{
    std::string name;
    std::string value;
};

enum class SettingKind { Choice, Number, Flag };

// One setting of the record: its name as shown, its word on the command line,
// and where it lives. A choice's names are shown with its index; the word of a
// choice is its name up to the first blank ("4800" of "4800 bit/s").
struct SettingWord
{
    std::string_view name;
    std::string_view word;
    SettingKind kind;
    std::int32_t TConfigData::*choice = nullptr;
    std::span<const std::string_view> choices{};
    ShortString<NumericSettingWidth> TConfigData::*number = nullptr;
    std::string_view unit{};
    int minimum = 0;
    std::uint8_t TConfigData::*flag = nullptr;
};

// In the order shown: speed, cursor, the five numbers and the three switches.
std::span<const SettingWord> SettingWords();

// "4800 bit/s (1)", "none selected (-1)", "unknown (9)".
std::string ChoiceWords(const SettingWord &setting, std::int32_t index);
// The index of a choice's name or word, or -1.
int ChoiceIndex(const SettingWord &setting, std::string_view name);

// "300 x 0.5 ms (sent as 44)" for a text that is the number in decimal; any
// other text quoted, with the number it converts to or "not a number".
std::string NumberWords(const SettingWord &setting, const std::string &text);

// "yes" or "no", and a byte other than 0 and 1 in brackets.
std::string FlagWords(std::uint8_t byte);

// Speed, cursor, the five numbers with their units and the three switches.
std::vector<SettingInWords> SettingsInWords(const SettingsValues &values);

} // namespace kvl
