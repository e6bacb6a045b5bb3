#include "link/systemfiles.h"

#include <cerrno>
#include <cstdio>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kvl {

bool IsPseudoTerminalNumber(dev_t device)
{
    return ::major(device) >= 136 && ::major(device) <= 143;
}

std::optional<std::string> ReadRegularFile(const std::string &path, std::size_t limit)
{
    // The file is found without being opened, and only that very file, once
    // it is seen to be regular, is opened through this process's descriptor
    // of it: whatever takes the path's place meanwhile is never opened.
    const int found = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (found < 0)
        return std::nullopt;
    struct stat named;
    const bool regular = ::fstat(found, &named) == 0 && S_ISREG(named.st_mode);
    const std::string same = "/proc/self/fd/" + std::to_string(found);
    const int fd =
        regular ? ::open(same.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
    ::close(found);
    if (fd < 0)
        return std::nullopt;
    struct stat opened;
    std::optional<std::string> content;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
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
// "1: -> FLOCK ..." for a process that waits for the lock; in fdinfo the same
// after "lock:".
std::vector<FlockEntry> HeldFlocks(const std::string &locks)
{
    std::vector<FlockEntry> held;
    std::istringstream lines(locks);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string number, type, kind, access, pid, file;
        words >> number;
        if (number == "lock:")
            words >> number;
        words >> type;
        if (type == "->")
            continue;
        words >> kind >> access >> pid >> file;
        if (type != "FLOCK" || !words)
            continue;
        FlockEntry entry;
        int used = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%llu%n", &entry.major, &entry.minor, &entry.inode,
                        &used) != 3 ||
            static_cast<std::size_t>(used) != file.size())
            continue;
        if (!pid.empty() && pid.size() <= 9 &&
            pid.find_first_not_of("0123456789") == std::string::npos)
            entry.pid = std::stoi(pid);
        held.push_back(entry);
    }
    return held;
}

std::vector<int> FlockHolders(const std::string &locks, dev_t device, ino_t inode)
{
    std::vector<int> holders;
    for (const FlockEntry &entry : HeldFlocks(locks))
        if (entry.major == ::major(device) && entry.minor == ::minor(device) &&
            entry.inode == static_cast<unsigned long long>(inode))
            holders.push_back(entry.pid);
    return holders;
}

} // namespace kvl
