#pragma once

#include <cstdint>
#include <string_view>

namespace kvl {

// Leading blanks, then a signed decimal number in the 32-bit range or "$" and
// up to 32 bits of hexadecimal read as signed; nothing may follow.
// Anything else raises EConvertError("'<text>' is not a valid integer value").
std::int32_t StrToInt(std::string_view text);

} // namespace kvl
