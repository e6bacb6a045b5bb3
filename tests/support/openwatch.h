#pragma once

#include <string>

namespace kvl::test {

// Counts the opens and closes of one file, device or FIFO as the kernel
// reports them (inotify), to see whether an operation touched the port and
// whether it let go of it. The kernel merges an event with an identical one
// just before it, so two opens with no close between count once.
class OpenWatch
{
public:
    explicit OpenWatch(const std::string &path);
    ~OpenWatch();
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    int opens();
    int closes();
    // Opened and not yet closed.
    bool isOpen() { return opens() != closes(); }
    // Forgets what happened so far, such as a test's own opens.
    void clear();

private:
    void collect();

    int m_fd;
    int m_opens = 0;
    int m_closes = 0;
};

} // namespace kvl::test
