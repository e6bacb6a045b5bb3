#pragma once

#include "vterm/options.h"

#include <iosfwd>

namespace kvl {

enum TerminalExit : int {
    TerminalExitDone = 0,
    TerminalExitUsage = 1,
    TerminalExitFileError = 2, // the EEPROM could not be saved
    TerminalExitPortError = 3, // the virtual port could not be set up
};

// Serves the virtual port without a window until a stop signal comes or the
// line has been quiet for the idle time, then saves the EEPROM if asked to.
// Says on out when the port is ready, and on err what went wrong.
int RunHeadless(const TerminalOptions &options, std::ostream &out, std::ostream &err);

} // namespace kvl
