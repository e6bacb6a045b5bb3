#include "document/configfile.h"
#include "document/kvlGlobals01.h"
#include "document/settingsvalues.h"
#include "emulator/terminalmodel.h"
#include "emulator/virtualterminal.h"
#include "link/protocol.h"
#include "link/serialport.h"
#include "tests/support/filehelpers.h"
#include "tests/support/portdeadline.h"
#include "tests/support/portfolder.h"
#include "tests/support/startupstate.h"
#include "tests/support/tempdir.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QScopeGuard>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace kvl;
using namespace kvl::test;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Com = 5;
constexpr int ComIndex = Com - 1;

// How long the line stays quiet before the download counts as taken: the
// pseudo-terminal hands the last bytes over a moment after the sender wrote them.
constexpr auto QuietTime = 100ms;
constexpr auto LongestDownload = 30s;

QByteArray hexOf(const std::string &bytes)
{
    return QByteArray::fromStdString(bytes).toHex(' ').toUpper();
}

// '#' for a set dot, '.' for a clear one; the left dot first.
void storeCharacter(TConfigData &record, int set, int character, const QByteArrayList &rows)
{
    TCharRec &rec = record.chars[set][character];
    rec.stored = 1;
    for (int row = 0; row < CharHeight; ++row)
        for (int k = 0; k < CharWidth; ++k)
            rec.pixels[CharWidth * row + k] =
                rows[row][CharWidth - 1 - k] == '#' ? ColorBlack : ColorWhite;
}

// Each line is given its twenty places, as the window stores them.
void storeScreen(TConfigData &record, int screen,
                 const std::array<std::string, ScreenLineCount> &lines)
{
    record.screens[screen].stored = 1;
    for (int k = 0; k < ScreenLineCount; ++k)
        record.screens[screen].lines[k].assign(PadRight(ScreenLineWidth, lines[k]));
}

SettingsValues sampleSettings(int speedIndex)
{
    SettingsValues values;
    values.keys = {"3", "2", "1", "A", "6", "5", "4", "B", "9", "8", "7", "C", "#", "0", "*", "D"};
    values.kvlBaudRate = speedIndex;
    values.cursor = 2;
    values.backlightOn = true;
    values.showScreen = false;
    values.writeProtect = true;
    values.powerupDelay = "3";
    values.bellLength = "250";
    values.keyscanInterval = "16";
    values.keyBeepLength = "0";
    values.keyStrobeTime = "255";
    return values;
}

// The screen download sends every line byte as it is, so any code but FF and
// ESC, which start commands, reaches the screen.
TConfigData fullConfiguration()
{
    TConfigData record{};
    StoreSettings(sampleSettings(2), record);
    storeScreen(record, 0, {std::string("nul\0here", 8), "", "line three", "line four"});
    storeScreen(record, 12,
                {"\x80\x81\x82\x83\x84\x85\x86\x87", "\xff\xfe\x7f\x01 high and low",
                 "ABCDEFGHIJKLMNOPQRST", " leading blank"});
    storeScreen(record, 13, {"", "", "", "\xff"});
    storeScreen(record, ScreenCount - 1, {"last", "screen", "of", "ninety-five"});

    const QByteArrayList diagonal = {"#....", ".#...", "..#..", "...#.",
                                     "....#", "...#.", "..#..", ".#..."};
    storeCharacter(record, 0, 0, diagonal);
    storeCharacter(record, 0, 7,
                   {"#####", "#...#", "#...#", "#...#", "#...#", "#...#", "#...#", "#####"});
    storeCharacter(record, 1, 3,
                   {"..#..", ".###.", "#####", "..#..", "..#..", "..#..", "..#..", "....."});
    storeCharacter(record, 4, 2, QByteArrayList(CharHeight, "#####"));
    storeCharacter(record, 4, 5, QByteArrayList(CharHeight, "....."));
    storeCharacter(record, CharSetCount - 1, 6,
                   {"#.#.#", ".#.#.", "#.#.#", ".#.#.", "#.#.#", ".#.#.", "#.#.#", "....#"});
    return record;
}

std::string settingsBytes(const SettingsValues &values)
{
    const auto block = SettingsBlock(values);
    return std::string(block.begin(), block.end());
}

std::string screensBytes(const TConfigData &record)
{
    std::string bytes;
    for (int i = 0; i < ScreenCount; ++i)
        if (record.screens[i].stored != 0)
            bytes += ScreenCommand(record.screens[i], i);
    return bytes;
}

std::string customCharsBytes(const TConfigData &record)
{
    std::string bytes;
    for (int set = 0; set < CharSetCount; ++set) {
        std::string definitions;
        for (int c = 0; c < CharsPerSet; ++c)
            if (const TCharRec &rec = record.chars[set][c]; rec.stored != 0) {
                const auto definition = CharacterDefinition(c, rec.pixels);
                definitions.append(definition.begin(), definition.end());
            }
        if (!definitions.empty())
            bytes += definitions + char(ESC) + char(EndCharSetLetter) + char(CharSetCodeBase + set);
    }
    return bytes;
}

// Where a record differs from what was sent, in words.
QStringList differences(const TConfigData &got, const TConfigData &sent)
{
    QStringList found;
    if (SettingsFromRecord(got) != SettingsFromRecord(sent))
        found << QStringLiteral("settings %1 instead of %2")
                     .arg(DescribeSettings(SettingsFromRecord(got)),
                          DescribeSettings(SettingsFromRecord(sent)));
    for (int i = 0; i < ScreenCount; ++i) {
        if (got.screens[i].stored != sent.screens[i].stored)
            found << QStringLiteral("screen %1 stored %2").arg(i).arg(got.screens[i].stored);
        for (int k = 0; k < ScreenLineCount; ++k)
            if (got.screens[i].lines[k].value() != sent.screens[i].lines[k].value())
                found << QStringLiteral("screen %1 line %2: %3 instead of %4")
                             .arg(i)
                             .arg(k)
                             .arg(hexOf(got.screens[i].lines[k].value()),
                                  hexOf(sent.screens[i].lines[k].value()));
    }
    for (int set = 0; set < CharSetCount; ++set)
        for (int c = 0; c < CharsPerSet; ++c) {
            const TCharRec &a = got.chars[set][c];
            const TCharRec &b = sent.chars[set][c];
            if (a.stored != b.stored)
                found << QStringLiteral("set %1 character %2 stored %3")
                             .arg(set)
                             .arg(c)
                             .arg(a.stored);
            if (std::memcmp(a.pixels, b.pixels, sizeof a.pixels) != 0)
                found << QStringLiteral("set %1 character %2 pixels").arg(set).arg(c);
        }
    return found;
}

// The bytes the terminal took, in order, and the unexpected ones among them.
std::string receivedBytes(const TerminalSession &session)
{
    std::string bytes;
    for (const LogEntry &entry : session.log())
        if (entry.event)
            bytes += char(entry.event->byte);
    return bytes;
}

QStringList unexpectedEvents(const TerminalSession &session)
{
    QStringList found;
    for (const LogEntry &entry : session.log())
        if (entry.event && entry.event->outcome == ByteOutcome::Unexpected)
            found << QString::fromStdString(entry.event->description);
    return found;
}

using Operation = std::function<Outcome(const PortChoice &, OperationMonitor &)>;

struct Sending
{
    Outcome outcome = CancelledProblem();
    Clock::time_point started;
    Clock::duration took{};
    // False when the line was still busy after LongestDownload.
    bool quiet = false;
};

int pollTimeout(const TerminalWake &wake)
{
    const auto wait = wake.after ? std::chrono::ceil<std::chrono::milliseconds>(*wake.after)
                                 : std::chrono::milliseconds(10);
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 100));
}

// Runs the operation on a thread of its own, as the window does, while this
// thread serves the terminal as kvl-terminal does: a pseudo-terminal holds
// only so much, so a sender left alone could wait for ever on a large download.
Sending sendWhileServing(VirtualTerminal &terminal, const PortChoice &port,
                         const Operation &operation)
{
    Sending sending;
    std::atomic<bool> done = false;
    sending.started = Clock::now();
    std::thread sender([&] {
        OperationMonitor monitor;
        sending.outcome = operation(port, monitor);
        sending.took = Clock::now() - sending.started;
        done = true;
    });
    const auto deadline = sending.started + LongestDownload;
    TerminalWake wake;
    while (Clock::now() < deadline) {
        pollfd bytes{terminal.port()->descriptor(), POLLIN, 0};
        ::poll(&bytes, wake.onBytes ? 1 : 0, pollTimeout(wake));
        wake = terminal.service();
        const auto last = terminal.lastByteTime().value_or(sending.started);
        if (done && terminal.port()->waiting() == 0 && Clock::now() - last >= QuietTime) {
            sending.quiet = true;
            break;
        }
    }
    sender.join();
    return sending;
}

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

TConfigData pacedConfiguration(int speedIndex)
{
    TConfigData record{};
    StoreSettings(sampleSettings(speedIndex), record);
    storeScreen(record, 2, {"Paced", "at 9600 bit/s", "", "\x80\xff"});
    for (int screen = 40; screen < 70; ++screen)
        storeScreen(record, screen, {"screen", std::to_string(screen), "", "end"});
    return record;
}

Clock::duration byteTimeAt(int speed)
{
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(FrameBits) / speed));
}

// Time that passes only when the test moves it on. While the terminal lets
// the sender go, the sender is the test itself, so that what it writes then
// does not depend on how soon the machine runs the terminal again.
class DrivenClock : public TerminalClock
{
public:
    Clock::time_point now() override { return m_now; }
    bool waitForLine(int, Clock::time_point until) override
    {
        const bool wrote = whileLetGo && whileLetGo();
        m_now = wrote ? std::min(until, m_now + SenderWriteTime) : std::max(m_now, until);
        return wrote;
    }
    void advance(Clock::duration by) { m_now += by; }

    // True when the sender wrote.
    std::function<bool()> whileLetGo;

private:
    static constexpr auto SenderWriteTime = std::chrono::microseconds(20);
    Clock::time_point m_now = Clock::now();
};

// A sender far faster than the line: one write per byte, each refused while
// the line holds it.
class FastSender
{
public:
    FastSender(int fd, std::string bytes) : m_fd(fd), m_bytes(std::move(bytes)) {}

    // How many of at most `most` bytes the line took.
    std::size_t write(std::size_t most, Clock::time_point now)
    {
        std::size_t took = 0;
        while (took < most && m_sent < m_bytes.size() && ::write(m_fd, &m_bytes[m_sent], 1) == 1) {
            ++m_sent;
            ++took;
        }
        if (took > 0 && m_sent == m_bytes.size())
            doneAt = now;
        return took;
    }
    bool done() const { return m_sent == m_bytes.size(); }

    std::optional<Clock::time_point> doneAt;

private:
    int m_fd;
    std::string m_bytes;
    std::size_t m_sent = 0;
};

// The far side of the terminal's line, raw and non-blocking, at the speed the
// line has.
int openLine(const std::string &device)
{
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios line;
    if (fd < 0 || ::tcgetattr(fd, &line) != 0)
        return -1;
    ::cfmakeraw(&line);
    ::tcsetattr(fd, TCSANOW, &line);
    return fd;
}

} // namespace

class TestVirtualTerminal : public QObject
{
    Q_OBJECT

private slots:
    void downloadsReachTheEeprom();
    void realPaceTakesTheLinesTime();
    void realPaceHoldsTheSender_data();
    void realPaceHoldsTheSender();
};

// Settings first, as the user sends them, then the screens and characters at
// the terminal's new speed; then the EEPROM saved and opened as the utility
// opens a configuration.
void TestVirtualTerminal::downloadsReachTheEeprom()
{
    PortFolder ports;
    ports.free(Com);
    VirtualTerminal terminal;
    terminal.openPort(Com);
    QCOMPARE(CommPortPath(ComIndex), ports.path(Com));
    QCOMPARE(LinkTarget(ports.path(Com)), terminal.port()->devicePath());
    const SleepFunction previous = SetSleepFunction([](int) {});
    const auto restore = qScopeGuard([&] { SetSleepFunction(previous); });

    const TConfigData record = fullConfiguration();
    const SettingsValues values = SettingsFromRecord(record);
    const auto block = SettingsBlock(values);
    const PortChoice atFirstSpeed = ComPortChoice(ComIndex, 0);
    const PortChoice atNewSpeed = ComPortChoice(ComIndex, values.kvlBaudRate);
    const std::pair<PortChoice, Operation> downloads[] = {
        {atFirstSpeed,
         [&](const PortChoice &port, OperationMonitor &monitor) {
             return SendSettings(block, port, monitor);
         }},
        {atNewSpeed, [&](const PortChoice &port,
                         OperationMonitor &monitor) { return SendScreens(record, port, monitor); }},
        {atNewSpeed,
         [&](const PortChoice &port, OperationMonitor &monitor) {
             return SendCustomChars(record, port, monitor);
         }},
    };
    for (const auto &[port, operation] : downloads) {
        const Sending sending = sendWhileServing(terminal, port, operation);
        QVERIFY(sending.quiet);
        QVERIFY(sending.outcome);
    }

    const TerminalSession &session = terminal.session();
    QCOMPARE(hexOf(receivedBytes(session)),
             hexOf(settingsBytes(values) + screensBytes(record) + customCharsBytes(record)));
    QCOMPARE(unexpectedEvents(session), QStringList());
    QCOMPARE(session.lineSpeed(), LineSpeeds[std::size_t(values.kvlBaudRate)]);
    QVERIFY(!session.speedMismatch());
    QCOMPARE(differences(RecordFromEeprom(session.model().eeprom()), record), QStringList());

    TempDir folder;
    const std::string path = folder / "eeprom.kvl";
    SaveEeprom(session.model().eeprom(), path);
    const Result<TConfigData> opened = ReadConfigFile(path);
    QVERIFY(opened);
    QCOMPARE(differences(*opened, record), QStringList());
}

// Screens at the terminal's real pace, sent as the window sends them, on a
// thread of its own: the terminal takes a byte every ten bit times, whenever
// the machine runs it. How far ahead of it the sender gets depends on how
// soon the machine runs the terminal again after letting the sender go, so
// that is checked with a clock the test drives (realPaceHoldsTheSender); the
// sender's deadline is long enough for a machine that runs the terminal late.
void TestVirtualTerminal::realPaceTakesTheLinesTime()
{
    constexpr int SpeedIndex = 0;
    const int speed = LineSpeeds[SpeedIndex];
    PortFolder ports;
    ports.free(Com);
    const PortDeadlineFor deadline(
        std::chrono::duration_cast<std::chrono::milliseconds>(LongestDownload));
    VirtualTerminal terminal;
    terminal.openPort(Com);
    QCOMPARE(CommPortPath(ComIndex), ports.path(Com));
    QCOMPARE(LinkTarget(ports.path(Com)), terminal.port()->devicePath());
    terminal.setRealPace(true);

    const TConfigData record = pacedConfiguration(SpeedIndex);
    const auto block = SettingsBlock(SettingsFromRecord(record));
    const Sending settings =
        sendWhileServing(terminal, ComPortChoice(ComIndex, 0),
                         [&](const PortChoice &port, OperationMonitor &monitor) {
                             return SendSettings(block, port, monitor);
                         });
    QVERIFY(settings.quiet);
    QVERIFY(settings.outcome);
    QCOMPARE(terminal.session().terminalSpeed(), speed);

    const auto screens = screensBytes(record);
    const Sending sending =
        sendWhileServing(terminal, ComPortChoice(ComIndex, SpeedIndex),
                         [&](const PortChoice &port, OperationMonitor &monitor) {
                             return SendScreens(record, port, monitor);
                         });
    QVERIFY(sending.quiet);
    QVERIFY(sending.outcome);

    QCOMPARE(unexpectedEvents(terminal.session()), QStringList());
    QCOMPARE(differences(RecordFromEeprom(terminal.session().model().eeprom()), record),
             QStringList());
    const double lineTime = double(screens.size()) * FrameBits / speed;
    const double terminalTook = seconds(*terminal.lastByteTime() - sending.started);
    qInfo("%zu bytes, %.2f s on the line: the sender took %.3f s, the terminal %.3f s",
          screens.size(), lineTime, seconds(sending.took), terminalTook);
    QVERIFY2(terminalTook >= lineTime * 0.95,
             qPrintable(QStringLiteral("the terminal took them in %1 s").arg(terminalTook)));
}

void TestVirtualTerminal::realPaceHoldsTheSender_data()
{
    QTest::addColumn<int>("perRelease");
    QTest::newRow("a byte each time it is let go") << 1;
    QTest::newRow("twice what the line takes in a window")
        << int(2 * (PacedWindow / byteTimeAt(LineSpeeds[0])));
    QTest::newRow("a screen each time") << int(ScreenCommandSize);
    // As when the machine runs the terminal only long after letting the
    // sender go: the sender is let go again after the longest hold, even
    // though the queue is still long, so that its write deadline holds.
    QTest::newRow("more than the longest hold at once")
        << int(PacedLongestHold / byteTimeAt(LineSpeeds[0])) + 200;
}

// At its real pace the terminal takes a byte every ten bit times, and a
// sender that writes faster is held back: let go only once the line has
// carried all it sent, it cannot end more than what it wrote at the last
// release ahead of the terminal, and its drain, which waits until it is let
// go again, ends no sooner than the line. While it is held the line takes
// nothing from it.
void TestVirtualTerminal::realPaceHoldsTheSender()
{
    QFETCH(int, perRelease);
    PortFolder ports;
    ports.free(Com);
    DrivenClock clock;
    VirtualTerminal terminal(clock);
    terminal.openPort(Com);
    terminal.setRealPace(true);
    const int fd = openLine(terminal.port()->devicePath());
    QVERIFY(fd >= 0);
    const auto closeLine = qScopeGuard([&] { ::close(fd); });
    const auto writable = [&] {
        pollfd line{fd, POLLOUT, 0};
        return ::poll(&line, 1, 0) > 0;
    };
    const auto readable = [&] {
        pollfd line{terminal.port()->descriptor(), POLLIN, 0};
        return ::poll(&line, 1, 0) > 0;
    };

    constexpr int SpeedIndex = 0;
    const Clock::duration byteTime = byteTimeAt(LineSpeeds[SpeedIndex]);
    const TConfigData record = pacedConfiguration(SpeedIndex);
    const std::string download = settingsBytes(SettingsFromRecord(record)) + screensBytes(record);
    QVERIFY(download.size() > std::size_t(perRelease));
    FastSender sender(fd, download);

    const auto started = clock.now();
    std::size_t takenWhileHeld = 0;
    bool heldSinceDone = false;
    std::optional<Clock::time_point> drainedAt;
    TerminalWake wake = terminal.service();
    while (!drainedAt && clock.now() - started < 10 * LongestDownload) {
        const bool held = !writable();
        const std::size_t wrote = sender.write(std::size_t(perRelease), clock.now());
        if (held)
            takenWhileHeld += wrote;
        if (sender.done() && wrote == 0) {
            heldSinceDone = heldSinceDone || held;
            if (heldSinceDone && !held)
                drainedAt = clock.now();
        }
        // The owner wakes as soon as bytes are there, if the terminal asks.
        if (!(wake.onBytes && readable())) {
            QVERIFY(wake.after);
            clock.advance(*wake.after);
        }
        wake = terminal.service();
    }

    QCOMPARE(takenWhileHeld, std::size_t(0));
    QVERIFY(drainedAt);
    QCOMPARE(hexOf(receivedBytes(terminal.session())), hexOf(download));
    QCOMPARE(unexpectedEvents(terminal.session()), QStringList());
    QCOMPARE(differences(RecordFromEeprom(terminal.session().model().eeprom()), record),
             QStringList());
    const auto senderTook = *sender.doneAt - started;
    const auto drainTook = *drainedAt - started;
    const auto terminalTook = *terminal.lastByteTime() - started;
    qInfo("%zu bytes, %.3f s on the line: the sender wrote them in %.3f s and drained in %.3f s, "
          "the terminal took them in %.3f s",
          download.size(), seconds(byteTime * int(download.size())), seconds(senderTook),
          seconds(drainTook), seconds(terminalTook));
    QVERIFY(terminalTook >= byteTime * int(download.size() - 1));
    QVERIFY2(drainTook >= byteTime * int(download.size()),
             qPrintable(QStringLiteral("the sender drained after %1 s").arg(seconds(drainTook))));
    const auto aheadAtMost = byteTime * (perRelease + 1);
    QVERIFY2(senderTook >= byteTime * int(download.size()) - aheadAtMost,
             qPrintable(QStringLiteral("the sender was done after %1 s").arg(seconds(senderTook))));
    if (byteTime * perRelease > PacedLongestHold) {
        QVERIFY(senderTook >= PacedLongestHold);
        QVERIFY(senderTook < PacedLongestHold + 2 * PacedWindow);
    }
}

QTEST_APPLESS_MAIN(TestVirtualTerminal)
#include "tst_virtualterminal.moc"
