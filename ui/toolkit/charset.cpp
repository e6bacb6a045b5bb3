/*
 * Converts text by asking the core's byte mapping in both directions, with no table of its own.
 */
#include "ui/toolkit/charset.h"

#include "document/bytecharacters.h"

namespace kvl {

QChar CharFromByte(unsigned char byte)
{
    return QChar(CharacterOfByte(byte));
}

bool IsInCharset(QChar ch)
{
    return ByteOfCharacter(ch.unicode()).has_value();
}

QString FromBytes(const std::string &bytes)
{
    // QChar and char16_t are both one UTF-16 unit, which the cast below relies on; QString copies
    // them before this local goes.
    const std::u16string characters = CharactersOfBytes(bytes);
    return QString(reinterpret_cast<const QChar *>(characters.data()),
                   static_cast<qsizetype>(characters.size()));
}

std::string ToBytes(const QString &text)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar ch : text)
        bytes.push_back(static_cast<char>(ByteOfCharacter(ch.unicode()).value_or('?')));
    return bytes;
}

} // namespace kvl
