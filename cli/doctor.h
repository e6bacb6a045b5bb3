#pragma once

#include "link/portdoctor.h"

#include <iosfwd>
#include <vector>

namespace kvl {

// Writes, for each COM number, what it reaches and what stands in its way,
// each with the command that mends it. Without COM numbers, all of them, and
// those that nothing reaches and no link names are merely listed. Returns 0
// when nothing stands in the way, else ExitPortUnavailable.
int RunDoctor(const std::vector<int> &comNumbers, const DoctorSystem &system, std::ostream &out);

} // namespace kvl
