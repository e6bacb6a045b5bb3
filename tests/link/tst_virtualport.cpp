/*
 * Checks VirtualPort, which puts a pseudo-terminal under a COM number by means of a link and a
 * claim file, against the sender's side: OpenCommPort, WriteCommPort and CloseCommPort. Each test
 * makes a PortFolder before any port, arranges the link and claim there, then builds the port and
 * looks at the link, the claim, the bytes or the error text. The flock defined here stands in for
 * the library's in the whole program, so that a test can arm beforeNextLock just before building a
 * port and have a rival act in the middle of its constructor.
 */
#include "link/serialport.h"
#include "link/virtualport.h"
#include "tests/support/filehelpers.h"
#include "tests/support/portfolder.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace kvl;
using namespace kvl::test;

namespace {

constexpr int Com = 3;
// COM numbers count from 1 and port indexes from 0, so COM3 is index 2. VirtualPort and PortFolder
// take the number, OpenCommPort and CommPortPath the index.
constexpr int ComIndex = Com - 1;

std::string claimPath(const PortFolder &ports, int com)
{
    // The claim lies beside the link, under the link's own path with this suffix, and its content
    // is the path of the device that the link should lead to.
    return ports.path(com) + ".kvl-terminal";
}

// Everything the port has taken, after the sender has written it.
QByteArray readAll(VirtualPort &port)
{
    QByteArray bytes;
    std::uint8_t buffer[256];
    // Stops at the first read that gives nothing, so it takes what is there now and does not wait.
    // Where bytes may still be on their way, the tests repeat it through eventually().
    while (const std::size_t got = port.read(buffer, sizeof buffer))
        bytes.append(reinterpret_cast<const char *>(buffer), static_cast<qsizetype>(got));
    return bytes;
}

// Unlike QTRY_VERIFY, asks nothing more once the answer is yes, as each
// question here writes or reads.
bool eventually(const std::function<bool()> &condition)
{
    // The condition is asked before the deadline is looked at, so it gets at least one try, and a
    // last one after the final sleep.
    QDeadlineTimer deadline(5000);
    while (!condition())
        if (deadline.hasExpired())
            return false;
        else
            QThread::msleep(1);
    return true;
}

// Runs once, between a port's open of its claim and its lock of it, on the
// next lock taken: the moment another port may give the number back or take it.
std::function<void()> beforeNextLock;

} // namespace

// Every lock of this program goes through here first.
extern "C" int flock(int fd, int operation)
{
    using Flock = int (*)(int, int);
    // RTLD_NEXT finds the next flock after this one in the search order. Calling flock by name
    // here would only come back to this function.
    static const auto realFlock = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
    // The hook is emptied before it runs. A hook that builds a port takes a lock itself, and that
    // lock must go straight through instead of starting the hook again.
    if (beforeNextLock)
        std::exchange(beforeNextLock, nullptr)();
    return realFlock(fd, operation);
}

namespace {

// Builds a port only to learn whether its constructor throws. A port that does come up is gone
// again before "no error" is returned, a text that none of the expected messages equals.
std::string errorOf(int com)
{
    try {
        VirtualPort port(com);
    } catch (const EVirtualPortError &error) {
        return error.what();
    }
    return "no error";
}

} // namespace

class TestVirtualPort : public QObject
{
    Q_OBJECT

private slots:
    void linksTheComNumberWhileItLives();
    // Qt Test fills the table of a test from the slot of the same name ending in _data, so the two
    // names must change together.
    void lineSpeedIsTheSendersSetting_data();
    void lineSpeedIsTheSendersSetting();
    void refusesWhatIsNotItsOwn_data();
    void refusesWhatIsNotItsOwn();
    void oneVirtualPortPerNumber();
    void takesANumberGivenBackWhileItOpensTheClaim();
    void refusesANumberTakenAgainWhileItOpensTheClaim();
    void replacesItsOwnStaleLink();
    void leavesALinkThatReplacedItsOwn();
    void comNumberOutOfRange_data();
    void comNumberOutOfRange();
    void holdsTheSenderBack();
    void bytesKeepTheSpeedTheyWereSentAt();
};

// The first literal below is in two pieces because a hex escape takes every hex digit that
// follows: "\x0cfirst" in one piece would read the f as part of the number.
void TestVirtualPort::linksTheComNumberWhileItLives()
{
    PortFolder ports;
    ports.free(Com);
    {
        VirtualPort port(Com);
        QCOMPARE(port.linkPath(), ports.path(Com));
        QCOMPARE(LinkTarget(port.linkPath()), port.devicePath());
        // A search backwards from position 0 can only match at the start, so this asks whether the
        // path begins with /dev/pts/.
        QVERIFY(port.devicePath().rfind("/dev/pts/", 0) == 0);
        QCOMPARE(CommPortPath(ComIndex), port.linkPath());

        // The downloads reach it as they reach any port, and more than once:
        // each sender leaves the line free for the next one.
        for (const QByteArray &bytes : {QByteArray("\x0c"
                                                   "first"),
                                        QByteArray("\x1b"
                                                   "x")}) {
            const Result<PortHandle> handleOpened = OpenCommPort(ComIndex, 0);
            QVERIFY(handleOpened);
            PortHandle handle = *handleOpened;
            QVERIFY(
                WriteCommPort(handle, bytes.constData(), static_cast<std::size_t>(bytes.size())));
            CloseCommPort(handle);
            // Read only after the sender has closed its handle: what it wrote must outlast it.
            QCOMPARE(readAll(port), bytes);
        }
    }
    // The port is destroyed at the end of the block, and has to take both its link and its claim
    // with it.
    QVERIFY(!PathExists(ports.path(Com)));
    QVERIFY(!PathExists(claimPath(ports, Com)));
}

void TestVirtualPort::lineSpeedIsTheSendersSetting_data()
{
    QTest::addColumn<std::optional<int>>("speedIndex");
    QTest::addColumn<int>("speed");
    QTest::newRow("before any sender: the terminal's first speed") << std::optional<int>() << 9600;
    QTest::newRow("9600") << std::optional(0) << 9600;
    QTest::newRow("4800") << std::optional(1) << 4800;
    QTest::newRow("2400") << std::optional(2) << 2400;
    QTest::newRow("1200") << std::optional(3) << 1200;
}

void TestVirtualPort::lineSpeedIsTheSendersSetting()
{
    QFETCH(std::optional<int>, speedIndex);
    QFETCH(int, speed);
    PortFolder ports;
    ports.free(Com);
    VirtualPort port(Com);
    // Without an index no sender opens the line, so that row reads the speed the port itself
    // starts with.
    if (speedIndex) {
        const Result<PortHandle> handleOpened = OpenCommPort(ComIndex, *speedIndex);
        QVERIFY(handleOpened);
        PortHandle handle = *handleOpened;
        CloseCommPort(handle);
    }
    // The setting stays after the sender has gone, as on a real line.
    QCOMPARE(port.lineSpeed(), speed);
}

void TestVirtualPort::refusesWhatIsNotItsOwn_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a dangling link") << QStringLiteral("dangling");
    QTest::newRow("a link to a file") << QStringLiteral("file");
    QTest::newRow("a plain file") << QStringLiteral("plain");
    QTest::newRow("a link with a claim naming another device") << QStringLiteral("claimed");
}

void TestVirtualPort::refusesWhatIsNotItsOwn()
{
    QFETCH(QString, kind);
    PortFolder ports;
    const std::string link = ports.path(Com);
    const std::string file = ports.file("adapter");
    QVERIFY(CreateEmptyFile(file));
    // The "dangling" row has no branch, as a new PortFolder already holds such a link for this
    // number.
    if (kind == QStringLiteral("file")) {
        ports.link(Com, file);
    } else if (kind == QStringLiteral("plain")) {
        ports.free(Com);
        QVERIFY(CreateEmptyFile(link));
    } else if (kind == QStringLiteral("claimed")) {
        // The claim names /dev/pts/4242 but the link leads to the file. A claim beside a link is
        // not enough to make the link replaceable: it must name the link's target, as in
        // replacesItsOwnStaleLink.
        ports.link(Com, file);
        QVERIFY(WriteFile(claimPath(ports, Com), "/dev/pts/4242"));
    }
    // Taken before the attempt, to show that the refusal changed nothing. A plain file has no
    // target, so for that row the PathExists check below tells that it is still there.
    const std::string before = LinkTarget(link);

    const std::string error = errorOf(Com);
    QVERIFY2(error.rfind("COM3 is in use: " + link, 0) == 0, error.c_str());
    QVERIFY2(error.find("Choose another COM number, or remove that link first.") !=
                 std::string::npos,
             error.c_str());
    QVERIFY(PathExists(link));
    QCOMPARE(LinkTarget(link), before);
}

void TestVirtualPort::oneVirtualPortPerNumber()
{
    PortFolder ports;
    ports.free(Com);
    VirtualPort first(Com);
    QCOMPARE(errorOf(Com), std::string("COM3 is already taken by another virtual terminal."));
    // The refused attempt must not have touched the link of the port that holds the number.
    QCOMPARE(LinkTarget(ports.path(Com)), first.devicePath());
}

void TestVirtualPort::takesANumberGivenBackWhileItOpensTheClaim()
{
    PortFolder ports;
    ports.free(Com);
    auto first = std::make_unique<VirtualPort>(Com);
    // Runs inside the constructor of second, when it has opened the claim but not locked it. The
    // claim goes away with first, so second would hold a lock on a file that the folder no longer
    // shows, and has to notice that.
    beforeNextLock = [&] { first.reset(); };
    VirtualPort second(Com);
    // Proves that the hook ran; without it the checks below could pass with no race at all.
    QVERIFY(!first);
    QCOMPARE(LinkTarget(ports.path(Com)), second.devicePath());
    // The claim it holds is the one the folder shows, so nobody else takes the number.
    QCOMPARE(FileContent(claimPath(ports, Com)), QByteArray::fromStdString(second.devicePath()));
    QCOMPARE(errorOf(Com), std::string("COM3 is already taken by another virtual terminal."));
}

void TestVirtualPort::refusesANumberTakenAgainWhileItOpensTheClaim()
{
    PortFolder ports;
    ports.free(Com);
    auto first = std::make_unique<VirtualPort>(Com);
    // Lives outside the hook, so that it still holds the number when the interrupted constructor
    // goes on.
    std::unique_ptr<VirtualPort> third;
    beforeNextLock = [&] {
        // The first port has to go before the third is built, or the third would be refused and
        // its exception would leave the hook.
        first.reset();
        third = std::make_unique<VirtualPort>(Com);
    };
    QCOMPARE(errorOf(Com), std::string("COM3 is already taken by another virtual terminal."));
    QVERIFY(third);
    QCOMPARE(LinkTarget(ports.path(Com)), third->devicePath());
}

void TestVirtualPort::replacesItsOwnStaleLink()
{
    // What a run killed without a chance to clean up leaves behind.
    PortFolder ports;
    // Link and claim name the same device and nobody holds a lock on the claim, which together
    // mark the link as a virtual port's own leftover.
    ports.link(Com, "/dev/pts/4242");
    QVERIFY(WriteFile(claimPath(ports, Com), "/dev/pts/4242"));

    VirtualPort port(Com);
    QCOMPARE(LinkTarget(ports.path(Com)), port.devicePath());
}

void TestVirtualPort::leavesALinkThatReplacedItsOwn()
{
    PortFolder ports;
    ports.free(Com);
    {
        VirtualPort port(Com);
        // Repoints the link while the port lives. The destructor must then remove its claim but
        // keep a link that no longer leads to its device.
        ports.link(Com, ports.missing());
    }
    QCOMPARE(LinkTarget(ports.path(Com)), ports.missing());
    QVERIFY(!PathExists(claimPath(ports, Com)));
}

void TestVirtualPort::comNumberOutOfRange_data()
{
    QTest::addColumn<int>("com");
    // The two values next to the allowed range of 1 to 8, one on each side.
    QTest::newRow("0") << 0;
    QTest::newRow("9") << 9;
}

void TestVirtualPort::comNumberOutOfRange()
{
    QFETCH(int, com);
    PortFolder ports;
    QCOMPARE(errorOf(com), "The COM number must be 1 to 8, not " + std::to_string(com) + ".");
}

void TestVirtualPort::holdsTheSenderBack()
{
    PortFolder ports;
    ports.free(Com);
    VirtualPort port(Com);
    const Result<PortHandle> handleOpened = OpenCommPort(ComIndex, 0);
    QVERIFY(handleOpened);
    PortHandle handle = *handleOpened;
    // A failed check returns from the test at once, so the handle is closed by a deleter and not
    // by a last line. The pointer is to the local variable, and nothing is freed.
    const std::unique_ptr<int, void (*)(int *)> closer(&handle,
                                                       [](int *fd) { CloseCommPort(*fd); });

    port.holdSender(true);
    // The far side acts on the XOFF a moment later; from then on it takes nothing.
    QVERIFY(eventually([&] { return ::write(handle, "A", 1) < 0 && errno == EAGAIN; }));
    // Takes away the bytes that got through before the hold took effect. A write refused after
    // this is refused because of the hold, not because the line is full.
    readAll(port);
    QVERIFY(::write(handle, "A", 1) < 0 && errno == EAGAIN);
    QCOMPARE(readAll(port), QByteArray());

    port.holdSender(false);
    // The release may also take a moment. The retries end at the first write that succeeds, so
    // exactly one B is on the line.
    QVERIFY(eventually([&] { return ::write(handle, "B", 1) == 1; }));
    QByteArray received;
    QVERIFY(eventually([&] { return (received += readAll(port)) == "B"; }));
}

// A pseudo-terminal's drain does not wait for the reader: the sender may set
// a new speed before the bytes sent at the old one were read.
void TestVirtualPort::bytesKeepTheSpeedTheyWereSentAt()
{
    PortFolder ports;
    ports.free(Com);
    VirtualPort port(Com);
    const Result<PortHandle> handleOpened = OpenCommPort(ComIndex, 0);
    QVERIFY(handleOpened);
    PortHandle handle = *handleOpened;
    const std::unique_ptr<int, void (*)(int *)> closer(&handle,
                                                       [](int *fd) { CloseCommPort(*fd); });
    // Sent at speed index 0, which is 9600; the speed changes below while these two bytes are
    // still unread.
    QVERIFY(WriteCommPort(handle, "AB", 2));
    port.holdSender(true);
    QCOMPARE(::tcdrain(handle), 0);
    termios line;
    QCOMPARE(::tcgetattr(handle, &line), 0);
    ::cfsetispeed(&line, B1200);
    ::cfsetospeed(&line, B1200);
    QCOMPARE(::tcsetattr(handle, TCSANOW, &line), 0);
    // lineSpeed() gives the setting of the line now, readSpeed() that of the bytes last read. Here
    // they differ: the line is at 1200 while "AB" still counts as 9600.
    QCOMPARE(port.lineSpeed(), 1200);

    QCOMPARE(readAll(port), QByteArray("AB"));
    QCOMPARE(port.readSpeed(), 9600);

    port.holdSender(false);
    QVERIFY(eventually([&] { return ::write(handle, "CD", 2) == 2; }));
    QByteArray received;
    QVERIFY(eventually([&] { return (received += readAll(port)) == "CD"; }));
    QCOMPARE(port.readSpeed(), 1200);
}

// The class is defined in this source file, so the moc output is included after it.
QTEST_GUILESS_MAIN(TestVirtualPort)
#include "tst_virtualport.moc"
