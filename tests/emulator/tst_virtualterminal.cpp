#include "configfile.h"
#include "filehelpers.h"
#include "kvlGlobals01.h"
#include "portfolder.h"
#include "protocol.h"
#include "serialport.h"
#include "settingsvalues.h"
#include "startupstate.h"
#include "tempdir.h"
#include "terminalmodel.h"
#include "virtualterminal.h"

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
#include <string>
#include <thread>
#include <utility>

#include <poll.h>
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

} // namespace

class TestVirtualTerminal : public QObject
{
    Q_OBJECT

private slots:
    void downloadsReachTheEeprom();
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

// One download of screens to a terminal at its real pace: what arrives is
// checked on every run, and the times are handed back.
struct PacedRun
{
    double lineTime = 0;
    double senderTook = 0;
    double terminalTook = 0;
};

void downloadAtRealPace(PacedRun &run)
{
    constexpr int SpeedIndex = 0;
    const int speed = LineSpeeds[SpeedIndex];
    PortFolder ports;
    ports.free(Com);
    VirtualTerminal terminal;
    terminal.openPort(Com);
    QCOMPARE(CommPortPath(ComIndex), ports.path(Com));
    QCOMPARE(LinkTarget(ports.path(Com)), terminal.port()->devicePath());
    terminal.setRealPace(true);

    TConfigData record{};
    StoreSettings(sampleSettings(SpeedIndex), record);
    storeScreen(record, 2, {"Paced", "at 9600 bit/s", "", "\x80\xff"});
    for (int screen = 40; screen < 70; ++screen)
        storeScreen(record, screen, {"screen", std::to_string(screen), "", "end"});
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
    run.lineTime = double(screens.size()) * FrameBits / speed;
    run.senderTook = seconds(sending.took);
    run.terminalTook = seconds(*terminal.lastByteTime() - sending.started);
    qInfo("%zu bytes, %.2f s on the line: the sender took %.3f s, the terminal %.3f s",
          screens.size(), run.lineTime, run.senderTook, run.terminalTook);
}

// At its real pace the terminal takes a byte every ten bit times, and a
// sender that writes faster is held back; like a real port's driver buffer,
// the queue lets the sender end somewhat before the terminal does.
//
// The terminal lets the sender go for a moment at each look, and a terminal
// thread that the machine does not run again at once lets more through: on a
// machine busy with other tests the sender has once been done after a third
// of the line time. So the hold gets a few tries; a hold that does not work
// fails every one of them (the sender is then done in a few milliseconds).
void TestVirtualTerminal::realPaceHoldsTheSender()
{
    constexpr int Tries = 3;
    QStringList senderTimes;
    for (int attempt = 0; attempt < Tries; ++attempt) {
        PacedRun run;
        downloadAtRealPace(run);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(
            run.terminalTook >= run.lineTime * 0.95,
            qPrintable(QStringLiteral("the terminal took them in %1 s").arg(run.terminalTook)));
        if (run.senderTook >= run.lineTime * 0.5)
            return;
        senderTimes << QString::number(run.senderTook, 'f', 3);
    }
    QFAIL(qPrintable(QStringLiteral("the sender was not held: it was done after %1 s")
                         .arg(senderTimes.join(", "))));
}

QTEST_APPLESS_MAIN(TestVirtualTerminal)
#include "tst_virtualterminal.moc"
