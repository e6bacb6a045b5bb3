#include "document/configfile_os.h"

#include "document/errors.h"

#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace kvl::fileos {
namespace {

constexpr int SymlinkHopLimit = 40;

int inOutCode(int err)
{
    switch (err) {
    case ENOENT:
        return InOutCode::FileNotFound;
    case ENAMETOOLONG:
    case ENOTDIR:
    case EINVAL:
        return InOutCode::InvalidFilename;
    case EMFILE:
    case ENFILE:
        return InOutCode::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return InOutCode::AccessDenied;
    case ENOSPC:
    case EDQUOT:
        return InOutCode::DiskFull;
    default:
        return err;
    }
}

[[noreturn]] void raise(int err)
{
    throw EInOutError(inOutCode(err));
}

int openFile(const std::string &path, int flags, mode_t mode = 0)
{
    for (;;) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EINTR)
            return -1;
    }
}

int descriptorOf(std::intptr_t native)
{
    return static_cast<int>(native);
}

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void syncFolder(const std::string &folder)
{
    // A folder that cannot be opened for reading cannot be synced; the rename stands.
    const int fd = openFile(folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    OsFile dir(fd);
    dir.sync();
    dir.close();
}

} // namespace

std::uint64_t OsFile::size() const
{
    struct stat status = {};
    if (::fstat(descriptorOf(m_native), &status) != 0)
        raise(errno);
    return static_cast<std::uint64_t>(status.st_size);
}

std::size_t OsFile::readAt(void *data, std::size_t size, std::uint64_t offset)
{
    for (;;) {
        const ssize_t n = ::pread(descriptorOf(m_native), data, size, static_cast<off_t>(offset));
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            raise(errno);
    }
}

std::size_t OsFile::writeAt(const void *data, std::size_t size, std::uint64_t offset)
{
    for (;;) {
        const ssize_t n = ::pwrite(descriptorOf(m_native), data, size, static_cast<off_t>(offset));
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            raise(errno);
    }
}

void OsFile::truncate(std::uint64_t size)
{
    if (::ftruncate(descriptorOf(m_native), static_cast<off_t>(size)) != 0)
        raise(errno);
}

void OsFile::sync()
{
    // Some special files cannot be synced; there is nothing to make durable then.
    if (::fsync(descriptorOf(m_native)) != 0 && errno != EINVAL)
        raise(errno);
}

void OsFile::close()
{
    // Linux releases the descriptor even when close reports EINTR.
    if (::close(descriptorOf(std::exchange(m_native, None))) != 0 && errno != EINTR)
        raise(errno);
}

void OsFile::discard() noexcept
{
    if (m_native != None)
        ::close(descriptorOf(std::exchange(m_native, None)));
}

// Only a regular file is a configuration file. Anything else is refused as a
// folder is, and never waited for: a FIFO's open would block until another
// program opened its other end, and a device's open may act on the device.
OsFile OpenExisting(const std::string &path, Access access)
{
    const int flags = access == Access::Read    ? O_RDONLY
                      : access == Access::Write ? O_WRONLY
                                                : O_RDWR;
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0)
        raise(errno);
    if (!S_ISREG(status.st_mode))
        throw EInOutError(InOutCode::AccessDenied);
    // The name may lead elsewhere by the time it is opened.
    const int fd = openFile(path, flags | O_NONBLOCK);
    if (fd < 0)
        raise(errno);
    OsFile file(fd);
    if (::fstat(fd, &status) != 0)
        raise(errno);
    if (!S_ISREG(status.st_mode))
        throw EInOutError(InOutCode::AccessDenied);
    const int statusFlags = ::fcntl(fd, F_GETFL);
    if (statusFlags < 0 || ::fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK) != 0)
        raise(errno);
    return file;
}

// Symbolic links are followed by hand so that the file they lead to is
// replaced, and the link itself kept, even when that file does not exist yet.
SaveTarget ResolveSaveTarget(const std::string &original)
{
    std::string path = original;
    for (int hop = 0; hop < SymlinkHopLimit; ++hop) {
        struct stat status = {};
        if (::lstat(path.c_str(), &status) != 0) {
            if (errno != ENOENT)
                raise(errno);
            SaveTarget target;
            target.path = path;
            return target;
        }
        if (!S_ISLNK(status.st_mode)) {
            // A folder, a FIFO, a device or a socket is no file to save to.
            if (!S_ISREG(status.st_mode))
                throw EInOutError(InOutCode::AccessDenied);
            // rename would replace a read-only file; the user asked it not to change.
            if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
                raise(errno);
            SaveTarget target;
            target.path = path;
            target.exists = true;
            // A new file would not reach the other names of a hard-linked file.
            target.writeInPlace = status.st_nlink > 1;
            target.owner = status.st_uid;
            target.group = status.st_gid;
            target.mode = status.st_mode;
            return target;
        }

        std::string link(static_cast<std::size_t>(status.st_size) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
            if (n < 0)
                raise(errno);
            if (static_cast<std::size_t>(n) < link.size()) {
                link.resize(static_cast<std::size_t>(n));
                break;
            }
            link.resize(link.size() * 2);
        }
        path = link.starts_with('/') ? link : folderOf(path) + "/" + link;
    }
    raise(ELOOP);
}

std::string TemporaryStem(const std::string &path)
{
    // Room for the suffix within the longest name a folder entry may have.
    return folderOf(path) + "/." + baseOf(path).substr(0, 200) + ".";
}

CreateOutcome CreateNewFile(const std::string &path, OsFile &file)
{
    // 0666 lets the umask and any default ACL of the folder decide, as for a plain create.
    const int fd = openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        const int err = errno;
        return {inOutCode(err), err == EEXIST};
    }
    file = OsFile(fd);
    return {};
}

bool TakeOver(OsFile &replacement, const SaveTarget &target)
{
    const int fd = descriptorOf(replacement.native());
    struct stat created = {};
    if (::fstat(fd, &created) != 0)
        raise(errno);
    if ((created.st_uid != target.owner || created.st_gid != target.group) &&
        ::fchown(fd, target.owner, target.group) != 0)
        return false;
    // After fchown, which clears the set-id bits.
    if (::fchmod(fd, target.mode & 07777) != 0)
        raise(errno);
    return true;
}

void ReplaceWith(const std::string &replacement, const SaveTarget &target)
{
    if (::rename(replacement.c_str(), target.path.c_str()) != 0)
        raise(errno);
    syncFolder(folderOf(target.path));
}

void RemoveFile(const std::string &path) noexcept
{
    ::unlink(path.c_str());
}

} // namespace kvl::fileos
