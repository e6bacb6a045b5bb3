#pragma once

// Small helpers for tests that look at files and descriptors.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>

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
