#include "cli/kvlctl.h"
#include "document/configfile.h"
#include "link/protocol.h"
#include "tests/support/portdeadline.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/startupstate.h"
#include "tests/support/tempdir.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include <signal.h>
#include <unistd.h>

using namespace kvl;
using namespace kvl::test;

namespace {

void onInterrupt(int)
{
    RequestKvlctlCancel();
}

} // namespace

// kvlctl run in this process, so that the output queue of its port can be
// stood in for; a pseudo-terminal never holds one.
class TestKvlctlCancel : public QObject
{
    Q_OBJECT

private slots:
    void interruptWhileDrainingEndsAtOnce();
};

// Ctrl+C while the close waits for a queue that the far end holds, with the
// real deadline in force: kvlctl ends within half a second, cancelled, as
// its own handler of SIGINT makes it.
void TestKvlctlCancel::interruptWhileDrainingEndsAtOnce()
{
    QCOMPARE(PortDeadline(), WriteDeadline);
    const TempDir dir;
    const std::string file = dir / "sample.kvl";
    WriteConfigFile(file, StartupRecord());
    PseudoTerminal pty;
    std::atomic<bool> draining{false};
    OutputQueueStandIn queue([&] {
        draining = true;
        return std::size_t(40);
    });
    struct sigaction handler = {};
    struct sigaction previous = {};
    handler.sa_handler = onInterrupt;
    sigemptyset(&handler.sa_mask);
    QCOMPARE(::sigaction(SIGINT, &handler, &previous), 0);
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> interruptedAt{-1};
    std::atomic<bool> ended{false};
    std::thread interrupter([&] {
        while (!draining && !ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (ended)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        interruptedAt = clock.elapsed();
        ::kill(::getpid(), SIGINT);
    });
    std::ostringstream out;
    std::ostringstream err;

    const int status =
        RunKvlctl({"download", "settings", file, "--port", pty.slavePath()}, out, err, false);
    const qint64 endedAt = clock.elapsed();
    ended = true;
    interrupter.join();
    const qint64 took = interruptedAt < 0 ? -1 : endedAt - interruptedAt;
    ::sigaction(SIGINT, &previous, nullptr);

    QCOMPARE(status, int(ExitWriteFailed));
    QCOMPARE(QString::fromStdString(err.str()),
             QString::fromStdString(pty.slavePath() + ": " + CancelledMessage + "\n"));
    QVERIFY2(took >= 0 && took < 500,
             qPrintable(QStringLiteral("ended %1 ms after the interrupt").arg(took)));
    QCOMPARE(pty.received().size(), qsizetype(SettingsBlockSize));
}

QTEST_APPLESS_MAIN(TestKvlctlCancel)
#include "tst_kvlctlcancel.moc"
