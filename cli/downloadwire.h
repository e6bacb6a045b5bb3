#pragma once

// What kvlctl's downloads send, refused before any port is opened when the
// terminal could not take it as the file holds it.

#include "document/errors.h"
#include "document/kvlGlobals01.h"
#include "link/protocol.h"

#include <optional>
#include <string>
#include <vector>

namespace kvl {

// The terminal would not take the settings as the record holds them; what()
// names the file and says that nothing was sent.
class EDownloadRefused : public KvlError
{
public:
    using KvlError::KvlError;
};

// "settings", "screens", "chars" or "all".
bool IsDownloadWhat(const std::string &what);

// The steps of download WHAT, all as the window's Download All sends them.
// Raises EDownloadRefused, naming path, when the settings cannot be sent;
// nothing has gone out then, not even the screens that all sends first.
Wire DownloadWire(const std::string &what, const TConfigData &record, const std::string &path);

// The bytes the steps write.
std::size_t WireBytes(const Wire &wire);

// The terminal speed that the settings of download WHAT set, if they are sent.
std::optional<int> TerminalSpeedAfter(const std::string &what, const TConfigData &record);

// A warning per stored screen line that holds a byte the terminal takes as the
// start of a command: "screen 3, line 2 holds ESC (\x1B) at column 4: ...".
std::vector<std::string> CommandByteWarnings(const TConfigData &record);

} // namespace kvl
