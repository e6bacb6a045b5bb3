/*
 * Runs the link operations against a pseudo-terminal whose port cannot be opened, refuses writes,
 * hangs up or is held. The data functions pair operations with faults; the tests build a Terminal,
 * put the fault in place, run the operation, then compare the messages, pauses, opens and bytes
 * received. The fault has to stand before the run starts, or be triggered from a hook the run
 * calls on its way. Where opens are judged, the watch is cleared or created after the setup, so
 * that the test's own opens do not count.
 */
#include "document/kvlGlobals01.h"
#include "link/protocol.h"
#include "link/serialport.h"
#include "tests/link/linkfixture.h"
#include "tests/link/operations.h"
#include "tests/support/filehelpers.h"
#include "tests/support/portdeadline.h"

#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvl;
using namespace kvl::test;
using namespace std::chrono_literals;

namespace {

enum class Fault { Locked, Missing };

// Makes the port of the terminal unavailable in one of two ways: another
// descriptor holds its lock, or its link leads nowhere.
class Unavailable
{
public:
    // The lock is taken on a separate open of the device: flock locks belong to the open file
    // description, so this one conflicts with the operation's lock even inside one process.
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test, and
    // LOCK_NB makes a failed lock show up in ready() instead of blocking.
    Unavailable(Terminal &terminal, Fault fault)
        : m_holder(::open(terminal.pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        if (fault == Fault::Locked)
            m_locked = ::flock(m_holder.get(), LOCK_EX | LOCK_NB) == 0;
        else
            terminal.folder.link(Terminal::PortIndex + 1, terminal.folder.missing());
    }
    // Tests check this before running the operation, so that a fault that was not set up is
    // reported as such. The lock matters for Locked alone.
    bool ready(Fault fault) const
    {
        return m_holder.get() >= 0 && (fault != Fault::Locked || m_locked);
    }

private:
    // Keeps the lock for as long as the object lives, so the object must outlast the run.
    Descriptor m_holder;
    bool m_locked = false;
};

// Hangs up from inside the opened() call, which puts the failure between a successful open and the
// first write.
class HangUpAtOpen : public OperationMonitor
{
public:
    explicit HangUpAtOpen(PseudoTerminal &pty) : m_pty(pty) {}
    void opened(const std::string &) override { m_pty.hangUp(); }

private:
    PseudoTerminal &m_pty;
};

// What the operation sends with the samples, from a run on a terminal.
QByteArray referenceBytes(Operation operation)
{
    // Local to this function, so the caller builds its own terminal only after this run has ended.
    Terminal terminal;
    Run(operation, Terminal::PortIndex, 0);
    return terminal.pty.received();
}

} // namespace

// Lets a data column hold a Fault. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Fault)

class TestPortFaults : public QObject
{
    Q_OBJECT

private slots:
    void unavailablePort_data();
    void unavailablePort();
    void noScreenStoredOpensNothing_data();
    void noScreenStoredOpensNothing();
    void fileIsNoPort_data();
    void fileIsNoPort();
    void writeFails_data();
    void writeFails();
    void terminalHangsUp();
    void fourthScreenUnavailable();
    void heldLine_data();
    void heldLine();
};

void TestPortFaults::unavailablePort_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<Fault>("fault");
    for (Operation operation : AllOperations) {
        QTest::addRow("%s, port locked by another descriptor", OperationName(operation))
            << operation << Fault::Locked;
        QTest::addRow("%s, port link leads nowhere", OperationName(operation))
            << operation << Fault::Missing;
    }
}

void TestPortFaults::unavailablePort()
{
    QFETCH(Operation, operation);
    QFETCH(Fault, fault);
    Terminal terminal;
    const Unavailable unavailable(terminal, fault);
    QVERIFY(unavailable.ready(fault));
    // Unavailable has opened the device itself; only what the operation does from here on counts.
    terminal.watch.clear();

    Run(operation, Terminal::PortIndex, 0);

    QCOMPARE(terminal.log.messages, Messages(PortUnavailableMessage));
    QCOMPARE(terminal.pty.received(), QByteArray());
    // Custom Chars pauses before its first set, but only once the port is open, so a refused port
    // costs no pause.
    QCOMPARE(terminal.log.pauses, QList<int>());
    QVERIFY(!terminal.watch.isOpen());
}

void TestPortFaults::noScreenStoredOpensNothing_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<Fault>("fault");
    // The fault is a filler in this row; the test does not apply it when the port is available.
    QTest::addRow("port available") << true << Fault::Locked;
    QTest::addRow("port locked by another descriptor") << false << Fault::Locked;
    QTest::addRow("port link leads nowhere") << false << Fault::Missing;
}

void TestPortFaults::noScreenStoredOpensNothing()
{
    QFETCH(bool, available);
    QFETCH(Fault, fault);
    Terminal terminal;
    // The constructor applies the fault, so the object is created only in the rows that want one
    // and then lives to the end of the test.
    std::optional<Unavailable> unavailable;
    if (!available)
        unavailable.emplace(terminal, fault);
    terminal.watch.clear();

    // A zeroed record stores no screen. The port is opened per stored screen, so the run completes
    // even on a port that could not be opened.
    DownloadScreens(TConfigData{}, Terminal::PortIndex, 0);

    QCOMPARE(terminal.log.messages, Messages(ScreensCompleteMessage));
    QCOMPARE(terminal.watch.opens(), 0);
    QCOMPARE(terminal.pty.received(), QByteArray());
}

void TestPortFaults::fileIsNoPort_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<bool>("fifo");
    for (Operation operation : AllOperations) {
        QTest::addRow("%s, a configuration file", OperationName(operation)) << operation << false;
        QTest::addRow("%s, a FIFO", OperationName(operation)) << operation << true;
    }
}

// A file named as the port by mistake, the configuration file itself say, is
// left as it was; a FIFO gets nothing.
void TestPortFaults::fileIsNoPort()
{
    QFETCH(Operation, operation);
    QFETCH(bool, fifo);
    PortFolder folder;
    OperationLog log;
    const std::string file = folder.file("robot.kvl");
    // Longer than a settings block by 10 bytes and all one letter, so overwriting, truncating or
    // appending would each show in the comparison.
    const QByteArray content(SettingsBlockSize + 10, 'c');
    if (fifo)
        QCOMPARE(::mkfifo(file.c_str(), 0600), 0);
    else
        QVERIFY(WriteFile(file, content));
    // O_NONBLOCK lets this open return without a writer. With a reader present a writer can open
    // the FIFO, so the refusal has to come from what the file is.
    const Descriptor reader(fifo ? ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1);
    folder.link(Terminal::PortIndex + 1, file);
    OpenWatch watch(file);

    Run(operation, Terminal::PortIndex, 0);

    QCOMPARE(log.messages, Messages(PortUnavailableMessage));
    QVERIFY(!watch.isOpen());
    QCOMPARE(log.pauses, QList<int>());
    if (fifo) {
        char byte;
        // A read of 0 means end of file: no byte is waiting and no writer is left. A byte would
        // give 1, a writer still there -1.
        QCOMPARE(::read(reader.get(), &byte, 1), ssize_t(0));
    } else {
        QCOMPARE(FileContent(file), content);
    }
}

void TestPortFaults::writeFails_data()
{
    QTest::addColumn<Operation>("operation");
    // Custom Chars pauses before set 0 and fails on that set's first write, so 1 pause is seen,
    // not the 8 of a full run.
    QTest::addColumn<int>("pauses");
    QTest::addRow("settings block") << Operation::Settings << 0;
    QTest::addRow("first of two screens: the second is not opened") << Operation::Screens << 0;
    QTest::addRow("custom chars in set 0: no further pause") << Operation::CustomChars << 1;
    QTest::addRow("screen preview") << Operation::ScreenPreview << 0;
    QTest::addRow("character preview") << Operation::CharacterPreview << 0;
}

// The far end goes away as soon as the port is open: every write fails (EIO).
void TestPortFaults::writeFails()
{
    QFETCH(Operation, operation);
    QFETCH(int, pauses);
    Terminal terminal;
    HangUpAtOpen hangUp(terminal.pty);

    Run(operation, Terminal::PortIndex, 0, &hangUp);

    QCOMPARE(terminal.watch.opens(), 1);
    QCOMPARE(terminal.watch.closes(), 1);
    QCOMPARE(terminal.log.messages, Messages(WriteFailedMessage));
    // The port has to be closed by the time the message is reported.
    QVERIFY(!terminal.openAtMessage);
    QCOMPARE(terminal.log.pauses.size(), pauses);
    QCOMPARE(terminal.pty.received(), QByteArray());
}

// The far end goes away at the first pause, after the port was opened.
void TestPortFaults::terminalHangsUp()
{
    TConfigData record = SampleRecord();
    // Gives all sets something to send, so a run that went on after the failure would show as
    // further pauses.
    for (int set = 0; set < CharSetCount; ++set)
        StoreCharacter(record, set, 1, Diagonal);
    Terminal terminal;
    // The size is compared with 1 for the first pause, so the log must already hold the current
    // pause when this is called. Set 0 has sent nothing by then.
    terminal.log.atPause = [&](int) {
        if (terminal.log.pauses.size() == 1)
            terminal.pty.hangUp();
    };

    DownloadCustomChars(record, Terminal::PortIndex, 0);

    QCOMPARE(terminal.log.messages, Messages(WriteFailedMessage));
    QCOMPARE(terminal.log.pauses.size(), 1);
    QCOMPARE(terminal.pty.received(), QByteArray());
    QCOMPARE(terminal.watch.opens(), 1);
    QCOMPARE(terminal.watch.closes(), 1);
}

// While the third screen's close waits for its output queue, the port's link
// is turned to a missing device; then the third screen ends, and the open for
// the fourth fails.
void TestPortFaults::fourthScreenUnavailable()
{
    TConfigData record{};
    // Five screens leave one beyond the failing fourth; it must not be tried either.
    for (int i = 0; i < 5; ++i)
        StoreScreen(record, i, {"Screen " + std::to_string(i), "", "", ""});
    Terminal terminal;
    terminal.watch.clear();
    int drains = 0;
    // Returning 0 reports an empty queue, so a close asks once and the third call falls in the
    // third screen's close.
    OutputQueueStandIn queue([&]() -> std::size_t {
        if (++drains == 3)
            terminal.folder.link(Terminal::PortIndex + 1, terminal.folder.missing());
        return 0;
    });

    DownloadScreens(record, Terminal::PortIndex, 0);

    QStringList screens;
    for (int i = 0; i < 3; ++i)
        screens << DecodedText({QStringLiteral("Screen %1").arg(i), {}, {}, {}})
                << QStringLiteral("store screen %1").arg(i);
    // The third screen arrives whole: turning the link does not touch a port that is already open.
    QCOMPARE(DecodeTerminal(terminal.pty.received()), screens);
    QCOMPARE(terminal.log.messages, Messages(PortUnavailableMessage));
    QCOMPARE(terminal.watch.opens(), 3);
    QCOMPARE(terminal.watch.closes(), 3);
}

void TestPortFaults::heldLine_data()
{
    QTest::addColumn<Operation>("operation");
    // The settings block goes out in one write, the others byte by byte.
    for (Operation operation : {Operation::Settings, Operation::Screens, Operation::CustomChars})
        QTest::addRow("%s", OperationName(operation)) << operation;
}

// The far end has sent XOFF: the port takes nothing. The operation gives up
// after the port deadline, as on a failed write, and a later one on the
// released line goes through.
void TestPortFaults::heldLine()
{
    QFETCH(Operation, operation);
    // Taken before the deadline is shortened and the line is held, so it shows an undisturbed run.
    const QByteArray reference = referenceBytes(operation);
    const PortDeadlineFor portDeadline(300ms);
    Terminal terminal;
    terminal.pty.holdLine();
    terminal.watch.clear();
    QElapsedTimer timer;
    timer.start();

    Run(operation, Terminal::PortIndex, 0);

    // Read back while the short deadline is in force. With 300 ms the run must end after 300 to
    // 1299 ms.
    const qint64 deadline = PortDeadline().count();
    QVERIFY2(timer.elapsed() >= deadline && timer.elapsed() < deadline + 1000,
             qPrintable(QStringLiteral("ended after %1 ms").arg(timer.elapsed())));
    QCOMPARE(terminal.log.messages, Messages(WriteFailedMessage));
    QVERIFY(!terminal.openAtMessage);
    QVERIFY(!terminal.watch.isOpen());
    // Released before the bytes are compared, so that output still queued would arrive now. None
    // may: the failed operation has to throw its rest away.
    terminal.pty.releaseLine();
    QCOMPARE(terminal.pty.received(), QByteArray());

    terminal.log.messages.clear();
    Run(operation, Terminal::PortIndex, 0);
    QCOMPARE(terminal.log.messages, Messages(CompletionMessage(operation)));
    // Equality with the whole reference also shows that nothing from the first run comes ahead of
    // the second.
    QCOMPARE(terminal.pty.received(), reference);
}

// Runs the tests without creating an application object. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestPortFaults)
#include "tst_portfaults.moc"
