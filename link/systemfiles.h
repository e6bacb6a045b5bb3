#pragma once

// The small files that the system and the utility keep (sysfs attributes,
// /proc, /etc/group, udev rules, the marks beside the COM links), read so that
// none of them can hold the reader up or fill its memory: anyone may put a
// FIFO, a device or an endless file in their place.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kvl {

// Sysfs gives an attribute in one page.
constexpr std::size_t AttributeLimit = 4096;
// Far more than /etc/group, a udev rule file or /proc/locks holds even on a
// large machine.
constexpr std::size_t TableFileLimit = std::size_t(4) << 20;

// Whether a character device's number is that of a Unix98 pseudo-terminal's
// slave (majors 136 to 143).
bool IsPseudoTerminalNumber(dev_t device);

// The bytes of the regular file at path: nothing for anything else (which is
// never opened: opening a port may change its lines), for a file that cannot
// be read, and for one longer than limit. Nothing waits: sysfs and /proc say
// they are regular files too, and give what they hold at once.
std::optional<std::string> ReadRegularFile(const std::string &path, std::size_t limit);

// A lock taken by flock() and held, not waited for.
struct FlockEntry
{
    // The process that took it, which may have ended since while another that
    // shares the open file holds it; 0 where the system does not show it.
    int pid = 0;
    // The device of the file's file system, as the system lists it (on btrfs
    // not the device that stat() gives), and its inode.
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long inode = 0;
};

// The flock() locks held, as locks lists them: the text of /proc/locks, or the
// "lock:" lines of /proc/PID/fdinfo/FD, which are the locks of that open file.
std::vector<FlockEntry> HeldFlocks(const std::string &locks);

// The processes that hold a lock taken by flock() on the file of device and
// inode, as locks (the text of /proc/locks) lists them. A lock whose holder
// the system does not show is there with pid 0.
std::vector<int> FlockHolders(const std::string &locks, dev_t device, ino_t inode);

} // namespace kvl
