#pragma once

#include <string>
#include <string_view>

namespace kvl {

// The SHA-256 digest of the bytes, in lower-case hexadecimal.
std::string Sha256Hex(std::string_view bytes);

} // namespace kvl
