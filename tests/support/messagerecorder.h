#pragma once

#include "ui/toolkit/messages.h"

#include <string>
#include <vector>

namespace kvl::test {

// Collects the messages shown while it lives, instead of showing them.
class MessageRecorder
{
public:
    MessageRecorder()
    {
        m_previous = SetMessageSink([this](const std::string &text, MessageKind kind) {
            messages.push_back(text);
            kinds.push_back(kind);
        });
    }
    ~MessageRecorder() { SetMessageSink(m_previous); }
    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

    std::vector<std::string> messages;
    std::vector<MessageKind> kinds;

private:
    MessageSink m_previous;
};

} // namespace kvl::test
