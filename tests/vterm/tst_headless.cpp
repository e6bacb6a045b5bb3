#include "document/configfile.h"
#include "document/settingsvalues.h"
#include "link/protocol.h"
#include "link/serialport.h"
#include "tests/support/filehelpers.h"
#include "tests/support/headlessterminal.h"
#include "tests/support/kvlctlrun.h"
#include "tests/support/portfolder.h"
#include "tests/support/tempdir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace kvl;
using namespace kvl::test;

namespace {

constexpr int Com = 6;
constexpr int ComIndex = Com - 1;
// The slowest speed, far from the first one, so that a byte read at the
// wrong one cannot pass for itself.
constexpr int NewSpeedIndex = 3;
// How long the terminal may take to let its sender go and hold it again.
constexpr std::chrono::seconds LongestLook{10};

// Waits until the terminal has let the sender go and held it again. The
// terminal reads the line after every hold and before every release, so a
// change of the line's settings made before the call is taken before any
// byte written after it: the line reports a change before the bytes, whatever
// their order, so a sender that changes the speed and writes within one
// release cannot be told from one that wrote first. What is watched is the
// kernel's stop of the pseudo-terminal's output: it is writable exactly while
// the terminal lets its sender go.
bool waitForALook(int fd)
{
    const auto deadline = std::chrono::steady_clock::now() + LongestLook;
    pollfd line{fd, POLLOUT, 0};
    while (::poll(&line, 1, 100) <= 0 || (line.revents & POLLOUT) == 0)
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    for (;;) {
        if (::poll(&line, 1, 0) == 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// Waits for a look of the terminal once the port is open at its new speed,
// before the first byte.
class LookAfterOpen : public OperationMonitor
{
public:
    explicit LookAfterOpen(int fd) : m_fd(fd) {}
    void opened(const std::string &) override { looked = waitForALook(m_fd); }
    bool looked = false;

private:
    int m_fd;
};

TConfigData sampleConfiguration()
{
    TConfigData record{};
    for (const int index : {0, 47, 94}) {
        TScreenRec &screen = record.screens[index];
        screen.stored = 1;
        for (int line = 0; line < ScreenLineCount; ++line)
            screen.lines[line].assign(
                PadRight(ScreenLineWidth,
                         "screen " + std::to_string(index) + " line " + std::to_string(line)));
    }
    return record;
}

SettingsValues settingsAtNewSpeed()
{
    SettingsValues values;
    values.keys = {"1", "2", "3", "A", "4", "5", "6", "B", "7", "8", "9", "C", "*", "0", "#", "D"};
    values.kvlBaudRate = NewSpeedIndex;
    values.powerupDelay = "2";
    values.bellLength = "100";
    values.keyscanInterval = "20";
    values.keyBeepLength = "50";
    values.keyStrobeTime = "10";
    return values;
}

// The sender keeps its port, waits for the drain, which a pseudo-terminal
// does not make wait for the reader, and sets the new speed at once.
bool sendDrainedThenChangeSpeed(const std::array<std::uint8_t, SettingsBlockSize> &block,
                                const TConfigData &record)
{
    const Result<PortHandle> opened = OpenCommPort(ComIndex, 0);
    if (!opened)
        return false;
    PortHandle handle = *opened;
    const std::unique_ptr<int, void (*)(int *)> closer(&handle,
                                                       [](int *fd) { CloseCommPort(*fd); });
    if (!WriteCommPort(handle, block.data(), block.size()) || ::tcdrain(handle) != 0)
        return false;
    termios line;
    if (::tcgetattr(handle, &line) != 0)
        return false;
    ::cfsetispeed(&line, B1200);
    ::cfsetospeed(&line, B1200);
    if (::tcsetattr(handle, TCSANOW, &line) != 0 || !waitForALook(handle))
        return false;
    const std::string screen = ScreenCommand(record.screens[0], 0);
    return WriteCommPort(handle, screen.data(), screen.size());
}

// Screens 0 to count - 1, each line naming its screen.
TConfigData screensConfiguration(int count)
{
    TConfigData record{};
    for (int index = 0; index < count; ++index) {
        TScreenRec &screen = record.screens[index];
        screen.stored = 1;
        for (int line = 0; line < ScreenLineCount; ++line)
            screen.lines[line].assign(
                PadRight(ScreenLineWidth,
                         "screen " + std::to_string(index) + " line " + std::to_string(line)));
    }
    return record;
}

struct TimedRun
{
    int status = -1;
    // From the port's open to its close as kvlctl's log gives it; none when
    // the log has no line of this run.
    std::optional<double> seconds;
    // From kvlctl's start to its end, start-up included.
    double wholeRun = 0;
};

// kvlctl's screens download, timed by kvlctl itself and from outside.
TimedRun timedScreensDownload(const std::string &file, const std::string &log)
{
    ::unlink(log.c_str());
    QProcess kvlctl;
    QElapsedTimer clock;
    clock.start();
    StartKvlctl(kvlctl, {QStringLiteral("download"), QStringLiteral("screens"), ArgumentOf(file),
                         QStringLiteral("--port"), QStringLiteral("COM") + QString::number(Com),
                         QStringLiteral("--quiet"), QStringLiteral("--log"), ArgumentOf(log)});
    const Ended ended = WaitForKvlctl(kvlctl);
    TimedRun run{ended.status, std::nullopt, double(clock.nsecsElapsed()) / 1e9};
    QFile written(QString::fromStdString(log));
    if (written.open(QIODevice::ReadOnly)) {
        const QJsonValue seconds =
            QJsonDocument::fromJson(written.readAll().trimmed()).object().value("seconds");
        if (seconds.isDouble())
            run.seconds = seconds.toDouble();
    }
    return run;
}

// The program under test, as every test here starts it.
class Terminal : public HeadlessTerminal
{
public:
    explicit Terminal(const QStringList &arguments)
        : HeadlessTerminal(QStringLiteral(KVL_TERMINAL_EXECUTABLE), arguments)
    {
    }
};

} // namespace

class TestHeadless : public QObject
{
    Q_OBJECT

private slots:
    void savesTheEepromWhenItEnds_data();
    void savesTheEepromWhenItEnds();
    void refusesAForeignLink();
    void usageErrors_data();
    void usageErrors();
    void helpNeedsNoDisplay();
    void savingToAFifoEndsOnSigterm();
    void bytesAreReadAtTheSpeedTheyWereSentAt_data();
    void bytesAreReadAtTheSpeedTheyWereSentAt();
    void realPaceLastsTheLinesTime_data();
    void realPaceLastsTheLinesTime();
};

void TestHeadless::savesTheEepromWhenItEnds_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("realPace");
    QTest::newRow("SIGTERM") << SIGTERM << false;
    QTest::newRow("SIGINT") << SIGINT << false;
    QTest::newRow("idle") << 0 << false;
    QTest::newRow("SIGTERM at the line's pace") << SIGTERM << true;
    QTest::newRow("idle at the line's pace") << 0 << true;
}

void TestHeadless::savesTheEepromWhenItEnds()
{
    QFETCH(int, signal);
    QFETCH(bool, realPace);
    PortFolder ports;
    ports.free(Com);
    TempDir folder;
    const std::string saved = folder / "eeprom.kvl";
    QStringList arguments{QStringLiteral("--com"), QString::number(Com),
                          QStringLiteral("--save-eeprom"), QString::fromStdString(saved)};
    if (signal == 0)
        arguments << QStringLiteral("--idle") << QStringLiteral("0.5");
    if (realPace)
        arguments << QStringLiteral("--real-pace");
    Terminal terminal(arguments);
    QVERIFY(terminal.waitUntilReady());
    QVERIFY(PathExists(ports.path(Com)));

    const TConfigData record = sampleConfiguration();
    OperationMonitor monitor;
    QVERIFY(SendScreens(record, ComPortChoice(Com - 1, 0), monitor));
    if (signal != 0)
        ::kill(static_cast<pid_t>(terminal.process().processId()), signal);

    int exitCode = -1;
    QVERIFY(terminal.finish(exitCode));
    QCOMPARE(exitCode, 0);
    QVERIFY(terminal.output().contains("EEPROM saved to"));
    QVERIFY(!PathExists(ports.path(Com)));
    QVERIFY(!PathExists(ports.path(Com) + ".kvl-terminal"));

    const Result<TConfigData> read = ReadConfigFile(saved);
    QVERIFY(read);
    const TConfigData &eeprom = *read;
    for (int screen = 0; screen < ScreenCount; ++screen) {
        QCOMPARE(eeprom.screens[screen].stored, record.screens[screen].stored);
        QCOMPARE(eeprom.screens[screen].lines[0].value(), record.screens[screen].lines[0].value());
    }
}

void TestHeadless::refusesAForeignLink()
{
    // The folder's COMn links all lead nowhere: not links a terminal made.
    // The number given as --com=N, as kvlctl takes its options too.
    PortFolder ports;
    Terminal terminal({QStringLiteral("--com=") + QString::number(Com)});
    int exitCode = -1;
    QVERIFY(terminal.finish(exitCode));
    QCOMPARE(exitCode, 3);
    QVERIFY(terminal.errors().contains("COM6 is in use: "));
    QVERIFY(PathExists(ports.path(Com)));
}

void TestHeadless::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("COM 9") << QStringList{QStringLiteral("--com"), QStringLiteral("9")}
                           << QByteArray("--com must be 1 to 8, not 9");
    QTest::newRow("COM twice") << QStringList{QStringLiteral("--com"), QStringLiteral("2"),
                                              QStringLiteral("--com=3")}
                               << QByteArray("--com is given twice; give it once");
    QTest::newRow("idle 0") << QStringList{QStringLiteral("--idle"), QStringLiteral("0")}
                            << QByteArray("--idle must be a number of seconds above 0");
    const QByteArray idleRange("--idle must be a number of seconds above 0 and at most 604800");
    for (const char *idle : {"1e10", "604801", "-1", "nan", "inf", "soon", "2s"})
        QTest::addRow("idle '%s'", idle)
            << QStringList{QStringLiteral("--idle"), QString::fromLatin1(idle)}
            << idleRange + ", not " + idle;
    QTest::newRow("idle ''") << QStringList{QStringLiteral("--idle"), QString()}
                             << QByteArray("--idle needs a value, not an empty one");
    QTest::newRow("no file") << QStringList{QStringLiteral("--save-eeprom")}
                             << QByteArray("--save-eeprom needs a value");
    QTest::newRow("unknown") << QStringList{QStringLiteral("--fast")}
                             << QByteArray("kvl-terminal does not take --fast");
    QTest::newRow("a word") << QStringList{QStringLiteral("COM3")}
                            << QByteArray("kvl-terminal takes no argument COM3");
    QTest::newRow("a value for a flag") << QStringList{QStringLiteral("--real-pace=yes")}
                                        << QByteArray("--real-pace takes no value");
}

void TestHeadless::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    PortFolder ports;
    Terminal terminal(arguments);
    int exitCode = -1;
    QVERIFY(terminal.finish(exitCode));
    QCOMPARE(exitCode, 1);
    QVERIFY(terminal.errors().contains(message));
}

// Asked for its usage on a machine without a display, it used to start Qt
// for the window first, which gave up for want of one.
void TestHeadless::helpNeedsNoDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    QProcess terminal;
    terminal.setProcessEnvironment(environment);
    terminal.start(QStringLiteral(KVL_TERMINAL_EXECUTABLE), {QStringLiteral("--help")});
    QVERIFY(terminal.waitForFinished(10000));
    QCOMPARE(terminal.exitStatus(), QProcess::NormalExit);
    QCOMPARE(terminal.exitCode(), 0);
    QVERIFY(terminal.readAllStandardOutput().startsWith("Usage: kvl-terminal"));
}

// The EEPROM saved to a FIFO that nobody reads: the save waited for a reader
// for ever, and no stop signal could end it.
void TestHeadless::savingToAFifoEndsOnSigterm()
{
    PortFolder ports;
    ports.free(Com);
    TempDir folder;
    const std::string fifo = folder / "pipe.kvl";
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
    Terminal terminal({QStringLiteral("--com"), QString::number(Com),
                       QStringLiteral("--save-eeprom"), QString::fromStdString(fifo)});
    QVERIFY(terminal.waitUntilReady());

    ::kill(static_cast<pid_t>(terminal.process().processId()), SIGTERM);

    int exitCode = -1;
    QVERIFY(terminal.finish(exitCode));
    QCOMPARE(exitCode, 2);
    QVERIFY(terminal.errors().contains(QByteArray::fromStdString(fifo) + ": File access denied"));
    QVERIFY(!terminal.output().contains("EEPROM saved to"));
    QVERIFY(!PathExists(ports.path(Com)));
}

void TestHeadless::bytesAreReadAtTheSpeedTheyWereSentAt_data()
{
    QTest::addColumn<bool>("reopen");
    QTest::addColumn<bool>("realPace");
    QTest::newRow("drained, then a new speed") << false << false;
    QTest::newRow("closed, opened again at a new speed") << true << false;
    QTest::newRow("drained, then a new speed, at the line's pace") << false << true;
    QTest::newRow("closed, opened again at a new speed, at the line's pace") << true << true;
}

// A settings block at the first speed that moves the terminal to a new one,
// then a screen at the new speed, the sender keeping its port or opening it
// again, and waiting for a look of the terminal between the change and the
// screen. Whether the terminal read one of them at the wrong speed depended on
// how the sender's writes and its speed change fell between the terminal's
// looks, so each way is tried several times.
void TestHeadless::bytesAreReadAtTheSpeedTheyWereSentAt()
{
    QFETCH(bool, reopen);
    QFETCH(bool, realPace);
    constexpr int Runs = 5;
    const SettingsValues values = settingsAtNewSpeed();
    const auto block = SettingsBlock(values);
    TConfigData record{};
    record.screens[0].stored = 1;
    for (int line = 0; line < ScreenLineCount; ++line)
        record.screens[0].lines[line].assign(
            PadRight(ScreenLineWidth, "at 1200, line " + std::to_string(line)));

    int wrong = 0;
    QByteArray firstWrong;
    for (int run = 0; run < Runs; ++run) {
        PortFolder ports;
        ports.free(Com);
        TempDir folder;
        const std::string saved = folder / "eeprom.kvl";
        QStringList arguments{QStringLiteral("--com"),         QString::number(Com),
                              QStringLiteral("--save-eeprom"), QString::fromStdString(saved),
                              QStringLiteral("--idle"),        QStringLiteral("0.5")};
        if (realPace)
            arguments << QStringLiteral("--real-pace");
        Terminal terminal(arguments);
        QVERIFY(terminal.waitUntilReady());

        if (reopen) {
            // Opened before the sender's port, which no other open may share.
            const int watched =
                ::open(ports.path(Com).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(watched >= 0);
            const auto closeWatched = qScopeGuard([&] { ::close(watched); });
            OperationMonitor monitor;
            QVERIFY(SendSettings(block, ComPortChoice(ComIndex, 0), monitor));
            LookAfterOpen lookAfterOpen(watched);
            QVERIFY(SendScreens(record, ComPortChoice(ComIndex, NewSpeedIndex), lookAfterOpen));
            QVERIFY(lookAfterOpen.looked);
        } else {
            QVERIFY(sendDrainedThenChangeSpeed(block, record));
        }
        int exitCode = -1;
        QVERIFY(terminal.finish(exitCode));
        QCOMPARE(exitCode, 0);

        const Result<TConfigData> read = ReadConfigFile(saved);
        QVERIFY(read);
        const TConfigData &eeprom = *read;
        const bool right = !terminal.output().contains("speed mismatch") &&
                           SettingsFromRecord(eeprom) == values && eeprom.screens[0].stored == 1 &&
                           eeprom.screens[0].lines[3].value() == record.screens[0].lines[3].value();
        if (!right && wrong++ == 0)
            firstWrong = terminal.output();
    }
    qInfo("%d of %d runs read at the wrong speed", wrong, Runs);
    QVERIFY2(wrong == 0, firstWrong.constData());
}

void TestHeadless::realPaceLastsTheLinesTime_data()
{
    QTest::addColumn<int>("screens");
    QTest::addColumn<int>("runs");
    QTest::newRow("one screen") << 1 << 10;
    QTest::newRow("three screens") << 3 << 8;
    QTest::newRow("thirty screens") << 30 << 2;
}

// kvlctl downloads screens to the terminal at its real pace, opening and
// closing the port for each screen, as it does on a real line. How soon the
// machine runs each side decides how far the sender gets ahead of the
// terminal, so the download is run many times; none may end sooner than the
// line takes to carry it, less a few bytes that a UART's buffer would take
// ahead. How much longer it lasts depends on the machine, and is only shown.
void TestHeadless::realPaceLastsTheLinesTime()
{
    QFETCH(int, screens);
    QFETCH(int, runs);
    constexpr int Speed = 9600;
    constexpr int AheadAtMost = 4;
    PortFolder ports;
    ports.free(Com);
    TempDir folder;
    const std::string file = folder / "screens.kvl";
    const TConfigData record = screensConfiguration(screens);
    WriteConfigFile(file, record);
    const std::string saved = folder / "eeprom.kvl";
    Terminal terminal({QStringLiteral("--com"), QString::number(Com), QStringLiteral("--real-pace"),
                       QStringLiteral("--save-eeprom"), QString::fromStdString(saved)});
    QVERIFY(terminal.waitUntilReady());

    const double byteTime = double(FrameBits) / Speed;
    const double lineTime = byteTime * double(ScreenCommandSize) * screens;
    // Timed from the port's first open to its last close, as kvlctl logs
    // it, so that what kvlctl takes to start, which differs from run to
    // run and most under load, is left out.
    const std::string log = folder / "download.log";
    std::vector<double> took;
    std::vector<double> wholeRuns;
    for (int run = 0; run < runs; ++run) {
        const TimedRun download = timedScreensDownload(file, log);
        QVERIFY2(download.status == 0, qPrintable(QStringLiteral("run %1 failed").arg(run + 1)));
        QVERIFY2(download.seconds,
                 qPrintable(QStringLiteral("run %1 logged no seconds").arg(run + 1)));
        took.push_back(*download.seconds);
        wholeRuns.push_back(download.wholeRun);
    }
    ::kill(static_cast<pid_t>(terminal.process().processId()), SIGTERM);
    int exitCode = -1;
    QVERIFY(terminal.finish(exitCode));
    QCOMPARE(exitCode, 0);

    std::vector<double> sorted = took;
    std::sort(sorted.begin(), sorted.end());
    std::sort(wholeRuns.begin(), wholeRuns.end());
    qInfo("%d runs, %.4f s on the line: min %.4f s, median %.4f s, max %.4f s; with kvlctl's "
          "start: median %.4f s, max %.4f s",
          runs, lineTime, sorted.front(), sorted[sorted.size() / 2], sorted.back(),
          wholeRuns[wholeRuns.size() / 2], wholeRuns.back());
    for (int run = 0; run < runs; ++run)
        QVERIFY2(took[run] >= lineTime - AheadAtMost * byteTime,
                 qPrintable(QStringLiteral("run %1 of %2 lasted %3 s from the open to the close")
                                .arg(run + 1)
                                .arg(runs)
                                .arg(took[run])));
    const Result<TConfigData> read = ReadConfigFile(saved);
    QVERIFY(read);
    for (int screen = 0; screen < ScreenCount; ++screen) {
        QCOMPARE(read->screens[screen].stored, record.screens[screen].stored);
        QCOMPARE(read->screens[screen].lines[3].value(), record.screens[screen].lines[3].value());
    }
}

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
