#include "configfile.h"

#include "errors.h"
#include "kvlGlobals01.h"
#include "messages.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <type_traits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace kvl {
namespace {

static_assert(std::is_trivially_copyable_v<TConfigData>);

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

class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { discard(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }

    void reset(int fd)
    {
        discard();
        m_fd = fd;
    }

    // The close that ends a successful operation: its error is the operation's.
    void close()
    {
        // Linux releases the descriptor even when close reports EINTR.
        if (::close(std::exchange(m_fd, -1)) != 0 && errno != EINTR)
            raise(errno);
    }

    // The close on a path that has already failed, or has nothing left to report.
    void discard()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

private:
    int m_fd;
};

void readRecord(int fd, TConfigData &record)
{
    auto *bytes = reinterpret_cast<char *>(&record);
    std::size_t done = 0;
    while (done < sizeof record) {
        const ssize_t n = ::pread(fd, bytes + done, sizeof record - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            raise(errno);
        }
        if (n == 0)
            throw EInOutError(InOutCode::ReadBeyondEnd);
        done += static_cast<std::size_t>(n);
    }
}

void writeRecord(int fd, const TConfigData &record)
{
    const auto *bytes = reinterpret_cast<const char *>(&record);
    std::size_t done = 0;
    while (done < sizeof record) {
        const ssize_t n =
            ::pwrite(fd, bytes + done, sizeof record - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            raise(errno);
        }
        if (n == 0)
            throw EInOutError(InOutCode::DiskFull);
        done += static_cast<std::size_t>(n);
    }
}

void syncFile(int fd)
{
    // Some special files cannot be synced; there is nothing to make durable then.
    if (::fsync(fd) != 0 && errno != EINVAL)
        raise(errno);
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

struct Target
{
    std::string path;
    bool exists = false;
    struct stat status = {};
};

// Symbolic links are followed by hand so that the file they lead to is
// replaced, and the link itself kept, even when that file does not exist yet.
Target resolveTarget(std::string path)
{
    for (int hop = 0; hop < SymlinkHopLimit; ++hop) {
        Target target{path, true, {}};
        if (::lstat(path.c_str(), &target.status) != 0) {
            if (errno != ENOENT)
                raise(errno);
            target.exists = false;
            return target;
        }
        if (S_ISDIR(target.status.st_mode))
            raise(EISDIR);
        if (!S_ISLNK(target.status.st_mode))
            return target;

        std::string link(static_cast<std::size_t>(target.status.st_size) + 1, '\0');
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

// A new file beside the target; removed again unless it has been renamed.
class TemporaryFile
{
public:
    TemporaryFile(const std::string &folder, const std::string &base)
    {
        static const char alphabet[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::random_device entropy;
        std::mt19937 random(entropy());
        std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
        // Room for the suffix within the longest name a folder entry may have.
        const std::string stem = folder + "/." + base.substr(0, 200) + ".";
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string candidate = stem;
            for (int i = 0; i < 8; ++i)
                candidate += alphabet[pick(random)];
            candidate += ".tmp";
            // 0666 lets the umask and any default ACL of the folder decide, as for a plain create.
            const int fd = openFile(candidate, O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd >= 0) {
                m_file.reset(fd);
                m_path = std::move(candidate);
                return;
            }
            if (errno != EEXIST) {
                m_error = errno;
                return;
            }
        }
        m_error = EEXIST;
    }

    ~TemporaryFile() { discard(); }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    bool created() const { return !m_path.empty(); }
    int error() const { return m_error; }
    int fd() const { return m_file.get(); }

    void close() { m_file.close(); }

    void renamedTo(const std::string &target)
    {
        if (::rename(m_path.c_str(), target.c_str()) != 0)
            raise(errno);
        m_path.clear();
    }

    void discard()
    {
        m_file.discard();
        if (!m_path.empty())
            ::unlink(std::exchange(m_path, std::string()).c_str());
    }

private:
    Descriptor m_file;
    int m_error = 0;
    std::string m_path;
};

bool keepOwnerAndMode(int fd, const struct stat &original)
{
    struct stat created = {};
    if (::fstat(fd, &created) != 0)
        raise(errno);
    if ((created.st_uid != original.st_uid || created.st_gid != original.st_gid) &&
        ::fchown(fd, original.st_uid, original.st_gid) != 0)
        return false;
    // After fchown, which clears the set-id bits.
    if (::fchmod(fd, original.st_mode & 07777) != 0)
        raise(errno);
    return true;
}

void syncFolder(const std::string &folder)
{
    // A folder that cannot be opened for reading cannot be synced; the rename stands.
    Descriptor dir(openFile(folder, O_RDONLY | O_DIRECTORY));
    if (dir.get() < 0)
        return;
    syncFile(dir.get());
    dir.close();
}

// No new disk space is needed when the file already holds a record, and its
// identity (inode, owner, links, attributes) stays as it was.
void overwriteInPlace(const Target &target, const TConfigData &record)
{
    Descriptor file(openFile(target.path, O_WRONLY));
    if (file.get() < 0)
        raise(errno);
    writeRecord(file.get(), record);
    if (S_ISREG(target.status.st_mode) &&
        ::ftruncate(file.get(), static_cast<off_t>(ConfigDataSize)) != 0)
        raise(errno);
    syncFile(file.get());
    file.close();
}

// Opening for writing as well is how the window has always refused a file it
// could not save back, with "File access denied".
bool loadRecord(const std::string &path, int access, TConfigData &record)
{
    Descriptor file(openFile(path, access));
    if (file.get() < 0)
        raise(errno);

    struct stat status = {};
    if (::fstat(file.get(), &status) != 0)
        raise(errno);
    if (static_cast<std::size_t>(status.st_size) / ConfigDataSize != 1) {
        ShowMessage("Not a valid KVL file. Please select another file.");
        file.close();
        return false;
    }

    TConfigData scratch;
    readRecord(file.get(), scratch);
    file.close();
    std::memcpy(&record, &scratch, sizeof scratch);
    return true;
}

} // namespace

bool LoadConfigFile(const std::string &path)
{
    return loadRecord(path, O_RDWR, ConfigData);
}

bool ReadConfigFile(const std::string &path, TConfigData &record)
{
    return loadRecord(path, O_RDONLY, record);
}

void SaveConfigFile(const std::string &path)
{
    WriteConfigFile(path, ConfigData);
}

void WriteConfigFile(const std::string &path, const TConfigData &record)
{
    const Target target = resolveTarget(path);
    if (target.exists) {
        // rename would replace a read-only file; the user asked it not to change.
        if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0)
            raise(errno);
        // A new file would not reach the other names of a hard-linked file, nor a device.
        if (!S_ISREG(target.status.st_mode) || target.status.st_nlink > 1) {
            overwriteInPlace(target, record);
            return;
        }
    }

    const std::string folder = folderOf(target.path);
    TemporaryFile temporary(folder, baseOf(target.path));
    if (!temporary.created()) {
        if (target.exists && (temporary.error() == EACCES || temporary.error() == EPERM)) {
            overwriteInPlace(target, record);
            return;
        }
        raise(temporary.error());
    }
    if (target.exists && !keepOwnerAndMode(temporary.fd(), target.status)) {
        temporary.discard();
        overwriteInPlace(target, record);
        return;
    }

    writeRecord(temporary.fd(), record);
    syncFile(temporary.fd());
    temporary.close();
    temporary.renamedTo(target.path);
    syncFolder(folder);
}

} // namespace kvl
