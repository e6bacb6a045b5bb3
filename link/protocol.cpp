#include "protocol.h"

#include "kvlGlobals01.h"
#include "messages.h"
#include "serialport.h"

#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

namespace kvl {
namespace {

// The terminal needs this long before each character set it is sent.
constexpr int CharSetPause = 400;

SleepFunction &currentSleep()
{
    static SleepFunction sleep;
    return sleep;
}

void pause(int milliseconds)
{
    if (const SleepFunction &sleep = currentSleep())
        sleep(milliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

char asChar(int value)
{
    return static_cast<char>(static_cast<std::uint8_t>(value));
}

// Holds the port from a successful open to its close, so that it is closed on
// every path, an exception from a replaced sleep function included. An open
// that fails is reported here, for every operation alike.
class Port
{
public:
    Port(int portIndex, int speedIndex) : m_open(OpenCommPort(portIndex, speedIndex, m_handle))
    {
        if (!m_open)
            ShowMessage(PortUnavailableMessage);
    }
    ~Port() { close(); }
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    bool isOpen() const { return m_open; }

    // After the first failed write nothing more is written.
    bool writeBlock(const void *data, std::size_t size)
    {
        m_failed = m_failed || !WriteCommPort(m_handle, data, size);
        return !m_failed;
    }

    bool writeBytes(std::string_view bytes)
    {
        for (const char &byte : bytes)
            if (!writeBlock(&byte, 1))
                return false;
        return true;
    }

    void close()
    {
        if (m_open)
            CloseCommPort(m_handle);
        m_open = false;
    }

    // Closes the port, then shows the completion message, or the failure
    // message when a write failed.
    void finish(const char *completeMessage)
    {
        close();
        ShowMessage(m_failed ? WriteFailedMessage : completeMessage);
    }

private:
    PortHandle m_handle = InvalidPortHandle;
    bool m_open;
    bool m_failed = false;
};

std::string characterDefinitionBytes(int character, const std::int32_t *pixels)
{
    const auto definition = CharacterDefinition(character, pixels);
    return std::string(definition.begin(), definition.end());
}

} // namespace

std::string PadRight(int width, std::string text)
{
    if (width > 0 && text.size() < static_cast<std::size_t>(width))
        text.resize(static_cast<std::size_t>(width), ' ');
    return text;
}

std::uint8_t SettingsFlags(const SettingsValues &values)
{
    // Unsigned, so that an index from a foreign file cannot overflow.
    auto flags = static_cast<std::uint8_t>(FlagsBase + static_cast<unsigned>(values.kvlBaudRate));
    if (values.cursor == 1)
        flags |= UnderlineCursorFlag;
    else if (values.cursor == 2)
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
    std::array<std::uint8_t, SettingsBlockSize> block;
    block.fill(FillByte);
    block[0] = ESC;
    block[1] = SettingsLetter;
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
    for (const auto &line : screen.lines)
        command += PadRight(ScreenLineWidth, line.value()).substr(0, ScreenLineWidth);
    command += asChar(ESC);
    command += asChar(StoreScreenLetter);
    command += asChar(ScreenCodeBase + screenIndex);
    return command;
}

std::uint8_t RowByte(const std::int32_t *pixels, int row)
{
    std::uint8_t byte = RowByteBase;
    for (int j = 0; j < CharWidth; ++j)
        if (pixels[CharWidth * row + j] == ColorBlack)
            byte |= static_cast<std::uint8_t>(1u << j);
    return byte;
}

std::array<std::uint8_t, CharacterDefinitionSize> CharacterDefinition(int character,
                                                                      const std::int32_t *pixels)
{
    std::array<std::uint8_t, CharacterDefinitionSize> definition{
        ESC, DefineCharLetter, static_cast<std::uint8_t>(CharDigitBase + character)};
    for (int row = 0; row < CharHeight; ++row)
        definition[CharacterRowsAt + static_cast<std::size_t>(row)] = RowByte(pixels, row);
    return definition;
}

void DownloadSettings(const SettingsValues &values, int portIndex, int speedIndex)
{
    const auto block = SettingsBlock(values);
    Port port(portIndex, speedIndex);
    if (!port.isOpen())
        return;
    port.writeBlock(block.data(), block.size());
    port.finish(DownloadCompleteMessage);
}

void DownloadScreens(int portIndex, int speedIndex)
{
    for (int i = 0; i < ScreenCount; ++i) {
        const TScreenRec &screen = ConfigData.screens[i];
        if (screen.stored == 0)
            continue;
        const std::string command = ScreenCommand(screen, i);
        Port port(portIndex, speedIndex);
        if (!port.isOpen())
            return;
        if (!port.writeBytes(command)) {
            port.finish(ScreensCompleteMessage);
            return;
        }
    }
    ShowMessage(ScreensCompleteMessage);
}

void DownloadCustomChars(int portIndex, int speedIndex)
{
    Port port(portIndex, speedIndex);
    if (!port.isOpen())
        return;
    for (int set = 0; set < CharSetCount; ++set) {
        pause(CharSetPause);
        std::string bytes;
        for (int c = 0; c < CharsPerSet; ++c)
            if (const TCharRec &rec = ConfigData.chars[set][c]; rec.stored != 0)
                bytes += characterDefinitionBytes(c, rec.pixels);
        if (!bytes.empty())
            bytes += {asChar(ESC), asChar(EndCharSetLetter), asChar(CharSetCodeBase + set)};
        if (!port.writeBytes(bytes))
            break;
    }
    port.finish(DownloadCompleteMessage);
}

void PreviewScreen(const std::array<std::string, ScreenLineCount> &lines, int portIndex,
                   int speedIndex)
{
    const std::string text = ScreenText(lines).substr(0, ScreenTextSize);
    Port port(portIndex, speedIndex);
    if (!port.isOpen())
        return;
    port.writeBytes(text);
    port.finish(DownloadCompleteMessage);
}

void PreviewCharacter(int character, const std::array<std::int32_t, PixelCount> &pixels,
                      int portIndex, int speedIndex)
{
    Port port(portIndex, speedIndex);
    if (!port.isOpen())
        return;
    std::string bytes = characterDefinitionBytes(character, pixels.data());
    bytes += {asChar(FF), asChar(CustomCharCodeBase + character)};
    port.writeBytes(bytes);
    port.finish(DownloadCompleteMessage);
}

SleepFunction SetSleepFunction(SleepFunction sleep)
{
    return std::exchange(currentSleep(), std::move(sleep));
}

} // namespace kvl
