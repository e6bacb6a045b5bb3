#include "link/serialport.h"

#include "link/serialport_os.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace kvl {
namespace {

std::atomic<std::chrono::milliseconds> &currentDeadline()
{
    static std::atomic<std::chrono::milliseconds> deadline{WriteDeadline};
    return deadline;
}

OutputQueueFunction &currentQuery()
{
    static OutputQueueFunction query;
    return query;
}

std::optional<std::size_t> outputQueued(PortHandle handle)
{
    if (const OutputQueueFunction &query = currentQuery())
        return query(handle);
    return portos::OutputQueued(handle);
}

} // namespace

std::chrono::milliseconds PortDeadline()
{
    return currentDeadline().load();
}

std::chrono::milliseconds SetPortDeadline(std::chrono::milliseconds deadline)
{
    return currentDeadline().exchange(deadline);
}

OutputQueueFunction SetOutputQueueFunction(OutputQueueFunction query)
{
    return std::exchange(currentQuery(), std::move(query));
}

namespace {

// The least time a far side that paces is given to hold the sender once it
// has written: a terminal that runs at once holds it again within a few
// milliseconds of letting it go.
constexpr std::chrono::milliseconds FarSideLookFloor{10};

// A pseudo-terminal counts no output queue. A far side that takes the bytes
// at a line's pace (the virtual terminal) holds the sender until it has taken
// them, as a real line keeps the bytes in the port until they are sent; the
// drain waits for that, and is done once the line takes bytes again. Such a
// far side may run late: it is looked at for as long as the bytes written
// since it last held the sender take on the line, so that the close comes no
// sooner than a real line would have carried them. A plain reader, which
// never held the sender, is not looked at.
bool drainPseudoTerminal(PortHandle handle, const std::function<bool()> &stopRequested)
{
    using Clock = std::chrono::steady_clock;
    using portos::LineReady;
    LineReady ready = portos::WaitUntilWritable(handle, std::chrono::milliseconds(0));
    if (ready == LineReady::Takes) {
        const portos::FarSidePace pace = portos::PseudoTerminalPace(handle);
        if (!pace.paces)
            return true;
        const Clock::duration onTheLine =
            portos::ByteTime(handle) * static_cast<long long>(pace.sinceHeld);
        const auto looked =
            Clock::now() +
            std::min<Clock::duration>(std::max<Clock::duration>(onTheLine, FarSideLookFloor),
                                      PortDeadline());
        while (ready == LineReady::Takes) {
            if (Clock::now() >= looked)
                return true;
            if (stopRequested && stopRequested())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ready = portos::WaitUntilWritable(handle, std::chrono::milliseconds(0));
        }
    }
    if (ready == LineReady::Gone)
        return false;
    // Held: what was written has not been taken yet.
    const auto deadline = Clock::now() + PortDeadline();
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const LineReady line = portos::WaitUntilWritable(
            handle, std::clamp(left, std::chrono::milliseconds(0), StopCheckInterval));
        if (line != LineReady::Held)
            return line == LineReady::Takes;
        if (Clock::now() >= deadline || (stopRequested && stopRequested()))
            return false;
    }
}

} // namespace

bool DrainCommPort(PortHandle handle, const std::function<bool()> &stopRequested)
{
    using Clock = std::chrono::steady_clock;
    std::optional<std::size_t> queued = outputQueued(handle);
    if ((!queued || *queued == 0) && !currentQuery() && portos::IsPseudoTerminal(handle))
        return drainPseudoTerminal(handle, stopRequested);
    if (!queued || *queued == 0)
        return true;
    const std::chrono::microseconds byteTime = portos::ByteTime(handle);
    const std::chrono::milliseconds deadline = PortDeadline();
    auto lastMoved = Clock::now();
    std::size_t lowest = *queued;
    for (;;) {
        // Sleeps about as long as the queue takes to go out, so that the
        // normal close costs only its own bytes' time on the line.
        Clock::duration nap = StopCheckInterval;
        if (byteTime.count() > 0)
            nap = std::min<Clock::duration>(nap, byteTime * static_cast<long long>(*queued));
        nap = std::max<Clock::duration>(nap, std::chrono::milliseconds(1));
        nap = std::min<Clock::duration>(nap, lastMoved + deadline - Clock::now());
        if (nap > Clock::duration::zero())
            std::this_thread::sleep_for(nap);

        queued = outputQueued(handle);
        if (!queued || *queued == 0)
            return true;
        const auto now = Clock::now();
        if (*queued < lowest) {
            lowest = *queued;
            lastMoved = now;
        } else if (now - lastMoved >= deadline) {
            return false;
        }
        if (stopRequested && stopRequested())
            return false;
    }
}

} // namespace kvl
