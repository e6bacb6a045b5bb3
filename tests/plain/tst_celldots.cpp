/*
 * Checks how a display cell's rows of dots are worked out, first for single cells, then for the
 * look of the cursor, and last for a whole display. Expected dots are written as text, and
 * rowsText brings computed rows into the same form, so a mismatch can be read row by row. The
 * whole-display test takes CellDots as its yardstick for DisplayCellDots, so it leans on the
 * single-cell table being right. The tests share only constants and do not depend on their order.
 */
#include "emulator/celldots.h"
#include "tests/plain/plaintest.h"

#include <string>

using namespace kvl;

namespace {

// Rows top first, two hex digits each.
std::string rowsText(const CharacterRows &rows)
{
    // A row is an unsigned byte, so both halves lie between 0 and 15 and stay inside Digits.
    // Leading zeros are kept, since the expected texts are compared as whole strings.
    static const char Digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t row : rows) {
        if (!text.empty())
            text += ' ';
        text += Digits[row >> 4];
        text += Digits[row & 0xF];
    }
    return text;
}

// Eight characters whose rows all differ, counting up from first, so that a
// row taken from the wrong character or the wrong row shows.
CustomCharacters countingCharacters(std::uint8_t first)
{
    CustomCharacters characters = ClearCharacters();
    // With first 0x40, character 3 starts at 0x40 + 9 = 0x49 and ends at 0x50. Neighbours share
    // some values, but no two characters have the same sequence of rows.
    for (std::size_t character = 0; character < characters.size(); ++character)
        for (std::size_t row = 0; row < characters[character].size(); ++row)
            characters[character][row] = std::uint8_t(first + 3 * character + row);
    return characters;
}

const CustomCharacters SetA = countingCharacters(0x01);
// These bytes run from 0x40 to 0x5c, above the five dot bits, so only this set shows that higher
// bits are dropped. SetA ends at 0x1d and fits as it is.
const CustomCharacters SetB = countingCharacters(0x40);

constexpr const char *GlyphA = "0e 11 11 1f 11 11 11 00";
constexpr const char *HollowBox = "1f 11 11 11 11 11 1f 00";
constexpr const char *AllDots = "1f 1f 1f 1f 1f 1f 1f 1f";

} // namespace

class TestCellDots
{
public:
    static void whatACellShows()
    {
        struct Case
        {
            const char *name;
            std::uint8_t code;
            // A reference is enough, because SetA and SetB outlive the table.
            const CustomCharacters &custom;
            CursorLook cursor;
            const char *dots;
        };
        // Codes 0x7F, 0x80, 0x87 and 0x88 stand on both sides of each end of the custom range. For
        // 0x87 in SetB the first row is 0x40 + 21 = 0x55, whose low five bits are 0x15. The
        // underline replaces the last row whatever it held: 08 becomes 1f.
        const Case cases[] = {
            {"a glyph of the character ROM", 'A', SetA, CursorLook::None, GlyphA},
            {"a blank", ' ', SetA, CursorLook::None, "00 00 00 00 00 00 00 00"},
            {"the last printable code", '~', SetA, CursorLook::None, "00 00 08 15 02 00 00 00"},
            {"the first custom code", 0x80, SetA, CursorLook::None, "01 02 03 04 05 06 07 08"},
            {"a custom code, first set", 0x83, SetA, CursorLook::None, "0a 0b 0c 0d 0e 0f 10 11"},
            {"the same code, another set", 0x83, SetB, CursorLook::None, "09 0a 0b 0c 0d 0e 0f 10"},
            {"the last custom code, bits 5 to 7 dropped", 0x87, SetB, CursorLook::None,
             "15 16 17 18 19 1a 1b 1c"},
            {"a control code", 0x01, SetA, CursorLook::None, HollowBox},
            {"DEL", 0x7F, SetA, CursorLook::None, HollowBox},
            {"the code after the custom ones", 0x88, SetA, CursorLook::None, HollowBox},
            {"the highest code", 0xFF, SetA, CursorLook::None, HollowBox},
            {"a glyph under the underline cursor", 'A', SetA, CursorLook::Underline,
             "0e 11 11 1f 11 11 11 1f"},
            {"a custom character under the underline cursor", 0x80, SetA, CursorLook::Underline,
             "01 02 03 04 05 06 07 1f"},
            {"a hollow box under the underline cursor", 0xFF, SetA, CursorLook::Underline,
             "1f 11 11 11 11 11 1f 1f"},
            {"a glyph in the lit half of the blink", 'A', SetA, CursorLook::AllDots, AllDots},
            {"a custom character in the lit half of the blink", 0x83, SetB, CursorLook::AllDots,
             AllDots},
        };
        for (const Case &c : cases) {
            const plain::Row row(c.name);
            PLAIN_COMPARE(rowsText(CellDots(c.code, c.custom, c.cursor)), std::string(c.dots));
        }
    }

    static void howTheCursorLooks()
    {
        struct Case
        {
            const char *name;
            int style;
            bool blinkLit;
            CursorLook look;
        };
        // The blink state matters to the blinking style alone. A style of -1 must give no cursor
        // even in the lit half, where a wrong fallback to blinking would show.
        const Case cases[] = {
            {"off", CursorOff, false, CursorLook::None},
            {"off, whatever the blink", CursorOff, true, CursorLook::None},
            {"underline", CursorUnderline, false, CursorLook::Underline},
            {"underline does not blink", CursorUnderline, true, CursorLook::Underline},
            {"blinking, dark half", CursorBlinking, false, CursorLook::None},
            {"blinking, lit half", CursorBlinking, true, CursorLook::AllDots},
            {"no style chosen", -1, true, CursorLook::None},
        };
        for (const Case &c : cases) {
            const plain::Row row(c.name);
            PLAIN_VERIFY(CursorLookOf(c.style, c.blinkLit) == c.look);
        }
    }

    // The cursor shows on its own cell only, and on none once the display is full.
    static void theDisplaysCells()
    {
        TerminalDisplay display;
        display.lines[0][0] = 'A';
        display.lines[1][2] = 0x83;
        display.lines[3][19] = 0xFF;
        display.cursorLine = 1;
        display.cursorColumn = 2;
        // The cursor sits on a custom character, so both rules meet in one cell: its last row,
        // 0x50, would show as 10 and becomes 1f.
        const DisplayDots dots = DisplayCellDots(display, SetB, CursorLook::Underline);
        PLAIN_COMPARE(rowsText(dots[0][0]), std::string(GlyphA));
        PLAIN_COMPARE(rowsText(dots[1][2]), std::string("09 0a 0b 0c 0d 0e 0f 1f"));
        PLAIN_COMPARE(rowsText(dots[3][19]), std::string(HollowBox));
        PLAIN_COMPARE(rowsText(dots[1][3]), std::string("00 00 00 00 00 00 00 00"));
        // Going through the whole grid catches a cursor drawn on a second cell, or one placed with
        // line and column swapped.
        for (std::size_t line = 0; line < dots.size(); ++line)
            for (std::size_t column = 0; column < dots[line].size(); ++column) {
                const plain::Row row("line " + std::to_string(line) + " column " +
                                     std::to_string(column));
                PLAIN_VERIFY(
                    dots[line][column] ==
                    CellDots(display.lines[line][column], SetB,
                             line == 1 && column == 2 ? CursorLook::Underline : CursorLook::None));
            }

        // One past the last line is how a full display is told. Column 0 is chosen so that a
        // position wrapped to the first line or held on the last one would light full[0][0] or
        // full[3][0], both checked below.
        display.cursorLine = ScreenLineCount;
        display.cursorColumn = 0;
        const DisplayDots full = DisplayCellDots(display, SetB, CursorLook::AllDots);
        PLAIN_COMPARE(rowsText(full[0][0]), std::string(GlyphA));
        PLAIN_COMPARE(rowsText(full[1][2]), std::string("09 0a 0b 0c 0d 0e 0f 10"));
        PLAIN_COMPARE(rowsText(full[3][0]), std::string("00 00 00 00 00 00 00 00"));
    }
};

// A test runs only if it is listed here; adding the method alone is not enough.
int main(int argc, char *argv[])
{
    return plain::Run(argc, argv,
                      {{"whatACellShows", TestCellDots::whatACellShows},
                       {"howTheCursorLooks", TestCellDots::howTheCursorLooks},
                       {"theDisplaysCells", TestCellDots::theDisplaysCells}});
}
