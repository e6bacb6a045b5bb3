#pragma once

// Byte strings as text that reads back to the same bytes: what kvlctl writes
// and reads, and what the virtual terminal shows of the wire.

#include <string>
#include <string_view>

namespace kvl {

// Printable ASCII as it is, except the backslash (\\) and the delimiters of
// the place the text goes to (as \xNN); every other byte as \xNN.
std::string EscapedText(std::string_view bytes, std::string_view delimiters = {});

// The bytes of an escaped text: \\ and \xNN (either case of hex digits) are
// the only escapes. Raises ETextError at line, column + the offset of the
// faulty escape.
std::string UnescapedText(std::string_view text, int line = 1, int column = 1);

} // namespace kvl
