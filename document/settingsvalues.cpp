/*
 * Moves the settings and key texts between their editable form and the configuration record, and
 * supplies the starting values. A new record is a zeroed one with the initial values stored into
 * it, so both share one set of defaults. The numeric settings are walked through the
 * NumericSettings table, whose member pointers pair each text with its record field.
 */
#include "document/settingsvalues.h"

#include "document/configtext.h"
#include "document/strtoint.h"

namespace kvl {

SettingsValues InitialSettingsValues()
{
    SettingsValues values;
    for (std::size_t i = 0; i < values.keys.size(); ++i)
        values.keys[i] = KeyNames[i];
    values.kvlBaudRate = 0;
    values.cursor = CursorOff;
    for (const NumericSettingField &field : NumericSettings)
        values.*field.value = field.initial;
    return values;
}

TConfigData NewConfigurationRecord()
{
    TConfigData record{};
    StoreSettings(InitialSettingsValues(), record);
    return record;
}

SettingsValues SettingsFromRecord(const TConfigData &record)
{
    SettingsValues values;
    for (std::size_t i = 0; i < values.keys.size(); ++i)
        values.keys[i] = record.keys[i].value();
    // Both numbers are copied unchecked, so -1 or a foreign index survives a round trip.
    values.kvlBaudRate = record.kvlBaudRate;
    values.cursor = record.cursor;
    // Any nonzero byte reads as true and is stored back as 1.
    values.backlightOn = record.backlightOn != 0;
    values.showScreen = record.showScreen != 0;
    values.writeProtect = record.writeProtect != 0;
    for (const NumericSettingField &field : NumericSettings)
        values.*field.value = (record.*field.record).value();
    return values;
}

// Screens, characters and reserved bytes of the record stay as they were.
void StoreSettings(const SettingsValues &values, TConfigData &record)
{
    for (std::size_t i = 0; i < values.keys.size(); ++i)
        record.keys[i].assign(values.keys[i]);
    record.kvlBaudRate = values.kvlBaudRate;
    record.cursor = values.cursor;
    record.backlightOn = values.backlightOn ? 1 : 0;
    record.showScreen = values.showScreen ? 1 : 0;
    record.writeProtect = values.writeProtect ? 1 : 0;
    for (const NumericSettingField &field : NumericSettings)
        (record.*field.record).assign(values.*field.value);
}

std::array<std::int32_t, NumericSettingCount> NumericSettingNumbers(const SettingsValues &values)
{
    std::array<std::int32_t, NumericSettingCount> numbers{};
    // The range is not checked here: the text "300" comes out as 300.
    for (std::size_t i = 0; i < NumericSettingCount; ++i)
        numbers[i] = StrToInt(values.*NumericSettings[i].value);
    return numbers;
}

} // namespace kvl
