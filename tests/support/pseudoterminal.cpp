#include "pseudoterminal.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace kvl::test {
namespace {

[[noreturn]] void Fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

PseudoTerminal::PseudoTerminal()
{
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
        Fail("openpty");
    m_slavePath = name;
    if (::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK) != 0 ||
        ::fcntl(m_master, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(m_slave, F_SETFD, FD_CLOEXEC) != 0)
        Fail("fcntl");
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        Fail("pipe2");
    m_reader = std::thread([this] { readLoop(); });
}

PseudoTerminal::~PseudoTerminal()
{
    stopReader();
    for (int fd : {m_master, m_slave, m_wake[0], m_wake[1]})
        if (fd >= 0)
            ::close(fd);
}

void PseudoTerminal::readLoop()
{
    pollfd fds[2] = {{m_wake[0], POLLIN, 0}, {m_master, POLLIN, 0}};
    nfds_t count = 2;
    for (;;) {
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents != 0)
            return;
        if (fds[1].revents & POLLIN) {
            std::lock_guard lock(m_mutex);
            drainLocked();
        } else if (fds[1].revents != 0) {
            count = 1; // nothing more will come; wait for the stop
        }
    }
}

void PseudoTerminal::drainLocked()
{
    if (m_master < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0)
            m_bytes.append(buffer, n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

void PseudoTerminal::stopReader()
{
    if (!m_reader.joinable())
        return;
    const char stop = 0;
    while (::write(m_wake[1], &stop, 1) < 0 && errno == EINTR) {
    }
    m_reader.join();
}

QByteArray PseudoTerminal::received()
{
    std::lock_guard lock(m_mutex);
    drainLocked();
    return m_bytes;
}

void PseudoTerminal::mark(const QString &label)
{
    std::lock_guard lock(m_mutex);
    drainLocked();
    m_marks.append({m_bytes.size(), label});
}

QStringList PseudoTerminal::commands()
{
    std::lock_guard lock(m_mutex);
    drainLocked();
    return DecodeTerminal(m_bytes, m_marks);
}

termios PseudoTerminal::line() const
{
    termios line{};
    if (::tcgetattr(m_slave, &line) != 0)
        Fail("tcgetattr");
    return line;
}

void PseudoTerminal::setLine(const termios &line)
{
    if (::tcsetattr(m_slave, TCSANOW, &line) != 0)
        Fail("tcsetattr");
}

void PseudoTerminal::writeFromSlave(const QByteArray &bytes)
{
    if (::write(m_slave, bytes.constData(), static_cast<std::size_t>(bytes.size())) != bytes.size())
        Fail("write to the slave");
}

void PseudoTerminal::hangUp()
{
    stopReader();
    std::lock_guard lock(m_mutex);
    drainLocked();
    ::close(m_master);
    m_master = -1;
}

} // namespace kvl::test
