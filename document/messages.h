#pragma once

#include <functional>
#include <string>

namespace kvl {

// Shows one of the application's own messages and returns when it is closed.
void ShowMessage(const std::string &text);

using MessageSink = std::function<void(const std::string &text)>;

// Replaces where messages go (the window's message box, a test's recorder);
// returns the previous sink. Without a sink, messages go to standard error.
MessageSink SetMessageSink(MessageSink sink);

} // namespace kvl
