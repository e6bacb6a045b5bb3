#pragma once

// The settings in words, for people: what kvlctl prints and what the virtual
// terminal shows of its EEPROM.

#include "settingsvalues.h"

#include <string>
#include <vector>

namespace kvl {

struct SettingInWords
{
    std::string name;
    std::string value;
};

// Speed, cursor, the five numbers with their units and the three switches.
std::vector<SettingInWords> SettingsInWords(const SettingsValues &values);

// A byte string with printable ASCII as it is, a backslash as \\ and every
// other byte as \xNN.
std::string EscapedText(const std::string &bytes);

} // namespace kvl
