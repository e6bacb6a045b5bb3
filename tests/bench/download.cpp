// Sends 95 stored screens and 64 stored characters to a drained
// pseudo-terminal and prints, for each download, its speed, the system calls
// that the writing thread made per byte, and its CPU time per byte. Not a
// test: run it with scripts/bench.sh.

#include "document/kvlGlobals01.h"
#include "link/protocol.h"
#include "tests/support/portfolder.h"
#include "tests/support/pseudoterminal.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace kvl;
using namespace kvl::test;

namespace {

// Without a system call of its own, so as not to count in what it measures.
thread_local bool onBenchThread = false;
std::atomic<long> writes{0};
std::atomic<long> polls{0};

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TConfigData everythingStored()
{
    TConfigData record{};
    for (int i = 0; i < ScreenCount; ++i) {
        TScreenRec &screen = record.screens[i];
        screen.stored = 1;
        for (int line = 0; line < ScreenLineCount; ++line)
            screen.lines[line].assign(
                PadRight(ScreenLineWidth,
                         "Screen " + std::to_string(i) + " line " + std::to_string(line + 1)));
    }
    for (auto &set : record.chars)
        for (TCharRec &character : set) {
            character.stored = 1;
            for (int k = 0; k < PixelCount; ++k)
                character.pixels[k] = k % 3 == 0 ? ColorBlack : ColorWhite;
        }
    return record;
}

void measure(const char *name, PseudoTerminal &pty, const std::function<Outcome()> &download)
{
    const qsizetype before = pty.received().size();
    writes = 0;
    polls = 0;
    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = download();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    const double cpu = cpuSeconds() - cpuBefore;
    const qsizetype bytes = pty.received().size() - before;
    std::printf("%-8s %s, %lld bytes in %.3f s: %.0f bytes/s, %.3f write() and %.3f poll() "
                "per byte, %.2f us CPU per byte\n",
                name, outcome ? "complete" : "NOT COMPLETE", static_cast<long long>(bytes),
                wall.count(), double(bytes) / wall.count(), double(writes) / double(bytes),
                double(polls) / double(bytes), cpu * 1e6 / double(bytes));
}

} // namespace

extern "C" {
ssize_t __real_write(int fd, const void *buffer, std::size_t count);
int __real_poll(pollfd *fds, nfds_t count, int timeout);

ssize_t __wrap_write(int fd, const void *buffer, std::size_t count)
{
    if (onBenchThread)
        ++writes;
    return __real_write(fd, buffer, count);
}

int __wrap_poll(pollfd *fds, nfds_t count, int timeout)
{
    if (onBenchThread)
        ++polls;
    return __real_poll(fds, count, timeout);
}
}

int main()
{
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());
    SetSleepFunction([](int) {});
    const TConfigData record = everythingStored();
    onBenchThread = true;
    OperationMonitor quiet;

    measure("screens", pty, [&] { return SendScreens(record, ComPortChoice(0, 0), quiet); });
    // Ten times over: one run is too short for the thread's CPU clock.
    measure("chars", pty, [&] {
        Outcome outcome;
        for (int run = 0; run < 10 && outcome; ++run)
            outcome = SendCustomChars(record, ComPortChoice(0, 0), quiet);
        return outcome;
    });
    return 0;
}
