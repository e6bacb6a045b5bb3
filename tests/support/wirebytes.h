#pragma once

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace kvl::test {

// Bytes as they go down the line, written as numbers: wire({0x1B, 'X', 3}).
inline QByteArray wire(std::initializer_list<int> bytes)
{
    QByteArray result;
    for (int byte : bytes)
        result += static_cast<char>(byte);
    return result;
}

template <std::size_t N> QByteArray wire(const std::array<std::uint8_t, N> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(N));
}

} // namespace kvl::test
