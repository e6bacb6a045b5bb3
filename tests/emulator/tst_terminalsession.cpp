/*
 * Checks how a terminal session reads bytes that arrive at the terminal's own speed or at another
 * one, and what its log keeps of them. The misreading itself is pinned first, by a table of frames
 * worked out by hand. The session tests then feed chunks through receive() and compare the top
 * display line, the log and the mismatch flag, taking the misread bytes they expect from the same
 * MisreadBytes. logOf() folds the log into a few strings, so that notes and runs of bytes can be
 * compared in order.
 */
#include "document/kvlGlobals01.h"
#include "emulator/linereceiver.h"
#include "emulator/terminalsession.h"
#include "link/protocol.h"
#include "tests/support/startupstate.h"
#include "tests/support/wirebytes.h"

#include <QByteArray>
#include <QStringList>
#include <QTest>

#include <cstdint>
#include <span>
#include <vector>

using namespace kvl;
using namespace kvl::test;

namespace {

// The span points into the array's own buffer, so it holds only while that array lives unchanged;
// a temporary passed to receive() lasts until the call ends.
std::span<const std::uint8_t> spanOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

QByteArray bytesOf(const std::vector<std::uint8_t> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

QByteArray hexOf(const QByteArray &bytes)
{
    return bytes.toHex(' ').toUpper();
}

QByteArray misread(const QByteArray &bytes, int senderSpeed, int receiverSpeed)
{
    return bytesOf(MisreadBytes(spanOf(bytes), senderSpeed, receiverSpeed));
}

QByteArray withFf(const QByteArray &text)
{
    return QByteArray(1, char(FF)) + text;
}

void receive(TerminalSession &session, const QByteArray &bytes, int lineSpeed)
{
    session.receive(spanOf(bytes), lineSpeed);
}

// The log from entry from on: a note as itself, a run of received bytes as
// "bytes" and their hex codes.
QStringList logOf(const TerminalSession &session, std::size_t from = 0)
{
    QStringList log;
    QByteArray run;
    const auto endRun = [&] {
        // With no bytes gathered nothing is added, so two notes in a row stay next to each other.
        if (!run.isEmpty())
            log << QStringLiteral("bytes ") + QString::fromLatin1(hexOf(run));
        run.clear();
    };
    for (std::size_t i = from; i < session.log().size(); ++i) {
        const LogEntry &entry = session.log()[i];
        if (entry.event) {
            run += char(entry.event->byte);
            continue;
        }
        endRun();
        log << QString::fromStdString(entry.note);
    }
    // The last run has no note after it to close it.
    endRun();
    return log;
}

QString bytesEntry(const QByteArray &bytes)
{
    return QStringLiteral("bytes ") + QString::fromLatin1(hexOf(bytes));
}

QByteArray topLine(const TerminalSession &session)
{
    const DisplayLine &line = session.model().display().lines[0];
    return QByteArray(reinterpret_cast<const char *>(line.data()), qsizetype(line.size()));
}

// Display lines are compared at full width, so the expected text is padded with blanks; characters
// left over after it would fail the comparison.
QByteArray shown(const char *text)
{
    return QByteArray(text).leftJustified(ScreenLineWidth, ' ');
}

SettingsValues settingsAtSpeed(int speedIndex)
{
    SettingsValues values = InitialSettings();
    values.kvlBaudRate = speedIndex;
    return values;
}

} // namespace

// The test slots that use a session create their own, so no state passes from one to another.
class TestTerminalSession : public QObject
{
    Q_OBJECT

private slots:
    void misreadBytes_data();
    void misreadBytes();
    void equalSpeedsReadEveryByte();
    void textAtTheTerminalsSpeed();
    void textAtAnotherSpeedIsMisread();
    void settingsChangeTheSpeedWithinAChunk();
    void logKeepsTheNewestEntries();
};

// Each row's name says how the line and the receiver's samples fall. A bit
// time of the sender is T, of the receiver R; the receiver checks its start
// bit at 0.5 R after the falling edge and data bit k at (k + 1.5) R.
void TestTerminalSession::misreadBytes_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("senderSpeed");
    QTest::addColumn<int>("receiverSpeed");
    QTest::addColumn<QByteArray>("read");

    QTest::newRow("FF 4800 to 9600: T = 2R, low 0..2R, bit 0 sampled at 1.5R low gives FE")
        << QByteArray("\xff") << 4800 << 9600 << QByteArray("\xfe");
    // The count constructor is needed because a "\0" literal would give an empty array. Bit 3 is
    // sampled at 9T, just where the line rises, and counts as high: a sample on an edge reads the
    // level that follows it.
    QTest::newRow("00 9600 to 4800: R = 2T, low 0..9T, bit k at (2k + 3)T high from k = 3 gives F8")
        << QByteArray(1, '\0') << 9600 << 4800 << QByteArray("\xf8");
    QTest::newRow("FF 9600 to 4800: low 0..T, start checked at T is high, a glitch gives nothing")
        << QByteArray("\xff") << 9600 << 4800 << QByteArray();
    QTest::newRow("FF FF 4800 to 9600: each frame 20R, each read as FE")
        << QByteArray("\xff\xff") << 4800 << 9600 << QByteArray("\xfe\xfe");
    // 55 at 2400 is 4R per bit: low 0..4R, high 4R..8R, low 8R..12R, ..., stop
    // 36R..40R. From the edge at 0, bits 3..6 fall in 4R..8R: 78; its stop bit
    // at 9.5R is low. The next falling edges are at 16R (data bit 3) and at
    // 32R (data bit 7): 78 again, then bits 3.. reach the stop bit and the
    // idle line: F8.
    QTest::newRow("55 2400 to 9600: T = 4R, one byte read as three, 78 78 F8")
        << QByteArray("\x55") << 2400 << 9600 << QByteArray("\x78\x78\xf8");
}

void TestTerminalSession::misreadBytes()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, senderSpeed);
    QFETCH(int, receiverSpeed);
    QFETCH(QByteArray, read);

    QCOMPARE(hexOf(misread(sent, senderSpeed, receiverSpeed)), hexOf(read));
}

void TestTerminalSession::equalSpeedsReadEveryByte()
{
    // All 256 values go as one stream, so a frame that ended late would spoil the bytes after it
    // too.
    QByteArray all;
    for (int byte = 0; byte < 256; ++byte)
        all += char(byte);
    for (const int speed : LineSpeeds)
        QCOMPARE(hexOf(misread(all, speed, speed)), hexOf(all));
}

void TestTerminalSession::textAtTheTerminalsSpeed()
{
    TerminalSession session;
    const QByteArray bytes = withFf("HELLO");

    receive(session, bytes, 9600);

    QCOMPARE(topLine(session), shown("HELLO"));
    QCOMPARE(logOf(session),
             (QStringList{QStringLiteral("line at 9600 bit/s"), bytesEntry(bytes)}));
    // One entry for the note and one for each byte: FF and HELLO make 1 + 6 = 7.
    QCOMPARE(session.log().size(), std::size_t(1 + bytes.size()));
    QVERIFY(!session.speedMismatch());
}

void TestTerminalSession::textAtAnotherSpeedIsMisread()
{
    TerminalSession session;
    const QByteArray bytes = withFf("HELLO");

    receive(session, bytes, 4800);

    QVERIFY(topLine(session) != shown("HELLO"));
    QCOMPARE(logOf(session),
             (QStringList{QStringLiteral("speed mismatch: line at 4800 bit/s, terminal at 9600 "
                                         "bit/s; bytes are misread"),
                          bytesEntry(misread(bytes, 4800, 9600))}));
    QVERIFY(session.speedMismatch());
}

void TestTerminalSession::settingsChangeTheSpeedWithinAChunk()
{
    TerminalSession session;
    const QByteArray block = wire(SettingsBlock(settingsAtSpeed(1)));
    const QByteArray after = withFf("HI");

    // Both parts go in one call, so the new speed has to take effect between two bytes of a chunk:
    // the block is read at 9600, what follows it as a 4800 receiver would.
    receive(session, block + after, 9600);

    QCOMPARE(session.terminalSpeed(), 4800);
    QCOMPARE(logOf(session),
             (QStringList{QStringLiteral("line at 9600 bit/s"), bytesEntry(block),
                          QStringLiteral("speed mismatch: line at 9600 bit/s, terminal at 4800 "
                                         "bit/s; bytes are misread"),
                          bytesEntry(misread(after, 9600, 4800))}));
    // Entry 0 is the note on the line, so byte n of the block, counted from 1, is entry n and this
    // is its last byte, the one that completes the settings command.
    const LogEntry &settingsEnd = session.log()[std::size_t(block.size())];
    QVERIFY(settingsEnd.event);
    QCOMPARE(settingsEnd.event->command, TerminalCommand::Settings);
    QCOMPARE(settingsEnd.event->outcome, ByteOutcome::Complete);
    QVERIFY(topLine(session) != shown("HI"));

    // Only entries added from here on are compared, as the earlier ones stay in the log.
    const std::size_t before = session.log().size();
    // Now the line matches the terminal's new speed, so the text reads correctly again and a new
    // note announces the change.
    receive(session, withFf("OK"), 4800);

    QCOMPARE(topLine(session), shown("OK"));
    QCOMPARE(logOf(session, before),
             (QStringList{QStringLiteral("line at 4800 bit/s"), bytesEntry(withFf("OK"))}));
    QVERIFY(!session.speedMismatch());
}

void TestTerminalSession::logKeepsTheNewestEntries()
{
    TerminalSession session;
    // The letters start again at A with each chunk: 4096 is no multiple of 26, so a chunk ends in
    // N. A byte's value therefore follows from its place within its chunk, not from its place in
    // the whole stream.
    QByteArray chunk(4096, '\0');
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = char('A' + i % 26);
    // The note on the line, then every byte: a few chunks more than are kept.
    const std::size_t chunks = LogCapacity / std::size_t(chunk.size()) + 3;
    for (std::size_t i = 0; i < chunks; ++i)
        receive(session, chunk, 9600);

    // The division rounds down, so the three extra chunks exceed the capacity by at least 8194
    // entries, and the subtraction below cannot wrap round.
    const std::size_t received = 1 + chunks * std::size_t(chunk.size());
    QCOMPARE(session.log().size(), LogCapacity);
    QCOMPARE(session.droppedLogEntries(), received - LogCapacity);
    // The newest stay, in the order they came.
    const LogEntry &last = session.log().back();
    QVERIFY(last.event);
    QCOMPARE(last.event->byte, std::uint8_t(chunk.back()));
    // The note was the first entry to go, so one dropped entry was not a byte. With a capacity
    // that is a multiple of 4096, 12289 entries are dropped, the oldest byte kept is number 12288
    // counted from 0, and its place in the chunk is 0: an A.
    const std::size_t firstByte = session.droppedLogEntries() - 1;
    QVERIFY(session.log().front().event);
    QCOMPARE(session.log().front().event->byte,
             std::uint8_t(chunk[qsizetype(firstByte % std::size_t(chunk.size()))]));

    session.clearLog();
    QCOMPARE(session.droppedLogEntries(), std::size_t(0));
    receive(session, withFf("OK"), 9600);
    // Clearing empties the log and its count of dropped entries but not the known line speed, so
    // no new note comes before these bytes.
    QCOMPARE(logOf(session), QStringList{bytesEntry(withFf("OK"))});
}

QTEST_APPLESS_MAIN(TestTerminalSession)
#include "tst_terminalsession.moc"
