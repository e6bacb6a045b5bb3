#pragma once

// The window's start-up state, written once for every test that needs it.

#include "document/kvlGlobals01.h"
#include "document/settingsvalues.h"

#include <QByteArray>

#include <string>

namespace kvl::test {

// What the Settings and Keys tabs show when the window opens.
inline SettingsValues InitialSettings()
{
    SettingsValues values;
    values.keys = {"*", "0", "#", "D", "7", "8", "9", "C", "4", "5", "6", "B", "1", "2", "3", "A"};
    values.kvlBaudRate = 0;
    values.cursor = 0;
    values.powerupDelay = "1";
    values.bellLength = "100";
    values.keyscanInterval = "32";
    values.keyBeepLength = "50";
    values.keyStrobeTime = "100";
    return values;
}

// A record as the window's initial state saves it.
inline TConfigData StartupRecord()
{
    const SettingsValues initial = InitialSettings();
    TConfigData record{};
    record.powerupDelay.assign(initial.powerupDelay);
    record.bellLength.assign(initial.bellLength);
    record.keyscanInterval.assign(initial.keyscanInterval);
    record.keyBeepLength.assign(initial.keyBeepLength);
    record.keyStrobeTime.assign(initial.keyStrobeTime);
    for (int i = 0; i < KeyCount; ++i)
        record.keys[i].assign(initial.keys[i]);
    return record;
}

// Settings values as text, every field with its name, so that a failed
// comparison shows where they differ.
inline QByteArray DescribeSettings(const SettingsValues &values)
{
    std::string text = "speed " + std::to_string(values.kvlBaudRate) + ", cursor " +
                       std::to_string(values.cursor) + ", backlight " +
                       std::to_string(values.backlightOn) + ", show " +
                       std::to_string(values.showScreen) + ", protect " +
                       std::to_string(values.writeProtect) + ", numbers";
    for (const NumericSettingField &field : NumericSettings)
        text += " '" + values.*field.value + "'";
    text += ", keys";
    for (const std::string &key : values.keys)
        text += " '" + key + "'";
    return QByteArray::fromStdString(text);
}

} // namespace kvl::test
