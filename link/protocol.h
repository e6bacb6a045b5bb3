#pragma once

#include "document/kvlGlobals01.h"
#include "document/result.h"
#include "document/settingsvalues.h"
#include "link/serialport.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kvl {

// Control characters and the letters of the terminal's commands.
constexpr std::uint8_t FF = 0x0C;
constexpr std::uint8_t ESC = 0x1B;
// In a screen's text the terminal takes FF and ESC as the start of a
// command, not as characters: the rest of the screen goes astray, and ESC X
// stores a screen of its own.
constexpr bool IsCommandByte(std::uint8_t byte)
{
    return byte == FF || byte == ESC;
}
// "ESC (\x1B) at column 3" for the first command byte of a screen line
// (columns from 1); empty when the line has none.
std::string CommandByteNote(std::string_view line);
constexpr std::uint8_t SettingsLetter = 'W';
constexpr std::uint8_t StoreScreenLetter = 'X';
constexpr std::uint8_t DefineCharLetter = 'D';
constexpr std::uint8_t EndCharSetLetter = 'x';
// Fills the settings block's unused bytes and stands for an empty key.
constexpr std::uint8_t FillByte = 'x';

// Number codes: the code of screen i is ScreenCodeBase + i, and so on.
constexpr std::uint8_t ScreenCodeBase = 0x40;
constexpr std::uint8_t CharSetCodeBase = 0x40;
constexpr std::uint8_t CharDigitBase = 0x30;

// The settings block: ESC "W", one byte per key, the flags, one byte per
// numeric setting, then fill up to its size.
constexpr std::size_t SettingsBlockSize = 34;
constexpr std::size_t SettingsKeysAt = 2;
constexpr std::size_t SettingsFlagsAt = SettingsKeysAt + KeyCount;
constexpr std::size_t SettingsNumbersAt = SettingsFlagsAt + 1;
static_assert(SettingsFlagsAt == 18 && SettingsNumbersAt == 19);
static_assert(SettingsNumbersAt + NumericSettingCount <= SettingsBlockSize);

// The flags byte: bit 7, plus the terminal speed index in bits 0 and 1.
constexpr std::uint8_t FlagsBase = 0x80;
constexpr std::uint8_t SpeedIndexMask = 0x03;
static_assert(LineSpeeds.size() - 1 <= SpeedIndexMask);
constexpr std::uint8_t UnderlineCursorFlag = 0x08;
constexpr std::uint8_t BlinkingCursorFlag = 0x0C;
constexpr std::uint8_t CursorStyleMask = UnderlineCursorFlag | BlinkingCursorFlag;
constexpr std::uint8_t BacklightOnFlag = 0x10;
constexpr std::uint8_t WriteProtectFlag = 0x20;
constexpr std::uint8_t ShowScreenFlag = 0x40;

constexpr std::size_t ScreenTextSize = 1 + ScreenLineCount * ScreenLineWidth;
// The screen text, then ESC "X" and the screen code.
constexpr std::size_t ScreenCommandSize = ScreenTextSize + 3;
// A character definition: ESC "D", the character digit, then its row bytes.
constexpr std::size_t CharacterRowsAt = 3;
constexpr std::size_t CharacterDefinitionSize = CharacterRowsAt + CharHeight;

inline constexpr const char *DownloadCompleteMessage = "Download complete.";
inline constexpr const char *ScreensCompleteMessage = "Download complete";
inline constexpr const char *DownloadAllCompleteMessage = DownloadCompleteMessage;
inline constexpr const char *WriteFailedMessage = "Comm port write failed. Download incomplete.";
inline constexpr const char *CancelledMessage = "Download cancelled.";

// How an operation ended: complete, or Failure::PortUnavailable, WriteFailed
// or Cancelled with the message that tells the user so.
using Outcome = Result<void>;
Problem WriteFailedProblem();
Problem CancelledProblem();

// The message that tells the user how an operation ended; completeMessage
// when it is complete.
std::string OutcomeMessage(const Outcome &outcome, const char *completeMessage);

// How a running operation tells its caller what it is doing, and how the
// caller stops it. Both are called on the thread that runs the operation.
class OperationMonitor
{
public:
    virtual ~OperationMonitor() = default;
    // What is being sent, in words for the user, and how many of the
    // operation's steps are done.
    virtual void progress(const std::string &what, int done, int total)
    {
        (void)what, (void)done, (void)total;
    }
    // Asked before every byte and every pause, and while a byte waits for a
    // held line: true ends the operation there, with nothing more sent.
    virtual bool cancelRequested() { return false; }
    // After every write the port took, with the number of its bytes.
    virtual void sent(std::size_t bytes) { (void)bytes; }
    // After each open of the port, with the device it reached: the log
    // records the device the bytes went to, not where a link leads later.
    virtual void opened(const std::string &device) { (void)device; }
};

// Appends blanks until text is at least width characters long; never cuts.
std::string PadRight(int width, std::string text);

// Raises ETerminalSpeedError unless the terminal speed is one of LineSpeeds.
std::uint8_t SettingsFlags(const SettingsValues &values);
// Raises ETerminalSpeedError as SettingsFlags does, and EConvertError when a
// numeric text is not an integer.
std::array<std::uint8_t, SettingsBlockSize> SettingsBlock(const SettingsValues &values);
// FF and the four lines, each padded to 20 and never cut; the preview sends its first
// ScreenTextSize bytes.
std::string ScreenText(const std::array<std::string, ScreenLineCount> &lines);
// Always ScreenCommandSize bytes: a stored line of another length is filled with blanks or cut
// at 20.
std::string ScreenCommand(const TScreenRec &screen, int screenIndex);
std::array<std::uint8_t, CharacterDefinitionSize> CharacterDefinition(int character,
                                                                      const std::int32_t *pixels);

// The port an operation writes to: a device (CommPortPath of a COM number, or
// any device path) and the index of the speed to set.
struct PortChoice
{
    std::string device;
    int speedIndex = 0;
};

// COMn of the General tab's port index, found as CommPortPath finds it.
PortChoice ComPortChoice(int portIndex, int speedIndex);

// One thing an operation does, in order. Every face carries out the same
// steps, kvlctl and the window through RunWire and the page through the
// browser's serial port, so that the bytes, their order, the pauses and the
// opens and closes are written here alone.
struct WireStep
{
    enum class Kind {
        // Tells the user what is being sent: `text`, with `done` of `total` done.
        Progress,
        // Opens the chosen port at its speed.
        Open,
        // The operation ends here when a write failed, the port could not be
        // opened or the user cancelled.
        Check,
        // Waits `milliseconds`.
        Pause,
        // Writes `bytes` one byte per write, or all in one write when `block`.
        Write,
        // Waits until the port has sent everything, then closes it; the
        // operation ends here when it failed or was cancelled.
        Close,
    };

    Kind kind;
    std::string bytes;
    bool block = false;
    int milliseconds = 0;
    std::string text;
    int done = 0;
    int total = 0;

    bool operator==(const WireStep &) const = default;
};

using Wire = std::vector<WireStep>;

// The steps of the five operations. The settings block goes in one write;
// the screens download opens and closes the port once per stored screen and
// opens nothing when none is stored; the Custom Chars download pauses before
// each character set.
Wire SettingsWire(const std::array<std::uint8_t, SettingsBlockSize> &block);
Wire ScreensWire(const TConfigData &record);
Wire CustomCharsWire(const TConfigData &record);
// Download All: the screens, the characters, then the settings, last because
// the terminal takes every byte after them at the speed they set, and their
// write protection would turn the rest away.
Wire DownloadAllWire(const TConfigData &record,
                     const std::array<std::uint8_t, SettingsBlockSize> &block);
Wire ScreenPreviewWire(const std::array<std::string, ScreenLineCount> &lines);
Wire CharacterPreviewWire(int character, const std::array<std::int32_t, PixelCount> &pixels);

// Carries the steps out on the port. Before every byte, and while a byte
// waits for a held line, the monitor is asked whether to cancel; after a
// failed write or a cancel nothing more is written or paused, and the
// operation ends at the next Check or Close, which throws away what the port
// still holds and closes it. The port is closed on every path, an exception
// included.
Outcome RunWire(const Wire &steps, const PortChoice &port, OperationMonitor &monitor);

// The five operations, sending without a word to the user: each runs its
// steps with RunWire. The first failed write, or a cancel, ends the operation
// with nothing more sent. The records and values are the caller's copies:
// they are read on the calling thread, which may be a worker.
Outcome SendSettings(const std::array<std::uint8_t, SettingsBlockSize> &block,
                     const PortChoice &port, OperationMonitor &monitor);
Outcome SendScreens(const TConfigData &record, const PortChoice &port, OperationMonitor &monitor);
Outcome SendCustomChars(const TConfigData &record, const PortChoice &port,
                        OperationMonitor &monitor);
Outcome SendScreenPreview(const std::array<std::string, ScreenLineCount> &lines,
                          const PortChoice &port, OperationMonitor &monitor);
Outcome SendCharacterPreview(int character, const std::array<std::int32_t, PixelCount> &pixels,
                             const PortChoice &port, OperationMonitor &monitor);

// Exists so that tests can record the pauses of the Custom Chars download
// instead of waiting them out; returns the previous function. An empty
// function stands for the real sleep.
using SleepFunction = std::function<void(int milliseconds)>;
SleepFunction SetSleepFunction(SleepFunction sleep);

} // namespace kvl
