/*
 * Works out the dots of a display cell in layers: a custom character, a font glyph or a hollow box
 * first, then the cursor on top. CursorLookOf reduces style and blink phase to a look, which
 * DisplayCellDots passes to CellDots for the cursor's cell alone.
 */
#include "emulator/celldots.h"

#include "emulator/lcdfont.h"

namespace kvl {
namespace {

constexpr int UnderlineRow = CharHeight - 1;

// Full rows at top and bottom, and just the outer two columns between them.
constexpr CharacterRows hollowBox()
{
    CharacterRows rows{};
    rows[0] = RowDots;
    for (int row = 1; row < UnderlineRow - 1; ++row)
        rows[std::size_t(row)] = DotBit(0) | DotBit(CharWidth - 1);
    rows[UnderlineRow - 1] = RowDots;
    return rows;
}

// Outlines the glyph area, the cursor row left free as under a glyph.
constexpr CharacterRows HollowBox = hollowBox();

} // namespace

CursorLook CursorLookOf(int style, bool blinkLit)
{
    switch (style) {
    case CursorUnderline:
        return CursorLook::Underline;
    case CursorBlinking:
        return blinkLit ? CursorLook::AllDots : CursorLook::None;
    // Any style value outside the two above draws no cursor.
    default:
        return CursorLook::None;
    }
}

CharacterRows CellDots(std::uint8_t code, const CustomCharacters &custom, CursorLook cursor)
{
    // A lit blink hides the character, so the code is not looked up.
    if (cursor == CursorLook::AllDots) {
        CharacterRows all;
        all.fill(RowDots);
        return all;
    }
    CharacterRows rows = HollowBox;
    if (code >= CustomCharCodeBase && code < CustomCharCodeBase + CharsPerSet)
        rows = custom[code - CustomCharCodeBase];
    else if (const auto glyph = LcdGlyph(code))
        rows = *glyph;
    // Custom rows may still carry the marker bits they had on the wire: 0x90 becomes 0x10, the
    // leftmost dot.
    for (std::uint8_t &row : rows)
        row &= RowDots;
    if (cursor == CursorLook::Underline)
        rows[UnderlineRow] = RowDots;
    return rows;
}

DisplayDots DisplayCellDots(const TerminalDisplay &display, const CustomCharacters &custom,
                            CursorLook cursor)
{
    DisplayDots dots;
    for (std::size_t line = 0; line < dots.size(); ++line) {
        for (std::size_t column = 0; column < dots[line].size(); ++column) {
            // On a full display cursorLine is ScreenLineCount, which no cell matches.
            const bool onCursor =
                int(line) == display.cursorLine && int(column) == display.cursorColumn;
            dots[line][column] =
                CellDots(display.lines[line][column], custom, onCursor ? cursor : CursorLook::None);
        }
    }
    return dots;
}

} // namespace kvl
