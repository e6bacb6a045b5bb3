#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "document/result.h"

namespace kvl {

#ifdef _WIN32
using PortHandle = void *;
inline const PortHandle InvalidPortHandle =
    reinterpret_cast<void *>(static_cast<std::intptr_t>(-1));
#else
using PortHandle = int;
constexpr PortHandle InvalidPortHandle = -1;
#endif

// The COM numbers the programs offer.
constexpr int FirstComNumber = 1;
constexpr int LastComNumber = 8;
constexpr int ComNumberCount = LastComNumber - FirstComNumber + 1;

// FirstComNumber onwards for indices 0 to ComNumberCount - 1; FirstComNumber
// for any other index, -1 (none selected) included.
constexpr int CommPortNumber(int portIndex)
{
    return portIndex >= 0 && portIndex < ComNumberCount ? portIndex + FirstComNumber
                                                        : FirstComNumber;
}

// "The COM number must be 1 to 8": the range in words.
inline std::string ComNumberRange(const std::string &prefix = {})
{
    return prefix + std::to_string(FirstComNumber) + " to " + prefix +
           std::to_string(LastComNumber);
}

// "COM1" to "COM8", numbered as CommPortNumber gives.
inline std::string CommPortName(int portIndex)
{
    return "COM" + std::to_string(CommPortNumber(portIndex));
}

// The device that COMn of the index stands for. On POSIX a link COMn in the
// user's ports folder, when there is one, else the built-in port.
std::string CommPortPath(int portIndex);

#ifndef _WIN32
// The folder of the user's COMn links, ending in '/'; empty when the user has
// no home folder.
std::string CommPortsFolder();

// Makes the ports folder, and the folders above it, where they are missing;
// Failure::SystemRefused, saying why, when there is no home folder or no right.
Result<void> MakeCommPortsFolder();

// The link that maps COM comNumber: "COMn" in the ports folder.
std::string ComLinkPath(int comNumber);

// The machine's built-in port that COM comNumber stands for without a link.
std::string BuiltInPortPath(int comNumber);

// Where a symbolic link leads, as written; empty for anything else.
std::string SymbolicLinkTarget(const std::string &path);
#endif

// The bits a byte takes on the line as the port sets it: a start bit, eight
// data bits and a stop bit.
constexpr int FrameBits = 10;

inline constexpr const char *PortUnavailableMessage =
    "Comm port unavailable. Please select another.";

inline Problem PortUnavailableProblem()
{
    return {Failure::PortUnavailable, PortUnavailableMessage};
}

// Opens the device exclusively for writing at the speed of the index (9600,
// 4800, 2400, 1200; any other index keeps the port's speed), 8 data bits, no
// parity, one stop bit. Failure::PortUnavailable (PortUnavailableMessage)
// when it cannot be had or is not a terminal device: a file, a FIFO, a
// socket, a folder, or a character device without line settings such as
// /dev/null or NUL.
Result<PortHandle> OpenCommPortPath(const std::string &device, int speedIndex);

// The device that the open port reached, when the system can say (on Linux
// through a COMn link to the device itself); else openedAs, the path it was
// opened as.
std::string OpenedPortDevice(PortHandle handle, const std::string &openedAs);

inline Result<PortHandle> OpenCommPort(int portIndex, int speedIndex)
{
    return OpenCommPortPath(CommPortPath(portIndex), speedIndex);
}

// A byte that the port has not taken within the port deadline counts as a
// failed write, and so does an output queue that has not moved for that long
// before a close, so that a held line (XOFF, or no CTS under hardware
// handshake) ends the operation instead of blocking it for good.
inline constexpr std::chrono::milliseconds WriteDeadline{3000};
inline constexpr std::chrono::milliseconds StopCheckInterval{50};

// The deadline in force, WriteDeadline unless a test replaced it.
std::chrono::milliseconds PortDeadline();
// Exists so that tests can show a held line without waiting out the real
// deadline; returns the previous one.
std::chrono::milliseconds SetPortDeadline(std::chrono::milliseconds deadline);

// Writes all bytes; false when the write fails, is cut short, or a byte waits
// longer than the port deadline. While a byte waits, stopRequested is asked
// every StopCheckInterval, and true ends the wait with false as well, so that
// a cancel need not wait for the line. On Windows it is not asked: the wait is
// the port's own write time-out.
bool WriteCommPort(PortHandle handle, const void *data, std::size_t size,
                   const std::function<bool()> &stopRequested = {});

// Waits until the port has sent everything written to it, so that a close
// neither throws the bytes away nor waits on a held line in the driver. False
// when the queue has not gone down for the port deadline, or stopRequested
// (asked every StopCheckInterval) says true; the caller then discards the
// output before it closes.
bool DrainCommPort(PortHandle handle, const std::function<bool()> &stopRequested = {});

// How many bytes the port still holds to send; none when the port cannot say,
// which counts as empty.
using OutputQueueFunction = std::function<std::optional<std::size_t>(PortHandle handle)>;
// Exists so that tests can stand in for a driver that keeps an output queue,
// which a pseudo-terminal never does; returns the previous function. An empty
// function stands for asking the port.
OutputQueueFunction SetOutputQueueFunction(OutputQueueFunction query);

// Throws away what was written but has not gone out yet, so that an operation
// that failed or was cancelled sends nothing more and its close cannot wait on
// a held line.
void DiscardCommPortOutput(PortHandle handle);

void CloseCommPort(PortHandle handle);

} // namespace kvl
