#pragma once

// Small helpers for tests that look at files and descriptors.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace kvl::test {

// The one way tests read a file back. A file that cannot be read gives a
// marker that no expected content equals.
inline QByteArray FileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

inline QByteArray FileContent(const std::string &path)
{
    return FileContent(QString::fromStdString(path));
}

inline bool WriteFile(const std::string &path, const QByteArray &content)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

inline bool CreateEmptyFile(const std::string &path)
{
    return WriteFile(path, {});
}

// Whether anything, a dangling link included, has this name.
inline bool PathExists(const std::string &path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// Where a symbolic link leads; empty for anything else.
inline std::string LinkTarget(const std::string &path)
{
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

// A descriptor closed when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace kvl::test
