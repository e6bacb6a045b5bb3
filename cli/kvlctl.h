#pragma once

#include "document/result.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace kvl {

// kvlctl's exit statuses: the worst outcome over all ports wins.
enum ExitStatus : int {
    ExitComplete = 0,
    ExitUsage = 1,
    ExitFileError = 2, // a file that cannot be read, or a setting that is no number
    ExitPortUnavailable = 3,
    ExitWriteFailed = 4, // also when cancelled
};

// Runs the command line given without the program's name. Output goes to out,
// messages and the report to err; a progress line too when err is a terminal.
int RunKvlctl(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
              bool errIsTerminal);

// The exit status an operation's outcome gives.
int ExitStatusOf(const Result<void> &outcome);

// Safe to call from a signal handler: every running download stops before
// its next byte, closes its port and reports "Download cancelled.".
void RequestKvlctlCancel();

} // namespace kvl
