// What the undo history costs: 10,000 steps of the kinds a long session has
// (typing in a line, Store Screen, a dot, choosing another screen), the bytes
// the history counts, the memory the process gained, and how long a step, an
// undo and a redo take. Not a test: scripts/bench.sh prints it.

#include "document/editor.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

using namespace kvl;

namespace {

constexpr int Steps = 10000;

// Resident memory in kB, from the kernel's account of this process.
long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

EditorState step(EditorState state, int i)
{
    switch (i % 4) {
    case 0:
        state.lines[std::size_t(i / 4 % 4)] = "Typed " + std::to_string(i);
        state.screenShownStored = false;
        break;
    case 1:
        StoreScreenLines(state.record, state.screen, state.lines);
        state.screenShownStored = true;
        break;
    case 2:
        state.pixels[std::size_t(i % PixelCount)] ^= ColorWhite;
        state.characterShownStored = false;
        break;
    default:
        state.screen = (state.screen + 1) % ScreenCount;
        state.lines = ScreenWorkingCopy(state.record, state.screen);
        state.screenShownStored = state.record.screens[state.screen].stored != 0;
    }
    return state;
}

double microseconds(std::chrono::steady_clock::duration duration, int count)
{
    return std::chrono::duration<double, std::micro>(duration).count() / count;
}

} // namespace

int main()
{
    using Clock = std::chrono::steady_clock;
    EditorState state;
    state.pixels.fill(ColorWhite);
    const long before = residentKilobytes();
    // A limit no session of these steps reaches, to see what 10,000 cost.
    EditHistory history(state, std::size_t(1) << 30);

    const auto start = Clock::now();
    for (int i = 0; i < Steps; ++i) {
        state = step(state, i);
        history.record(state, "Step", i % 4 == 0 ? "line" : "");
    }
    const auto recorded = Clock::now();
    while (history.canUndo())
        history.undo();
    const auto undone = Clock::now();
    while (history.canRedo())
        history.redo();
    const auto redone = Clock::now();

    std::printf("%d steps recorded: %zu steps kept, %zu bytes counted (%.0f per step)\n", Steps,
                history.stepCount(), history.byteCount(),
                double(history.byteCount()) / double(history.stepCount()));
    std::printf("resident memory gained: %ld kB\n", residentKilobytes() - before);
    std::printf("per step: record %.1f us, undo %.1f us, redo %.1f us\n",
                microseconds(recorded - start, Steps), microseconds(undone - recorded, Steps),
                microseconds(redone - undone, Steps));
    std::printf("the window's limit, %zu MB, holds about %zu such steps\n",
                EditHistory::DefaultByteLimit >> 20,
                EditHistory::DefaultByteLimit / (history.byteCount() / history.stepCount()));
    return history.state() == state ? 0 : 1;
}
