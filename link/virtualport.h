#pragma once

// A pseudo-terminal that stands in for a serial port: its far side is linked
// in the user's ports folder as COMn, so that the downloads reach it exactly
// as they reach an adapter mapped to that number.

#include "document/errors.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace kvl {

// Why a virtual port could not be set up, in words for the user.
class EVirtualPortError : public KvlError
{
public:
    using KvlError::KvlError;
};

// A COM number that a virtual terminal serves now.
struct VirtualTerminalLink
{
    int comNumber = 0;
    // The terminal's pseudo-terminal, where the link leads.
    std::string device;
    // The terminal's process, as its descriptor holding the claim shows it; 0
    // where the system does not show that.
    int pid = 0;
};

// The virtual terminal on COM comNumber, found as the terminal leaves it: the
// link leads to the device its claim names, and a running terminal holds the
// claim locked. A claim left by a terminal that ended without removing it, and
// a link put in the terminal's place, count for nothing. proc is where the
// system lists its processes and locks.
std::optional<VirtualTerminalLink> VirtualTerminalOn(int comNumber,
                                                     const std::string &proc = "/proc");

// Beside the link COMn lies a claim file COMn.kvl-terminal, locked while its
// port lives and holding the device the link was made to. A link counts as
// this program's own only when a claim names its target, so a user's own
// mapping is never replaced; a claim nobody holds is left over from a run that
// ended without removing its link, which may then be replaced.
class VirtualPort
{
public:
    // Throws EVirtualPortError when the number is out of range, the folder
    // cannot be made, another virtual port holds the number or the link there
    // is not one of ours.
    explicit VirtualPort(int comNumber);
    ~VirtualPort();
    VirtualPort(const VirtualPort &) = delete;
    VirtualPort &operator=(const VirtualPort &) = delete;

    int comNumber() const { return m_comNumber; }
    const std::string &linkPath() const { return m_linkPath; }
    const std::string &devicePath() const { return m_devicePath; }

    // The descriptor to wait on for bytes.
    int descriptor() const { return m_master; }
    // Takes up to size bytes that have arrived, all sent at readSpeed(); 0
    // when none are waiting.
    std::size_t read(std::uint8_t *buffer, std::size_t size);
    // The speed in bit/s the bytes read last were sent at, as lineSpeed()
    // counts. While the sender is held, what the line holds when the far side
    // changes its speed was sent before the change, and is read at the speed
    // it was sent at; while it goes, a change counts from the bytes read
    // after it, as a sender that is let go may set a new speed and write at
    // once. A sender that writes, sets a new speed and writes again between
    // two of the reader's looks cannot be told apart from one that changed
    // first: the line reports a change before the bytes, whatever their order.
    int readSpeed() const { return m_readSpeed; }
    // How many bytes have arrived and wait to be read.
    std::size_t waiting() const;

    // The speed in bit/s that the program on the far side set for the line,
    // 0 when it is none of the usual speeds.
    int lineSpeed() const;

    // Stops what the far side sends, or lets it go on, as a line that takes
    // no more bytes for now would: the sender's writes wait. Unlike an XOFF
    // it holds before the call returns, and whatever the sender's flow control.
    void holdSender(bool hold);

private:
    void claim();
    void releaseClaim();
    void followLineSettings();

    int m_comNumber;
    std::string m_linkPath;
    std::string m_claimPath;
    std::string m_devicePath;
    int m_claim = -1;
    int m_master = -1;
    // Kept open so that the line never hangs up between two programs' opens,
    // and keeps the settings the last of them made.
    int m_slave = -1;
    bool m_linked = false;
    bool m_held = false;
    int m_readSpeed = 0;
    // The far side changed the line's settings; they count once the line is
    // empty, for the bytes that come next.
    bool m_changePending = false;
    std::optional<int> m_nextReadSpeed;
};

} // namespace kvl
