#include "ui/toolkit/messages.h"

#include <iostream>
#include <utility>

namespace kvl {
namespace {
MessageSink &currentSink()
{
    static MessageSink sink;
    return sink;
}
} // namespace

void ShowMessage(const std::string &text, MessageKind kind)
{
    if (const MessageSink &sink = currentSink())
        sink(text, kind);
    else
        std::cerr << text << '\n';
}

MessageSink SetMessageSink(MessageSink sink)
{
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace kvl
