#include "tests/support/portfolder.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <QtGlobal>

#include <glob.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvl::test {
namespace {

[[noreturn]] void Fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Should the port lookup ever fall through to the machine's own serial
// devices, one of which may be its console, a test run as root would open
// them. So the test process first covers them with /dev/null in a mount
// namespace of its own. Without root they are out of reach anyway, as far as
// their permissions keep them so.
void coverSerialDevices()
{
    static const bool covered = [] {
        if (::geteuid() != 0)
            return true;
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        struct stat null;
        if (::stat("/dev/null", &null) != 0)
            return false;
        bool all = true;
        for (const char *pattern : {"/dev/ttyS*", "/dev/ttyUSB*", "/dev/ttyACM*"}) {
            glob_t found{};
            if (::glob(pattern, 0, nullptr, &found) == 0)
                for (std::size_t i = 0; i < found.gl_pathc; ++i) {
                    struct stat device;
                    all = ::mount("/dev/null", found.gl_pathv[i], nullptr, MS_BIND, nullptr) == 0 &&
                          ::stat(found.gl_pathv[i], &device) == 0 &&
                          device.st_rdev == null.st_rdev && all;
                }
            ::globfree(&found);
        }
        return all;
    }();
    if (!covered)
        qWarning("running as root without the machine's serial devices covered");
}

} // namespace

PortFolder::PortFolder()
    : m_hadPrevious(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")),
      m_previous(qgetenv("XDG_CONFIG_HOME"))
{
    coverSerialDevices();
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder for the ports");
    const std::string config = m_dir.path().toStdString() + "/config";
    m_ports = config + "/kvl-config/ports";
    for (const std::string &folder : {config, config + "/kvl-config", m_ports})
        if (::mkdir(folder.c_str(), 0700) != 0)
            Fail("mkdir " + folder);
    for (int n = 1; n <= 8; ++n)
        link(n, missing());
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config));
}

PortFolder::~PortFolder()
{
    if (m_hadPrevious)
        qputenv("XDG_CONFIG_HOME", m_previous);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

void PortFolder::link(int comNumber, const std::string &target)
{
    const std::string name = path(comNumber);
    const std::string fresh = name + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) != 0)
        Fail("symlink " + fresh);
    if (::rename(fresh.c_str(), name.c_str()) != 0)
        Fail("rename " + fresh);
}

void PortFolder::free(int comNumber)
{
    const std::string name = path(comNumber);
    if (::unlink(name.c_str()) != 0)
        Fail("unlink " + name);
}

std::string PortFolder::path(int comNumber) const
{
    return m_ports + "/COM" + std::to_string(comNumber);
}

std::string PortFolder::file(const std::string &name) const
{
    return m_dir.path().toStdString() + "/" + name;
}

} // namespace kvl::test
