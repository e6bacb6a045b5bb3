#include "link/serialport.h"

#include "link/serialport_os.h"

#include "document/errors.h"
#include "document/kvlGlobals01.h"
#include "link/systemfiles.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace kvl {

std::string CommPortsFolder()
{
    if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/kvl-config/ports/";
    if (const char *home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config/kvl-config/ports/";
    return {};
}

Result<void> MakeCommPortsFolder()
{
    const std::string folder = CommPortsFolder();
    if (folder.empty())
        return Problem{Failure::SystemRefused, "There is no home folder to hold the ports folder."};
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return Problem{Failure::SystemRefused,
                           SystemErrorText("Cannot make the folder " + part)};
    }
    return {};
}

std::string SymbolicLinkTarget(const std::string &path)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
        return {};
    return std::string(target, static_cast<std::size_t>(length));
}

// A user maps an adapter to a COM number with a link in the ports folder, as a
// Windows user assigns one. The link counts when it exists at all: a dangling
// link means that port is unavailable, not that the built-in one is meant.
std::string CommPortPath(int portIndex)
{
    if (const std::string folder = CommPortsFolder(); !folder.empty()) {
        const std::string link = ComLinkPath(CommPortNumber(portIndex));
        struct stat status;
        if (::lstat(link.c_str(), &status) == 0)
            return link;
    }
    return BuiltInPortPath(CommPortNumber(portIndex));
}

std::string ComLinkPath(int comNumber)
{
    return CommPortsFolder() + "COM" + std::to_string(comNumber);
}

std::string BuiltInPortPath(int comNumber)
{
    return "/dev/ttyS" + std::to_string(comNumber - FirstComNumber);
}

namespace {

bool speedOf(int speedIndex, speed_t &speed)
{
    if (speedIndex < 0 || speedIndex >= static_cast<int>(LineSpeeds.size()))
        return false;
    switch (LineSpeeds[static_cast<std::size_t>(speedIndex)]) {
    case 9600:
        speed = B9600;
        return true;
    case 4800:
        speed = B4800;
        return true;
    case 2400:
        speed = B2400;
        return true;
    case 1200:
        speed = B1200;
        return true;
    }
    return false;
}

// Raw like a Windows port: no output translation, no echo, no line editing or
// signals, and no hang-up on a lost carrier. Flow control and HUPCL stay as the
// user set them, as a Windows port keeps its handshake settings.
void setLine(int fd, int speedIndex)
{
    termios line;
    if (::tcgetattr(fd, &line) != 0)
        return;
    line.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL);
    line.c_oflag &= ~tcflag_t(OPOST);
    line.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    line.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB);
    line.c_cflag |= CS8 | CLOCAL;
    if (speed_t speed; speedOf(speedIndex, speed)) {
        ::cfsetispeed(&line, speed);
        ::cfsetospeed(&line, speed);
    }
    ::tcsetattr(fd, TCSANOW, &line);
}

// False when the port reports an error or a hang-up; true once it is
// writable or the time is up.
bool waitUntilWritable(int fd, std::chrono::steady_clock::duration longest)
{
    pollfd port{fd, POLLOUT, 0};
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(longest).count();
    const int ready = ::poll(&port, 1, static_cast<int>(milliseconds));
    if (ready < 0)
        return errno == EINTR;
    return ready == 0 || (port.revents & POLLOUT) != 0;
}

// What the writes to each open port saw of its far side, for the drain before
// its close.
struct LinePace
{
    bool held = false;
    std::size_t sinceHeld = 0;
};

std::mutex paceLock;
std::map<int, LinePace> paces;

void notePace(int fd, bool held, std::size_t sinceHeld)
{
    const std::lock_guard lock(paceLock);
    LinePace &pace = paces[fd];
    if (held) {
        pace.held = true;
        pace.sinceHeld = sinceHeld;
    } else {
        pace.sinceHeld += sinceHeld;
    }
}

void forgetPace(int fd)
{
    const std::lock_guard lock(paceLock);
    paces.erase(fd);
}

// held tells whether a byte had to wait, and sinceHeld counts the bytes taken
// since the last wait (all of them when none waited).
bool writeAll(int fd, const unsigned char *bytes, std::size_t size,
              const std::function<bool()> &stopRequested, bool &held, std::size_t &sinceHeld)
{
    // Read from the clock only once the port holds a byte back, so that the
    // normal path is one write() per call and nothing else.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written > 0) {
            bytes += written;
            size -= static_cast<std::size_t>(written);
            sinceHeld += static_cast<std::size_t>(written);
            deadline.reset();
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return false;
        held = true;
        sinceHeld = 0;
        const auto now = std::chrono::steady_clock::now();
        if (!deadline)
            deadline = now + PortDeadline();
        if (now >= *deadline || (stopRequested && stopRequested()))
            return false;
        if (!waitUntilWritable(fd, std::min<std::chrono::steady_clock::duration>(
                                       *deadline - now, StopCheckInterval)))
            return false;
    }
    return true;
}

} // namespace

Result<PortHandle> OpenCommPortPath(const std::string &device, int speedIndex)
{
    // Non-blocking so that a modem line without carrier cannot hold up the open.
    int fd;
    do
        fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return PortUnavailableProblem();
    // A file, a FIFO or the like opens as well, and would take the bytes and
    // report the download complete; a configuration file named by mistake would
    // be overwritten.
    if (struct stat status; ::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) {
        ::close(fd);
        return PortUnavailableProblem();
    }
    // So does a character device without a line (/dev/null takes every byte):
    // only a terminal device has line settings.
    if (termios line; ::tcgetattr(fd, &line) != 0) {
        ::close(fd);
        return PortUnavailableProblem();
    }
    // The lock holds even against root; TIOCEXCL does not, but also keeps out
    // programs that do not lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return PortUnavailableProblem();
    }
    ::ioctl(fd, TIOCEXCL);
    setLine(fd, speedIndex);
    forgetPace(fd);
    // The descriptor stays non-blocking: WriteCommPort waits for a held line
    // itself, and only as long as the port deadline.
    return fd;
}

bool WriteCommPort(PortHandle handle, const void *data, std::size_t size,
                   const std::function<bool()> &stopRequested)
{
    bool held = false;
    std::size_t sinceHeld = 0;
    const bool wrote = writeAll(handle, static_cast<const unsigned char *>(data), size,
                                stopRequested, held, sinceHeld);
    notePace(handle, held, sinceHeld);
    return wrote;
}

namespace portos {

std::optional<std::size_t> OutputQueued(PortHandle handle)
{
    int queued = 0;
    if (::ioctl(handle, TIOCOUTQ, &queued) != 0 || queued < 0)
        return std::nullopt;
    return static_cast<std::size_t>(queued);
}

std::chrono::microseconds ByteTime(PortHandle handle)
{
    termios line;
    if (::tcgetattr(handle, &line) != 0)
        return {};
    int bitRate = 0;
    switch (::cfgetospeed(&line)) {
    case B300:
        bitRate = 300;
        break;
    case B1200:
        bitRate = 1200;
        break;
    case B2400:
        bitRate = 2400;
        break;
    case B4800:
        bitRate = 4800;
        break;
    case B9600:
        bitRate = 9600;
        break;
    case B19200:
        bitRate = 19200;
        break;
    case B38400:
        bitRate = 38400;
        break;
    case B57600:
        bitRate = 57600;
        break;
    case B115200:
        bitRate = 115200;
        break;
    default:
        return {};
    }
    return std::chrono::microseconds(FrameBits * 1000000 / bitRate);
}

bool IsPseudoTerminal(PortHandle handle)
{
    struct stat status;
    return ::fstat(handle, &status) == 0 && S_ISCHR(status.st_mode) &&
           IsPseudoTerminalNumber(status.st_rdev);
}

FarSidePace PseudoTerminalPace(PortHandle handle)
{
    FarSidePace pace;
    {
        const std::lock_guard lock(paceLock);
        if (const auto found = paces.find(handle); found != paces.end())
            pace = {found->second.held, found->second.sinceHeld};
    }
    // The virtual terminal sets EXTPROC to be told of every change of the
    // line's settings, and holds the sender from the moment it opens; a
    // sender let go just before its open may write all it has without ever
    // being held.
    if (termios line; !pace.paces && ::tcgetattr(handle, &line) == 0 && (line.c_lflag & EXTPROC))
        pace.paces = true;
    return pace;
}

LineReady WaitUntilWritable(PortHandle handle, std::chrono::milliseconds longest)
{
    pollfd port{handle, POLLOUT, 0};
    if (::poll(&port, 1, static_cast<int>(longest.count())) <= 0)
        return LineReady::Held;
    if (port.revents & (POLLERR | POLLHUP | POLLNVAL))
        return LineReady::Gone;
    return LineReady::Takes;
}

} // namespace portos

void DiscardCommPortOutput(PortHandle handle)
{
    ::tcflush(handle, TCOFLUSH);
}

std::string OpenedPortDevice(PortHandle handle, const std::string &openedAs)
{
    const std::string reached = SymbolicLinkTarget("/proc/self/fd/" + std::to_string(handle));
    return !reached.empty() && reached.front() == '/' ? reached : openedAs;
}

void CloseCommPort(PortHandle handle)
{
    // A pseudo-terminal keeps the exclusive flag for as long as any side of it
    // is open, which would shut out the next open by a user other than root.
    ::ioctl(handle, TIOCNXCL);
    forgetPace(handle);
    ::close(handle);
}

} // namespace kvl
