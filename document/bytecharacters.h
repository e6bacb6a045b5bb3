#pragma once

// The one mapping between the terminal's bytes and the characters every face
// shows for them and takes from the user: Windows-1252 as browsers define it,
// its five unassigned codes (0x81, 0x8D, 0x8F, 0x90, 0x9D) mapped to the C1
// controls of the same number, so that all 256 byte values round-trip.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvl {

char16_t CharacterOfByte(std::uint8_t byte);
// Nothing for a character outside the set.
std::optional<std::uint8_t> ByteOfCharacter(char32_t character);

std::u16string CharactersOfBytes(std::string_view bytes);
// Nothing when one of the characters has no byte: a surrogate has none.
std::optional<std::string> BytesOfCharacters(std::u16string_view characters);

} // namespace kvl
