#include "link/systemfiles.h"

#include <cerrno>
#include <cstdio>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kvl {

std::optional<std::string> ReadRegularFile(const std::string &path, std::size_t limit)
{
    struct stat named;
    if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode))
        return std::nullopt;
    // O_NONBLOCK, should a FIFO have taken the file's place since.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat opened;
    std::optional<std::string> content;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
        content.emplace();
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                content.reset();
                break;
            }
            if (got == 0)
                break;
            if (content->size() + static_cast<std::size_t>(got) > limit) {
                content.reset();
                break;
            }
            content->append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return content;
}

// A line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 2187 00:1b:5 0 EOF", or
// "1: -> FLOCK ..." for a process that waits for the lock.
std::vector<int> FlockHolders(const std::string &locks, dev_t device, ino_t inode)
{
    std::vector<int> holders;
    std::istringstream lines(locks);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string number, type, kind, access, pid, file;
        words >> number >> type;
        if (type == "->")
            continue;
        words >> kind >> access >> pid >> file;
        if (type != "FLOCK" || !words)
            continue;
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long long node = 0;
        int used = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%llu%n", &major, &minor, &node, &used) != 3 ||
            static_cast<std::size_t>(used) != file.size())
            continue;
        if (major != ::major(device) || minor != ::minor(device) ||
            node != static_cast<unsigned long long>(inode))
            continue;
        int holder = 0;
        if (!pid.empty() && pid.size() <= 9 &&
            pid.find_first_not_of("0123456789") == std::string::npos)
            holder = std::stoi(pid);
        holders.push_back(holder);
    }
    return holders;
}

} // namespace kvl
