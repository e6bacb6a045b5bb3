/*
 * Checks the wire builders, which turn settings, screens or characters into a list of steps such
 * as open, pause and write. Each table row holds a wire, its steps in words and its whole byte
 * stream. describe shows only the size of a write, so bytesOf joins the contents for a second
 * compare; the other helpers build inputs and expected values.
 */
#include "document/kvlGlobals01.h"
#include "link/protocol.h"
#include "tests/plain/plaintest.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace kvl;

namespace {

// A step in words, as the table below writes it.
std::string describe(const WireStep &step)
{
    // No default, so that a compiler that warns on unhandled enumerators points here when a kind
    // is added; a value outside the list ends at "?".
    switch (step.kind) {
    case WireStep::Kind::Progress:
        return "progress " + step.text + " [" + std::to_string(step.done) + "/" +
               std::to_string(step.total) + "]";
    case WireStep::Kind::Open:
        return "open";
    case WireStep::Kind::Check:
        return "check";
    case WireStep::Kind::Pause:
        return "pause " + std::to_string(step.milliseconds);
    case WireStep::Kind::Write:
        return (step.block ? "block of " : "bytes ") + std::to_string(step.bytes.size());
    case WireStep::Kind::Close:
        return "close";
    }
    return "?";
}

std::string bytesOf(const Wire &steps)
{
    std::string bytes;
    for (const WireStep &step : steps)
        bytes += step.bytes;
    return bytes;
}

std::string fromHex(std::string_view hex)
{
    std::string bytes;
    // Takes two digits a byte, the second ++i stepping over the low one: "1b4430" gives 1b, 44,
    // 30. A space between pairs is skipped, and a lone last digit is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); ++i) {
        if (hex[i] == ' ')
            continue;
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
        ++i;
    }
    return bytes;
}

// Each character set's steps, with the bytes written after the pause of the
// sets given.
std::vector<std::string> charSetSteps(const std::vector<std::pair<int, int>> &written)
{
    // Each set gives its progress, check and pause even with nothing to write, all between one
    // open and one close. {{0, 25}, {7, 14}} puts "bytes 25" after the first pause and "bytes 14"
    // after the eighth.
    std::vector<std::string> steps{"open"};
    for (int set = 0; set < CharSetCount; ++set) {
        steps.push_back("progress Character set " + std::to_string(set + 1) + " of 8 [" +
                        std::to_string(set) + "/8]");
        steps.push_back("check");
        steps.push_back("pause 400");
        for (const auto &[at, count] : written)
            if (at == set)
                steps.push_back("bytes " + std::to_string(count));
    }
    steps.push_back("close");
    return steps;
}

// Pixels by row, five cells from the left: '#' set, '.' clear.
std::array<std::int32_t, PixelCount> pixels(const std::array<const char *, CharHeight> &rows)
{
    // Each row is stored mirrored: the leftmost cell goes to the row's highest index. With five
    // columns, column 0 of row 0 lands at 4 and column 4 at 0.
    std::array<std::int32_t, PixelCount> result{};
    for (int row = 0; row < CharHeight; ++row)
        for (int column = 0; column < CharWidth; ++column)
            result[std::size_t(CharWidth * row + CharWidth - 1 - column)] =
                rows[std::size_t(row)][column] == '#' ? ColorBlack : ColorWhite;
    return result;
}

// Reads differently when flipped either way, so a mirrored row or a reversed row order changes the
// bytes expected below.
const std::array<std::int32_t, PixelCount> Diagonal =
    pixels({"#....", ".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."});

void storeScreen(TConfigData &record, int index, const std::string &firstLine)
{
    record.screens[index].stored = 1;
    record.screens[index].lines[0].assign(firstLine);
}

void storeCharacter(TConfigData &record, int set, int character)
{
    TCharRec &rec = record.chars[set][character];
    rec.stored = 1;
    std::copy(Diagonal.begin(), Diagonal.end(), rec.pixels);
}

} // namespace

class TestWire
{
public:
    // What each operation does, in order, and the bytes it sends.
    static void steps()
    {
        std::array<std::uint8_t, SettingsBlockSize> block;
        block.fill(FillByte);
        block[0] = ESC;
        block[1] = SettingsLetter;
        block[SettingsFlagsAt] = FlagsBase;

        TConfigData screens{};
        storeScreen(screens, 1, "Screen one");
        storeScreen(screens, 7, "Screen seven");

        TConfigData chars{};
        storeCharacter(chars, 0, 0);
        storeCharacter(chars, 0, 7);
        storeCharacter(chars, 7, 3);

        // Diagonal's eight rows, a byte each, with 80 hex added and the leftmost cell as bit 4:
        // "#...." is 80 + 10 = 90, "....#" is 80 + 01 = 81.
        const std::string define = "9088848281828488";
        struct Case
        {
            const char *name;
            Wire wire;
            std::vector<std::string> steps;
            std::string bytes;
        };
        // A character definition is 3 + 8 = 11 bytes, so set 0 with two of them and a 3-byte
        // command writes 25, and set 7 with one writes 14. The screen preview is 1 + 4 * 20 = 81,
        // where "Hi" and 58 spaces make the first three lines. Its \x0c escape ends there only
        // because H is no hex digit; text starting with one would need a split literal.
        const Case cases[] = {
            {"settings: the block in one write",
             SettingsWire(block),
             {"progress Settings and keys [0/1]", "open", "block of 34", "close"},
             std::string(block.begin(), block.end())},
            {"screens 1 and 7: an open and a close each",
             ScreensWire(screens),
             {"progress Screen 1 (1 of 2) [0/2]", "check", "open", "bytes 84", "close",
              "progress Screen 7 (2 of 2) [1/2]", "check", "open", "bytes 84", "close"},
             ScreenCommand(screens.screens[1], 1) + ScreenCommand(screens.screens[7], 7)},
            {"screens: nothing stored, nothing opened", ScreensWire(TConfigData{}), {}, {}},
            {"custom chars: nothing stored, eight pauses in one open",
             CustomCharsWire(TConfigData{}),
             charSetSteps({}),
             {}},
            {"custom chars: 0 and 7 of set 0 after its pause, 3 of set 7 after the last",
             CustomCharsWire(chars), charSetSteps({{0, 25}, {7, 14}}),
             fromHex("1b4430" + define + "1b4437" + define + "1b7840" + "1b4433" + define +
                     "1b7847")},
            {"screen preview: FF and four lines of 20",
             ScreenPreviewWire({"Hi", "", "", "end"}),
             {"progress Screen preview [0/1]", "open", "bytes 81", "close"},
             "\x0cHi" + std::string(58, ' ') + "end" + std::string(17, ' ')},
            {"character preview: the definition, then FF and the character",
             CharacterPreviewWire(4, Diagonal),
             {"progress Character preview [0/1]", "open", "bytes 13", "close"},
             fromHex("1b4434" + define + "0c84")},
        };
        for (const Case &c : cases) {
            const plain::Row row(c.name);
            // Stops at the shorter list so that neither is read past its end; the size compare
            // after it catches missing or extra steps.
            for (std::size_t i = 0; i < c.wire.size() && i < c.steps.size(); ++i) {
                const plain::Row step("step " + std::to_string(i + 1));
                PLAIN_COMPARE(describe(c.wire[i]), c.steps[i]);
            }
            PLAIN_COMPARE(c.wire.size(), c.steps.size());
            PLAIN_COMPARE(bytesOf(c.wire), c.bytes);
        }
    }
};

int main(int argc, char *argv[])
{
    return plain::Run(argc, argv, {{"steps", TestWire::steps}});
}
