#pragma once

// The operating system's half of the drain before a close, in
// serialport_posix.cpp or serialport_win32.cpp as CMake chooses; how long the
// drain waits, and when it gives up, is written once in serialport.cpp.

#include "link/serialport.h"

#include <chrono>
#include <cstddef>
#include <optional>

namespace kvl::portos {

// The bytes the driver holds to send; none when the port cannot say.
std::optional<std::size_t> OutputQueued(PortHandle handle);

// How long one byte takes on the line at the port's speed; zero when the
// port has no speed.
std::chrono::microseconds ByteTime(PortHandle handle);

// A pseudo-terminal counts no output queue: its far side takes the bytes at
// once, or holds the sender until it has taken them at its own pace.
bool IsPseudoTerminal(PortHandle handle);

// What the far side of a pseudo-terminal has shown of its pace since the port
// opened: whether it may take the bytes at a line's pace (it held the sender
// at a write, or it watches the line's settings, as the virtual terminal
// does), and how many bytes were written since it last held the sender.
struct FarSidePace
{
    bool paces = false;
    std::size_t sinceHeld = 0;
};
FarSidePace PseudoTerminalPace(PortHandle handle);

enum class LineReady {
    Takes, // the port takes bytes
    Held,  // the time was up first
    Gone,  // the port reports an error or a hang-up
};
LineReady WaitUntilWritable(PortHandle handle, std::chrono::milliseconds longest);

} // namespace kvl::portos
