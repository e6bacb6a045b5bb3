#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <string>

namespace kvl::test {

// A temporary ports folder that XDG_CONFIG_HOME points at while this lives.
// All eight COMn links exist from the start, dangling, so that no open can
// fall through to the machine's own serial devices.
class PortFolder
{
public:
    PortFolder();
    ~PortFolder();
    PortFolder(const PortFolder &) = delete;
    PortFolder &operator=(const PortFolder &) = delete;

    // Points COMn (1 to 8) at target. The link is replaced by a rename, so it
    // is never missing, not even for a moment.
    void link(int comNumber, const std::string &target);
    // Removes the link COMn, for a virtual terminal to put its own there.
    // Should an open of COMn fall through to the machine's own device, that is
    // covered as all of them are.
    void free(int comNumber);
    // Where the link COMn lies.
    std::string path(int comNumber) const;
    // A path in the temporary folder, outside the ports folder, for plain files and FIFOs.
    std::string file(const std::string &name) const;
    // A target that does not exist.
    std::string missing() const { return file("missing-device"); }

private:
    QTemporaryDir m_dir;
    std::string m_ports;
    bool m_hadPrevious;
    QByteArray m_previous;
};

} // namespace kvl::test
