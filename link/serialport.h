#pragma once

#include <cstddef>
#include <string>

namespace kvl {

#ifdef _WIN32
using PortHandle = void *;
inline const PortHandle InvalidPortHandle = reinterpret_cast<void *>(static_cast<long long>(-1));
#else
using PortHandle = int;
constexpr PortHandle InvalidPortHandle = -1;
#endif

// "COM1" to "COM8" for indices 0 to 7; "COM1" for any other index.
std::string CommPortName(int portIndex);

// Opens the port exclusively for writing at the speed of the index (9600, 4800,
// 2400, 1200; any other index keeps the port's speed), 8 data bits, no parity,
// one stop bit. False, with handle InvalidPortHandle, when it cannot be had.
bool OpenCommPort(int portIndex, int speedIndex, PortHandle &handle);

// Writes all bytes; false when the write fails or is cut short.
bool WriteCommPort(PortHandle handle, const void *data, std::size_t size);

void CloseCommPort(PortHandle handle);

} // namespace kvl
