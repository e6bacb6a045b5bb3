#include "link/portassignment.h"

#include "document/errors.h"
#include "link/serialport.h"
#include "link/systemfiles.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace kvl {
namespace {

std::string markerPath(int comNumber)
{
    return ComLinkPath(comNumber) + ".kvl-config";
}

// A mark holds a link's target, which is never longer than a path.
std::string readMark(const std::string &path)
{
    return ReadRegularFile(path, PATH_MAX).value_or(std::string());
}

Problem foreignLink(int comNumber)
{
    return {Failure::ForeignLink,
            ComLinkPath(comNumber) +
                " is a link that the utility did not make; it is left as it is."};
}

// The system's reason for the call that just failed.
Problem refused(const std::string &what)
{
    return {Failure::SystemRefused, SystemErrorText(what)};
}

} // namespace

ComLink ReadComLink(int comNumber)
{
    ComLink link;
    const std::string path = ComLinkPath(comNumber);
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return link;
    link.exists = true;
    link.target = SymbolicLinkTarget(path);
    link.own = !link.target.empty() && readMark(markerPath(comNumber)) == link.target;
    return link;
}

Result<void> AssignComPort(int comNumber, const std::string &target, bool replaceForeign)
{
    const ComLink current = ReadComLink(comNumber);
    if (current.exists && !current.own && !replaceForeign)
        return foreignLink(comNumber);
    if (Result<void> folder = MakeCommPortsFolder(); !folder)
        return folder;

    const std::string path = ComLinkPath(comNumber);
    const std::string fresh = path + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) != 0) {
        return refused("Cannot make the link " + fresh);
    }
    // The marker of the link in place stays until its link goes: should the
    // new link not take its place, the old one is still the utility's own.
    const std::string freshMarker = markerPath(comNumber) + ".new";
    // Whatever lies there, a FIFO even, gives way to a file of its own.
    ::unlink(freshMarker.c_str());
    std::ofstream marker(freshMarker, std::ios::binary | std::ios::trunc);
    marker << target;
    marker.close();
    if (!marker || ::rename(fresh.c_str(), path.c_str()) != 0) {
        const Problem problem = refused("Cannot make the link " + path);
        ::unlink(fresh.c_str());
        ::unlink(freshMarker.c_str());
        return problem;
    }
    if (::rename(freshMarker.c_str(), markerPath(comNumber).c_str()) != 0) {
        const Problem problem = refused("Cannot mark the link " + path + " as the utility's own");
        ::unlink(freshMarker.c_str());
        return problem;
    }
    return {};
}

Result<void> FreeComPort(int comNumber, bool removeForeign)
{
    const ComLink current = ReadComLink(comNumber);
    if (current.exists && !current.own && !removeForeign)
        return foreignLink(comNumber);
    const std::string path = ComLinkPath(comNumber);
    if (current.exists && ::unlink(path.c_str()) != 0 && errno != ENOENT)
        return refused("Cannot remove the link " + path);
    ::unlink(markerPath(comNumber).c_str());
    return {};
}

} // namespace kvl
