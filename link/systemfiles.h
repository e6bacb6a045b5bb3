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

// The bytes of the regular file at path: nothing for anything else (which is
// never opened: opening a port may change its lines), for a file that cannot
// be read, and for one longer than limit. Nothing waits: sysfs and /proc say
// they are regular files too, and give what they hold at once.
std::optional<std::string> ReadRegularFile(const std::string &path, std::size_t limit);

// The processes that hold a lock taken by flock() on the file of device and
// inode, as locks (the text of /proc/locks) lists them. A lock whose holder
// the system does not show is there with pid 0.
std::vector<int> FlockHolders(const std::string &locks, dev_t device, ino_t inode);

} // namespace kvl
