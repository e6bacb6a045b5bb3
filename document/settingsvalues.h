#pragma once

// The settings and key codes as the Settings and Keys tabs hold them: what the
// Settings/Keys download sends and what a configuration file keeps.

#include "document/kvlGlobals01.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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

inline constexpr std::string_view HalfMilliseconds = "x 0.5 ms";

// A numeric setting: its text in the values and in the record, its name as
// kvlctl shows it and its word on the command line, its unit, and where the
// window's range starts (it ends at NumericSettingMaximum) and what it shows
// at first.
struct NumericSettingField
{
    std::string SettingsValues::*value;
    ShortString<NumericSettingWidth> TConfigData::*record;
    std::string_view name;
    std::string_view word;
    std::string_view unit;
    int minimum;
    std::string_view initial;
};

// In the order in which the terminal receives them.
inline constexpr std::array<NumericSettingField, 5> NumericSettings = {{
    {&SettingsValues::powerupDelay, &TConfigData::powerupDelay, "Power-up delay", "power-up-delay",
     "s", 0, "1"},
    {&SettingsValues::bellLength, &TConfigData::bellLength, "Bell length", "bell-length",
     HalfMilliseconds, 0, "100"},
    {&SettingsValues::keyscanInterval, &TConfigData::keyscanInterval, "Keyscan interval",
     "keyscan-interval", HalfMilliseconds, KeyscanIntervalMinimum, "32"},
    {&SettingsValues::keyBeepLength, &TConfigData::keyBeepLength, "Key beep length",
     "key-beep-length", HalfMilliseconds, 0, "50"},
    {&SettingsValues::keyStrobeTime, &TConfigData::keyStrobeTime, "Key strobe time",
     "key-strobe-time", HalfMilliseconds, 0, "100"},
}};
constexpr std::size_t NumericSettingCount = NumericSettings.size();

// One of LineSpeeds: the only terminal speeds the settings block can carry.
constexpr bool IsTerminalSpeedIndex(int speedIndex)
{
    return speedIndex >= 0 && speedIndex < static_cast<int>(LineSpeeds.size());
}

// What the Settings and Keys tabs show when the window opens: each key its
// legend, the first speed, no cursor and each number its first value.
SettingsValues InitialSettingsValues();
// What a fresh window saves: those settings, and nothing stored.
TConfigData NewConfigurationRecord();

SettingsValues SettingsFromRecord(const TConfigData &record);
// Texts longer than their field are cut, and the bytes after a text are kept.
void StoreSettings(const SettingsValues &values, TConfigData &record);

// The numeric settings' texts as integers, in the order of NumericSettings.
// Raises EConvertError for the first text that is not an integer.
std::array<std::int32_t, NumericSettingCount> NumericSettingNumbers(const SettingsValues &values);

} // namespace kvl
