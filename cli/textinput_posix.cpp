/*
 * Collects a whole text in memory from a descriptor, in chunks of up to 64 KiB. Each round asks
 * for a stop, polls briefly and reads only when poll reports something, so a silent input cannot
 * hold the loop. Any result but Read carries no text. Standard input is left open, while a
 * descriptor opened here is closed after reading.
 */
#include "cli/textinput.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvl {
namespace {

constexpr int StopCheckMilliseconds = 100;

TextInput unreadable(const std::string &what)
{
    // errno must still be that of the failed call, so nothing may come between the two.
    return {TextInput::Status::Unreadable, {}, what + ": " + std::strerror(errno)};
}

TextInput readFrom(int fd, std::size_t limit, const std::function<bool()> &stopRequested)
{
    TextInput input;
    // Only a regular file's size is known beforehand; other inputs are measured as they arrive.
    if (struct stat status; ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                            static_cast<std::uint64_t>(status.st_size) > limit)
        return {TextInput::Status::TooLarge, {}, {}};
    char buffer[65536];
    for (;;) {
        if (stopRequested())
            return {TextInput::Status::Stopped, {}, {}};
        // A FIFO without a writer, or a terminal, would hold a plain read for
        // as long as nobody writes; Ctrl+C must end the wait.
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, StopCheckMilliseconds);
        if (ready < 0 && errno != EINTR)
            return unreadable("the text could not be read");
        // A timeout (0) or a signal (-1 with EINTR) goes back to the stop check.
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // On a non-blocking descriptor a read can still find nothing after poll reported it ready.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n < 0)
            return unreadable("the text could not be read");
        if (n == 0)
            return input;
        // Exactly limit bytes pass: with a limit of 10 and 8 held, 2 more are kept and 3 are
        // refused.
        if (input.text.size() + static_cast<std::size_t>(n) > limit)
            return {TextInput::Status::TooLarge, {}, {}};
        input.text.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

TextInput ReadTextInput(const std::string &path, std::size_t limit,
                        const std::function<bool()> &stopRequested)
{
    if (path == "-")
        return readFrom(STDIN_FILENO, limit, stopRequested);
    // Without O_NONBLOCK, opening a FIFO waits for a writer, deaf to Ctrl+C.
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return unreadable("the text could not be read");
    TextInput input = readFrom(fd, limit, stopRequested);
    ::close(fd);
    return input;
}

} // namespace kvl
