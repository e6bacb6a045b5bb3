#pragma once

#include <QChar>
#include <QString>

#include <string>

namespace kvl {

// The window's single-byte character set, the core's one mapping of bytes
// (document/bytecharacters.h) between QString and bytes.
QChar CharFromByte(unsigned char byte);
bool IsInCharset(QChar ch);
QString FromBytes(const std::string &bytes);
// Characters outside the set become '?'; the edit boxes never hold one.
std::string ToBytes(const QString &text);

} // namespace kvl
