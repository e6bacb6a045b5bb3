/*
 * Checks opening, setting, writing to and closing a port, with pseudo-terminals linked as COM
 * numbers in a PortFolder. OpenCommPort opens the slave side through the link, and the tests look
 * at what arrives at the other end, at the line's settings and at the locks. A handle goes from
 * OpenCommPort to WriteCommPort and then CloseCommPort. The last test puts a FIFO in place of the
 * terminal and runs the write on a second thread, which it interrupts with signals.
 */
#include "link/serialport.h"
#include "tests/support/filehelpers.h"
#include "tests/support/openwatch.h"
#include "tests/support/portfolder.h"
#include "tests/support/pseudoterminal.h"

#include <QElapsedTimer>
#include <QTest>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

using namespace kvl;
using namespace kvl::test;

namespace {

// Tests the condition about once a millisecond and gives up after ten seconds, so a hang turns
// into a false result. The condition comes before the timer, so one that already holds returns at
// once.
bool waitUntil(const std::function<bool()> &condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.hasExpired(10000))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Atomic because the handler adds to it on the writer's thread while the test's thread reads it.
std::atomic<int> signalsHandled{0};

// A handler has to be installed for the signal to interrupt a system call: an ignored signal would
// not, and the default action of SIGUSR1 ends the process.
void countSignal(int)
{
    signalsHandled.fetch_add(1);
}

// Whether the thread is waiting for the port to take bytes at this moment.
bool waitingToWrite(pid_t thread)
{
    // The line begins with the number of the system call the thread is blocked in. For a thread
    // that is running it holds a word instead, so reading a number fails and the answer is false.
    // The same happens for thread 0, which the writer's id is until it has started.
    std::ifstream syscall("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return static_cast<bool>(syscall >> number) &&
           (number == SYS_write || number == SYS_poll || number == SYS_ppoll);
}

// The zero byte is among them, so the length has to be passed along and can't be taken from the
// text.
QByteArray allByteValues()
{
    QByteArray bytes(256, '\0');
    for (int i = 0; i < 256; ++i)
        bytes[i] = char(i);
    return bytes;
}

} // namespace

class TestSerialPort : public QObject
{
    Q_OBJECT

private slots:
    void opensThePortOfTheIndex_data();
    void opensThePortOfTheIndex();
    void setsTheLine_data();
    void setsTheLine();
    void holdsThePortAlone();
    void passesEveryByteUnchanged();
    void refusesAnUnavailablePort_data();
    void refusesAnUnavailablePort();
    void writeGoesOnAfterInterruptions();
};

void TestSerialPort::opensThePortOfTheIndex_data()
{
    QTest::addColumn<int>("portIndex");
    QTest::addColumn<int>("comNumber");
    QTest::addRow("index 0 opens COM1") << 0 << 1;
    QTest::addRow("index 3 opens COM4") << 3 << 4;
    QTest::addRow("index 7 opens COM8") << 7 << 8;
    // An index outside 0 to 7 falls back to the first port, on either side of the range.
    QTest::addRow("no selection (-1) opens COM1") << -1 << 1;
    QTest::addRow("index 8 opens COM1") << 8 << 1;
}

void TestSerialPort::opensThePortOfTheIndex()
{
    QFETCH(int, portIndex);
    QFETCH(int, comNumber);
    PortFolder folder;
    // All eight numbers lead to terminals of their own, so bytes sent to a wrong port show up
    // there instead of being lost.
    std::array<PseudoTerminal, 8> ptys;
    for (int n = 1; n <= 8; ++n)
        folder.link(n, ptys[std::size_t(n - 1)].slavePath());

    QCOMPARE(QString::fromStdString(CommPortName(portIndex)),
             QStringLiteral("COM%1").arg(comNumber));
    const Result<PortHandle> portOpened = OpenCommPort(portIndex, 0);
    QVERIFY(portOpened);
    PortHandle port = *portOpened;
    QVERIFY(WriteCommPort(port, "here", 4));
    CloseCommPort(port);

    for (int n = 1; n <= 8; ++n)
        QCOMPARE(ptys[std::size_t(n - 1)].received(), QByteArray(n == comNumber ? "here" : ""));
}

void TestSerialPort::setsTheLine_data()
{
    QTest::addColumn<int>("speedIndex");
    QTest::addColumn<uint>("speed");
    QTest::addColumn<bool>("flowControl");
    QTest::addRow("index 0 sets 9600, flow control on stays on") << 0 << uint(B9600) << true;
    QTest::addRow("index 1 sets 4800, flow control off stays off") << 1 << uint(B4800) << false;
    QTest::addRow("index 2 sets 2400, flow control on stays on") << 2 << uint(B2400) << true;
    QTest::addRow("index 3 sets 1200, flow control off stays off") << 3 << uint(B1200) << false;
    // An index outside the table leaves the speed as it was found, and 19200 is what the test sets
    // beforehand.
    QTest::addRow("no selection (-1) keeps 19200") << -1 << uint(B19200) << true;
    QTest::addRow("index 4 keeps 19200") << 4 << uint(B19200) << false;
}

// The port starts as unlike the wanted line as it can be: 19200 bit/s, 7 data
// bits, odd parity, two stop bits, modem control, and cooked input and output.
void TestSerialPort::setsTheLine()
{
    QFETCH(int, speedIndex);
    QFETCH(uint, speed);
    QFETCH(bool, flowControl);
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());
    termios found = pty.line();
    cfsetispeed(&found, B19200);
    cfsetospeed(&found, B19200);
    // The character size is a field of several bits, so it is cleared before CS7 is put in.
    found.c_cflag = (found.c_cflag & ~tcflag_t(CSIZE | CLOCAL)) | CS7 | PARENB | PARODD | CSTOPB;
    found.c_oflag |= OPOST | ONLCR;
    found.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
    const tcflag_t hardware = CRTSCTS | HUPCL;
    const tcflag_t software = IXON | IXOFF;
    // Flow control is forced fully on or fully off before opening, so that the checks at the end
    // can tell a setting left alone from one that was changed.
    found.c_cflag = flowControl ? found.c_cflag | hardware : found.c_cflag & ~hardware;
    found.c_iflag = flowControl ? found.c_iflag | software : found.c_iflag & ~software;
    pty.setLine(found);

    const Result<PortHandle> portOpened = OpenCommPort(0, speedIndex);
    QVERIFY(portOpened);
    PortHandle port = *portOpened;
    CloseCommPort(port);
    // Read after closing, so the settings have to outlast the port's descriptor.
    const termios line = pty.line();

    QCOMPARE(uint(cfgetospeed(&line)), speed);
    QCOMPARE(uint(cfgetispeed(&line)), speed);
    // CS7 and CS8 share bits, so the whole field is compared instead of testing for CS8 alone.
    QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(line.c_cflag & (PARENB | CSTOPB), tcflag_t(0));
    QCOMPARE(line.c_cflag & CLOCAL, tcflag_t(CLOCAL));
    QCOMPARE(line.c_oflag & OPOST, tcflag_t(0));
    QCOMPARE(line.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), tcflag_t(0));
    QCOMPARE(line.c_cflag & hardware, flowControl ? hardware : 0);
    QCOMPARE(line.c_iflag & software, flowControl ? software : 0);
}

void TestSerialPort::holdsThePortAlone()
{
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());
    // Opened before the port, since a terminal in exclusive mode refuses further opens to ordinary
    // users. Through it the test sees the lock and the mode from outside.
    const Descriptor other(::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    QVERIFY(other.get() >= 0);
    int exclusive = -1;

    const Result<PortHandle> portOpened = OpenCommPort(0, 0);
    QVERIFY(portOpened);
    PortHandle port = *portOpened;
    // A flock belongs to the open file and not to the process, so a second open is refused even
    // within the same process.
    const Result<PortHandle> second = OpenCommPort(0, 0);
    QVERIFY(!second);
    QCOMPARE(second.failure(), Failure::PortUnavailable);
    QCOMPARE(::flock(other.get(), LOCK_EX | LOCK_NB), -1);
    QCOMPARE(::ioctl(other.get(), TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 1);
    // Writes never block: a held line is waited for with a deadline.
    QCOMPARE(::fcntl(port, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
    QCOMPARE(::fcntl(port, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    CloseCommPort(port);

    // Exclusive mode belongs to the terminal and not to a descriptor. As the other descriptor
    // keeps the terminal open, the mode would stay if closing the port did not end it.
    QCOMPARE(::ioctl(other.get(), TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 0);
    QCOMPARE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
}

// A fresh pseudo-terminal turns a line feed into CR LF; the port must not.
void TestSerialPort::passesEveryByteUnchanged()
{
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());
    // Shows that the conversion is on before the port is opened, so its absence later is the work
    // of OpenCommPort.
    pty.writeFromSlave("\n");
    QCOMPARE(pty.received(), QByteArray("\r\n"));

    const Result<PortHandle> portOpened = OpenCommPort(0, 0);
    QVERIFY(portOpened);
    PortHandle port = *portOpened;
    QVERIFY(WriteCommPort(port, allByteValues().constData(), 256));
    CloseCommPort(port);

    // What was received adds up over the test, so the first CR LF still stands before the 256
    // bytes.
    QCOMPARE(pty.received(), "\r\n" + allByteValues());
}

void TestSerialPort::refusesAnUnavailablePort_data()
{
    QTest::addColumn<bool>("locked");
    QTest::addRow("port locked by another descriptor") << true;
    QTest::addRow("link to a device that is not there") << false;
}

void TestSerialPort::refusesAnUnavailablePort()
{
    QFETCH(bool, locked);
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, locked ? pty.slavePath() : folder.missing());
    // Opened and locked before the watch begins, so the watch counts only what OpenCommPort does.
    const Descriptor holder(::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    QCOMPARE(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    OpenWatch watch(pty.slavePath());
    const Result<PortHandle> port = OpenCommPort(0, 0);

    QVERIFY(!port);
    QCOMPARE(port.problem().message, std::string(PortUnavailableMessage));
    // The lock can be tried only on an open descriptor, so a locked port is opened once. A link
    // that leads nowhere does not touch the terminal. The next check wants that one descriptor
    // closed again after the refusal.
    QCOMPARE(watch.opens(), locked ? 1 : 0);
    QVERIFY(!watch.isOpen());
}

// A one-page FIFO that starts full keeps the writer waiting until the test
// reads a page, so each signal lands while it waits: the first before it has
// written anything, later ones after it has written a page (a short count).
void TestSerialPort::writeGoesOnAfterInterruptions()
{
    if (!std::ifstream("/proc/self/task/" + std::to_string(::gettid()) + "/syscall"))
        QSKIP("this kernel does not show which system call a thread is in");
    PortFolder folder;
    const std::string fifo = folder.file("fifo");
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader comes first: opening a FIFO for writing without blocking fails while nobody has
    // it open for reading. It also keeps the bytes in the FIFO after the filler is closed.
    const Descriptor reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    QVERIFY(reader.get() >= 0);
    QVERIFY(::fcntl(reader.get(), F_SETPIPE_SZ, 4096) > 0);
    // The kernel may round the size up to its own page size, so the capacity is read back and used
    // from here on.
    const int capacity = ::fcntl(reader.get(), F_GETPIPE_SZ);
    const QByteArray prefill(capacity, 'p');
    {
        const Descriptor filler(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        QCOMPARE(::write(filler.get(), prefill.constData(), std::size_t(capacity)), capacity);
    }
    QByteArray data(3 * capacity, '\0');
    // The pattern repeats every 251 bytes, which does not fit a page evenly. With 4096-byte pages
    // the second page starts with 58 and not 0, so a page lost, repeated or out of place changes
    // the result.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 % 251);
    const auto pipeFull = [&] {
        int queued = 0;
        return ::ioctl(reader.get(), FIONREAD, &queued) == 0 && queued == capacity;
    };
    // Taking one whole page makes room for just one more page from the writer.
    const auto readPage = [&](QByteArray &into) {
        QByteArray page(capacity, '\0');
        const ssize_t n = ::read(reader.get(), page.data(), std::size_t(capacity));
        into.append(page.constData(), n > 0 ? n : 0);
    };
    const auto readAll = [&](QByteArray &into) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(reader.get(), buffer, sizeof buffer)) > 0)
            into.append(buffer, n);
    };

    // No flags are set, so SA_RESTART is off and an interrupted write returns to the write loop
    // instead of being restarted by the kernel.
    struct sigaction counting = {};
    struct sigaction previous = {};
    counting.sa_handler = countSignal;
    sigemptyset(&counting.sa_mask);
    ::sigaction(SIGUSR1, &counting, &previous);

    // A FIFO is no port, but the write loop runs on any descriptor, and only a
    // FIFO's size can be set to one page.
    const PortHandle port = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // The last check that may return early before the thread starts. From there until the join
    // there is none, because destroying a thread that has not been joined ends the program.
    QVERIFY(port >= 0);
    std::atomic<pid_t> writerThread{0};
    std::atomic<bool> done{false};
    // Needs no atomic: the writer sets it before it ends, and it is read only after the join.
    bool written = false;
    std::thread writer([&] {
        writerThread = ::gettid();
        written = WriteCommPort(port, data.constData(), std::size_t(data.size()));
        done = true;
    });
    QByteArray got;
    int interruptions = 0;
    bool stuck = false;
    while (!done && !stuck) {
        if (!waitUntil([&] { return done || (pipeFull() && waitingToWrite(writerThread)); })) {
            stuck = true;
        } else if (!done) {
            const int before = signalsHandled;
            ::pthread_kill(writer.native_handle(), SIGUSR1);
            // The page is read only after the handler has run. Read sooner, it could wake the
            // writer with free room, and the signal would not land in a wait.
            stuck = !waitUntil([&] { return signalsHandled != before; });
            ++interruptions;
            readPage(got);
        }
    }
    while (!done) { // only when stuck: lets the writer finish, so that it can be joined
        readAll(got);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
    // The writer is done once its last page fits into the FIFO, so that page is still waiting to
    // be read.
    readAll(got);
    ::close(port);
    ::sigaction(SIGUSR1, &previous, nullptr);

    QVERIFY(!stuck);
    QVERIFY(written);
    QCOMPARE(got.size(), prefill.size() + data.size());
    QCOMPARE(got, prefill + data);
    // The data is three pages long. The first signal lands while the prefill blocks the writer,
    // the second after page one is written and the third after page two. Reading then lets page
    // three in, and the write ends.
    QCOMPARE(interruptions, 3);
}

QTEST_APPLESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
