#include "emulator/virtualterminal.h"

#include "link/serialport.h"

#include <algorithm>
#include <array>
#include <vector>

#include <poll.h>

namespace kvl {
namespace {

class SystemClock : public TerminalClock
{
public:
    std::chrono::steady_clock::time_point now() override
    {
        return std::chrono::steady_clock::now();
    }

    bool waitForLine(int descriptor, std::chrono::steady_clock::time_point until) override
    {
        using namespace std::chrono;
        const auto left = duration_cast<nanoseconds>(until - steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd line{descriptor, POLLIN, 0};
        const timespec wait{static_cast<time_t>(left / 1'000'000'000),
                            static_cast<long>(left % 1'000'000'000)};
        return ::ppoll(&line, 1, &wait, nullptr) > 0;
    }
};

} // namespace

TerminalClock &SystemTerminalClock()
{
    static SystemClock clock;
    return clock;
}

void VirtualTerminal::openPort(int comNumber)
{
    if (m_port && m_port->comNumber() == comNumber)
        return;
    auto port = std::make_unique<VirtualPort>(comNumber);
    port->holdSender(true);
    m_port = std::move(port);
}

void VirtualTerminal::closePort()
{
    m_port.reset();
}

void VirtualTerminal::setRealPace(bool on)
{
    m_realPace = on;
    m_nextDue.reset();
    m_heldSince.reset();
}

TerminalWake VirtualTerminal::service()
{
    if (m_realPace && m_port)
        return serviceAtPace();
    // Bytes held back for the pace go first, in the order they came.
    takeArrived(m_arrived.size());
    if (!m_port)
        return {false, std::nullopt};
    return serviceAtOnce();
}

// A sender that is let go may write, drain and set a new speed before the
// terminal could look, and the line reports the change before the bytes,
// whatever their order. So at once the sender is held as well, and let go
// for one short window after another while it sends.
TerminalWake VirtualTerminal::serviceAtOnce()
{
    using namespace std::chrono;
    readArrived();
    takeArrived(m_arrived.size());
    const auto end = m_clock->now() + AtOnceBurst;
    while (letSenderGo(AtOnceWindow)) {
        takeArrived(m_arrived.size());
        if (m_clock->now() >= end)
            return {false, steady_clock::duration::zero()};
    }
    takeArrived(m_arrived.size());
    return {false, AtOnceTick};
}

void VirtualTerminal::readArrived()
{
    std::array<std::uint8_t, 4096> buffer;
    while (const std::size_t got = m_port->read(buffer.data(), buffer.size())) {
        const int lineSpeed = m_port->readSpeed();
        for (std::size_t i = 0; i < got; ++i)
            m_arrived.push_back({buffer[i], lineSpeed});
    }
}

void VirtualTerminal::takeArrived(std::size_t count)
{
    std::vector<std::uint8_t> bytes;
    while (count > 0) {
        const int lineSpeed = m_arrived.front().lineSpeed;
        bytes.clear();
        while (count > 0 && m_arrived.front().lineSpeed == lineSpeed) {
            bytes.push_back(m_arrived.front().byte);
            m_arrived.pop_front();
            --count;
        }
        m_lastByte = m_clock->now();
        m_session.receive(bytes, lineSpeed);
    }
}

// A pseudo-terminal takes a whole download in a millisecond, long before the
// terminal could look, so at the line's pace the sender is held all the time
// and let go only for a moment at each look while the queue is short. What it
// sends then waits in the queue, and the terminal takes it at the pace of the
// line it came on.
TerminalWake VirtualTerminal::serviceAtPace()
{
    using namespace std::chrono;
    const auto now = m_clock->now();
    const bool wasQuiet = m_arrived.empty();
    readArrived();
    if (m_arrived.size() < PacedBacklog ||
        (m_heldSince && now - *m_heldSince >= PacedLongestHold)) {
        letSenderGo(PacedWindow);
        m_heldSince = m_clock->now();
    }
    if (m_arrived.empty())
        return {false, PacedTick};

    // After a quiet line the first byte is due at once; while bytes wait, a
    // late look takes all that fell due meanwhile.
    if (!m_nextDue || (wasQuiet && *m_nextDue < now))
        m_nextDue = now;
    const int lineSpeed = m_arrived.front().lineSpeed;
    const int speed = lineSpeed > 0 ? lineSpeed : m_session.terminalSpeed();
    const auto byteTime = duration_cast<steady_clock::duration>(
        duration<double>(static_cast<double>(FrameBits) / speed));
    std::size_t due = 0;
    if (*m_nextDue <= now)
        due = static_cast<std::size_t>((now - *m_nextDue) / byteTime) + 1;
    due = std::min(due, m_arrived.size());
    *m_nextDue += byteTime * static_cast<int>(due);
    takeArrived(due);

    const auto wait = m_arrived.empty() ? PacedTick : *m_nextDue - now;
    return {false, std::clamp<steady_clock::duration>(wait, PacedTick, PacedLongestHold)};
}

// A sender waiting for the line writes within microseconds of its release;
// the hold returns as soon as the first bytes are there, so that only a few
// more come with them. A change of the line's settings ends the window too:
// the line reports it before the bytes sent ahead of it, so it is read with
// the sender held, and those bytes count at the old speed while the sender
// can send nothing at the new one yet.
bool VirtualTerminal::letSenderGo(std::chrono::microseconds window)
{
    using namespace std::chrono;
    const std::size_t before = m_arrived.size();
    m_port->holdSender(false);
    // The release is a note on the line of its own: taken at once, so that
    // whatever wakes the wait below comes from the sender.
    readArrived();
    const auto end = m_clock->now() + window;
    while (m_arrived.size() == before && m_clock->now() < end)
        if (m_clock->waitForLine(m_port->descriptor(), end))
            break;
    m_port->holdSender(true);
    readArrived();
    return m_arrived.size() > before;
}

} // namespace kvl
