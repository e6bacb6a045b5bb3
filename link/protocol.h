#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace kvl {

struct TScreenRec;

constexpr std::uint8_t FF = 0x0C;
constexpr std::uint8_t ESC = 0x1B;

inline constexpr const char *DownloadCompleteMessage = "Download complete.";
inline constexpr const char *ScreensCompleteMessage = "Download complete";
inline constexpr const char *PortUnavailableMessage =
    "Comm port unavailable. Please select another.";
inline constexpr const char *WriteFailedMessage = "Comm port write failed. Download incomplete.";

// What the Settings and Keys tabs show at the moment of a download.
struct SettingsValues
{
    std::array<std::string, 16> keys;
    int kvlBaudRate = 0; // -1 when nothing is selected
    int cursor = 0;
    bool backlightOn = false;
    bool showScreen = false;
    bool writeProtect = false;
    std::string powerupDelay;
    std::string bellLength;
    std::string keyscanInterval;
    std::string keyBeepLength;
    std::string keyStrobeTime;
};

// Appends blanks until text is at least width characters long; never cuts.
std::string PadRight(int width, std::string text);

std::uint8_t SettingsFlags(const SettingsValues &values);
// Raises EConvertError when a numeric text is not an integer.
std::array<std::uint8_t, 34> SettingsBlock(const SettingsValues &values);
// FF and the four lines, each padded to 20 and never cut; the preview sends its first 81 bytes.
std::string ScreenText(const std::array<std::string, 4> &lines);
// Always 84 bytes: a stored line of another length is filled with blanks or cut at 20.
std::string ScreenCommand(const TScreenRec &screen, int screenIndex);
std::uint8_t RowByte(const std::int32_t *pixels, int row);
std::array<std::uint8_t, 11> CharacterDefinition(int character, const std::int32_t *pixels);

// The five operations. Each opens the port with the General tab's indices,
// writes, closes it and then shows one message. The first failed write ends
// the operation with WriteFailedMessage instead of its completion message.
void DownloadSettings(const SettingsValues &values, int portIndex, int speedIndex);
void DownloadScreens(int portIndex, int speedIndex);
void DownloadCustomChars(int portIndex, int speedIndex);
void PreviewScreen(const std::array<std::string, 4> &lines, int portIndex, int speedIndex);
void PreviewCharacter(int character, const std::array<std::int32_t, 40> &pixels, int portIndex,
                      int speedIndex);

// Exists so that tests can record the pauses of the Custom Chars download
// instead of waiting them out; returns the previous function. An empty
// function stands for the real sleep.
using SleepFunction = std::function<void(int milliseconds)>;
SleepFunction SetSleepFunction(SleepFunction sleep);

} // namespace kvl
