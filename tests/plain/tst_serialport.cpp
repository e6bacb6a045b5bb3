/*
 * Tests which paths open as a serial port, and how long DrainCommPort waits for the output queue
 * to empty. The drain tests use a Drain object, which replaces the port deadline and the queue
 * query for its lifetime, opens a LineDevice and puts the old settings back at the end. Since the
 * queue lengths come from the test, no real hardware or traffic is needed, and the checks measure
 * the waiting time.
 */
#include "link/serialport.h"
#include "tests/plain/plaintest.h"

#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

using namespace kvl;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
const std::string NullDevice = "NUL";

// COM1, behind which the Wine guard's --com1 puts a pseudo-terminal.
class LineDevice
{
public:
    std::string path() const { return CommPortPath(0); }
};
#else
const std::string NullDevice = "/dev/null";

// The slave of a pseudo-terminal, open for as long as this lives.
class LineDevice
{
public:
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    LineDevice() : m_master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        // The slave can be opened only after grantpt and unlockpt. If a step fails, the path stays
        // empty.
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
            m_path = ::ptsname(m_master);
    }
    ~LineDevice()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    // A copy would close the same descriptor a second time.
    LineDevice(const LineDevice &) = delete;
    LineDevice &operator=(const LineDevice &) = delete;

    const std::string &path() const { return m_path; }

private:
    int m_master;
    std::string m_path;
};
#endif

// Uses the steady clock, which is not moved by changes of the system time, and cuts to whole
// milliseconds, so 199.9 counts as 199.
long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string contentOf(const std::string &path)
{
    std::ifstream file(plain::PathOf(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The port deadline and the answers for the output queue, while it lives.
class Drain
{
public:
    // The setters return the values they replace, which the members keep for the destructor. Both
    // run before the body opens the port. The query ignores the handle and answers with whatever
    // queued gives.
    Drain(std::chrono::milliseconds deadline, std::function<std::size_t()> queued)
        : m_deadline(SetPortDeadline(deadline)),
          m_query(SetOutputQueueFunction(
              [queued = std::move(queued)](PortHandle) { return std::optional(queued()); }))
    {
        if (const Result<PortHandle> opened = OpenCommPortPath(m_line.path(), 0)) {
            m_port = *opened;
            m_open = true;
        }
    }
    // The port is closed here in the body, before the members go, so the line behind it still
    // exists at that moment.
    ~Drain()
    {
        if (m_open)
            CloseCommPort(m_port);
        SetOutputQueueFunction(m_query);
        SetPortDeadline(m_deadline);
    }
    Drain(const Drain &) = delete;
    Drain &operator=(const Drain &) = delete;

    // Without an argument the function is empty, meaning that no stop can be requested. Returns
    // false both at the deadline and on a stop.
    bool run(const std::function<bool()> &stopRequested = {})
    {
        PLAIN_VERIFY(m_open);
        return DrainCommPort(m_port, stopRequested);
    }

private:
    // Declared first, so it is built before the port is opened on its path and destroyed after the
    // other members.
    LineDevice m_line;
    std::chrono::milliseconds m_deadline;
    OutputQueueFunction m_query;
    PortHandle m_port = InvalidPortHandle;
    bool m_open = false;
};

} // namespace

class TestSerialPort
{
public:
    // The configuration file named as the port by mistake.
    static void fileIsNoPort()
    {
        const plain::TempFolder folder;
        const std::string file = folder / "robot.kvl";
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before it is tried as a port.
        std::ofstream(plain::PathOf(file), std::ios::binary) << "the configuration";

        const Result<PortHandle> port = OpenCommPortPath(file, 0);
        PLAIN_VERIFY(!port);
        PLAIN_VERIFY(port.failure() == Failure::PortUnavailable);
        // The failed attempt must neither empty the file nor write to it.
        PLAIN_COMPARE(contentOf(file), std::string("the configuration"));
    }

    // A character device that takes every byte, though no line is behind it.
    static void nullDeviceIsNoPort()
    {
        const Result<PortHandle> port = OpenCommPortPath(NullDevice, 0);
        PLAIN_VERIFY(!port);
        PLAIN_VERIFY(port.failure() == Failure::PortUnavailable);
    }

    static void stoppedQueueFailsAtTheDeadline()
    {
        // The queue stays at 40 bytes, so there is no progress to extend the wait; the 500 ms
        // above the deadline leave room for a slow machine.
        Drain drain(200ms, [] { return std::size_t(40); });
        const auto start = Clock::now();
        PLAIN_VERIFY(!drain.run());
        const long long took = millisecondsSince(start);
        PLAIN_VERIFY(took >= 200 && took < 700);
    }

    // One byte goes every 50 ms, eight in all: past a deadline of 150 ms.
    static void movingQueueIsWaitedFor()
    {
        // Declared before drain, because the query holds a reference to it and must not outlive
        // it.
        std::optional<Clock::time_point> first;
        Drain drain(150ms, [&] {
            if (!first)
                first = Clock::now();
            // Counted from the first query: at 120 ms two bytes are gone and 6 remain, at 400 ms
            // none. Each step comes within 150 ms, so the drain succeeds only if progress restarts
            // the deadline.
            const long long gone = millisecondsSince(*first) / 50;
            return gone >= 8 ? std::size_t(0) : std::size_t(8 - gone);
        });
        const auto start = Clock::now();
        PLAIN_VERIFY(drain.run());
        PLAIN_VERIFY(millisecondsSince(start) >= 400);
    }

    static void stopEndsTheWait()
    {
        Drain drain(WriteDeadline, [] { return std::size_t(40); });
        const auto start = Clock::now();
        // The queue never moves here, so the wait has to ask for the stop again and again, not
        // just once at the start.
        PLAIN_VERIFY(!drain.run([&] { return millisecondsSince(start) >= 100; }));
        PLAIN_VERIFY(millisecondsSince(start) < 400);
    }
};

int main(int argc, char *argv[])
{
    return plain::Run(
        argc, argv,
        {
            {"fileIsNoPort", TestSerialPort::fileIsNoPort},
            {"nullDeviceIsNoPort", TestSerialPort::nullDeviceIsNoPort},
            {"stoppedQueueFailsAtTheDeadline", TestSerialPort::stoppedQueueFailsAtTheDeadline},
            {"movingQueueIsWaitedFor", TestSerialPort::movingQueueIsWaitedFor},
            {"stopEndsTheWait", TestSerialPort::stopEndsTheWait},
        });
}
