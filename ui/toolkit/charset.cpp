#include "ui/toolkit/charset.h"

#include <array>

namespace kvl {
namespace {

// Bytes 0x80 to 0x9F; every other byte is the Unicode code point of its value.
// clang-format off
constexpr std::array<char16_t, 32> HighBytes = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
// clang-format on

bool isIdentityByte(char16_t code)
{
    return code < 0x80 || (code >= 0xA0 && code <= 0xFF);
}

// -1 when the character has no byte.
int byteOf(QChar ch)
{
    const char16_t code = ch.unicode();
    if (isIdentityByte(code))
        return code;
    for (std::size_t i = 0; i < HighBytes.size(); ++i) {
        if (HighBytes[i] == code)
            return 0x80 + static_cast<int>(i);
    }
    return -1;
}

} // namespace

QChar CharFromByte(unsigned char byte)
{
    if (byte >= 0x80 && byte < 0xA0)
        return QChar(HighBytes[byte - 0x80]);
    return QChar(static_cast<char16_t>(byte));
}

bool IsInCharset(QChar ch)
{
    return byteOf(ch) >= 0;
}

QString FromBytes(const std::string &bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char byte : bytes)
        text.append(CharFromByte(static_cast<unsigned char>(byte)));
    return text;
}

std::string ToBytes(const QString &text)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar ch : text) {
        const int byte = byteOf(ch);
        bytes.push_back(static_cast<char>(byte >= 0 ? byte : '?'));
    }
    return bytes;
}

} // namespace kvl
