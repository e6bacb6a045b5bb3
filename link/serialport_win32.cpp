#include "link/serialport.h"

#include "document/kvlGlobals01.h"
#include "link/serialport_os.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace kvl {
namespace {

bool bitRateOf(int speedIndex, DWORD &bitRate)
{
    if (speedIndex < 0 || speedIndex >= static_cast<int>(LineSpeeds.size()))
        return false;
    bitRate = static_cast<DWORD>(LineSpeeds[static_cast<std::size_t>(speedIndex)]);
    return true;
}

} // namespace

// The \\.\ form names COM10 and up as well as COM1 to COM9.
std::string CommPortPath(int portIndex)
{
    return "\\\\.\\" + CommPortName(portIndex);
}

Result<PortHandle> OpenCommPortPath(const std::string &device, int speedIndex)
{
    const PortHandle handle = ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                            nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return PortUnavailableProblem();
    // A file or a pipe opens as well, and would take the bytes and report the
    // download complete; a configuration file named by mistake would be
    // overwritten.
    if (::GetFileType(handle) != FILE_TYPE_CHAR) {
        ::CloseHandle(handle);
        return PortUnavailableProblem();
    }

    // So does a character device without a line (NUL takes every byte): only
    // a communications device has a state to read.
    DCB line{};
    line.DCBlength = sizeof(line);
    if (!::GetCommState(handle, &line)) {
        ::CloseHandle(handle);
        return PortUnavailableProblem();
    }
    if (DWORD bitRate; bitRateOf(speedIndex, bitRate))
        line.BaudRate = bitRate;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    ::SetCommState(handle, &line);

    // A write that the port has not finished within the deadline fails, so
    // that a held line cannot block an operation for good. Reads keep the
    // port's own time-outs; nothing is ever read.
    COMMTIMEOUTS timeouts{};
    if (::GetCommTimeouts(handle, &timeouts)) {
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(PortDeadline().count());
        ::SetCommTimeouts(handle, &timeouts);
    }
    return handle;
}

bool WriteCommPort(PortHandle handle, const void *data, std::size_t size,
                   const std::function<bool()> &)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const DWORD chunk = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(handle, bytes, chunk, &written, nullptr) || written == 0)
            return false;
        bytes += written;
        size -= written;
    }
    return true;
}

namespace portos {

// A write without overlapping returns once the driver has sent its bytes, so
// the queue is normally empty; a driver that keeps bytes of its own (some USB
// adapters) reports them here, and a close would wait for them without a
// deadline.
std::optional<std::size_t> OutputQueued(PortHandle handle)
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handle, &errors, &status))
        return std::nullopt;
    return static_cast<std::size_t>(status.cbOutQue);
}

std::chrono::microseconds ByteTime(PortHandle handle)
{
    DCB line{};
    line.DCBlength = sizeof(line);
    if (!::GetCommState(handle, &line) || line.BaudRate == 0)
        return {};
    return std::chrono::microseconds(FrameBits * 1000000 / static_cast<long long>(line.BaudRate));
}

bool IsPseudoTerminal(PortHandle)
{
    return false;
}

FarSidePace PseudoTerminalPace(PortHandle)
{
    return {};
}

LineReady WaitUntilWritable(PortHandle, std::chrono::milliseconds)
{
    return LineReady::Takes;
}

} // namespace portos

void DiscardCommPortOutput(PortHandle handle)
{
    ::PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR);
}

std::string OpenedPortDevice(PortHandle, const std::string &openedAs)
{
    return openedAs;
}

void CloseCommPort(PortHandle handle)
{
    ::CloseHandle(handle);
}

} // namespace kvl
