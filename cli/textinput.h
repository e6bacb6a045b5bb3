#pragma once

// Reading a text that a user names, which may be a file, standard input, a
// FIFO or a device that never ends: bounded, and stoppable while it waits.

#include <cstddef>
#include <functional>
#include <string>

namespace kvl {

struct TextInput
{
    enum class Status {
        Read,
        Unreadable, // error says why
        TooLarge,   // more than the limit; the rest was not read
        Stopped     // stopRequested said so; what was read is dropped
    };
    Status status = Status::Read;
    std::string text;
    std::string error;
};

// The text at path ("-" for standard input), at most limit bytes.
// stopRequested is asked while the input keeps the reader waiting, at least
// every tenth of a second on POSIX; on Windows between reads only.
TextInput ReadTextInput(const std::string &path, std::size_t limit,
                        const std::function<bool()> &stopRequested);

} // namespace kvl
