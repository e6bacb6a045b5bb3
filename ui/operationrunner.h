#pragma once

#include "link/protocol.h"

#include <functional>

class QWidget;

namespace kvl {

// Runs one terminal operation at a time on a worker thread, so that the
// window keeps repainting while the bytes go out. An operation still running
// after ProgressDelay shows a modal progress dialog with Cancel over the
// window; before that, the user's input waits. Whatever the line does, run()
// returns once the operation has ended and the port is closed.
class OperationRunner
{
public:
    using Job = std::function<Outcome(OperationMonitor &monitor)>;

    static constexpr int ProgressDelay = 300; // milliseconds

    explicit OperationRunner(QWidget *window) : m_window(window) {}

    // Gives Failure::Cancelled without running the job while another runs,
    // so that no handler can reach the port twice.
    Outcome run(const Job &job);
    bool isRunning() const { return m_cancel != nullptr; }
    // Asks the running operation to stop before its next byte.
    void cancel();

private:
    QWidget *m_window;
    std::function<void()> *m_cancel = nullptr;
};

} // namespace kvl
