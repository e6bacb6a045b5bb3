#pragma once

// A strict reader of JSON as RFC 8259 defines it: UTF-8 only, no lone
// surrogates, no duplicate member names. It reads back the production log,
// and the fuzz targets check with it what kvlctl writes.

#include "document/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace kvl {

struct JsonValue
{
    enum class Kind { Null, False, True, Number, String, Array, Object };
    Kind kind = Kind::Null;
    // A string's characters in UTF-8; a number as written.
    std::string text;
    // A string with each escape \u0000 to \u00FF as that one byte.
    std::string bytes;
    // An object's member names, each with its value at the same index of elements.
    std::vector<std::string> names;
    std::vector<JsonValue> elements;
};

// The value of a whole JSON text, or Malformed with where and what it expected.
Result<JsonValue> ParseJson(std::string_view text);

// The length of the well-formed UTF-8 sequence at the start of bytes (1 for
// ASCII), or 0 when none starts there.
std::size_t Utf8SequenceLength(std::string_view bytes);

// Whether bytes are well-formed UTF-8: shortest forms, no surrogates, at most U+10FFFF.
bool IsUtf8(std::string_view bytes);

} // namespace kvl
