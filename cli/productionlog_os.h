#pragma once

// The operating system's half of the production log, in
// productionlog_posix.cpp or productionlog_win32.cpp as CMake chooses: what
// the log holds, and how long a station waits for its lock, is written once
// in productionlog.cpp. A descriptor here is the C runtime's on each system.

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>

namespace kvl::logos {

// What is at path when it is no regular file ("a FIFO", "a folder");
// nothing when it is one or nothing is there. Nothing is opened.
std::optional<std::string> KindAt(const std::string &path);

// The log opened to read and to append, created when it is not there;
// -1 with errno set when it could not be.
int OpenForAppend(const std::string &path);

// What the descriptor holds when it is no regular file, as KindAt names it.
std::optional<std::string> KindOf(int fd);

void Close(int fd);

// 0 when the size cannot be learnt.
long long Size(int fd);

// The bytes read, 0 at the end, -1 with errno set.
long long ReadAt(int fd, char *buffer, std::size_t size, long long offset);

// Appends some of the bytes: how many, -1 with errno set.
long long WriteSome(int fd, const char *bytes, std::size_t size);

enum class LockTry { Taken, Busy, Unsupported };

// The whole file's exclusive lock, tried once without waiting.
LockTry TryLock(int fd);
void Unlock(int fd);

std::tm UtcTime(std::time_t seconds);

// The link in folder that leads to the same character device; none on a
// system without such links.
std::optional<std::string> SerialById(const std::string &device, const std::string &folder);

} // namespace kvl::logos
