#pragma once

// The COMn links of the user's ports folder as the utility makes them. Beside
// a link it made lies COMn.kvl-config, holding the link's target, so that a
// link the user or another program made is never taken for one of ours.

#include "document/result.h"

#include <string>

namespace kvl {

struct ComLink
{
    bool exists = false;
    // Where the link leads, as written; empty for something that is no link.
    std::string target;
    // Made by the utility, and still leading where it was made to lead.
    bool own = false;
};

ComLink ReadComLink(int comNumber);

// Points COMn at target. A link the utility did not make is replaced only
// when replaceForeign is given, else it stays (Failure::ForeignLink). The
// link is replaced in one step, so that COMn never falls back to the
// built-in port meanwhile. Failure::SystemRefused says why it could not.
Result<void> AssignComPort(int comNumber, const std::string &target, bool replaceForeign);

// Removes the link COMn, after which COMn is the built-in port again. A link
// the utility did not make is removed only when removeForeign is given, else
// it stays (Failure::ForeignLink).
Result<void> FreeComPort(int comNumber, bool removeForeign);

} // namespace kvl
