#pragma once

#include <QChar>
#include <QString>

#include <string>

namespace kvl {

// The window's single-byte character set: Windows-1252, with its five
// unassigned codes mapped to the C1 controls of the same number, so that all
// 256 byte values round-trip.
QChar CharFromByte(unsigned char byte);
bool IsInCharset(QChar ch);
QString FromBytes(const std::string &bytes);
// Characters outside the set become '?'; the edit boxes never hold one.
std::string ToBytes(const QString &text);

} // namespace kvl
