#pragma once

// The five operations and Download All with fixed sample inputs, for tables that run each of
// them under the same condition.

#include "document/kvlGlobals01.h"
#include "link/protocol.h"
#include "tests/link/linkfixture.h"
#include "tests/support/startupstate.h"

#include <QMetaType>
#include <QTest>

#include <array>
#include <cstdint>

namespace kvl::test {

enum class Operation { Settings, Screens, CustomChars, ScreenPreview, CharacterPreview, All };

inline const char *OperationName(Operation operation)
{
    switch (operation) {
    case Operation::Settings:
        return "settings download";
    case Operation::Screens:
        return "screens download";
    case Operation::CustomChars:
        return "custom chars download";
    case Operation::ScreenPreview:
        return "screen preview";
    case Operation::CharacterPreview:
        return "character preview";
    case Operation::All:
        return "download all";
    }
    return "?";
}

inline constexpr Operation AllOperations[] = {Operation::Settings,         Operation::Screens,
                                              Operation::CustomChars,      Operation::ScreenPreview,
                                              Operation::CharacterPreview, Operation::All};

// The operations as the programs run them: to their end on the calling thread
// on COMn of the port index, then the message of the outcome, which the
// newest OperationLog records. The Settings/Keys download checks the terminal
// speed and converts the numeric texts before anything is opened; the Screens
// and Custom Chars downloads send the record given.
inline void DownloadSettings(const SettingsValues &values, int portIndex, int speedIndex,
                             OperationMonitor *monitor = nullptr)
{
    const auto block = SettingsBlock(values);
    OperationMonitor none;
    OperationLog::Record(OutcomeMessage(
        SendSettings(block, ComPortChoice(portIndex, speedIndex), monitor ? *monitor : none),
        DownloadCompleteMessage));
}

inline void DownloadScreens(const TConfigData &record, int portIndex, int speedIndex,
                            OperationMonitor *monitor = nullptr)
{
    OperationMonitor none;
    OperationLog::Record(OutcomeMessage(
        SendScreens(record, ComPortChoice(portIndex, speedIndex), monitor ? *monitor : none),
        ScreensCompleteMessage));
}

inline void DownloadCustomChars(const TConfigData &record, int portIndex, int speedIndex,
                                OperationMonitor *monitor = nullptr)
{
    OperationMonitor none;
    OperationLog::Record(OutcomeMessage(
        SendCustomChars(record, ComPortChoice(portIndex, speedIndex), monitor ? *monitor : none),
        DownloadCompleteMessage));
}

inline void PreviewScreen(const std::array<std::string, ScreenLineCount> &lines, int portIndex,
                          int speedIndex, OperationMonitor *monitor = nullptr)
{
    OperationMonitor none;
    OperationLog::Record(OutcomeMessage(
        SendScreenPreview(lines, ComPortChoice(portIndex, speedIndex), monitor ? *monitor : none),
        DownloadCompleteMessage));
}

inline void PreviewCharacter(int character, const std::array<std::int32_t, PixelCount> &pixels,
                             int portIndex, int speedIndex, OperationMonitor *monitor = nullptr)
{
    OperationMonitor none;
    OperationLog::Record(
        OutcomeMessage(SendCharacterPreview(character, pixels, ComPortChoice(portIndex, speedIndex),
                                            monitor ? *monitor : none),
                       DownloadCompleteMessage));
}

inline void DownloadAll(const TConfigData &record, const SettingsValues &values, int portIndex,
                        int speedIndex, OperationMonitor *monitor = nullptr)
{
    const auto block = SettingsBlock(values);
    OperationMonitor none;
    OperationLog::Record(
        OutcomeMessage(RunWire(DownloadAllWire(record, block), ComPortChoice(portIndex, speedIndex),
                               monitor ? *monitor : none),
                       DownloadAllCompleteMessage));
}

inline void StoreScreen(TConfigData &record, int index, const std::array<std::string, 4> &lines)
{
    TScreenRec &screen = record.screens[index];
    screen.stored = 1;
    for (int line = 0; line < 4; ++line)
        screen.lines[line].assign(PadRight(ScreenLineWidth, lines[std::size_t(line)]));
}

// Pixels by row, each row five cells from the left: '#' black (set), '.'
// white (clear), 'o' a colour next to black (clear too).
template <typename Rows> std::array<std::int32_t, 40> Pixels(const Rows &rows)
{
    std::array<std::int32_t, 40> pixels;
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 5; ++column) {
            const char cell = rows[row][column];
            pixels[std::size_t(5 * row + 4 - column)] = cell == '#'   ? ColorBlack
                                                        : cell == 'o' ? 0x000001
                                                                      : ColorWhite;
        }
    return pixels;
}

inline std::array<std::int32_t, 40> Pixels(const std::array<const char *, 8> &rows)
{
    return Pixels<std::array<const char *, 8>>(rows);
}

inline void StoreCharacter(TConfigData &record, int set, int character,
                           const std::array<std::int32_t, 40> &pixels)
{
    TCharRec &rec = record.chars[set][character];
    rec.stored = 1;
    std::copy(pixels.begin(), pixels.end(), rec.pixels);
}

inline const std::array<std::int32_t, 40> Diagonal =
    Pixels({"#....", ".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."});

// Two stored screens and one stored character in each of sets 0 and 5.
inline TConfigData SampleRecord()
{
    TConfigData record{};
    StoreScreen(record, 1, {"Sample screen one", "", "second line", "x"});
    StoreScreen(record, 7, {"Seven", "", "", "last"});
    StoreCharacter(record, 0, 2, Diagonal);
    StoreCharacter(
        record, 5, 6,
        Pixels({"#####", "#...#", "#...#", "#...#", "#...#", "#...#", "#...#", "#####"}));
    return record;
}

inline const std::array<std::string, ScreenLineCount> PreviewLines = {"Preview", "line 2", "",
                                                                      "end"};
inline constexpr int PreviewedCharacter = 4;

// Runs the operation with the samples: the window's initial settings, two
// stored screens and characters of SampleRecord, a preview of four short
// lines and of character 4 drawn as a diagonal; Download All sends the
// settings and the record. A monitor given hears the
// operation; none stands for one that hears nothing.
inline void Run(Operation operation, int portIndex, int speedIndex,
                OperationMonitor *monitor = nullptr)
{
    switch (operation) {
    case Operation::Settings:
        DownloadSettings(InitialSettings(), portIndex, speedIndex, monitor);
        break;
    case Operation::Screens:
        DownloadScreens(SampleRecord(), portIndex, speedIndex, monitor);
        break;
    case Operation::CustomChars:
        DownloadCustomChars(SampleRecord(), portIndex, speedIndex, monitor);
        break;
    case Operation::ScreenPreview:
        PreviewScreen(PreviewLines, portIndex, speedIndex, monitor);
        break;
    case Operation::CharacterPreview:
        PreviewCharacter(PreviewedCharacter, Diagonal, portIndex, speedIndex, monitor);
        break;
    case Operation::All:
        DownloadAll(SampleRecord(), InitialSettings(), portIndex, speedIndex, monitor);
        break;
    }
}

// The steps of what Run sends.
inline Wire SampleWire(Operation operation)
{
    switch (operation) {
    case Operation::Settings:
        return SettingsWire(SettingsBlock(InitialSettings()));
    case Operation::Screens:
        return ScreensWire(SampleRecord());
    case Operation::CustomChars:
        return CustomCharsWire(SampleRecord());
    case Operation::ScreenPreview:
        return ScreenPreviewWire(PreviewLines);
    case Operation::CharacterPreview:
        return CharacterPreviewWire(PreviewedCharacter, Diagonal);
    case Operation::All:
        return DownloadAllWire(SampleRecord(), SettingsBlock(InitialSettings()));
    }
    return {};
}

inline const char *CompletionMessage(Operation operation)
{
    return operation == Operation::Screens ? ScreensCompleteMessage : DownloadCompleteMessage;
}

} // namespace kvl::test

Q_DECLARE_METATYPE(kvl::test::Operation)
