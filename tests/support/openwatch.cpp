/*
 * Counts opens and closes of a path through inotify. Nothing runs in the background: events queue
 * in the kernel until opens, closes or clear calls collect, which drains them into the counters.
 */
#include "tests/support/openwatch.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/inotify.h>
#include <unistd.h>

namespace kvl::test {

OpenWatch::OpenWatch(const std::string &path) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (m_fd < 0 || ::inotify_add_watch(m_fd, path.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        // Kept before close can change errno. The destructor does not run when a constructor
        // throws, so the descriptor is closed here.
        const std::string why = std::strerror(errno);
        if (m_fd >= 0)
            ::close(m_fd);
        throw std::runtime_error("cannot watch " + path + ": " + why);
    }
}

OpenWatch::~OpenWatch()
{
    ::close(m_fd);
}

int OpenWatch::opens()
{
    collect();
    return m_opens;
}

int OpenWatch::closes()
{
    collect();
    return m_closes;
}

void OpenWatch::clear()
{
    collect();
    m_opens = m_closes = 0;
}

void OpenWatch::collect()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        // The descriptor is non-blocking, so an empty queue gives -1 and ends the loop.
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->mask & IN_OPEN)
                ++m_opens;
            if (event->mask & IN_CLOSE)
                ++m_closes;
            // Records vary in size: a header, then len bytes of name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

} // namespace kvl::test
