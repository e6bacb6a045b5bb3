/*
 * Opens a pty pair and collects, from the master, what is written to the slave. The reader thread
 * and the callers drain the master into one byte buffer under one mutex, so either may take the
 * bytes and their order holds. Marks are offsets into that buffer, which DecodeTerminal places
 * among the decoded lines. The thread sleeps in poll until data arrives or a byte in the wake pipe
 * stops it, and it is joined before the master is closed.
 */
#include "tests/support/pseudoterminal.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace kvl::test {
namespace {

constexpr char XonChar = 0x11;
constexpr char XoffChar = 0x13;

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

PseudoTerminal::PseudoTerminal()
{
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
        fail("openpty");
    m_slavePath = name;
    // drainLocked reads until nothing is left, so a blocking master would stall it with the mutex
    // held.
    if (::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK) != 0 ||
        ::fcntl(m_master, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(m_slave, F_SETFD, FD_CLOEXEC) != 0)
        fail("fcntl");
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        fail("pipe2");
    m_reader = std::thread([this] { readLoop(); });
}

PseudoTerminal::~PseudoTerminal()
{
    // The thread must be gone before the descriptors it polls are closed.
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
            // A hung-up master would make each further poll return at once, so only the wake pipe
            // stays watched.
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
    // After hangUp the thread is already joined, so the destructor's call ends here.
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
        fail("tcgetattr");
    return line;
}

void PseudoTerminal::setLine(const termios &line)
{
    if (::tcsetattr(m_slave, TCSANOW, &line) != 0)
        fail("tcsetattr");
}

void PseudoTerminal::writeFromSlave(const QByteArray &bytes)
{
    if (::write(m_slave, bytes.constData(), static_cast<std::size_t>(bytes.size())) != bytes.size())
        fail("write to the slave");
}

void PseudoTerminal::holdLine()
{
    sendFlowControl(XoffChar, false);
}

void PseudoTerminal::releaseLine()
{
    sendFlowControl(XonChar, true);
}

void PseudoTerminal::suspendOutput(bool suspended)
{
    if (::tcflow(m_slave, suspended ? TCOOFF : TCOON) != 0)
        fail("tcflow");
}

// The kernel acts on a received XOFF or XON a moment later, on a worker of its
// own; the slave reports itself writable again only once it has.
void PseudoTerminal::sendFlowControl(char control, bool writable)
{
    {
        std::lock_guard lock(m_mutex);
        if (::write(m_master, &control, 1) != 1)
            fail("write to the master");
    }
    // A poll with no timeout only asks for the present state; 2000 tries with 1 ms between them
    // allow the kernel about two seconds.
    for (int attempt = 0; attempt < 2000; ++attempt) {
        pollfd slave{m_slave, POLLOUT, 0};
        if (::poll(&slave, 1, 0) >= 0 && ((slave.revents & POLLOUT) != 0) == writable)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fail(writable ? "the line was not released" : "the line was not held");
}

void PseudoTerminal::hangUp()
{
    // This comes before the lock, since the thread may need the mutex to finish a drain and the
    // join would then never end.
    stopReader();
    std::lock_guard lock(m_mutex);
    drainLocked();
    ::close(m_master);
    // With -1 here, later drains return at once and the destructor skips the closed descriptor.
    m_master = -1;
}

} // namespace kvl::test
