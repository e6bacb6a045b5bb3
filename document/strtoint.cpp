/*
 * Converts text to a signed 32-bit number in one pass from left to right: skip blanks, choose
 * hexadecimal or decimal by the next character, then gather digits in a 64-bit value. Every
 * rejection goes through fail, which throws, so a partial number is never returned.
 */
#include "document/strtoint.h"

#include "document/errors.h"

#include <string>

namespace kvl {
namespace {

[[noreturn]] void fail(std::string_view text)
{
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::int32_t StrToInt(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i == text.size())
        fail(text);

    if (text[i] == '$') {
        ++i;
        if (i == text.size())
            fail(text);
        std::uint64_t value = 0;
        for (; i < text.size(); ++i) {
            const int digit = hexDigit(text[i]);
            if (digit < 0)
                fail(text);
            value = value * 16 + static_cast<unsigned>(digit);
            // Checked after each digit, so the 64-bit value cannot overflow however long the text
            // is.
            if (value > 0xFFFFFFFFu)
                fail(text);
        }
        // The top bit becomes the sign: "$FFFFFFFF" gives -1.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }

    // A sign belongs to decimal only; "-$10" fails at the "$".
    const bool negative = text[i] == '-';
    if (text[i] == '+' || text[i] == '-')
        ++i;
    if (i == text.size())
        fail(text);
    // The negative range reaches one further, so "-2147483648" passes. Its magnitude does not fit
    // 32 bits, hence the negation in 64 bits below.
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            fail(text);
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        if (value > limit)
            fail(text);
    }
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(value)
                                              : static_cast<std::int64_t>(value));
}

} // namespace kvl
