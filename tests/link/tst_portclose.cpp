#include "link/protocol.h"
#include "link/serialport.h"
#include "tests/link/linkfixture.h"
#include "tests/link/operations.h"
#include "tests/support/filehelpers.h"
#include "tests/support/portdeadline.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

using namespace kvl;
using namespace kvl::test;
using namespace std::chrono_literals;

namespace {

enum class Kind { RegularFile, Fifo, Folder, Socket, PseudoTerminal, NullDevice, FullDevice };

// Makes a thing of the kind at path; false when it cannot.
bool makeKind(Kind kind, const std::string &path, std::optional<Descriptor> &keep)
{
    switch (kind) {
    case Kind::RegularFile:
        return WriteFile(path, "the configuration");
    case Kind::Fifo:
        return ::mkfifo(path.c_str(), 0600) == 0;
    case Kind::Folder:
        return ::mkdir(path.c_str(), 0700) == 0;
    case Kind::Socket: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return false;
        path.copy(address.sun_path, path.size());
        keep.emplace(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        return keep->get() >= 0 &&
               ::bind(keep->get(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    default:
        return false;
    }
}

// Asks for a cancel from another thread once the time has come.
class CancelAfter : public OperationMonitor
{
public:
    explicit CancelAfter(std::chrono::milliseconds after)
        : m_thread([this, after] {
              std::this_thread::sleep_for(after);
              m_timer.restart();
              m_cancelled = true;
          })
    {
    }
    ~CancelAfter() override { m_thread.join(); }
    bool cancelRequested() override { return m_cancelled; }
    // Since the cancel was asked for.
    qint64 sinceCancel() const { return m_timer.elapsed(); }

private:
    QElapsedTimer m_timer;
    std::atomic<bool> m_cancelled{false};
    std::thread m_thread;
};

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestPortClose : public QObject
{
    Q_OBJECT

private slots:
    void portKinds_data();
    void portKinds();
    void everyCloseWaitsForItsQueue_data();
    void everyCloseWaitsForItsQueue();
    void closeTakesTheBytesTimeOnTheLine();
    void stoppedQueueFailsAtTheDeadline_data();
    void stoppedQueueFailsAtTheDeadline();
    void movingQueueIsWaitedForPastTheDeadline();
    void cancelWhileDrainingEndsAtOnce();
    void pseudoTerminalDrainWaitsForTheFarSide_data();
    void pseudoTerminalDrainWaitsForTheFarSide();
    void pseudoTerminalDrainLooksOnlyForAPacingFarSide_data();
    void pseudoTerminalDrainLooksOnlyForAPacingFarSide();
};

void TestPortClose::portKinds_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("opens");
    QTest::addRow("regular file refused") << Kind::RegularFile << false;
    QTest::addRow("FIFO without a reader refused") << Kind::Fifo << false;
    QTest::addRow("folder refused") << Kind::Folder << false;
    QTest::addRow("socket refused") << Kind::Socket << false;
    QTest::addRow("pseudo-terminal opens") << Kind::PseudoTerminal << true;
    // Character devices without a line: /dev/null would take the bytes and
    // report the download complete.
    QTest::addRow("/dev/null refused") << Kind::NullDevice << false;
    QTest::addRow("/dev/full refused") << Kind::FullDevice << false;
}

void TestPortClose::portKinds()
{
    QFETCH(Kind, kind);
    QFETCH(bool, opens);
    PortFolder folder;
    PseudoTerminal pty;
    std::optional<Descriptor> keep;
    std::string target = folder.file("port");
    if (kind == Kind::PseudoTerminal)
        target = pty.slavePath();
    else if (kind == Kind::NullDevice)
        target = "/dev/null";
    else if (kind == Kind::FullDevice)
        target = "/dev/full";
    else
        QVERIFY(makeKind(kind, target, keep));
    folder.link(1, target);
    const QByteArray before = kind == Kind::RegularFile ? FileContent(target) : QByteArray();
    // Any other process may open the machine's own devices at any time.
    const bool machineDevice = kind == Kind::NullDevice || kind == Kind::FullDevice;
    std::optional<OpenWatch> watch;
    if (!opens && !machineDevice)
        watch.emplace(target);

    const Result<PortHandle> port = OpenCommPort(0, 0);
    const bool opened = static_cast<bool>(port);
    if (opened)
        CloseCommPort(*port);

    QCOMPARE(opened, opens);
    if (!opens)
        QCOMPARE(port.failure(), Failure::PortUnavailable);
    if (watch)
        QVERIFY(!watch->isOpen());
    if (kind == Kind::RegularFile)
        QCOMPARE(FileContent(target), before);
}

void TestPortClose::everyCloseWaitsForItsQueue_data()
{
    QTest::addColumn<Operation>("operation");
    for (Operation operation : AllOperations)
        QTest::addRow("%s", OperationName(operation)) << operation;
}

// The queue empties over three questions after each open. Each close is seen
// to wait for it: the drains counted are the opens.
void TestPortClose::everyCloseWaitsForItsQueue()
{
    QFETCH(Operation, operation);
    Terminal terminal;
    terminal.watch.clear();
    int left = 0;
    int drained = 0;
    int lastOpens = 0;
    OutputQueueStandIn queue([&]() -> std::size_t {
        if (const int opens = terminal.watch.opens(); opens != lastOpens) {
            lastOpens = opens;
            left = 3;
        }
        if (left == 0)
            return 0;
        if (--left == 0)
            ++drained;
        return std::size_t(left) * 10;
    });

    Run(operation, Terminal::PortIndex, 0);

    QCOMPARE(terminal.log.messages, Messages(CompletionMessage(operation)));
    QVERIFY(terminal.watch.opens() > 0);
    QCOMPARE(drained, terminal.watch.opens());
    QVERIFY(!terminal.openAtMessage);
}

// A screen preview is 81 bytes: at 9600 bit/s they take about 84 ms on the
// line, which the close waits, asking the queue only a few times.
void TestPortClose::closeTakesTheBytesTimeOnTheLine()
{
    Terminal terminal;
    QElapsedTimer line;
    constexpr double ByteMilliseconds = FrameBits * 1000.0 / 9600;
    OutputQueueStandIn queue([&]() -> std::size_t {
        if (!line.isValid())
            line.start();
        const double gone = double(line.nsecsElapsed()) / 1e6 / ByteMilliseconds;
        return gone >= double(ScreenTextSize) ? 0 : ScreenTextSize - std::size_t(gone);
    });
    QElapsedTimer timer;
    timer.start();

    Run(Operation::ScreenPreview, Terminal::PortIndex, 0);

    const qint64 took = timer.elapsed();
    QCOMPARE(terminal.log.messages, Messages(DownloadCompleteMessage));
    QVERIFY2(took >= 80 && took < 400, qPrintable(QStringLiteral("took %1 ms").arg(took)));
    QVERIFY2(queue.asked <= 8, qPrintable(QStringLiteral("asked %1 times").arg(queue.asked)));
}

void TestPortClose::stoppedQueueFailsAtTheDeadline_data()
{
    everyCloseWaitsForItsQueue_data();
}

// The far end holds the line after the driver took the bytes: the queue does
// not move. The close gives up at the deadline, throws the queue away and
// reports a failed write; the Screens download opens no second screen.
void TestPortClose::stoppedQueueFailsAtTheDeadline()
{
    QFETCH(Operation, operation);
    Terminal terminal;
    terminal.watch.clear();
    const PortDeadlineFor deadline(300ms);
    OutputQueueStandIn queue([] { return std::size_t(40); });
    QElapsedTimer timer;
    timer.start();

    Run(operation, Terminal::PortIndex, 0);

    const qint64 took = timer.elapsed();
    QVERIFY2(took >= 300 && took < 800, qPrintable(QStringLiteral("ended after %1 ms").arg(took)));
    QCOMPARE(terminal.log.messages, Messages(WriteFailedMessage));
    QVERIFY(!terminal.openAtMessage);
    QCOMPARE(terminal.watch.opens(), 1);
    QVERIFY(!terminal.watch.isOpen());
}

// The queue goes down by one byte every 100 ms, 8 bytes in all: slow, but
// moving, so the wait goes on past a deadline of 300 ms.
void TestPortClose::movingQueueIsWaitedForPastTheDeadline()
{
    Terminal terminal;
    const PortDeadlineFor deadline(300ms);
    QElapsedTimer line;
    OutputQueueStandIn queue([&]() -> std::size_t {
        if (!line.isValid())
            line.start();
        const qint64 gone = line.elapsed() / 100;
        return gone >= 8 ? 0 : std::size_t(8 - gone);
    });
    QElapsedTimer timer;
    timer.start();

    Run(Operation::Settings, Terminal::PortIndex, 0);

    QCOMPARE(terminal.log.messages, Messages(DownloadCompleteMessage));
    QVERIFY2(timer.elapsed() >= 800,
             qPrintable(QStringLiteral("ended after %1 ms").arg(timer.elapsed())));
}

// The real deadline is in force; the cancel must not wait for it.
void TestPortClose::cancelWhileDrainingEndsAtOnce()
{
    Terminal terminal;
    OutputQueueStandIn queue([] { return std::size_t(40); });
    Outcome outcome;
    qint64 afterCancel;
    {
        CancelAfter monitor(200ms);
        outcome = SendSettings(SettingsBlock(InitialSettings()),
                               ComPortChoice(Terminal::PortIndex, 0), monitor);
        afterCancel = monitor.sinceCancel();
    }

    QCOMPARE(OutcomeMessage(outcome, "complete"), std::string(CancelledMessage));
    QVERIFY2(afterCancel < 500,
             qPrintable(QStringLiteral("ended %1 ms after the cancel").arg(afterCancel)));
    QVERIFY(!terminal.watch.isOpen());
}

void TestPortClose::pseudoTerminalDrainWaitsForTheFarSide_data()
{
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("goes");
    QTest::addColumn<bool>("drained");
    QTest::newRow("a far side that takes the bytes at once") << false << false << true;
    QTest::newRow("a far side that holds the line, then lets it go") << true << false << true;
    QTest::newRow("a far side that holds the line, then goes") << true << true << false;
}

// A pseudo-terminal counts no output queue, and a far side that takes the
// bytes at a line's pace holds the sender until it has taken them: the drain
// waits until the line takes bytes again, and fails when the far side goes.
void TestPortClose::pseudoTerminalDrainWaitsForTheFarSide()
{
    QFETCH(bool, held);
    QFETCH(bool, goes);
    QFETCH(bool, drained);
    PseudoTerminal pty;
    const Result<PortHandle> opened = OpenCommPortPath(pty.slavePath(), 0);
    QVERIFY(opened);
    const auto close = qScopeGuard([&] { CloseCommPort(*opened); });
    QVERIFY(WriteCommPort(*opened, "ab", 2));
    if (held)
        pty.suspendOutput(true);
    std::atomic<bool> farSideActed = false;
    std::thread farSide([&] {
        std::this_thread::sleep_for(150ms);
        farSideActed = true;
        if (goes)
            pty.hangUp();
        else
            pty.suspendOutput(false);
    });
    const bool result = DrainCommPort(*opened);
    const bool waited = farSideActed;
    farSide.join();
    QCOMPARE(result, drained);
    if (held)
        QVERIFY(waited);
}

void TestPortClose::pseudoTerminalDrainLooksOnlyForAPacingFarSide_data()
{
    QTest::addColumn<bool>("watchesTheLine");
    QTest::addColumn<int>("holdsAfter");
    QTest::addColumn<bool>("waited");
    // It holds well inside the bytes' time on the line, but later than a
    // terminal that runs at once would.
    QTest::newRow("a far side that watches the line and holds the sender late")
        << true << 40 << true;
    // A reader that never held the sender while it wrote took the bytes: a
    // hold soon after the drain began does not make it wait.
    QTest::newRow("a plain reader that holds only once the drain has begun")
        << false << 10 << false;
}

// A far side that watches the line's settings (EXTPROC), as the virtual
// terminal does, or that held the sender while it wrote, may take the bytes
// at a line's pace, and may be late to hold the sender: the drain looks for a
// hold for as long as the bytes take on the line. A plain reader is not
// looked at, so that a download of many screens, each opening and closing the
// port, does not wait at every close.
void TestPortClose::pseudoTerminalDrainLooksOnlyForAPacingFarSide()
{
    QFETCH(bool, watchesTheLine);
    QFETCH(int, holdsAfter);
    QFETCH(bool, waited);
    PseudoTerminal pty;
    if (watchesTheLine) {
        termios line = pty.line();
        line.c_lflag |= EXTPROC;
        pty.setLine(line);
    }
    // 60 bytes at 1200 bit/s: half a second on the line.
    const Result<PortHandle> opened = OpenCommPortPath(pty.slavePath(), 3);
    QVERIFY(opened);
    const auto close = qScopeGuard([&] { CloseCommPort(*opened); });
    const std::string bytes(60, 'x');
    QVERIFY(WriteCommPort(*opened, bytes.data(), bytes.size()));
    std::atomic<bool> draining = false;
    std::atomic<bool> letGo = false;
    std::thread farSide([&] {
        while (!draining)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(holdsAfter));
        pty.suspendOutput(true);
        std::this_thread::sleep_for(300ms);
        letGo = true;
        pty.suspendOutput(false);
    });
    draining = true;
    const bool result = DrainCommPort(*opened);
    const bool waitedForTheFarSide = letGo;
    farSide.join();
    QVERIFY(result);
    QCOMPARE(waitedForTheFarSide, waited);
}

QTEST_APPLESS_MAIN(TestPortClose)
#include "tst_portclose.moc"
