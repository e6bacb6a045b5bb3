#include "document/escapedtext.h"

#include "document/errors.h"
#include "document/kvlGlobals01.h"

#include <cstdio>
#include <optional>
#include <utility>

namespace kvl {
namespace {

constexpr std::string_view HexDigits = "0123456789ABCDEF";
constexpr unsigned char FirstPrintable = 0x20;
constexpr unsigned char LastPrintable = 0x7E;
constexpr unsigned char CustomCodeFirst = CustomCharCodeBase;
constexpr unsigned char CustomCodeLast = CustomCharCodeBase + CharsPerSet - 1;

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

// The code point of the UTF-8 sequence at the start of bytes and its length,
// or nothing when it is not one.
std::optional<std::pair<char32_t, std::size_t>> utf8At(std::string_view bytes)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char first = byte(0);
    std::size_t length = 0;
    char32_t point = 0;
    if (first >= 0xC2 && first <= 0xDF)
        length = 2, point = first & 0x1Fu;
    else if (first >= 0xE0 && first <= 0xEF)
        length = 3, point = first & 0x0Fu;
    else if (first >= 0xF0 && first <= 0xF4)
        length = 4, point = first & 0x07u;
    else
        return std::nullopt;
    if (bytes.size() < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u)
            return std::nullopt;
        point = point << 6 | (byte(i) & 0x3Fu);
    }
    const char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < shortest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return std::nullopt;
    return std::pair{point, length};
}

// The terminal's own character that stands for a character it does not have,
// where there is one that plainly does: the ASCII forms of typographic
// punctuation and of full-width letters.
std::optional<char> nearestCharacter(char32_t point)
{
    if (point >= 0xFF01 && point <= 0xFF5E)
        return static_cast<char>(point - 0xFF01 + 0x21);
    switch (point) {
    case 0x00A0: // no-break space
    case 0x2007:
    case 0x202F:
        return ' ';
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x2032:
        return '\'';
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x2033:
        return '"';
    case 0x2010:
    case 0x2011:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2212:
        return '-';
    }
    return std::nullopt;
}

std::string escapedByte(unsigned char byte)
{
    return {'\\', 'x', HexDigits[byte / 16], HexDigits[byte % 16]};
}

// What to write instead of a byte that is not printable ASCII, written as it
// is: the terminal shows each byte of a UTF-8 character as a character of its
// own, so "25°C" would show as five wrong ones.
std::string unprintableByteHint(std::string_view bytes)
{
    const std::string expected = "printable ASCII, or \\xNN for another byte";
    const auto character = utf8At(bytes);
    if (!character)
        return expected + ", not the byte " + escapedByte(static_cast<unsigned char>(bytes[0])) +
               " written as it is";
    const auto [point, length] = *character;
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(point));
    // Line breaks, direction marks and other invisible characters would
    // garble the message they stand in.
    const bool shown = point >= 0xA0 && !(point >= 0x200B && point <= 0x200F) &&
                       !(point >= 0x2028 && point <= 0x202E) &&
                       !(point >= 0x2060 && point <= 0x206F) && point != 0xFEFF;
    std::string text = expected + ", not " +
                       (shown ? "\"" + std::string(bytes.substr(0, length)) + "\" (" + code + ")"
                              : std::string(code)) +
                       ": ";
    if (const auto nearest = nearestCharacter(point))
        return text + "the terminal shows it as " +
               (*nearest == ' ' ? std::string("a blank") : std::string(1, *nearest)) + " (" +
               escapedByte(static_cast<unsigned char>(*nearest)) + ")";
    return text + "the terminal's characters have no such one; draw it as a custom character " +
           "and write its code, " + escapedByte(CustomCodeFirst) + " to " +
           escapedByte(CustomCodeLast);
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
        else if (byte >= FirstPrintable && byte <= LastPrintable &&
                 delimiters.find(c) == std::string_view::npos)
            text += c;
        else
            text += escapedByte(byte);
    }
    return text;
}

std::string UnescapedText(std::string_view text, int line, int column)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int at = column + static_cast<int>(i);
        if (static_cast<unsigned char>(text[i]) > LastPrintable)
            throw ETextError(line, at, unprintableByteHint(text.substr(i)));
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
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
