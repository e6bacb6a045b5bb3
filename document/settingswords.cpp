#include "settingswords.h"

#include "errors.h"
#include "strtoint.h"

#include <array>
#include <cstdio>

namespace kvl {
namespace {

const std::array<std::string, 3> CursorNames = {"off", "underline", "blinking"};

std::array<std::string, LineSpeeds.size()> speedNames()
{
    std::array<std::string, LineSpeeds.size()> names;
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] = std::to_string(LineSpeeds[i]) + " bit/s";
    return names;
}

template <std::size_t N> std::string choiceText(const std::array<std::string, N> &names, int index)
{
    const std::string number = " (" + std::to_string(index) + ")";
    if (index == -1)
        return "none selected" + number;
    if (index < 0 || index >= static_cast<int>(N))
        return "unknown" + number;
    return names[static_cast<std::size_t>(index)] + number;
}

std::string hex(unsigned value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

// The number as the terminal will get it, or the text when it is none.
std::string numberText(const std::string &text, const char *unit)
{
    try {
        const std::int32_t number = StrToInt(text);
        std::string shown = std::to_string(number) + " " + unit;
        if (number < 0 || number > NumericSettingMaximum)
            shown += " (sent as " + std::to_string(static_cast<std::uint8_t>(number)) + ")";
        return shown;
    } catch (const EConvertError &) {
        return "\"" + EscapedText(text) + "\", not a number";
    }
}

std::string yesNo(bool value)
{
    return value ? "yes" : "no";
}

} // namespace

std::vector<SettingInWords> SettingsInWords(const SettingsValues &values)
{
    return {
        {"Terminal speed", choiceText(speedNames(), values.kvlBaudRate)},
        {"Cursor", choiceText(CursorNames, values.cursor)},
        {"Power-up delay", numberText(values.powerupDelay, "s")},
        {"Bell length", numberText(values.bellLength, "x 0.5 ms")},
        {"Keyscan interval", numberText(values.keyscanInterval, "x 0.5 ms")},
        {"Key beep length", numberText(values.keyBeepLength, "x 0.5 ms")},
        {"Key strobe time", numberText(values.keyStrobeTime, "x 0.5 ms")},
        {"Backlight on at start-up", yesNo(values.backlightOn)},
        {"Show screen 0 at start-up", yesNo(values.showScreen)},
        {"Write-protect EEPROM", yesNo(values.writeProtect)},
    };
}

std::string EscapedText(const std::string &bytes)
{
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\')
            text += "\\\\";
        else if (byte >= 0x20 && byte < 0x7F)
            text += c;
        else
            text += "\\x" + hex(byte);
    }
    return text;
}

} // namespace kvl
