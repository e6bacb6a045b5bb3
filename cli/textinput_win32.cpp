/*
 * Collects a whole text in memory through a standard stream, the same loop serving files and
 * standard input.
 */
#include "cli/textinput.h"

#include <fstream>
#include <iostream>

namespace kvl {
namespace {

TextInput readFrom(std::istream &in, std::size_t limit, const std::function<bool()> &stopRequested)
{
    TextInput input;
    char buffer[65536];
    while (in) {
        if (stopRequested())
            return {TextInput::Status::Stopped, {}, {}};
        // The call returns only with a full buffer or at the end or an error: 70000 bytes come as
        // 65536 and then 4464, and that short read ends the loop after its bytes are kept.
        in.read(buffer, sizeof buffer);
        const auto n = static_cast<std::size_t>(in.gcount());
        if (input.text.size() + n > limit)
            return {TextInput::Status::TooLarge, {}, {}};
        input.text.append(buffer, n);
    }
    // Reaching the end sets failbit as well, so only badbit tells a real read error.
    if (in.bad())
        return {TextInput::Status::Unreadable, {}, "the text could not be read"};
    return input;
}

} // namespace

TextInput ReadTextInput(const std::string &path, std::size_t limit,
                        const std::function<bool()> &stopRequested)
{
    if (path == "-")
        return readFrom(std::cin, limit, stopRequested);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {TextInput::Status::Unreadable, {}, "the text could not be read"};
    return readFrom(in, limit, stopRequested);
}

} // namespace kvl
