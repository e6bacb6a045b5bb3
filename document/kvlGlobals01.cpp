/*
 * Converts a character row between pixels and its row byte.
 */
#include "document/kvlGlobals01.h"

namespace kvl {

std::uint8_t RowByte(const std::int32_t *pixels, int row)
{
    // With only dots 0 and 2 black, the result is 0x80 | 0x01 | 0x04 = 0x85.
    std::uint8_t byte = RowByteBase;
    for (int j = 0; j < CharWidth; ++j)
        if (pixels[CharWidth * row + j] == ColorBlack)
            byte |= static_cast<std::uint8_t>(1u << j);
    return byte;
}

void SetRowDots(std::int32_t *pixels, int row, std::uint8_t rowByte)
{
    // Only bits 0 to 4 are read, so RowByteBase does not matter here.
    for (int j = 0; j < CharWidth; ++j)
        pixels[CharWidth * row + j] = rowByte & (1u << j) ? ColorBlack : ColorWhite;
}

} // namespace kvl
