#pragma once

// The terminal's own characters as plain data, free of Qt so that the core could
// draw them too.

#include "document/kvlGlobals01.h"
#include "emulator/terminalmodel.h"

#include <cstdint>
#include <optional>

namespace kvl {

// The bit of a row byte that holds the dot in column, counted from the left.
// The leftmost dot is the high bit, as RowByte counts a row's pixels from the
// right.
constexpr std::uint8_t DotBit(int column)
{
    return static_cast<std::uint8_t>(1u << (CharWidth - 1 - column));
}

// The bits of a row byte that are dots; the others are never drawn.
constexpr std::uint8_t RowDots = (1u << CharWidth) - 1;

// The terminal's character for a printable ASCII code, 0x20 to 0x7E, drawn in
// the top seven rows: the bottom row is the underline cursor's. Nothing for
// any other code.
std::optional<CharacterRows> LcdGlyph(std::uint8_t code);

} // namespace kvl
