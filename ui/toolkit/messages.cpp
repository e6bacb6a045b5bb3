/*
 * Passes each message to one process-wide sink, or to standard error while none is set.
 */
#include "ui/toolkit/messages.h"

#include <cstdio>
#include <utility>

namespace kvl {
namespace {
MessageSink &currentSink()
{
    // Built on first use, so a sink can be set during static initialisation.
    static MessageSink sink;
    return sink;
}
} // namespace

void ShowMessage(const std::string &text, MessageKind kind)
{
    if (const MessageSink &sink = currentSink())
        sink(text, kind);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

MessageSink SetMessageSink(MessageSink sink)
{
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace kvl
