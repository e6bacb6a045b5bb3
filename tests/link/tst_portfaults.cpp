#include "filehelpers.h"
#include "kvlGlobals01.h"
#include "linkfixture.h"
#include "operations.h"
#include "protocol.h"
#include "serialport.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvl;
using namespace kvl::test;

namespace {

enum class Fault { Locked, Missing };

// Makes the port of the terminal unavailable in one of two ways: another
// descriptor holds its lock, or its link leads nowhere.
class Unavailable
{
public:
    Unavailable(Terminal &terminal, Fault fault)
        : m_holder(::open(terminal.pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        if (fault == Fault::Locked)
            m_locked = ::flock(m_holder.get(), LOCK_EX | LOCK_NB) == 0;
        else
            terminal.folder.link(Terminal::PortIndex + 1, terminal.folder.missing());
    }
    bool ready(Fault fault) const
    {
        return m_holder.get() >= 0 && (fault != Fault::Locked || m_locked);
    }

private:
    Descriptor m_holder;
    bool m_locked = false;
};

// Writes to regular files past this size fail (EFBIG) while it lives.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousSignal);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool isSet() const { return m_set; }

private:
    rlimit m_previous{};
    void (*m_previousSignal)(int);
    bool m_set = false;
};

// What the operation sends with the samples, from a run on a terminal.
QByteArray referenceBytes(Operation operation)
{
    Terminal terminal;
    Run(operation, Terminal::PortIndex, 0);
    return terminal.pty.received();
}

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestPortFaults : public QObject
{
    Q_OBJECT

private slots:
    void init() { StoreSamples(); }

    void unavailablePort_data();
    void unavailablePort();
    void noScreenStoredOpensNothing_data();
    void noScreenStoredOpensNothing();
    void plainFilePort_data();
    void plainFilePort();
    void writeFailsPartWay_data();
    void writeFailsPartWay();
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
    terminal.watch.clear();

    Run(operation, Terminal::PortIndex, 0);

    QCOMPARE(terminal.log.messages, Messages(PortUnavailableMessage));
    QCOMPARE(terminal.pty.received(), QByteArray());
    QCOMPARE(terminal.log.pauses, QList<int>());
    QVERIFY(!terminal.watch.isOpen());
}

void TestPortFaults::noScreenStoredOpensNothing_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<Fault>("fault");
    QTest::addRow("port available") << true << Fault::Locked;
    QTest::addRow("port locked by another descriptor") << false << Fault::Locked;
    QTest::addRow("port link leads nowhere") << false << Fault::Missing;
}

void TestPortFaults::noScreenStoredOpensNothing()
{
    QFETCH(bool, available);
    QFETCH(Fault, fault);
    ConfigData = TConfigData{};
    Terminal terminal;
    std::optional<Unavailable> unavailable;
    if (!available)
        unavailable.emplace(terminal, fault);
    terminal.watch.clear();

    DownloadScreens(Terminal::PortIndex, 0);

    QCOMPARE(terminal.log.messages, Messages(ScreensCompleteMessage));
    QCOMPARE(terminal.watch.opens(), 0);
    QCOMPARE(terminal.pty.received(), QByteArray());
}

void TestPortFaults::plainFilePort_data()
{
    QTest::addColumn<Operation>("operation");
    for (Operation operation : AllOperations)
        QTest::addRow("%s", OperationName(operation)) << operation;
}

// Every open starts at the beginning of the file, so after the Screens
// download the file holds the last screen.
void TestPortFaults::plainFilePort()
{
    QFETCH(Operation, operation);
    const QByteArray reference = referenceBytes(operation);
    PortFolder folder;
    OperationLog log;
    const std::string file = folder.file("plain");
    QVERIFY(CreateEmptyFile(file));
    folder.link(Terminal::PortIndex + 1, file);

    Run(operation, Terminal::PortIndex, 0);

    QCOMPARE(FileContent(file), operation == Operation::Screens ? reference.right(84) : reference);
    QCOMPARE(log.messages, Messages(CompletionMessage(operation)));
}

void TestPortFaults::writeFailsPartWay_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("opens");
    QTest::addColumn<int>("pauses");
    QTest::addRow("settings block cut after 10 of its 34 bytes")
        << Operation::Settings << 10 << 1 << 0;
    QTest::addRow("first of two screens cut: the second is not opened")
        << Operation::Screens << 50 << 1 << 0;
    QTest::addRow("custom chars cut in set 0: no further pause")
        << Operation::CustomChars << 5 << 1 << 1;
    QTest::addRow("screen preview cut after 40 bytes") << Operation::ScreenPreview << 40 << 1 << 0;
    QTest::addRow("character preview cut after 5 bytes")
        << Operation::CharacterPreview << 5 << 1 << 0;
}

void TestPortFaults::writeFailsPartWay()
{
    QFETCH(Operation, operation);
    QFETCH(int, limit);
    QFETCH(int, opens);
    QFETCH(int, pauses);
    const QByteArray reference = referenceBytes(operation);
    PortFolder folder;
    OperationLog log;
    const std::string file = folder.file("plain");
    QVERIFY(CreateEmptyFile(file));
    folder.link(Terminal::PortIndex + 1, file);
    OpenWatch watch(file);
    bool openAtMessage = false;
    log.atMessage = [&] { openAtMessage = watch.isOpen(); };

    {
        const FileSizeLimit fileSizeLimit{rlim_t(limit)};
        QVERIFY(fileSizeLimit.isSet());
        Run(operation, Terminal::PortIndex, 0);
    }

    QCOMPARE(watch.opens(), opens);
    QCOMPARE(watch.closes(), opens);
    QCOMPARE(FileContent(file), reference.left(limit));
    QCOMPARE(log.messages, Messages(WriteFailedMessage));
    QVERIFY(!openAtMessage);
    QCOMPARE(log.pauses.size(), pauses);
}

// The far end goes away at the first pause, after the port was opened.
void TestPortFaults::terminalHangsUp()
{
    for (int set = 0; set < CharSetCount; ++set)
        StoreCharacter(set, 1, Diagonal);
    Terminal terminal;
    terminal.log.atPause = [&](int) {
        if (terminal.log.pauses.size() == 1)
            terminal.pty.hangUp();
    };

    DownloadCustomChars(Terminal::PortIndex, 0);

    QCOMPARE(terminal.log.messages, Messages(WriteFailedMessage));
    QCOMPARE(terminal.log.pauses.size(), 1);
    QCOMPARE(terminal.pty.received(), QByteArray());
    QCOMPARE(terminal.watch.opens(), 1);
    QCOMPARE(terminal.watch.closes(), 1);
}

// The port is a FIFO of one page, filled beforehand so that the download
// stalls on the last byte of the third screen. While it stalls, the port's
// link is turned to a missing device; then the FIFO is read, the third screen
// ends, and the open for the fourth fails.
void TestPortFaults::fourthScreenUnavailable()
{
    ConfigData = TConfigData{};
    for (int i = 0; i < 5; ++i)
        StoreScreen(i, {"Screen " + std::to_string(i), "", "", ""});
    PortFolder folder;
    OperationLog log;
    const std::string fifo = folder.file("fifo");
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
    folder.link(1, fifo);
    const Descriptor reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    QVERIFY(reader.get() >= 0);
    QVERIFY(::fcntl(reader.get(), F_SETPIPE_SZ, 4096) > 0);
    const int capacity = ::fcntl(reader.get(), F_GETPIPE_SZ);
    const QByteArray prefill(capacity - (3 * 84 - 1), 'p');
    {
        const Descriptor filler(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        QCOMPARE(::write(filler.get(), prefill.constData(), std::size_t(prefill.size())),
                 prefill.size());
    }
    OpenWatch watch(fifo);

    std::atomic<bool> stop{false};
    bool stalled = false;
    QByteArray got;
    std::thread helper([&] {
        QElapsedTimer timer;
        timer.start();
        int queued = 0;
        while (!(::ioctl(reader.get(), FIONREAD, &queued) == 0 && queued == capacity) &&
               !timer.hasExpired(10000))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stalled = queued == capacity;
        folder.link(1, folder.missing());
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, n);
            else if (stop)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    DownloadScreens(0, 0);
    stop = true;
    helper.join();

    QVERIFY(stalled);
    QCOMPARE(got.left(prefill.size()), prefill);
    QStringList screens;
    for (int i = 0; i < 3; ++i)
        screens << DecodedText({QStringLiteral("Screen %1").arg(i), {}, {}, {}})
                << QStringLiteral("store screen %1").arg(i);
    QCOMPARE(DecodeTerminal(got.mid(prefill.size())), screens);
    QCOMPARE(log.messages, Messages(PortUnavailableMessage));
    QCOMPARE(watch.opens(), 3);
    QCOMPARE(watch.closes(), 3);
}

void TestPortFaults::heldLine_data()
{
    QTest::addColumn<Operation>("operation");
    // The settings block goes out in one write, the others byte by byte.
    for (Operation operation : {Operation::Settings, Operation::Screens, Operation::CustomChars})
        QTest::addRow("%s", OperationName(operation)) << operation;
}

// The far end has sent XOFF: the port takes nothing. The operation gives up
// after the write deadline, as on a failed write, and a later one on the
// released line goes through.
void TestPortFaults::heldLine()
{
    QFETCH(Operation, operation);
    const QByteArray reference = referenceBytes(operation);
    Terminal terminal;
    terminal.pty.holdLine();
    terminal.watch.clear();
    QElapsedTimer timer;
    timer.start();

    Run(operation, Terminal::PortIndex, 0);

    const qint64 deadline = WriteDeadline.count();
    QVERIFY2(timer.elapsed() >= deadline && timer.elapsed() < deadline + 1000,
             qPrintable(QStringLiteral("ended after %1 ms").arg(timer.elapsed())));
    QCOMPARE(terminal.log.messages, Messages(WriteFailedMessage));
    QVERIFY(!terminal.openAtMessage);
    QVERIFY(!terminal.watch.isOpen());
    terminal.pty.releaseLine();
    QCOMPARE(terminal.pty.received(), QByteArray());

    terminal.log.messages.clear();
    Run(operation, Terminal::PortIndex, 0);
    QCOMPARE(terminal.log.messages, Messages(CompletionMessage(operation)));
    QCOMPARE(terminal.pty.received(), reference);
}

QTEST_APPLESS_MAIN(TestPortFaults)
#include "tst_portfaults.moc"
