/*
 * Turns settings, screens and custom characters into lists of wire steps, then plays such a list
 * against a serial port. The wire builders only compute bytes and order; RunWire alone reaches the
 * port, through a Port object that opens, writes, pauses and closes. The first failure or cancel
 * is kept in that object, and from then on its steps do nothing until a Check or Close ends the
 * run and hands the outcome back. Progress, bytes sent and cancel requests pass through the
 * caller's OperationMonitor. The replaceable sleep function is the one piece of state shared
 * between runs.
 */
#include "link/protocol.h"

#include "document/errors.h"
#include "document/kvlGlobals01.h"
#include "link/serialport.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

namespace kvl {
namespace {

// The terminal needs this long before each character set it is sent.
constexpr int CharSetPause = 400;

// Returned by reference so that SetSleepFunction can swap the stored function in place. It starts
// empty, which sleepFor takes to mean a real sleep.
SleepFunction &currentSleep()
{
    static SleepFunction sleep;
    return sleep;
}

void sleepFor(int milliseconds)
{
    if (const SleepFunction &sleep = currentSleep())
        sleep(milliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The step through uint8_t keeps just the low eight bits, so codes above 127 come through whether
// char is signed or not: 200 becomes the byte 0xC8.
char asChar(int value)
{
    return static_cast<char>(static_cast<std::uint8_t>(value));
}

// The port of one run of steps, and how the run stands. It holds the port from
// a successful open to its close, so that the port is closed on every path, an
// exception from a replaced sleep function included.
class Port
{
public:
    Port(const PortChoice &choice, OperationMonitor &monitor) : m_choice(choice), m_monitor(monitor)
    {
    }
    // Reached with the port open only when an exception left the run: what it
    // wrote is thrown away rather than waited for.
    ~Port() { close(true); }
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    // Does nothing once the run has failed, so a later Open step cannot revive it. A cancel is not
    // looked at here, which is why wires that open repeatedly put a Check in front.
    void open()
    {
        if (m_open)
            throw std::logic_error("the port is opened twice without a close");
        if (!m_outcome)
            return;
        const Result<PortHandle> opened = OpenCommPortPath(m_choice.device, m_choice.speedIndex);
        if (!opened) {
            m_outcome = opened.problem();
            return;
        }
        m_handle = *opened;
        // Set before the monitor is told, so that the destructor still closes the port if that
        // call throws.
        m_open = true;
        m_monitor.opened(OpenedPortDevice(m_handle, m_choice.device));
    }

    // False once the run has ended: the port was unavailable, a write
    // failed or the caller cancelled. Nothing more is written then.
    bool going()
    {
        // Asks for a cancel only while the run stands, so an earlier failure is not overwritten by
        // a later cancel.
        if (m_outcome && m_monitor.cancelRequested())
            m_outcome = CancelledProblem();
        return static_cast<bool>(m_outcome);
    }

    // Skipped after a failure, but not cut short by a cancel: that is noticed by the next Check or
    // write.
    void pause(int milliseconds)
    {
        if (m_outcome)
            sleepFor(milliseconds);
    }

    // When going() is false it has already left a failure in m_outcome, so neither branch runs:
    // nothing is written and nothing is counted as sent. After a successful write the whole size
    // is reported at once.
    bool writeBlock(const void *data, std::size_t size)
    {
        // A cancel ends the wait for a held line, and wins over the failure
        // that the deadline brings.
        if (going() &&
            !WriteCommPort(m_handle, data, size, [this] { return m_monitor.cancelRequested(); }))
            m_outcome = stopped();
        else if (m_outcome)
            m_monitor.sent(size);
        return static_cast<bool>(m_outcome);
    }

    // One write per byte, so a cancel is noticed between bytes and the monitor counts them singly:
    // a 10-byte text gives ten reports of 1.
    bool writeBytes(std::string_view bytes)
    {
        for (const char &byte : bytes)
            if (!writeBlock(&byte, 1))
                return false;
        return true;
    }

    // The driver may still hold the bytes; a close would wait for them without
    // a deadline, then throw them away unsent.
    Result<void> finish()
    {
        // Drains only an open port whose run still stands. A drain that fails turns the outcome
        // into a failure, and the close below then discards what is left. With the port already
        // closed this only returns the outcome, so calling it twice is harmless.
        if (m_open && m_outcome &&
            !DrainCommPort(m_handle, [this] { return m_monitor.cancelRequested(); }))
            m_outcome = stopped();
        close(!m_outcome);
        return m_outcome;
    }

private:
    // Tells why a write or drain gave up; a requested cancel takes precedence over a write
    // failure.
    Problem stopped()
    {
        return m_monitor.cancelRequested() ? CancelledProblem() : WriteFailedProblem();
    }

    // Discarding has to come before the close, while the handle is still valid. Clearing m_open
    // makes a second call, such as the destructor's after finish(), do nothing.
    void close(bool discard)
    {
        if (!m_open)
            return;
        if (discard)
            DiscardCommPortOutput(m_handle);
        CloseCommPort(m_handle);
        m_open = false;
    }

    // Held by reference, as is the monitor: both must outlive the Port.
    const PortChoice &m_choice;
    OperationMonitor &m_monitor;
    PortHandle m_handle = InvalidPortHandle;
    bool m_open = false;
    // Starts as success and, once it holds a problem, is never set back to success within the run.
    Result<void> m_outcome;
};

WireStep stepOf(WireStep::Kind kind)
{
    WireStep step;
    step.kind = kind;
    return step;
}

WireStep progressStep(std::string text, int done, int total)
{
    WireStep step = stepOf(WireStep::Kind::Progress);
    step.text = std::move(text);
    step.done = done;
    step.total = total;
    return step;
}

// With block set the bytes go out in one write; otherwise RunWire sends them one at a time.
WireStep writeStep(std::string bytes, bool block = false)
{
    WireStep step = stepOf(WireStep::Kind::Write);
    step.bytes = std::move(bytes);
    step.block = block;
    return step;
}

WireStep pauseStep(int milliseconds)
{
    WireStep step = stepOf(WireStep::Kind::Pause);
    step.milliseconds = milliseconds;
    return step;
}

std::string characterDefinitionBytes(int character, const std::int32_t *pixels)
{
    const auto definition = CharacterDefinition(character, pixels);
    return std::string(definition.begin(), definition.end());
}

} // namespace

// Only widens, never cuts: width 5 turns "abc" into "abc" and two spaces, while "abcdefg" comes
// back whole. The test for a positive width comes first because a negative one would become huge
// in the cast.
std::string PadRight(int width, std::string text)
{
    if (width > 0 && text.size() < static_cast<std::size_t>(width))
        text.resize(static_cast<std::size_t>(width), ' ');
    return text;
}

std::uint8_t SettingsFlags(const SettingsValues &values)
{
    // Checked before the index is merged into the byte, where a value out of range could set bits
    // that belong to other flags. The exception also reaches callers of SettingsBlock.
    if (!IsTerminalSpeedIndex(values.kvlBaudRate))
        throw ETerminalSpeedError(values.kvlBaudRate);
    auto flags = static_cast<std::uint8_t>(FlagsBase | values.kvlBaudRate);
    if (values.cursor == CursorUnderline)
        flags |= UnderlineCursorFlag;
    else if (values.cursor == CursorBlinking)
        flags |= BlinkingCursorFlag;
    if (values.backlightOn)
        flags |= BacklightOnFlag;
    if (values.writeProtect)
        flags |= WriteProtectFlag;
    if (values.showScreen)
        flags |= ShowScreenFlag;
    return flags;
}

std::array<std::uint8_t, SettingsBlockSize> SettingsBlock(const SettingsValues &values)
{
    // Filled first, so that each place not written below, such as that of an empty key, holds
    // FillByte.
    std::array<std::uint8_t, SettingsBlockSize> block;
    block.fill(FillByte);
    block[0] = ESC;
    block[1] = SettingsLetter;
    // Only the first character of a key is sent: "AB" puts 'A' in its place.
    for (std::size_t i = 0; i < values.keys.size(); ++i)
        if (!values.keys[i].empty())
            block[SettingsKeysAt + i] = static_cast<std::uint8_t>(values.keys[i].front());
    block[SettingsFlagsAt] = SettingsFlags(values);
    const auto numbers = NumericSettingNumbers(values);
    for (std::size_t i = 0; i < numbers.size(); ++i)
        block[SettingsNumbersAt + i] = static_cast<std::uint8_t>(numbers[i]);
    return block;
}

std::string ScreenText(const std::array<std::string, ScreenLineCount> &lines)
{
    std::string text(1, asChar(FF));
    for (const std::string &line : lines)
        text += PadRight(ScreenLineWidth, line);
    return text;
}

std::string ScreenCommand(const TScreenRec &screen, int screenIndex)
{
    // A line from a foreign file may be shorter or longer than the 20 places
    // it gets; value() never reads past the field.
    std::string command(1, asChar(FF));
    // Padding before cutting gives exactly ScreenLineWidth characters for either case, so each
    // later line starts at its right place.
    for (const auto &line : screen.lines)
        command += PadRight(ScreenLineWidth, line.value()).substr(0, ScreenLineWidth);
    command += asChar(ESC);
    command += asChar(StoreScreenLetter);
    command += asChar(ScreenCodeBase + screenIndex);
    return command;
}

// Three leading bytes, then one byte for each row of pixels. The pixels must cover the whole
// character, as RowByte is called for all CharHeight rows.
std::array<std::uint8_t, CharacterDefinitionSize> CharacterDefinition(int character,
                                                                      const std::int32_t *pixels)
{
    std::array<std::uint8_t, CharacterDefinitionSize> definition{
        ESC, DefineCharLetter, static_cast<std::uint8_t>(CharDigitBase + character)};
    for (int row = 0; row < CharHeight; ++row)
        definition[CharacterRowsAt + static_cast<std::size_t>(row)] = RowByte(pixels, row);
    return definition;
}

// Reports only the first command byte, with columns counted from 1: "AB" followed by ESC gives
// "ESC (\x1B) at column 3". An empty result means there is none.
std::string CommandByteNote(std::string_view line)
{
    const auto found = std::find_if(line.begin(), line.end(), [](char byte) {
        return IsCommandByte(static_cast<std::uint8_t>(byte));
    });
    if (found == line.end())
        return {};
    const bool isEscape = static_cast<std::uint8_t>(*found) == ESC;
    return std::string(isEscape ? "ESC (\\x1B)" : "FF (\\x0C)") + " at column " +
           std::to_string(found - line.begin() + 1);
}

PortChoice ComPortChoice(int portIndex, int speedIndex)
{
    return {CommPortPath(portIndex), speedIndex};
}

std::string OutcomeMessage(const Result<void> &outcome, const char *completeMessage)
{
    return outcome ? std::string(completeMessage) : outcome.problem().message;
}

Problem WriteFailedProblem()
{
    return {Failure::WriteFailed, WriteFailedMessage};
}

Problem CancelledProblem()
{
    return {Failure::Cancelled, CancelledMessage};
}

Wire SettingsWire(const std::array<std::uint8_t, SettingsBlockSize> &block)
{
    return {progressStep("Settings and keys", 0, 1), stepOf(WireStep::Kind::Open),
            writeStep(std::string(block.begin(), block.end()), true),
            stepOf(WireStep::Kind::Close)};
}

// Each stored screen gets its own open and close. With only screens 2 and 5 stored, the texts are
// "Screen 2 (1 of 2)" and "Screen 5 (2 of 2)", with 0 and 1 done. With none stored the wire is
// empty, and running it succeeds without opening a port.
Wire ScreensWire(const TConfigData &record)
{
    const auto stored = [&](int i) { return record.screens[i].stored != 0; };
    int total = 0;
    for (int i = 0; i < ScreenCount; ++i)
        total += stored(i) ? 1 : 0;
    Wire steps;
    int done = 0;
    for (int i = 0; i < ScreenCount; ++i) {
        if (!stored(i))
            continue;
        steps.push_back(progressStep("Screen " + std::to_string(i) + " (" +
                                         std::to_string(done + 1) + " of " + std::to_string(total) +
                                         ")",
                                     done, total));
        // Stands before the Open so that a cancel between two screens ends the run without opening
        // the port again.
        steps.push_back(stepOf(WireStep::Kind::Check));
        steps.push_back(stepOf(WireStep::Kind::Open));
        steps.push_back(writeStep(ScreenCommand(record.screens[i], i)));
        steps.push_back(stepOf(WireStep::Kind::Close));
        ++done;
    }
    return steps;
}

// All sets share one open port. The pause comes before every set, even one with no stored
// character, which then writes nothing.
Wire CustomCharsWire(const TConfigData &record)
{
    Wire steps{stepOf(WireStep::Kind::Open)};
    for (int set = 0; set < CharSetCount; ++set) {
        steps.push_back(progressStep("Character set " + std::to_string(set + 1) + " of " +
                                         std::to_string(CharSetCount),
                                     set, CharSetCount));
        // Ends the run before the pause when the open or an earlier write failed, rather than
        // waiting for nothing.
        steps.push_back(stepOf(WireStep::Kind::Check));
        steps.push_back(pauseStep(CharSetPause));
        std::string bytes;
        for (int c = 0; c < CharsPerSet; ++c)
            if (const TCharRec &rec = record.chars[set][c]; rec.stored != 0)
                bytes += characterDefinitionBytes(c, rec.pixels);
        if (!bytes.empty()) {
            // The closing sequence carries the set's code and follows all of its definitions. It
            // is left out for a set without any.
            bytes += {asChar(ESC), asChar(EndCharSetLetter), asChar(CharSetCodeBase + set)};
            steps.push_back(writeStep(std::move(bytes)));
        }
    }
    steps.push_back(stepOf(WireStep::Kind::Close));
    return steps;
}

// The parts can be joined because each one closes the port it opens; a second Open on an open port
// would throw. A part that fails ends the run at its Check or Close, so the later parts are not
// sent.
Wire DownloadAllWire(const TConfigData &record,
                     const std::array<std::uint8_t, SettingsBlockSize> &block)
{
    Wire steps;
    for (const Wire &part : {ScreensWire(record), CustomCharsWire(record), SettingsWire(block)})
        steps.insert(steps.end(), part.begin(), part.end());
    return steps;
}

Wire ScreenPreviewWire(const std::array<std::string, ScreenLineCount> &lines)
{
    // The limit applies to the whole text, the leading FF included.
    return {progressStep("Screen preview", 0, 1), stepOf(WireStep::Kind::Open),
            writeStep(ScreenText(lines).substr(0, ScreenTextSize)), stepOf(WireStep::Kind::Close)};
}

Wire CharacterPreviewWire(int character, const std::array<std::int32_t, PixelCount> &pixels)
{
    std::string bytes = characterDefinitionBytes(character, pixels.data());
    // The definition goes first, so that the terminal has it before the code that refers to it
    // arrives.
    bytes += {asChar(FF), asChar(CustomCharCodeBase + character)};
    return {progressStep("Character preview", 0, 1), stepOf(WireStep::Kind::Open),
            writeStep(std::move(bytes)), stepOf(WireStep::Kind::Close)};
}

// Results of single writes are not looked at here, since the Port remembers a failure and skips
// what follows.
Result<void> RunWire(const Wire &steps, const PortChoice &choice, OperationMonitor &monitor)
{
    Port port(choice, monitor);
    for (const WireStep &step : steps) {
        switch (step.kind) {
        case WireStep::Kind::Progress:
            monitor.progress(step.text, step.done, step.total);
            break;
        case WireStep::Kind::Open:
            port.open();
            break;
        case WireStep::Kind::Check:
            if (!port.going())
                return port.finish();
            break;
        case WireStep::Kind::Pause:
            port.pause(step.milliseconds);
            break;
        case WireStep::Kind::Write:
            if (step.block)
                port.writeBlock(step.bytes.data(), step.bytes.size());
            else
                port.writeBytes(step.bytes);
            break;
        case WireStep::Kind::Close:
            // A good close lets the run go on to a later Open; a failed one ends it here.
            if (Result<void> outcome = port.finish(); !outcome)
                return outcome;
            break;
        }
    }
    // Closes the port for a wire that does not end in a Close step; otherwise it just returns the
    // outcome.
    return port.finish();
}

Result<void> SendSettings(const std::array<std::uint8_t, SettingsBlockSize> &block,
                          const PortChoice &port, OperationMonitor &monitor)
{
    return RunWire(SettingsWire(block), port, monitor);
}

Result<void> SendScreens(const TConfigData &record, const PortChoice &port,
                         OperationMonitor &monitor)
{
    return RunWire(ScreensWire(record), port, monitor);
}

Result<void> SendCustomChars(const TConfigData &record, const PortChoice &port,
                             OperationMonitor &monitor)
{
    return RunWire(CustomCharsWire(record), port, monitor);
}

Result<void> SendScreenPreview(const std::array<std::string, ScreenLineCount> &lines,
                               const PortChoice &port, OperationMonitor &monitor)
{
    return RunWire(ScreenPreviewWire(lines), port, monitor);
}

Result<void> SendCharacterPreview(int character, const std::array<std::int32_t, PixelCount> &pixels,
                                  const PortChoice &port, OperationMonitor &monitor)
{
    return RunWire(CharacterPreviewWire(character, pixels), port, monitor);
}

// Hands back the previous function so that the caller can restore it. Passing an empty one brings
// back the real sleep.
SleepFunction SetSleepFunction(SleepFunction sleep)
{
    return std::exchange(currentSleep(), std::move(sleep));
}

} // namespace kvl
