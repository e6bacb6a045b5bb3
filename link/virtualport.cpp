#include "link/virtualport.h"

#include "document/errors.h"
#include "document/kvlGlobals01.h"
#include "link/serialport.h"
#include "link/systemfiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace kvl {
namespace {

// A claim holds a device's path, so what is longer is no claim of ours.
std::string fileContent(int fd)
{
    std::string content;
    char buffer[PATH_MAX];
    for (off_t at = 0; content.size() <= PATH_MAX;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got <= 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
    return {};
}

std::string claimPathOf(int comNumber)
{
    return ComLinkPath(comNumber) + ".kvl-terminal";
}

void closeDescriptor(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

struct KnownSpeed
{
    speed_t code;
    int bitsPerSecond;
};

constexpr KnownSpeed KnownSpeeds[] = {
    {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
    {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

// A new pseudo-terminal runs at 38400 bit/s, which no download uses; until a
// program sets the line, it runs at the first speed a terminal takes.
void startAtFirstSpeed(int slave)
{
    termios line;
    if (::tcgetattr(slave, &line) != 0)
        return;
    for (const KnownSpeed &known : KnownSpeeds)
        if (known.bitsPerSecond == LineSpeeds[0]) {
            ::cfsetispeed(&line, known.code);
            ::cfsetospeed(&line, known.code);
        }
    ::tcsetattr(slave, TCSANOW, &line);
}

// With EXTPROC on the far side and the master in packet mode, every change of
// the line's settings comes to the master as a status byte, in time to read
// what was sent before it at the old speed. A sender that clears EXTPROC is
// told once more, and then EXTPROC is set again.
void reportSettingChanges(int master, int slave)
{
    int on = 1;
    ::ioctl(master, TIOCPKT, &on);
    termios line;
    if (::tcgetattr(slave, &line) == 0 && !(line.c_lflag & EXTPROC)) {
        line.c_lflag |= EXTPROC;
        ::tcsetattr(slave, TCSANOW, &line);
    }
}

// Whether the process has file open through a descriptor that holds a lock
// taken by flock().
bool holdsLocked(const std::string &process, const std::filesystem::path &file)
{
    std::error_code error;
    for (const auto &fd : std::filesystem::directory_iterator(process + "/fd", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(fd.path(), unreadable) != file || unreadable)
            continue;
        const std::string info = process + "/fdinfo/" + fd.path().filename().string();
        if (!HeldFlocks(ReadRegularFile(info, TableFileLimit).value_or(std::string())).empty())
            return true;
    }
    return false;
}

} // namespace

std::optional<VirtualTerminalLink> VirtualTerminalOn(int comNumber, const std::string &proc)
{
    const std::string target = SymbolicLinkTarget(ComLinkPath(comNumber));
    const std::string claim = claimPathOf(comNumber);
    struct stat status;
    if (target.empty() || ReadRegularFile(claim, PATH_MAX) != target ||
        ::stat(claim.c_str(), &status) != 0)
        return std::nullopt;
    // The locks as the system lists them: taking the lock to see whether
    // someone holds it would turn away a terminal starting on the number. The
    // claim lies in this user's ports folder, so they are this machine's
    // locks, whatever machine's devices a caller looks at. A lock names its
    // file system's device, which on btrfs is not the one stat() gives, so
    // the inode is matched and the process confirmed by its descriptor that
    // names the claim and holds the lock; the pid listed is whoever took the
    // lock, which may be gone.
    const std::vector<FlockEntry> locks =
        HeldFlocks(ReadRegularFile(proc + "/locks", TableFileLimit).value_or(std::string()));
    std::error_code error;
    const std::filesystem::path claimFile = std::filesystem::canonical(claim, error);
    bool claimLocked = false;
    for (const FlockEntry &lock : locks) {
        if (lock.inode != static_cast<unsigned long long>(status.st_ino))
            continue;
        if (lock.pid > 0 && !error && holdsLocked(proc + "/" + std::to_string(lock.pid), claimFile))
            return VirtualTerminalLink{comNumber, target, lock.pid};
        claimLocked = claimLocked || (lock.major == ::major(status.st_dev) &&
                                      lock.minor == ::minor(status.st_dev));
    }
    if (claimLocked)
        return VirtualTerminalLink{comNumber, target, 0};
    return std::nullopt;
}

VirtualPort::VirtualPort(int comNumber) : m_comNumber(comNumber)
{
    if (comNumber < FirstComNumber || comNumber > LastComNumber)
        throw EVirtualPortError("The COM number must be " + ComNumberRange() + ", not " +
                                std::to_string(comNumber) + ".");
    if (const Result<void> folder = MakeCommPortsFolder(); !folder)
        throw EVirtualPortError(folder.problem().message);
    m_linkPath = ComLinkPath(comNumber);
    m_claimPath = claimPathOf(comNumber);
    try {
        claim();

        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char device[PATH_MAX];
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
            ::ptsname_r(m_master, device, sizeof device) != 0)
            throw EVirtualPortError(SystemErrorText("Cannot open a pseudo-terminal"));
        m_devicePath = device;
        m_slave = ::open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_slave < 0 || ::fcntl(m_master, F_SETFL, O_NONBLOCK) != 0)
            throw EVirtualPortError(SystemErrorText("Cannot open " + m_devicePath));
        startAtFirstSpeed(m_slave);
        reportSettingChanges(m_master, m_slave);
        // Its own settings are no change of the far side's.
        std::uint8_t status;
        ::read(m_master, &status, 1);
        m_readSpeed = lineSpeed();

        if (::ftruncate(m_claim, 0) != 0 ||
            ::pwrite(m_claim, m_devicePath.data(), m_devicePath.size(), 0) !=
                static_cast<ssize_t>(m_devicePath.size()))
            throw EVirtualPortError(SystemErrorText("Cannot write " + m_claimPath));
        if (::symlink(m_devicePath.c_str(), m_linkPath.c_str()) != 0)
            throw EVirtualPortError(SystemErrorText("Cannot make the link " + m_linkPath));
        m_linked = true;
    } catch (...) {
        releaseClaim();
        closeDescriptor(m_slave);
        closeDescriptor(m_master);
        throw;
    }
}

VirtualPort::~VirtualPort()
{
    holdSender(false);
    // Someone may have put a link of their own in its place since.
    if (m_linked && SymbolicLinkTarget(m_linkPath) == m_devicePath)
        ::unlink(m_linkPath.c_str());
    releaseClaim();
    closeDescriptor(m_slave);
    closeDescriptor(m_master);
}

void VirtualPort::claim()
{
    const std::string name = "COM" + std::to_string(m_comNumber);
    // A port giving the number back removes the claim before it lets go of
    // it, so a claim opened just before that is locked only once nobody can
    // find it any more: only the file the path names when locked counts.
    for (;;) {
        m_claim = ::open(m_claimPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_claim < 0)
            throw EVirtualPortError(SystemErrorText("Cannot make " + m_claimPath));
        if (::flock(m_claim, LOCK_EX | LOCK_NB) != 0) {
            closeDescriptor(m_claim);
            throw EVirtualPortError(name + " is already taken by another virtual terminal.");
        }
        struct stat locked;
        struct stat named;
        if (::fstat(m_claim, &locked) != 0) {
            const std::string error = SystemErrorText("Cannot read " + m_claimPath);
            closeDescriptor(m_claim);
            throw EVirtualPortError(error);
        }
        if (::lstat(m_claimPath.c_str(), &named) == 0 && named.st_dev == locked.st_dev &&
            named.st_ino == locked.st_ino)
            break;
        closeDescriptor(m_claim);
    }

    struct stat status;
    if (::lstat(m_linkPath.c_str(), &status) != 0)
        return;
    const std::string previous = fileContent(m_claim);
    const std::string target = SymbolicLinkTarget(m_linkPath);
    if (!previous.empty() && target == previous) {
        if (::unlink(m_linkPath.c_str()) != 0)
            throw EVirtualPortError(SystemErrorText("Cannot remove the old link " + m_linkPath));
        return;
    }
    const std::string what = target.empty()
                                 ? "is not a link this program made"
                                 : "leads to " + target + ", a link this program did not make";
    throw EVirtualPortError(name + " is in use: " + m_linkPath + " " + what +
                            ". Choose another COM number, or remove that link first.");
}

void VirtualPort::releaseClaim()
{
    if (m_claim < 0)
        return;
    ::unlink(m_claimPath.c_str());
    closeDescriptor(m_claim);
}

std::size_t VirtualPort::read(std::uint8_t *buffer, std::size_t size)
{
    // In packet mode each read gives either one status byte or a zero byte
    // followed by data.
    std::uint8_t packet[4097];
    for (;;) {
        const ssize_t got = ::read(m_master, packet, std::min(size, sizeof packet - 1) + 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // The line is empty, even of what was on its way in.
            if (m_changePending)
                followLineSettings();
            return 0;
        }
        if (packet[0] != TIOCPKT_DATA) {
            // The line reports a change of its settings as soon as it is
            // made, but the bytes sent before it reach this side a moment
            // later; so the change counts once the line is empty, and a read
            // that finds it empty has waited for those bytes.
            if (packet[0] & TIOCPKT_IOCTL)
                m_changePending = true;
            continue;
        }
        const auto data = static_cast<std::size_t>(got - 1);
        if (data == 0)
            continue;
        std::copy(packet + 1, packet + got, buffer);
        if (m_nextReadSpeed)
            m_readSpeed = *std::exchange(m_nextReadSpeed, std::nullopt);
        return data;
    }
}

void VirtualPort::followLineSettings()
{
    m_changePending = false;
    reportSettingChanges(m_master, m_slave);
    m_nextReadSpeed = lineSpeed();
}

std::size_t VirtualPort::waiting() const
{
    int count = 0;
    if (::ioctl(m_master, FIONREAD, &count) != 0 || count < 0)
        return 0;
    return static_cast<std::size_t>(count);
}

int VirtualPort::lineSpeed() const
{
    // On a pseudo-terminal's master these are the settings of its far side.
    termios line;
    if (::tcgetattr(m_master, &line) != 0)
        return 0;
    const speed_t code = ::cfgetospeed(&line);
    for (const KnownSpeed &known : KnownSpeeds)
        if (known.code == code)
            return known.bitsPerSecond;
    return 0;
}

void VirtualPort::holdSender(bool hold)
{
    if (hold == m_held || m_slave < 0)
        return;
    if (::tcflow(m_slave, hold ? TCOOFF : TCOON) == 0)
        m_held = hold;
}

} // namespace kvl
