/*
 * Backs the shared log with the C runtime's descriptors, going down to the Win32 handle only for
 * locking. Reads seek first and then read, while appends go to the end whatever the position. No
 * state is kept here between calls, so closing and unlocking are left to the caller.
 */
#include "cli/productionlog_os.h"

#include <cstdio>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace kvl::logos {

std::optional<std::string> KindAt(const std::string &path)
{
    struct _stat64 status
    {
    };
    if (::_stat64(path.c_str(), &status) != 0)
        return std::nullopt;
    if ((status.st_mode & _S_IFMT) == _S_IFREG)
        return std::nullopt;
    return std::string((status.st_mode & _S_IFMT) == _S_IFDIR ? "a folder" : "a device");
}

int OpenForAppend(const std::string &path)
{
    // Without _O_BINARY the runtime would translate line ends, and byte counts would no longer
    // match offsets in the file.
    return ::_open(path.c_str(), _O_RDWR | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
}

std::optional<std::string> KindOf(int fd)
{
    struct _stat64 status
    {
    };
    if (::_fstat64(fd, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG)
        return std::string("not a file");
    return std::nullopt;
}

void Close(int fd)
{
    ::_close(fd);
}

long long Size(int fd)
{
    struct _stat64 status
    {
    };
    return ::_fstat64(fd, &status) == 0 ? static_cast<long long>(status.st_size) : 0;
}

long long ReadAt(int fd, char *buffer, std::size_t size, long long offset)
{
    // The seek moves the descriptor's one position, so two threads must not read through the same
    // descriptor at once.
    if (::_lseeki64(fd, offset, SEEK_SET) < 0)
        return -1;
    return ::_read(fd, buffer, static_cast<unsigned>(size));
}

long long WriteSome(int fd, const char *bytes, std::size_t size)
{
    return ::_write(fd, bytes, static_cast<unsigned>(size));
}

LockTry TryLock(int fd)
{
    // The zeroed structure starts the range at offset 0, and the two MAXDWORD halves stretch it
    // past any real end, so lines appended later are covered too.
    OVERLAPPED whole{};
    if (::LockFileEx(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)),
                     LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                     &whole))
        return LockTry::Taken;
    return ::GetLastError() == ERROR_LOCK_VIOLATION ? LockTry::Busy : LockTry::Unsupported;
}

void Unlock(int fd)
{
    // The range must be the very one that TryLock took, or the unlock fails.
    OVERLAPPED whole{};
    ::UnlockFileEx(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), 0, MAXDWORD, MAXDWORD, &whole);
}

std::tm UtcTime(std::time_t seconds)
{
    std::tm utc{};
    gmtime_s(&utc, &seconds);
    return utc;
}

std::optional<std::string> SerialById(const std::string &, const std::string &)
{
    return std::nullopt;
}

} // namespace kvl::logos
