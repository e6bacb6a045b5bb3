#pragma once

// The settings and key codes as the Settings and Keys tabs hold them: what the
// Settings/Keys download sends and what a configuration file keeps.

#include "kvlGlobals01.h"

#include <array>
#include <cstdint>
#include <string>

namespace kvl {

struct SettingsValues
{
    std::array<std::string, KeyCount> keys;
    int kvlBaudRate = 0;    // -1 when nothing is selected
    int cursor = CursorOff; // a CursorStyle, or -1 when nothing is selected
    bool backlightOn = false;
    bool showScreen = false;
    bool writeProtect = false;
    // The numeric settings stay texts until they are sent or shown, as a
    // file may hold a text that is no number.
    std::string powerupDelay;
    std::string bellLength;
    std::string keyscanInterval;
    std::string keyBeepLength;
    std::string keyStrobeTime;

    bool operator==(const SettingsValues &) const = default;
};

// The terminal takes each numeric setting as one byte.
constexpr int NumericSettingMaximum = 255;
// The window's range of each numeric setting starts at 0, but for this one.
constexpr int KeyscanIntervalMinimum = 20;

// A numeric setting's text in the values and in the record.
struct NumericSettingField
{
    std::string SettingsValues::*value;
    ShortString<NumericSettingWidth> TConfigData::*record;
};

// In the order in which the terminal receives them.
inline constexpr std::array<NumericSettingField, 5> NumericSettings = {{
    {&SettingsValues::powerupDelay, &TConfigData::powerupDelay},
    {&SettingsValues::bellLength, &TConfigData::bellLength},
    {&SettingsValues::keyscanInterval, &TConfigData::keyscanInterval},
    {&SettingsValues::keyBeepLength, &TConfigData::keyBeepLength},
    {&SettingsValues::keyStrobeTime, &TConfigData::keyStrobeTime},
}};
constexpr std::size_t NumericSettingCount = NumericSettings.size();

// One of LineSpeeds: the only terminal speeds the settings block can carry.
constexpr bool IsTerminalSpeedIndex(int speedIndex)
{
    return speedIndex >= 0 && speedIndex < static_cast<int>(LineSpeeds.size());
}

SettingsValues SettingsFromRecord(const TConfigData &record);
// Texts longer than their field are cut, and the bytes after a text are kept.
void StoreSettings(const SettingsValues &values, TConfigData &record);

// The numeric settings' texts as integers, in the order of NumericSettings.
// Raises EConvertError for the first text that is not an integer.
std::array<std::int32_t, NumericSettingCount> NumericSettingNumbers(const SettingsValues &values);

} // namespace kvl
