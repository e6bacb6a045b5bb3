#pragma once

// The window's start-up state, written once for every test that needs it.

#include "kvlGlobals01.h"
#include "settingsvalues.h"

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

} // namespace kvl::test
