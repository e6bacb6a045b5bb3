#pragma once

// What stands between a COM number and its device, found without opening any
// port but a pseudo-terminal that another program has open without a lock (an
// open raises a real port's DTR and RTS): each finding in words, with the
// command that mends it, so that kvlctl doctor and the Serial Ports dialog say
// the same.

#include <string>
#include <vector>

namespace kvl {

struct DoctorUser
{
    unsigned uid = 0;
    std::string name;
    unsigned gid = 0;
    // The groups this login has: a group joined since needs a new login.
    std::vector<unsigned> loginGroups;
};

struct DoctorSystem
{
    // Where /sys, /dev, /proc, /etc and /usr/lib/udev are read: "" for this
    // machine.
    std::string root;
    DoctorUser user;
    // This program's own process, whose descriptors are no one else's; 0 for
    // none.
    int ownPid = 0;
    // Whether user is this process, so that the system itself says whether it
    // may open a device (access lists and all) and the modes only say why not.
    bool userIsThisProcess = false;
};

// This process's user, on the machine under root ("" for this machine).
DoctorSystem ThisSystem(const std::string &root);

enum class FindingKind {
    NoDevice,
    NotALink,
    NotInGroup,
    GroupNeedsNewLogin,
    ModeForbids,
    HeldOpen,
    BrlttyClaims,
    ModemManagerProbes,
    LatencyTimer,
};

struct PortFinding
{
    FindingKind kind;
    // Stands in the way of using the port, rather than only worth knowing.
    bool blocks;
    std::string text;
    // The command line that mends it; empty where none can (a device to plug in).
    std::string mend;

    bool operator==(const PortFinding &) const = default;
};

// What COM comNumber reaches, in one line: "COM3: /dev/ttyUSB0: FTDI ...".
std::string PortReach(int comNumber, const DoctorSystem &system);

// The findings of COM comNumber: that it reaches no device, or those of its
// device.
std::vector<PortFinding> DiagnosePort(int comNumber, const DoctorSystem &system);

// The findings of a device by its path under the system's root.
std::vector<PortFinding> DiagnoseDevice(const std::string &path, const DoctorSystem &system);

bool AnyBlocks(const std::vector<PortFinding> &findings);

} // namespace kvl
