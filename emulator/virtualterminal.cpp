#include "virtualterminal.h"

#include <algorithm>
#include <array>

namespace kvl {
namespace {

constexpr int BitsPerByte = 10; // start, eight data bits, stop

} // namespace

void VirtualTerminal::openPort(int comNumber)
{
    if (m_port && m_port->comNumber() == comNumber)
        return;
    auto port = std::make_unique<VirtualPort>(comNumber);
    m_port = std::move(port);
    m_nextDue.reset();
    m_lineIdle = true;
}

void VirtualTerminal::closePort()
{
    m_port.reset();
}

void VirtualTerminal::setRealPace(bool on)
{
    m_realPace = on;
    m_nextDue.reset();
    m_lineIdle = true;
    if (!on && m_port)
        m_port->holdSender(false);
}

TerminalWake VirtualTerminal::service()
{
    if (!m_port)
        return {false, std::nullopt};
    if (m_realPace)
        return serviceAtPace();
    std::array<std::uint8_t, 4096> buffer;
    while (const std::size_t got = m_port->read(buffer.data(), buffer.size())) {
        m_lastByte = std::chrono::steady_clock::now();
        m_session.receive({buffer.data(), got}, m_port->lineSpeed());
    }
    return {};
}

TerminalWake VirtualTerminal::serviceAtPace()
{
    using namespace std::chrono;
    const auto now = steady_clock::now();
    const int speed = m_port->lineSpeed() > 0 ? m_port->lineSpeed() : m_session.terminalSpeed();
    const auto byteTime = duration_cast<steady_clock::duration>(
        duration<double>(static_cast<double>(BitsPerByte) / speed));
    // After a quiet line the first byte is due at once; while bytes wait, a
    // late look takes all that fell due meanwhile.
    if (!m_nextDue || (m_lineIdle && *m_nextDue < now))
        m_nextDue = now;

    std::array<std::uint8_t, 4096> buffer;
    const auto due = static_cast<std::size_t>(
        std::max<steady_clock::duration::rep>(0, (now - *m_nextDue) / byteTime + 1));
    const std::size_t got = m_port->read(buffer.data(), std::min(due, buffer.size()));
    if (got > 0) {
        m_lastByte = now;
        *m_nextDue += byteTime * static_cast<int>(got);
        m_session.receive({buffer.data(), got}, m_port->lineSpeed());
    }

    const std::size_t waiting = m_port->waiting();
    m_port->holdSender(waiting > PacedBacklog);
    m_lineIdle = waiting == 0;
    if (m_lineIdle)
        return {};
    return {false, std::max<steady_clock::duration>(*m_nextDue - now, PacedTick)};
}

} // namespace kvl
