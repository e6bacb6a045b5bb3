#include "cli/doctor.h"

#include "cli/kvlctl.h"
#include "document/escapedtext.h"
#include "link/portassignment.h"
#include "link/serialport.h"

#include <ostream>

namespace kvl {
namespace {

// No link and no device: a COM number not in use.
bool unused(int comNumber, const std::vector<PortFinding> &findings)
{
    return findings.size() == 1 && findings.front().kind == FindingKind::NoDevice &&
           !ReadComLink(comNumber).exists;
}

} // namespace

int RunDoctor(const std::vector<int> &comNumbers, const DoctorSystem &system, std::ostream &out)
{
    std::vector<int> numbers = comNumbers;
    const bool all = numbers.empty();
    for (int com = FirstComNumber; all && com <= LastComNumber; ++com)
        numbers.push_back(com);

    // Makers' strings, programs' names and paths are anyone's to set: their
    // bytes reach the user's terminal as the text format's escapes.
    bool blocked = false;
    for (const int com : numbers) {
        out << EscapedText(PortReach(com, system)) << '\n';
        const std::vector<PortFinding> findings = DiagnosePort(com, system);
        if (all && unused(com, findings))
            continue;
        blocked = blocked || AnyBlocks(findings);
        if (findings.empty())
            out << "  Nothing stands in the way.\n";
        for (const PortFinding &finding : findings) {
            out << (finding.blocks ? "  Problem: " : "  Note: ") << EscapedText(finding.text)
                << '\n';
            if (!finding.mend.empty())
                out << "    " << EscapedText(finding.mend) << '\n';
        }
    }
    return blocked ? ExitPortUnavailable : ExitComplete;
}

} // namespace kvl
