#include "ui/operationrunner.h"

#include "ui/toolkit/progressdialog.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <exception>
#include <thread>

namespace kvl {
namespace {

// Called on the worker: progress goes to the dialog through the event loop,
// the cancel request comes back through an atomic flag.
class DialogMonitor : public OperationMonitor
{
public:
    explicit DialogMonitor(ProgressDialog *dialog) : m_dialog(dialog) {}

    void progress(const std::string &what, int done, int total) override
    {
        QMetaObject::invokeMethod(
            m_dialog,
            [dialog = m_dialog, what = QString::fromStdString(what), done, total] {
                dialog->setProgress(what, done, total);
            },
            Qt::QueuedConnection);
    }

    bool cancelRequested() override { return m_cancelled.load(std::memory_order_relaxed); }
    void cancel() { m_cancelled = true; }

private:
    ProgressDialog *m_dialog;
    std::atomic<bool> m_cancelled{false};
};

} // namespace

Outcome OperationRunner::run(const Job &job)
{
    if (isRunning())
        return CancelledProblem();

    ProgressDialog dialog(m_window);
    DialogMonitor monitor(&dialog);
    std::function<void()> cancel = [&monitor] { monitor.cancel(); };
    m_cancel = &cancel;
    QObject::connect(&dialog, &ProgressDialog::cancelRequested, &dialog, cancel);

    QEventLoop loop;
    std::atomic<bool> finished{false};
    Outcome outcome = CancelledProblem();
    std::exception_ptr failure;
    std::thread worker([&] {
        // An error belongs to the handler that started the operation, which
        // reports it once the worker has ended.
        try {
            outcome = job(monitor);
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });

    // Input waits until the dialog is up, so that a click cannot start a
    // second operation in between; repaints go on.
    QTimer::singleShot(ProgressDelay, &loop, &QEventLoop::quit);
    if (loop.exec(QEventLoop::ExcludeUserInputEvents) == 0 && !finished) {
        dialog.show();
        // -1: the application is quitting, and no loop runs any more.
        while (!finished && loop.exec() == 0) {
        }
    }
    if (!finished)
        monitor.cancel();
    worker.join();
    dialog.hide();
    m_cancel = nullptr;
    if (failure)
        std::rethrow_exception(failure);
    return outcome;
}

void OperationRunner::cancel()
{
    if (m_cancel)
        (*m_cancel)();
}

} // namespace kvl
