#include "portassignment.h"

#include "serialport.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace kvl {
namespace {

std::string linkPath(int comNumber)
{
    return CommPortsFolder() + "COM" + std::to_string(comNumber);
}

std::string markerPath(int comNumber)
{
    return linkPath(comNumber) + ".kvl-config";
}

std::string readText(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return file ? text.str() : std::string();
}

std::string systemError(const std::string &what)
{
    return what + ": " + std::strerror(errno) + ".";
}

bool makeFolders(const std::string &folder, std::string &error)
{
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = systemError("Cannot make the folder " + part);
            return false;
        }
    }
    return true;
}

} // namespace

ComLink ReadComLink(int comNumber)
{
    ComLink link;
    const std::string path = linkPath(comNumber);
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return link;
    link.exists = true;
    if (S_ISLNK(status.st_mode)) {
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof target)
            link.target.assign(target, static_cast<std::size_t>(length));
    }
    link.own = !link.target.empty() && readText(markerPath(comNumber)) == link.target;
    return link;
}

ComChange AssignComPort(int comNumber, const std::string &target, bool replaceForeign,
                        std::string &error)
{
    const ComLink current = ReadComLink(comNumber);
    if (current.exists && !current.own && !replaceForeign)
        return ComChange::ForeignLink;
    const std::string folder = CommPortsFolder();
    if (folder.empty()) {
        error = "There is no home folder to hold the ports folder.";
        return ComChange::Failed;
    }
    if (!makeFolders(folder, error))
        return ComChange::Failed;

    const std::string path = linkPath(comNumber);
    const std::string fresh = path + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) != 0) {
        error = systemError("Cannot make the link " + fresh);
        return ComChange::Failed;
    }
    std::ofstream marker(markerPath(comNumber), std::ios::binary | std::ios::trunc);
    marker << target;
    marker.close();
    if (!marker || ::rename(fresh.c_str(), path.c_str()) != 0) {
        error = systemError("Cannot make the link " + path);
        ::unlink(fresh.c_str());
        ::unlink(markerPath(comNumber).c_str());
        return ComChange::Failed;
    }
    return ComChange::Done;
}

ComChange FreeComPort(int comNumber, bool removeForeign, std::string &error)
{
    const ComLink current = ReadComLink(comNumber);
    if (current.exists && !current.own && !removeForeign)
        return ComChange::ForeignLink;
    const std::string path = linkPath(comNumber);
    if (current.exists && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = systemError("Cannot remove the link " + path);
        return ComChange::Failed;
    }
    ::unlink(markerPath(comNumber).c_str());
    return ComChange::Done;
}

} // namespace kvl
