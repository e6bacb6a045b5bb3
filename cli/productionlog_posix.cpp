/*
 * Backs the shared log with POSIX descriptors: path checks, reads at a given offset, appends and a
 * whole-file lock. Both kind checks use one mapping from mode to words, before opening by path and
 * afterwards by descriptor. Nothing is kept between calls, so the caller owns the descriptor and
 * tracks offset and lock.
 */
#include "cli/productionlog_os.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvl::logos {
namespace {

std::optional<std::string> kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return std::nullopt;
    if (S_ISFIFO(mode))
        return std::string("a FIFO");
    if (S_ISCHR(mode))
        return std::string("a character device");
    if (S_ISBLK(mode))
        return std::string("a block device");
    if (S_ISDIR(mode))
        return std::string("a folder");
    if (S_ISSOCK(mode))
        return std::string("a socket");
    return std::string("not a file");
}

} // namespace

std::optional<std::string> KindAt(const std::string &path)
{
    struct stat status
    {
    };
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return kindOf(status.st_mode);
}

int OpenForAppend(const std::string &path)
{
    // O_APPEND places each write at the end of the file as it stands then, even after another
    // program has added lines.
    return ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                  0666);
}

std::optional<std::string> KindOf(int fd)
{
    struct stat status
    {
    };
    // A failed fstat gives a kind, because nullopt would mean a regular file.
    if (::fstat(fd, &status) != 0)
        return std::string("not a file");
    return kindOf(status.st_mode);
}

void Close(int fd)
{
    ::close(fd);
}

long long Size(int fd)
{
    struct stat status
    {
    };
    return ::fstat(fd, &status) == 0 ? static_cast<long long>(status.st_size) : 0;
}

long long ReadAt(int fd, char *buffer, std::size_t size, long long offset)
{
    ssize_t got;
    // pread leaves the descriptor's position alone; a signal that arrives before any byte only
    // repeats the call.
    do
        got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    return got;
}

long long WriteSome(int fd, const char *bytes, std::size_t size)
{
    ssize_t wrote;
    do
        wrote = ::write(fd, bytes, size);
    while (wrote < 0 && errno == EINTR);
    return wrote;
}

LockTry TryLock(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return LockTry::Taken;
    // An interrupted try counts as Busy, so that it can be repeated; other errors are reported as
    // Unsupported.
    return errno == EWOULDBLOCK || errno == EINTR ? LockTry::Busy : LockTry::Unsupported;
}

void Unlock(int fd)
{
    ::flock(fd, LOCK_UN);
}

std::tm UtcTime(std::time_t seconds)
{
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return utc;
}

std::optional<std::string> SerialById(const std::string &device, const std::string &folder)
{
    struct stat target
    {
    };
    if (::stat(device.c_str(), &target) != 0 || !S_ISCHR(target.st_mode))
        return std::nullopt;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        struct stat candidate
        {
        };
        // stat follows the link, and st_rdev compares device numbers, so two different paths to
        // one device match.
        if (::stat(it->path().c_str(), &candidate) == 0 && S_ISCHR(candidate.st_mode) &&
            candidate.st_rdev == target.st_rdev)
            return it->path().string();
    }
    return std::nullopt;
}

} // namespace kvl::logos
