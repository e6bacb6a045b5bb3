/*
 * Runs a virtual terminal from one poll() loop that wakes for a stop signal, bytes on the port,
 * the terminal's own timer or the end of the idle time. Each round calls service(), prints the
 * notes found in the log and empties it; the value service() returns shapes the next wait. After
 * the loop the remaining input is taken in without pacing, and only then is the EEPROM saved, so
 * the file includes it.
 */
#include "vterm/headless.h"

#include "document/errors.h"
#include "emulator/virtualterminal.h"
#include "vterm/stopsignals.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ostream>

#include <poll.h>

namespace kvl {
namespace {

using Clock = std::chrono::steady_clock;

// No wait given means -1, which lets poll() block without limit. Rounding up matters: 0.4 ms cut
// to 0 would keep the loop spinning until the time came. The cap of a minute keeps the value
// within int, and waking early just leads to another round.
int pollTimeout(std::optional<Clock::duration> wait)
{
    if (!wait)
        return -1;
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
    return static_cast<int>(std::clamp<decltype(milliseconds)>(milliseconds, 0, 60'000));
}

// An empty value means no deadline, not a deadline of zero.
std::optional<Clock::duration> earliest(std::optional<Clock::duration> a,
                                        std::optional<Clock::duration> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

} // namespace

int RunHeadless(const TerminalOptions &options, std::ostream &out, std::ostream &err)
{
    StopSignals stop;
    VirtualTerminal terminal;
    try {
        terminal.openPort(options.comNumber);
    } catch (const EVirtualPortError &error) {
        err << "kvl-terminal: " << error.what() << '\n';
        return TerminalExitPortError;
    }
    terminal.setRealPace(options.realPace);
    out << "kvl-terminal: COM" << options.comNumber << " is ready: " << terminal.port()->linkPath()
        << " -> " << terminal.port()->devicePath() << std::endl;

    const auto started = Clock::now();
    const auto idle = options.idleSeconds
                          ? std::optional(std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(*options.idleSeconds)))
                          : std::nullopt;
    // The sender is held from the start, so the first wait is the one the
    // terminal asks for, never one for bytes that cannot come.
    TerminalWake wake = terminal.service();
    for (;;) {
        std::optional<Clock::duration> idleLeft;
        if (idle) {
            // Quiet time runs from the last byte, or from the start if none has come. With an idle
            // time of 5 seconds and a byte 3 seconds ago, 2 seconds are left.
            const auto quietSince = terminal.lastByteTime().value_or(started);
            idleLeft = std::max<Clock::duration>(quietSince + *idle - Clock::now(), {});
            if (*idleLeft == Clock::duration::zero())
                break;
        }
        pollfd watched[2] = {{stop.descriptor(), POLLIN, 0},
                             {terminal.port()->descriptor(), POLLIN, 0}};
        // While the terminal does not want bytes, the port is left out of the wait; unread bytes
        // would otherwise make poll() return at once, over and over.
        const int ready =
            ::poll(watched, wake.onBytes ? 2 : 1, pollTimeout(earliest(wake.after, idleLeft)));
        // EINTR only means that a signal cut the wait short, so the loop goes on to look at
        // stop.caught().
        if (ready < 0 && errno != EINTR) {
            err << "kvl-terminal: cannot wait for the line\n";
            break;
        }
        if (stop.caught() != 0)
            break;
        wake = terminal.service();
        // Notes on the line (a speed mismatch) are worth a word; bytes are not.
        for (const LogEntry &entry : terminal.session().log())
            if (!entry.event)
                out << "kvl-terminal: " << entry.note << std::endl;
        // Emptied in each round, so that no note is printed twice and the log does not grow over a
        // long run.
        terminal.session().clearLog();
    }

    // What came just before the end is stored as well.
    terminal.setRealPace(false);
    terminal.service();

    int status = TerminalExitDone;
    if (!options.saveEeprom.empty()) {
        try {
            SaveEeprom(terminal.session().model().eeprom(), options.saveEeprom);
            out << "kvl-terminal: EEPROM saved to " << options.saveEeprom << std::endl;
        } catch (const EInOutError &error) {
            err << "kvl-terminal: " << options.saveEeprom << ": " << error.what() << '\n';
            status = TerminalExitFileError;
        }
    }
    return status;
}

} // namespace kvl
