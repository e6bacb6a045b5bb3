#pragma once

// Which dots a cell of the display shows: the one rule that every drawing of
// the terminal, in the window, in kvl-terminal and on the page, paints from.

#include "document/kvlGlobals01.h"
#include "emulator/terminalmodel.h"

#include <array>
#include <cstdint>

namespace kvl {

// How the cursor shows on the cell it is on, at one moment.
enum class CursorLook {
    None,
    Underline,
    // The lit half of a blinking cursor's blink.
    AllDots
};

// The look of a cursor of style (one of CursorStyle) at a moment of its
// blink: a blinking cursor shows all its cell's dots while lit, and nothing
// in the blink's other half.
CursorLook CursorLookOf(int style, bool blinkLit);

using CustomCharacters = std::array<CharacterRows, CharsPerSet>;

// The dots of a cell showing code, in bits 0 to 4 of each row: a custom
// character's rows from custom (the character RAM, or the chosen set as the
// terminal was given it), a printable ASCII code's glyph from the character
// ROM, and for any other code a hollow box; the cursor over them as it looks.
CharacterRows CellDots(std::uint8_t code, const CustomCharacters &custom,
                       CursorLook cursor = CursorLook::None);

using DisplayDots = std::array<std::array<CharacterRows, ScreenLineWidth>, ScreenLineCount>;

// Every cell of display, the cursor looking as cursor says on the cell it is
// on (none once the display is full).
DisplayDots DisplayCellDots(const TerminalDisplay &display, const CustomCharacters &custom,
                            CursorLook cursor = CursorLook::None);

} // namespace kvl
