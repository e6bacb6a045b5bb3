/*
 * Passes stop signals to an event loop through a pipe, since a handler itself may do very little.
 * The handler notes the signal's number and writes one byte, which makes the read end readable.
 * The pipe is ready before the handlers are installed, and they are taken out before it is closed.
 */
#include "vterm/stopsignals.h"

#include <atomic>
#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace kvl {
namespace {

constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> signalWriteEnd{-1};
std::atomic<int> caughtSignal{0};
struct sigaction previousActions[std::size(Signals)];

void onSignal(int signal)
{
    const int savedErrno = errno;
    caughtSignal = signal;
    const char byte = 1;
    if (const int fd = signalWriteEnd; fd >= 0) [[maybe_unused]]
        const auto written = ::write(fd, &byte, 1);
    errno = savedErrno;
}

} // namespace

StopSignals::StopSignals()
{
    // Non-blocking, so a full pipe cannot hold up the handler; the bytes already waiting keep the
    // descriptor readable.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("no pipe for the stop signals");
    caughtSignal = 0;
    signalWriteEnd = m_pipe[1];
    struct sigaction action = {};
    action.sa_handler = onSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        ::sigaction(Signals[i], &action, &previousActions[i]);
}

StopSignals::~StopSignals()
{
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        ::sigaction(Signals[i], &previousActions[i], nullptr);
    signalWriteEnd = -1;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

int StopSignals::caught() const
{
    return caughtSignal;
}

} // namespace kvl
