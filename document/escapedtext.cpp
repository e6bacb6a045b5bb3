#include "escapedtext.h"

#include "errors.h"

namespace kvl {
namespace {

constexpr std::string_view HexDigits = "0123456789ABCDEF";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::string EscapedText(std::string_view bytes, std::string_view delimiters)
{
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\')
            text += "\\\\";
        else if (byte >= 0x20 && byte < 0x7F && delimiters.find(c) == std::string_view::npos)
            text += c;
        else
            text += {'\\', 'x', HexDigits[byte / 16], HexDigits[byte % 16]};
    }
    return text;
}

std::string UnescapedText(std::string_view text, int line, int column)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        const int at = column + static_cast<int>(i);
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            bytes += '\\';
            ++i;
        } else if (i + 1 < text.size() && text[i + 1] == 'x') {
            const int high = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            const int low = i + 3 < text.size() ? hexValue(text[i + 3]) : -1;
            if (high < 0 || low < 0)
                throw ETextError(line, at, "two hexadecimal digits after \\x");
            bytes += static_cast<char>(high * 16 + low);
            i += 3;
        } else {
            throw ETextError(line, at, "\\\\ or \\xNN after a backslash");
        }
    }
    return bytes;
}

} // namespace kvl
