/*
 * Converts between bytes and characters, singly or as whole strings, through one table for 0x80 to
 * 0x9F and by equal value for the other bytes. Both directions use the same table, so each byte
 * converts to a character and back to itself.
 */
#include "document/bytecharacters.h"

#include <array>

namespace kvl {
namespace {

constexpr std::uint8_t HighBytesStart = 0x80;

// Bytes 0x80 to 0x9F; every other byte is the Unicode code point of its value.
// clang-format off
constexpr std::array<char16_t, 32> HighBytes = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
// clang-format on

bool isHighByte(char32_t code)
{
    return code >= HighBytesStart && code < HighBytesStart + HighBytes.size();
}

} // namespace

char16_t CharacterOfByte(std::uint8_t byte)
{
    return isHighByte(byte) ? HighBytes[byte - HighBytesStart] : char16_t(byte);
}

std::optional<std::uint8_t> ByteOfCharacter(char32_t character)
{
    // Codes 0x80 to 0x9F must not pass by value: U+0085 is not in the table and has no byte,
    // whereas U+2026 is found at index 5 and gives 0x85.
    if (character <= 0xFF && !isHighByte(character))
        return static_cast<std::uint8_t>(character);
    for (std::size_t i = 0; i < HighBytes.size(); ++i) {
        // The unassigned codes are their own characters, which the loop finds.
        if (HighBytes[i] == character)
            return static_cast<std::uint8_t>(HighBytesStart + i);
    }
    return std::nullopt;
}

std::u16string CharactersOfBytes(std::string_view bytes)
{
    std::u16string characters;
    characters.reserve(bytes.size());
    for (const char byte : bytes)
        characters.push_back(CharacterOfByte(static_cast<std::uint8_t>(byte)));
    return characters;
}

std::optional<std::string> BytesOfCharacters(std::u16string_view characters)
{
    std::string bytes;
    bytes.reserve(characters.size());
    // One character without a byte discards the whole result, so callers never receive a shortened
    // text.
    for (const char16_t character : characters) {
        const std::optional<std::uint8_t> byte = ByteOfCharacter(character);
        if (!byte)
            return std::nullopt;
        bytes.push_back(static_cast<char>(*byte));
    }
    return bytes;
}

} // namespace kvl
