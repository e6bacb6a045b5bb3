#pragma once

#include <functional>
#include <string>

namespace kvl {

// The window's own messages. The core shows none: each of its steps gives
// back a result or raises an error, and the window says what it means.

// A plain message reports how an operation ended; an information message
// tells the user that something they asked for has happened instead.
enum class MessageKind { Plain, Information };

// Shows one of the application's own messages and returns when it is closed.
void ShowMessage(const std::string &text, MessageKind kind = MessageKind::Plain);

using MessageSink = std::function<void(const std::string &text, MessageKind kind)>;

// Replaces where messages go (the window's message box, a test's recorder);
// returns the previous sink. Without a sink, messages go to standard error.
MessageSink SetMessageSink(MessageSink sink);

} // namespace kvl
