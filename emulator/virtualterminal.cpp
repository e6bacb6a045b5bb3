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
    m_goingSince.reset();
    m_goingUntil.reset();
}

void VirtualTerminal::closePort()
{
    m_port.reset();
    m_goingSince.reset();
    m_goingUntil.reset();
}

void VirtualTerminal::setRealPace(bool on)
{
    m_realPace = on;
    m_lineFree.reset();
    m_heldSince.reset();
    m_nextLook.reset();
    m_goingSince.reset();
    if (std::exchange(m_goingUntil, std::nullopt) && m_port)
        m_port->holdSender(true);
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
    return {false, busy() ? AtOnceBusyTick : AtOnceTick};
}

// Each byte is given its time on the line as it comes: after the bytes
// before it, or, if the line was idle by then, when the sender was last let
// go, as what it wrote shows only once it is held again.
void VirtualTerminal::readArrived()
{
    std::array<std::uint8_t, 4096> buffer;
    while (const std::size_t got = m_port->read(buffer.data(), buffer.size())) {
        const int lineSpeed = m_port->readSpeed();
        const auto sent = m_goingSince.value_or(m_clock->now());
        const auto perByte = byteTime(lineSpeed);
        if (!m_lineFree || *m_lineFree < sent)
            m_lineFree = sent;
        for (std::size_t i = 0; i < got; ++i) {
            m_arrived.push_back({buffer[i], lineSpeed, *m_lineFree});
            *m_lineFree += perByte;
        }
    }
}

std::chrono::steady_clock::duration VirtualTerminal::byteTime(int lineSpeed) const
{
    using namespace std::chrono;
    const int speed = lineSpeed > 0 ? lineSpeed : m_session.terminalSpeed();
    return duration_cast<steady_clock::duration>(
        duration<double>(static_cast<double>(FrameBits) / speed));
}

void VirtualTerminal::takeDue(std::chrono::steady_clock::time_point now)
{
    std::size_t due = 0;
    while (due < m_arrived.size() && m_arrived[due].due <= now)
        ++due;
    takeArrived(due);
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
// terminal could look, so at the line's pace the sender is held, and let go
// only once the line has carried all that came: every byte of a burst is paid
// back before the next release. What it sends waits in the queue, and the
// terminal takes it at the pace of the line it came on.
TerminalWake VirtualTerminal::serviceAtPace()
{
    using namespace std::chrono;
    auto now = m_clock->now();
    const std::size_t before = m_arrived.size();
    if (m_goingUntil) {
        // Held before anything is read, so that the bytes and any change
        // of the line's settings are read in the order they were made.
        m_port->holdSender(true);
        m_heldSince = now;
        readArrived();
        if (m_arrived.size() == before && now < *m_goingUntil) {
            // Woken by a change of the line's settings: the window goes on.
            m_port->holdSender(false);
            m_goingSince = m_clock->now();
            return pacedWake(*m_goingSince);
        }
        if (m_arrived.size() == before)
            m_nextLook = now + (busy() ? PacedBusyTick : PacedIdleTick);
        m_goingUntil.reset();
    } else {
        readArrived();
        // Woken before the next look with nothing to read but a note on the
        // line: a quiet sender that opens the port or changes the line is
        // let go at once.
        if (m_nextLook && m_arrived.size() == before && now < *m_nextLook)
            m_nextLook.reset();
    }
    now = m_clock->now();
    takeDue(now);
    if (!m_heldSince)
        m_heldSince = now;
    const bool paidBack = m_arrived.empty() && (!m_lineFree || *m_lineFree <= now);
    const bool lookDue = !m_nextLook || *m_nextLook <= now;
    if ((paidBack && lookDue) || now - *m_heldSince >= PacedLongestHold) {
        m_nextLook.reset();
        m_port->holdSender(false);
        m_goingSince = m_clock->now();
        // The release is a note on the line of its own, taken at once.
        readArrived();
        m_goingUntil = *m_goingSince + PacedWindow;
    }
    return pacedWake(m_clock->now());
}

bool VirtualTerminal::busy() const
{
    return m_lastByte && m_clock->now() - *m_lastByte < BusyAfterLastByte;
}

TerminalWake VirtualTerminal::pacedWake(std::chrono::steady_clock::time_point now) const
{
    using namespace std::chrono;
    if (m_goingUntil)
        return {true, std::max<steady_clock::duration>(*m_goingUntil - now, {})};
    auto next = m_arrived.empty() ? m_lineFree.value_or(now) : m_arrived.front().due;
    if (m_arrived.empty() && m_nextLook)
        next = std::max(next, *m_nextLook);
    next = std::min(next, *m_heldSince + PacedLongestHold);
    return {m_arrived.empty(), std::clamp<steady_clock::duration>(
                                   next - now, steady_clock::duration::zero(), PacedLongestHold)};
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
