#pragma once

// The configuration record. Its byte image is the configuration file, so every
// field sits at a fixed offset, proven below at compile time.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

static_assert(std::endian::native == std::endian::little,
              "the record is the little-endian file image; big-endian targets are not supported");

namespace kvl {

constexpr int KeyCount = 16;
// Key i sits in column i % KeypadColumns of the keypad's row i / KeypadColumns,
// rows counted from the bottom.
constexpr int KeypadColumns = 4;
constexpr int KeypadRows = KeyCount / KeypadColumns;
constexpr int KeyTextWidth = 5;
constexpr int NumericSettingWidth = 3;
constexpr int ScreenCount = 95;
constexpr int ScreenLineCount = 4;
constexpr int ScreenLineWidth = 20;
constexpr int CharSetCount = 8;
constexpr int CharsPerSet = 8;
// A custom character is CharWidth dots wide and CharHeight rows high.
constexpr int CharWidth = 5;
constexpr int CharHeight = 8;
constexpr int PixelCount = CharWidth * CharHeight;
// The line speeds in bit/s by speed index, for the PC's port and the terminal's alike.
constexpr std::array<int, 4> LineSpeeds = {9600, 4800, 2400, 1200};

// The cursor as the record, the Cursor group and the settings block count it.
// A record from elsewhere may hold another number; -1 is nothing selected.
enum CursorStyle : int { CursorOff = 0, CursorUnderline = 1, CursorBlinking = 2 };
// Each style in words, indexed by the style.
inline constexpr std::array<std::string_view, 3> CursorStyleNames = {"off", "underline",
                                                                     "blinking"};

#pragma pack(push, 1)

// A length byte followed by N character bytes. Bytes past the length are kept
// as they are: two equal values may differ there, and so may their files.
template <std::size_t N> struct ShortString
{
    std::uint8_t length;
    char chars[N];

    // A foreign length byte above N is read as N, so no reader leaves the field.
    std::string value() const { return std::string(chars, std::min<std::size_t>(length, N)); }

    void assign(std::string_view text)
    {
        const std::size_t n = std::min(text.size(), N);
        std::memcpy(chars, text.data(), n);
        length = static_cast<std::uint8_t>(n);
    }
};

struct TScreenRec
{
    std::uint8_t stored;
    ShortString<ScreenLineWidth> lines[ScreenLineCount]; // lines[0] is the top line
};

struct TCharRec
{
    std::uint8_t stored;
    std::uint8_t reserved[3];
    std::int32_t pixels[PixelCount]; // pixels[CharWidth * row + k], k counted from the right
};

struct TConfigData
{
    std::int32_t kvlBaudRate;
    std::int32_t cursor;
    ShortString<NumericSettingWidth> powerupDelay;
    ShortString<NumericSettingWidth> bellLength;
    ShortString<NumericSettingWidth> keyscanInterval;
    ShortString<NumericSettingWidth> keyBeepLength;
    ShortString<NumericSettingWidth> keyStrobeTime;
    std::uint8_t backlightOn;
    std::uint8_t showScreen;
    std::uint8_t writeProtect;
    ShortString<KeyTextWidth> keys[KeyCount];
    TScreenRec screens[ScreenCount];
    std::uint8_t reserved[2];
    TCharRec chars[CharSetCount][CharsPerSet];
};

#pragma pack(pop)

static_assert(sizeof(ShortString<3>) == 4);
static_assert(sizeof(ShortString<5>) == 6);
static_assert(sizeof(ShortString<20>) == 21);

static_assert(sizeof(TScreenRec) == 85);
static_assert(offsetof(TScreenRec, stored) == 0);
static_assert(offsetof(TScreenRec, lines) == 1);

static_assert(sizeof(TCharRec) == 164);
static_assert(offsetof(TCharRec, stored) == 0);
static_assert(offsetof(TCharRec, reserved) == 1);
static_assert(offsetof(TCharRec, pixels) == 4);

static_assert(sizeof(TConfigData) == 18700);
static_assert(offsetof(TConfigData, kvlBaudRate) == 0);
static_assert(offsetof(TConfigData, cursor) == 4);
static_assert(offsetof(TConfigData, powerupDelay) == 8);
static_assert(offsetof(TConfigData, bellLength) == 12);
static_assert(offsetof(TConfigData, keyscanInterval) == 16);
static_assert(offsetof(TConfigData, keyBeepLength) == 20);
static_assert(offsetof(TConfigData, keyStrobeTime) == 24);
static_assert(offsetof(TConfigData, backlightOn) == 28);
static_assert(offsetof(TConfigData, showScreen) == 29);
static_assert(offsetof(TConfigData, writeProtect) == 30);
static_assert(offsetof(TConfigData, keys) == 31);
static_assert(offsetof(TConfigData, screens) == 127);
static_assert(offsetof(TConfigData, reserved) == 8202);
static_assert(offsetof(TConfigData, chars) == 8204);

constexpr std::size_t ConfigDataSize = sizeof(TConfigData);

constexpr std::int32_t ColorBlack = 0;        // a set dot
constexpr std::int32_t ColorWhite = 0xFFFFFF; // a clear dot

// The terminal shows custom character c under this code plus c.
constexpr std::uint8_t CustomCharCodeBase = 0x80;
// A row byte, as the terminal takes a character's row, has bit 7 set and bit
// j for each set dot j of the row.
constexpr std::uint8_t RowByteBase = 0x80;
std::uint8_t RowByte(const std::int32_t *pixels, int row);
// The other way: the dots of a row as its row byte has them, black and white.
void SetRowDots(std::int32_t *pixels, int row, std::uint8_t rowByte);
// A character's pixels run from the right of each row; the index of the dot
// in column (from the left) of row.
constexpr int PixelIndex(int row, int column)
{
    return CharWidth * row + CharWidth - 1 - column;
}

} // namespace kvl
