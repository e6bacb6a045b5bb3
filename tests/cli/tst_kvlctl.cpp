/*
 * Runs the kvlctl program as a child process, and in places calls the functions behind it
 * directly, then checks exit status, output text, files written and bytes that reach a
 * pseudo-terminal. Most tests write a raw configuration record into a temporary folder, link
 * pseudo-terminals to COM numbers through a PortFolder, start kvlctl, and compare what the
 * terminal received with a download made in this process or with commands written out by hand. The
 * data functions supply rows whose placeholders {dir} and {file} are replaced once the temporary
 * folder exists. Helpers that hold, lock or pace a line must be set up before kvlctl starts, and
 * watches on a port are placed after a test's own locking open so that it is not counted. The
 * statuses expected are 0 for success, 1 for a wrong command line, 2 for input or output that
 * cannot be used, 3 for an unavailable port and 4 for a cancelled run.
 */
#include "cli/productionlog.h"
#include "document/configfile.h"
#include "document/configtext.h"
#include "document/kvlGlobals01.h"
#include "document/settingsvalues.h"
#include "emulator/terminalmodel.h"
#include "emulator/virtualterminal.h"
#include "link/protocol.h"
#include "tests/support/filehelpers.h"
#include "tests/support/kvlctlrun.h"
#include "tests/support/openwatch.h"
#include "tests/support/portfolder.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/startupstate.h"
#include "tests/support/tempdir.h"
#include "tests/support/terminaldecoder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>

using namespace kvl;
using namespace kvl::test;

namespace {

using namespace std::chrono_literals;

// Fills one screen and marks it stored, which is what makes show and download take it up. Text
// left in the lines without the mark counts as not stored, a state foreignRecord builds for screen
// 10. Strings left out of the array are empty, so those lines are assigned empty text.
void storeScreen(TConfigData &record, int index,
                 const std::array<std::string, ScreenLineCount> &lines)
{
    TScreenRec &screen = record.screens[index];
    screen.stored = 1;
    for (int line = 0; line < ScreenLineCount; ++line)
        screen.lines[line].assign(lines[std::size_t(line)]);
}

// The rows as drawn, each five dots from the left: '#' set, '.' clear.
void storeCharacter(TConfigData &record, int set, int character,
                    const std::array<const char *, CharHeight> &rows)
{
    // The pixels of a row are kept from right to left, so the picture's column is mirrored within
    // its row. With five columns, row 0 column 0 goes to index 4, and row 1 column 4 goes to index
    // 5 + 5 - 1 - 4 = 5. Without the mirroring, Diagonal would point the other way and its first
    // row would come out as 81 instead of 90.
    TCharRec &rec = record.chars[set][character];
    rec.stored = 1;
    for (int row = 0; row < CharHeight; ++row)
        for (int column = 0; column < CharWidth; ++column)
            rec.pixels[CharWidth * row + CharWidth - 1 - column] =
                rows[std::size_t(row)][column] == '#' ? ColorBlack : ColorWhite;
}

// In the byte sent for a row the leftmost dot is worth hex 10, the rightmost 1, and 80 is always
// added. The rows here therefore give 90 88 84 82 81 82 84 88. The shape is not symmetric from
// left to right, so a mirrored row shows up as different bytes.
const std::array<const char *, CharHeight> Diagonal = {"#....", ".#...", "..#..", "...#.",
                                                       "....#", "...#.", "..#..", ".#..."};
// A full row gives 80 + 1F = 9F and a row with both edges set gives 80 + 10 + 01 = 91. These are
// the bytes sampleCommands expects for character 6 of set 5.
const std::array<const char *, CharHeight> Box = {"#####", "#...#", "#...#", "#...#",
                                                  "#...#", "#...#", "#...#", "#####"};

// The window's start-up settings, two stored screens and a stored character in
// each of sets 0 and 5.
TConfigData sampleRecord()
{
    // Whatever changes here must change in sampleCommands too, since that list is written by hand.
    // Other tests also rely on which entries stay unstored: the preview of screen 5 must be
    // refused, and the set row for screen 3 must be what stores that screen.
    TConfigData record = StartupRecord();
    storeScreen(record, 1, {"Sample screen one", "", "second line", "x"});
    storeScreen(record, 7, {"Seven", "", "", "last"});
    storeCharacter(record, 0, 2, Diagonal);
    storeCharacter(record, 5, 6, Box);
    return record;
}

// A configuration file is the record's memory image, byte for byte, so the structure is written
// with no conversion. Writing again under the same name replaces the content, which
// logNamesTheBytesSentAndTheDeviceOpened uses to change a file during a download.
std::string writeRecord(const TempDir &dir, const char *name, const TConfigData &record)
{
    const std::string file = dir / name;
    WriteBytes(file, std::string_view(reinterpret_cast<const char *>(&record), sizeof record));
    return file;
}

// What the window's Download menu sends after opening the file, on a
// pseudo-terminal of its own, with the Custom Chars pauses skipped.
QByteArray windowDownload(const std::string &file, const QString &what)
{
    // Calls the sending functions in this process to get the bytes a correct download must
    // produce. The screens go first, then the characters, then the settings, the same order in
    // which sampleCommands lists them. If the file cannot be loaded nothing is sent and the result
    // is empty.
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());
    // The replaced sleep function applies to the process as a whole, so the previous one is kept
    // and put back before returning. kvlctl runs as a child process and does not see the
    // replacement: its pauses are real, which the timing in downloadToTwoPortsAtOnce depends on.
    const SleepFunction previous = SetSleepFunction([](int) {});
    OperationMonitor monitor;
    // What the terminal received is compared, whatever the outcomes.
    if (const Result<TConfigData> loaded = LoadConfigFile(file)) {
        const TConfigData &record = *loaded;
        if (what == u"screens" || what == u"all")
            static_cast<void>(SendScreens(record, ComPortChoice(0, 0), monitor));
        if (what == u"chars" || what == u"all")
            static_cast<void>(SendCustomChars(record, ComPortChoice(0, 0), monitor));
        // Settings come last because a terminal that takes a new speed from them would read
        // whatever follows at that speed. The test allReachesATerminalSetToAnotherSpeed shows the
        // effect on a terminal.
        if (what == u"settings" || what == u"all")
            static_cast<void>(SendSettings(SettingsBlock(SettingsFromRecord(record)),
                                           ComPortChoice(0, 0), monitor));
    }
    SetSleepFunction(previous);
    return pty.received();
}

// Builds the decoder's notation for one screen of text: each line padded with blanks to the full
// width and closed by a bar. The line "x" becomes x, 19 blanks and a bar, and an empty line
// becomes 20 blanks and a bar.
QString decodedText(const QStringList &lines)
{
    QString text = QStringLiteral("text |");
    for (const QString &line : lines)
        text += line.leftJustified(ScreenLineWidth, u' ') + u'|';
    return text;
}

// The sample record as the terminal decoder reads it, written out by hand.
QStringList sampleCommands(const QString &what)
{
    // Gives a second expectation beside windowDownload. That one runs the sending code itself, so
    // a fault shared with kvlctl would go unnoticed there; these lines depend on the decoder and
    // on nothing in the sending code.
    QStringList commands;
    if (what == u"screens" || what == u"all")
        commands << decodedText({QStringLiteral("Sample screen one"),
                                 {},
                                 QStringLiteral("second line"),
                                 QStringLiteral("x")})
                 << QStringLiteral("store screen 1")
                 << decodedText({QStringLiteral("Seven"), {}, {}, QStringLiteral("last")})
                 << QStringLiteral("store screen 7");
    if (what == u"chars" || what == u"all")
        commands << QStringLiteral("define 2: 90 88 84 82 81 82 84 88")
                 << QStringLiteral("end set 0")
                 << QStringLiteral("define 6: 9F 91 91 91 91 91 91 9F")
                 << QStringLiteral("end set 5");
    // The numbers are hexadecimal: the key beep length of 50 appears as 32 and the key strobe time
    // of 100 as the last 64. The keys go out from the bottom row of the keypad upwards, so * 0 # D
    // comes first and 1 2 3 A last.
    if (what == u"settings" || what == u"all")
        commands << QStringLiteral("settings keys '*0#D789C456B123A' flags 80 numbers 01 64 20 32 "
                                   "64 tail 'xxxxxxxxxx'");
    return commands;
}

// Values that only a file from elsewhere can hold.
TConfigData foreignRecord()
{
    // Each value here has a line in ForeignText or a check in showAllAddsWhatIsNotStored, so the
    // record and both expectations have to be changed together. Values not set here keep what
    // StartupRecord gives them, such as the power-up delay of 1 s.
    TConfigData record = StartupRecord();
    record.kvlBaudRate = 1;
    record.cursor = 2;
    record.bellLength.assign("ab");
    // The setting is text, so it can hold a number that does not fit the one byte sent. 300 leaves
    // 300 - 256 = 44, and show prints both the text and the byte that would go out.
    record.keyscanInterval.assign("300");
    record.backlightOn = 1;
    // A byte other than 0 or 1 still counts as yes, but show adds the byte itself, so that the
    // text can be turned back into the same file.
    record.writeProtect = 7;
    // The key array starts with the keypad's bottom row. Index 12 is therefore the first key of
    // the top row, where 1 normally stands, and index 7 is the last key of the second row from the
    // bottom, where C normally stands. In ForeignText they appear as ABCDE and (none).
    record.keys[12].assign("ABCDE");
    record.keys[7].assign("");
    // The length 3 is given because a string built from the literal alone would end at the zero
    // byte. The line covers the three things show must escape: a control byte as \x00, a byte
    // above ASCII as \xFF, and the backslash itself as two backslashes.
    storeScreen(record, 3, {std::string("a\0b", 3) + "\xFF\\c", "second", "", "end"});
    // The text is set without the stored mark, so plain show leaves screen 10 out and show --all
    // prints it as not stored.
    record.screens[10].lines[0].assign("old text");
    storeCharacter(record, 1, 0,
                   {".....", ".....", ".....", ".....", ".....", ".....", ".....", "....."});
    storeCharacter(record, 1, 4, Diagonal);
    // storeCharacter has just set the mark to 1, so this must come after it. A mark of 2 still
    // counts as stored, and show names the byte because 1 is the usual value.
    record.chars[1][4].stored = 2;
    return record;
}

// The whole text is compared exactly, blanks and the final line break included. A character's code
// is 128 plus its number, so character 4 has code 132, and a row without dots still gives 80
// because that bit is set in each row byte.
const char *const ForeignText = R"(Settings
  Terminal speed:            4800 bit/s (1)
  Cursor:                    blinking (2)
  Power-up delay:            1 s
  Bell length:               "ab", not a number
  Keyscan interval:          300 x 0.5 ms (sent as 44)
  Key beep length:           50 x 0.5 ms
  Key strobe time:           100 x 0.5 ms
  Backlight on at start-up:  yes
  Show screen 0 at start-up: no
  Write-protect EEPROM:      yes (byte 7)

Keys
  ABCDE    2        3        A
  4        5        6        B
  7        8        9        (none)
  *        0        #        D

Screen 3
  |a\x00b\xFF\\c|
  |second|
  ||
  |end|

Character set 1
  Character 0 (code 128)
    .....  80
    .....  80
    .....  80
    .....  80
    .....  80
    .....  80
    .....  80
    .....  80
  Character 4 (code 132) (stored byte 2)
    #....  90
    .#...  88
    ..#..  84
    ...#.  82
    ....#  81
    ...#.  82
    ..#..  84
    .#...  88
)";

// Holds the port as another program would: its own descriptor with the lock.
class LockedPort
{
public:
    // Opens and locks in one go; a test must check isLocked() before relying on it. An flock lock
    // belongs to the open file description, so another open of the same device meets it as a
    // conflict even though the device path is the same.
    explicit LockedPort(const std::string &device)
        : m_holder(::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        // LOCK_NB makes a lock held elsewhere a plain failure instead of a wait without end. If
        // the open failed, the descriptor is negative and flock is not called.
        m_locked = m_holder.get() >= 0 && ::flock(m_holder.get(), LOCK_EX | LOCK_NB) == 0;
    }
    bool isLocked() const { return m_locked; }

private:
    // The lock lasts as long as this descriptor stays open, so the object has to live until kvlctl
    // has ended.
    Descriptor m_holder;
    bool m_locked = false;
};

// A pseudo-terminal buffers tens of kilobytes, so reading slowly does not slow
// the writer; flow control does. The output is suspended from the port's side
// (tcflow), which holds at once, while an XOFF from the far end holds only once
// the kernel gets round to it: under load, long enough for a whole download to
// slip through. While pacing, the line is let go every 20 ms for 200 us, spent
// spinning, as a sleep may overrun by milliseconds. The descriptor is opened
// once, before kvlctl opens the port exclusively.
class LinePacer
{
public:
    // The line is already held when the constructor returns, before any pacing starts, so a
    // program that opens the port afterwards cannot get bytes through first.
    explicit LinePacer(const std::string &device)
        : m_port(::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        // If the open failed, tcflow gets an invalid descriptor and fails as well, so this one
        // flag covers both cases. The pacing loop then ends at once, and the test sees it through
        // failed().
        m_failed = ::tcflow(m_port.get(), TCOOFF) != 0;
    }
    ~LinePacer()
    {
        // The thread must end before the line is let go, as its next round would suspend the
        // output again. Stopping is also needed because destroying a std::thread that is still
        // joinable ends the program.
        stop();
        release();
    }
    // The running thread holds a pointer to this object, so a copy could not share or take over
    // the pacing.
    LinePacer(const LinePacer &) = delete;
    LinePacer &operator=(const LinePacer &) = delete;

    // May be called again after stop(), which the interrupt test does. It must not be called while
    // the thread runs: assigning to a joinable std::thread ends the program.
    void start()
    {
        // Written without the mutex, which holds up because no pacing thread exists at this point;
        // the one created next sees the value.
        m_stop = false;
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            // The wait is both the 20 ms during which the line stays held and the way out: it
            // returns true as soon as m_stop is set, without sitting out the rest. The mutex is
            // free during the wait, so stop() can set the flag. The line is open for about 0.2 of
            // every 20.2 ms, roughly 1 percent of the time.
            while (!m_failed && !m_woken.wait_for(lock, 20ms, [this] { return m_stop; })) {
                m_failed = ::tcflow(m_port.get(), TCOON) != 0;
                const auto until = std::chrono::steady_clock::now() + 200us;
                while (std::chrono::steady_clock::now() < until) {
                }
                // The call stands before the || so that it runs even when letting the line go has
                // failed. An earlier failure is kept rather than overwritten by a success here.
                m_failed = ::tcflow(m_port.get(), TCOOFF) != 0 || m_failed;
            }
        });
    }
    // Leaves the line held.
    void stop()
    {
        {
            // Setting the flag under the mutex closes the gap between the thread testing m_stop
            // and starting to wait. Without the lock the notification could fall into that gap and
            // be lost until the 20 ms ran out.
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_woken.notify_all();
        // The check allows stop() to be called more than once, as when a test stops the pacer and
        // the destructor does so again. After the join the thread can no longer touch the line,
        // and its last act in a round was to hold it.
        if (m_thread.joinable())
            m_thread.join();
    }
    // Lasts only if the pacing thread has been stopped first; otherwise the line is held again at
    // the end of its next round.
    void release() { ::tcflow(m_port.get(), TCOON); }
    bool failed() const { return m_failed; }

private:
    Descriptor m_port;
    std::mutex m_mutex;
    std::condition_variable m_woken;
    // Guarded by m_mutex while the pacing thread runs.
    bool m_stop = false;
    // Atomic because the pacing thread writes it while the test's thread may call failed() without
    // taking the mutex.
    std::atomic<bool> m_failed{false};
    std::thread m_thread;
};

// How a failures row's expected output meets the output: all of it, or its
// beginning. An empty expectation always means no output.
enum class Match { Whole, Start };

} // namespace

// Lets the enumeration travel through a test table as a column and come back through QFETCH. The
// macro specialises a template in the global namespace, so it stands after the unnamed namespace
// has closed.
Q_DECLARE_METATYPE(Match)

class TestKvlctl : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order declared. A slot whose name ends in _data is not
    // a test: it fills the table for the slot of the same name, which then runs once for each row.
    void newIsWhatAFreshWindowSaves();
    void showForeignValues();
    void showAllAddsWhatIsNotStored();
    void showFromTheCommandLine_data();
    void showFromTheCommandLine();
    void showToAFullOutput();
    void showOfAFifoEndsAtOnce();
    void buildFromShowAllWithItsBase();
    void buildError();
    void set_data();
    void set();
    void download_data();
    void download();
    void downloadToTwoPortsAtOnce();
    void allReachesATerminalSetToAnotherSpeed();
    void downloadWithOnePortUnavailable();
    void logOfTwoPortsAndTwoProcesses();
    void logThatCannotBeWritten_data();
    void logThatCannotBeWritten();
    void logNamesTheBytesSentAndTheDeviceOpened();
    void refusedDownloadIsLogged_data();
    void refusedDownloadIsLogged();
    void commandBytesInScreensAreWarnedOf();
    void buildInputThatMustNotBeWritten_data();
    void buildInputThatMustNotBeWritten();
    void buildWaitingForInputStops_data();
    void buildWaitingForInputStops();
    void jsonStrings_data();
    void jsonStrings();
    void failures_data();
    void failures();
    void interruptCancelsTheDownload();
    void progressLine_data();
    void progressLine();
};

void TestKvlctl::showForeignValues()
{
    // Calls the text function directly, with false for leaving out what is not stored.
    // showFromTheCommandLine expects the same text from the program, so a failure there but not
    // here points at the command line or the output.
    QCOMPARE(QByteArray::fromStdString(ConfigurationText(foreignRecord(), false)),
             QByteArray(ForeignText));
}

// Screen 10 holds a line but is not stored; the characters not stored are
// all zero, which is black, so every dot is set.
void TestKvlctl::showAllAddsWhatIsNotStored()
{
    const QByteArray all = QByteArray::fromStdString(ConfigurationText(foreignRecord(), true));

    QVERIFY(all.contains("\nScreen 10 (not stored)\n  |old text|\n  ||\n  ||\n  ||\n"));
    QVERIFY(all.contains("\nScreen 3\n  |a\\x00b\\xFF\\\\c|\n"));
    // An unstored character is printed with all dots set, so its row is 80 + 1F = 9F. The line
    // break before "Character set 0" ties the match to the start of a line.
    QVERIFY(all.contains("\nCharacter set 0\n  Character 0 (code 128) (not stored)\n"
                         "    #####  9F\n"));
    QVERIFY(all.contains("  Character 4 (code 132) (stored byte 2)\n    #....  90\n"));
    // The leading line break and the capital letter keep the settings line "Show screen 0 at
    // start-up" out of the count.
    QCOMPARE(all.count("\nScreen "), qsizetype(ScreenCount));
    QCOMPARE(all.count("\nCharacter set "), qsizetype(CharSetCount));
    QCOMPARE(all.count("\n  Character "), qsizetype(CharSetCount * CharsPerSet));
    // One screen of the record is stored, number 3, and two characters, 0 and 4 of set 1. The rest
    // must carry the remark: ScreenCount - 1 screens and CharSetCount * CharsPerSet - 2
    // characters. Screen 10 counts among the unstored although it has text.
    QCOMPARE(all.count("(not stored)"),
             qsizetype(ScreenCount - 1 + CharSetCount * CharsPerSet - 2));
    // The settings block ends at the first blank line of ForeignText. It has to be the same in
    // both forms, since settings have no stored mark.
    QVERIFY(all.startsWith(QByteArray(ForeignText).left(QByteArray(ForeignText).indexOf("\n\n"))));
}

void TestKvlctl::showFromTheCommandLine_data()
{
    QTest::addColumn<bool>("all");
    QTest::addRow("show FILE") << false;
    QTest::addRow("show --all FILE") << true;
}

void TestKvlctl::showFromTheCommandLine()
{
    QFETCH(bool, all);
    const TempDir dir;
    const std::string file = writeRecord(dir, "foreign.kvl", foreignRecord());
    QStringList arguments = {QStringLiteral("show"), ArgumentOf(file)};
    // Index 1 puts the option after the command word and before the file, the order named in the
    // row.
    if (all)
        arguments.insert(1, QStringLiteral("--all"));

    const Ended ended = RunKvlctl(arguments);

    QVERIFY(ended.normally);
    QCOMPARE(ended.status, 0);
    // The longer text is built by the same function that kvlctl uses, so this row checks that
    // --all reaches it and that the output arrives unchanged. The shorter one is compared with the
    // text written out by hand.
    QCOMPARE(ended.out, all ? QByteArray::fromStdString(ConfigurationText(foreignRecord(), true))
                            : QByteArray(ForeignText));
    QCOMPARE(ended.err, QByteArray());
}

// A text that did not reach its reader is a failure, not a success.
void TestKvlctl::showToAFullOutput()
{
    // Every write to this device fails as if the disk were full. It is a Linux device, hence the
    // skip where it does not exist.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("this system has no /dev/full");
    const TempDir dir;
    const std::string file = writeRecord(dir, "foreign.kvl", foreignRecord());
    QProcess process;
    // The redirection must be set before the process starts. Standard error stays with the process
    // object, so the message can still be read.
    process.setStandardOutputFile(QStringLiteral("/dev/full"));
    StartKvlctl(process, {QStringLiteral("show"), ArgumentOf(file)});

    const Ended ended = WaitForKvlctl(process);

    QVERIFY(ended.normally);
    QCOMPARE(ended.status, 2);
    QCOMPARE(ended.err, QByteArray("kvlctl: the text could not be written\n"));
}

// A FIFO with no writer held kvlctl's open for ever, and Ctrl+C could not end it.
void TestKvlctl::showOfAFifoEndsAtOnce()
{
    const TempDir dir;
    const std::string fifo = dir / "pipe.kvl";
    // The owner may read and write the FIFO, so the "File access denied" expected below comes from
    // what kind of file it is, not from its permissions.
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
    QElapsedTimer timer;
    timer.start();

    QProcess process;
    StartKvlctl(process, {QStringLiteral("show"), ArgumentOf(fifo)});
    // The limit turns a kvlctl that hangs into a failed test instead of a test run that never
    // ends. The elapsed time is checked separately at the end.
    const Ended ended = WaitForKvlctl(process, 5000);

    QVERIFY(ended.normally);
    QCOMPARE(ended.status, 2);
    QCOMPARE(ended.err,
             QByteArray("kvlctl: " + QByteArray::fromStdString(fifo) + ": File access denied\n"));
    QCOMPARE(ended.out, QByteArray());
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QStringLiteral("took %1 ms").arg(timer.elapsed())));
}

// The text through the program both ways: with the file itself as the base,
// every byte comes back.
void TestKvlctl::buildFromShowAllWithItsBase()
{
    const TempDir dir;
    const std::string file = writeRecord(dir, "foreign.kvl", foreignRecord());
    // With --all the text also carries what is not stored, such as the line in screen 10. The odd
    // values of the foreign record are what make the way back hard: the zero byte, the stored mark
    // 2, the write-protect byte 7 and the key with five characters.
    const Ended shown =
        RunKvlctl({QStringLiteral("show"), QStringLiteral("--all"), ArgumentOf(file)});
    QCOMPARE(shown.status, 0);
    QProcess process;
    StartKvlctl(process, {QStringLiteral("build"), QStringLiteral("-"), QStringLiteral("--base"),
                          ArgumentOf(file), QStringLiteral("-o"), ArgumentOf(dir / "built.kvl")});
    // The name "-" makes build read standard input, which ends only when the write channel is
    // closed. With the channel left open kvlctl would go on waiting for more text.
    process.write(shown.out);
    process.closeWriteChannel();

    const Ended ended = WaitForKvlctl(process);

    QCOMPARE(ended.status, 0);
    QCOMPARE(ended.err, QByteArray());
    QCOMPARE(FileContent(dir / "built.kvl"), FileContent(file));
}

// The window's first save gives the start-up record (the window's tests
// prove it); new gives the same bytes, and they download as they are, the
// settings included.
void TestKvlctl::newIsWhatAFreshWindowSaves()
{
    const TempDir dir;
    const std::string file = dir / "fresh.kvl";

    const Ended made = RunKvlctl({QStringLiteral("new"), QStringLiteral("-o"), ArgumentOf(file)});

    QCOMPARE(made.status, 0);
    QCOMPARE(made.err, QByteArray());
    // Comparing the complete record shows that new leaves nothing to chance: every byte of the
    // structure has to agree, not just the fields that show prints.
    const TConfigData startup = StartupRecord();
    QCOMPARE(FileContent(file),
             QByteArray(reinterpret_cast<const char *>(&startup), sizeof startup));
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());
    const Ended sent =
        RunKvlctl({QStringLiteral("download"), QStringLiteral("all"), ArgumentOf(file),
                   QStringLiteral("--port"), QStringLiteral("COM1")});
    QCOMPARE(sent.status, 0);
    // The start-up record must pass the checks made before a download, such as for a number in
    // each number setting and a selected speed. The bytes are then compared with a download made
    // in this process from the same file.
    QCOMPARE(pty.received(), windowDownload(file, QStringLiteral("all")));
}

void TestKvlctl::buildError()
{
    const TempDir dir;
    // The error is expected at 2:11, line and column both counted from 1. In the second line two
    // blanks fill columns 1 and 2, "Cursor:" takes 3 to 9, a blank is at 10, and the unknown word
    // starts at 11.
    WriteBytes(dir / "unit.txt", "Settings\n  Cursor: sideways\n");

    const Ended ended = RunKvlctl({QStringLiteral("build"), ArgumentOf(dir / "unit.txt"),
                                   QStringLiteral("-o"), ArgumentOf(dir / "unit.kvl")});

    QCOMPARE(ended.status, 2);
    QCOMPARE(ended.err, QByteArray("kvlctl: ") + QByteArray::fromStdString(dir / "unit.txt") +
                            ":2:11: expected one of off, underline, blinking, or (INDEX)\n");
    // A text that is refused must not leave an output file behind, not even an empty one.
    QVERIFY(!QFile::exists(ArgumentOf(dir / "unit.kvl")));
}

void TestKvlctl::set_data()
{
    // For status 0 the column "shown" is a piece of what show prints for the new file. For any
    // other status it is the beginning of the error message, with {file} standing for the input's
    // path.
    QTest::addColumn<QStringList>("assignments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("shown");
    // Fields take the value a person would write, while the record holds an index: 1200 bit/s is
    // number 3, which show adds in brackets.
    QTest::addRow("terminal speed by its number")
        << QStringList{QStringLiteral("terminal-speed=1200")} << 0
        << QByteArray("Terminal speed:            1200 bit/s (3)\n");
    // Numbers outside the allowed range are brought to its nearest end without an error: 5 becomes
    // 20 here, and in the next row 999 becomes 255. A value that is no number at all is refused,
    // as a later row shows.
    QTest::addRow("a keyscan interval below the window's range")
        << QStringList{QStringLiteral("keyscan-interval=5")} << 0
        << QByteArray("Keyscan interval:          20 x 0.5 ms\n");
    QTest::addRow("a bell length above the range")
        << QStringList{QStringLiteral("bell-length=999")} << 0
        << QByteArray("Bell length:               255 x 0.5 ms\n");
    QTest::addRow("two settings at once")
        << QStringList{QStringLiteral("cursor=blinking"), QStringLiteral("write-protect=yes")} << 0
        << QByteArray("Write-protect EEPROM:      yes\n");
    // The doubled backslash in the source means kvlctl gets the four characters \x1B and has to
    // turn them into one byte. Show writes that byte back in the same form, in the place of key A
    // at the end of the top row.
    QTest::addRow("a key by its legend, escaped")
        << QStringList{QStringLiteral("key.A=\\x1B")} << 0
        << QByteArray("  1        2        3        \\x1B\n");
    QTest::addRow("a screen line stores the screen, filled with blanks")
        << QStringList{QStringLiteral("screen.3.line.2=SN 42")} << 0
        << QByteArray("Screen 3\n  |                    |\n  |SN 42               |\n");
    QTest::addRow("a character from its row bytes")
        << QStringList{QStringLiteral("char.2.4=9F 91 91 91 91 91 91 9F")} << 0
        << QByteArray("Character 4 (code 132)\n    #####  9F\n    #...#  91\n");
    // A field that does not exist, or lies outside its range, is a mistake in the command: status
    // 1 and a message without the file. A value that does not suit an existing field gives status
    // 2 and a message that starts with the file, as in the rows after these.
    QTest::addRow("an unknown name: 1") << QStringList{QStringLiteral("speed=1200")} << 1
                                        << QByteArray("kvlctl: speed: no such field");
    QTest::addRow("screen 95: 1") << QStringList{QStringLiteral("screen.95.line.1=x")} << 1
                                  << QByteArray("kvlctl: screen.95.line.1: the screen must be");
    QTest::addRow("a cursor that is none: 2")
        << QStringList{QStringLiteral("cursor=fast")} << 2
        << QByteArray("kvlctl: {file}: cursor=fast: expected one of");
    QTest::addRow("a bell length that is no number: 2")
        << QStringList{QStringLiteral("bell-length=ab")} << 2
        << QByteArray("kvlctl: {file}: bell-length=ab: expected a number");
    QTest::addRow("two bytes for a key: 2")
        << QStringList{QStringLiteral("key.1=AB")} << 2
        << QByteArray("kvlctl: {file}: key.1=AB: expected one byte");
    // The assignments are all or nothing: the first one is good, but because the second fails the
    // output file must not appear.
    QTest::addRow("a good value, then a bad one: 2, nothing written")
        << QStringList{QStringLiteral("cursor=off"), QStringLiteral("char.0.0=#")} << 2
        << QByteArray("kvlctl: {file}: char.0.0=#: expected a picture");
    QTest::addRow("line 5 of a screen: 1, the lines are 1 to 4")
        << QStringList{QStringLiteral("screen.5.line.5=x")} << 1
        << QByteArray("kvlctl: screen.5.line.5: the line must be 1 to 4\n");
    // The column counts from the start of the whole assignment. "screen.0.line.1=" takes 16
    // columns, the digits 2 and 5 are at 17 and 18, and the degree sign is at 19.
    QTest::addRow("a degree sign as UTF-8: 2, how to write it instead")
        << QStringList{QStringLiteral("screen.0.line.1=25\u00B0C")} << 2
        << QByteArray("kvlctl: {file}: screen.0.line.1=25\u00B0C: expected printable ASCII, or "
                      "\\xNN for another byte, not \"\u00B0\" (U+00B0): the terminal's characters "
                      "have no such one; draw it as a custom character and write its code, \\x80 "
                      "to \\x87 at column 19\n");
    // Here "key.1=" takes six columns, so the apostrophe is at 7. Unlike the degree sign it has a
    // near equivalent in the terminal, and the message names that with its code.
    QTest::addRow("a typographic apostrophe: 2, the terminal's nearest character")
        << QStringList{QStringLiteral("key.1=\u2019")} << 2
        << QByteArray("kvlctl: {file}: key.1=\u2019: expected printable ASCII, or \\xNN for "
                      "another byte, not \"\u2019\" (U+2019): the terminal shows it as ' (\\x27) "
                      "at column 7\n");
}

void TestKvlctl::set()
{
    QFETCH(QStringList, assignments);
    QFETCH(int, status);
    QFETCH(QByteArray, shown);
    const TempDir dir;
    // Each row starts from a new copy of the sample in a folder of its own, so no assignment
    // carries over into the next row.
    const std::string file = writeRecord(dir, "sample.kvl", sampleRecord());
    const std::string out = dir / "unit.kvl";

    const Ended ended = RunKvlctl(QStringList{QStringLiteral("set"), ArgumentOf(file)} +
                                  assignments + QStringList{QStringLiteral("-o"), ArgumentOf(out)});

    QCOMPARE(ended.status, status);
    if (status != 0) {
        // The path is known only now, as the temporary folder did not exist when the table was
        // filled.
        shown.replace("{file}", QByteArray::fromStdString(file));
        QVERIFY2(ended.err.startsWith(shown), ended.err.constData());
        QVERIFY(!QFile::exists(ArgumentOf(out)));
        return;
    }
    QCOMPARE(ended.err, QByteArray());
    // The result is read back with the program's own show, so this covers writing the file and
    // reading it again. Only the part named in the row is looked for; the rest of the text may be
    // anything.
    const Ended after = RunKvlctl({QStringLiteral("show"), ArgumentOf(out)});
    QVERIFY2(after.out.contains(shown), after.out.constData());
}

void TestKvlctl::download_data()
{
    // The speed column holds the termios constant the line must be left at, not the number of bits
    // per second. The message column holds the text after the port's name.
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("byDevicePath");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<uint>("speed");
    QTest::addColumn<QByteArray>("message");
    const QByteArray complete("Download complete.");
    // The window's Screens download ends its message without a full stop.
    const QByteArray screensComplete("Download complete");
    QTest::addRow("settings to COM2 at 9600 bit/s by default")
        << QStringLiteral("settings") << false << QStringList{} << uint(B9600) << complete;
    QTest::addRow("screens to COM2 at 9600 bit/s by default")
        << QStringLiteral("screens") << false << QStringList{} << uint(B9600) << screensComplete;
    QTest::addRow("chars to COM2 at 1200 bit/s")
        << QStringLiteral("chars") << false
        << QStringList{QStringLiteral("--speed"), QStringLiteral("1200")} << uint(B1200)
        << complete;
    // The remark on the speed belongs to downloads that include the settings, and appears when the
    // file's speed differs from the line's: 9600 against 4800 here. The settings row at 9600 has
    // no remark because both agree. The chars row at 1200 has none because no settings are sent
    // and the terminal keeps its speed.
    QTest::addRow("all to COM2 at 4800 bit/s: the terminal now listens at the file's 9600")
        << QStringLiteral("all") << false << QStringList{QStringLiteral("--speed=4800")}
        << uint(B4800) << complete + " The terminal now listens at 9600 bit/s.";
    QTest::addRow("screens to the device path at 2400 bit/s")
        << QStringLiteral("screens") << true
        << QStringList{QStringLiteral("--speed"), QStringLiteral("2400")} << uint(B2400)
        << screensComplete;
}

void TestKvlctl::download()
{
    QFETCH(QString, what);
    QFETCH(bool, byDevicePath);
    QFETCH(QStringList, options);
    QFETCH(uint, speed);
    QFETCH(QByteArray, message);
    const TempDir dir;
    const std::string file = writeRecord(dir, "sample.kvl", sampleRecord());
    // Made before the folder and terminal of the test proper are set up, so the two downloads
    // cannot mix in one terminal.
    const QByteArray expected = windowDownload(file, what);
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(2, pty.slavePath());
    termios line = pty.line();
    // kvlctl does not accept 38400 as a speed, so the line cannot already be at the value expected
    // at the end. Without this, the rows at 9600 could pass although kvlctl had never set the
    // speed.
    cfsetospeed(&line, B38400);
    pty.setLine(line);
    OpenWatch watch(pty.slavePath());
    const QString port = byDevicePath ? ArgumentOf(pty.slavePath()) : QStringLiteral("COM2");

    const Ended ended = RunKvlctl(QStringList{QStringLiteral("download"), what, ArgumentOf(file),
                                              QStringLiteral("--port"), port} +
                                  options);

    QVERIFY(ended.normally);
    QCOMPARE(ended.status, 0);
    // The port is named in the message as it was given on the command line, as COM2 or as the
    // device path.
    QCOMPARE(ended.err, port.toUtf8() + ": " + message + '\n');
    QCOMPARE(ended.out, QByteArray());
    // Two comparisons on purpose: the commands show in readable form what is wrong, and the raw
    // bytes then rule out any difference that the decoder does not report.
    QCOMPARE(pty.commands(), sampleCommands(what));
    QCOMPARE(pty.received(), expected);
    line = pty.line();
    QCOMPARE(uint(cfgetospeed(&line)), speed);
    // At least one open must have been seen; otherwise the next check, that the port is closed
    // again, would prove nothing.
    QVERIFY(watch.opens() > 0);
    QVERIFY(!watch.isOpen());
}

// Each port has a thread of its own, so the eight pauses of the two Custom
// Chars downloads overlap.
void TestKvlctl::downloadToTwoPortsAtOnce()
{
    const TempDir dir;
    const std::string file = writeRecord(dir, "sample.kvl", sampleRecord());
    const QByteArray expected = windowDownload(file, QStringLiteral("all"));
    PortFolder folder;
    PseudoTerminal first;
    PseudoTerminal second;
    folder.link(3, first.slavePath());
    folder.link(6, second.slavePath());
    QElapsedTimer timer;
    timer.start();

    // The two ways of writing the option, --port COM3 and --port=COM6, are mixed here. The
    // messages are expected in the order in which the ports were given, whichever download ends
    // first.
    const Ended ended = RunKvlctl({QStringLiteral("download"), QStringLiteral("all"),
                                   ArgumentOf(file), QStringLiteral("--port"),
                                   QStringLiteral("COM3"), QStringLiteral("--port=COM6")});

    const qint64 elapsed = timer.elapsed();
    QVERIFY(ended.normally);
    QCOMPARE(ended.status, 0);
    QCOMPARE(ended.err, QByteArray("COM3: Download complete.\nCOM6: Download complete.\n"));
    QCOMPARE(first.received(), expected);
    QCOMPARE(second.received(), expected);
    // The bound is 2 x 8 x 400 = 6400 ms for the whole run. Each terminal must still have received
    // the complete download, so the time cannot be won by leaving anything out.
    QVERIFY2(elapsed < 2 * 8 * 400, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
}

// The file sets the terminal to 1200 bit/s and the line runs at 9600: the
// terminal takes every byte after the settings at 1200, so only settings sent
// last leave the screens and characters stored.
void TestKvlctl::allReachesATerminalSetToAnotherSpeed()
{
    const TempDir dir;
    TConfigData record = sampleRecord();
    // Number 3 stands for 1200 bit/s. No --speed is given below, so kvlctl uses its default of
    // 9600 and the two differ as the test needs.
    record.kvlBaudRate = 3;
    const std::string file = writeRecord(dir, "slow.kvl", record);
    PortFolder folder;
    // The virtual terminal makes its own link for the port, so number 6 must be free when openPort
    // is called.
    folder.free(6);
    VirtualTerminal terminal;
    terminal.openPort(6);

    QProcess process;
    StartKvlctl(process, {QStringLiteral("download"), QStringLiteral("all"), ArgumentOf(file),
                          QStringLiteral("--port"), QStringLiteral("COM6")});
    // Served here as kvl-terminal serves it, until kvlctl has ended and the
    // line has been quiet for a moment.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    TerminalWake wake;
    std::optional<std::chrono::steady_clock::time_point> endedAt;
    while (std::chrono::steady_clock::now() < deadline) {
        // While the terminal does not ask to be woken by bytes, poll gets a count of 0 and acts as
        // a plain wait of 10 ms. Polling the descriptor anyway would return at once for bytes the
        // terminal is not ready to take, and the loop would spin.
        pollfd bytes{terminal.port()->descriptor(), POLLIN, 0};
        ::poll(&bytes, wake.onBytes ? 1 : 0, 10);
        wake = terminal.service();
        // No event loop runs here, so the process object may not have noticed the end yet;
        // waitForFinished(0) makes it look without waiting. The time is taken once, at the first
        // round that finds the process ended.
        if (!endedAt && (process.state() == QProcess::NotRunning || process.waitForFinished(0)))
            endedAt = std::chrono::steady_clock::now();
        // kvlctl may end while its last bytes are still unread or being worked on. The loop
        // therefore goes on until nothing is waiting and 200 ms have passed since the end, and
        // gives up at the 20 s deadline in any case.
        if (endedAt && terminal.port()->waiting() == 0 &&
            std::chrono::steady_clock::now() - *endedAt > 200ms)
            break;
    }
    const Ended ended = WaitForKvlctl(process, 1000);

    QVERIFY(ended.normally);
    QCOMPARE(ended.status, 0);
    // The check is made on what the terminal has in its memory, turned back into a record, not on
    // the bytes that were sent. Commands misread at the wrong speed would be missing from it.
    const TConfigData stored = RecordFromEeprom(terminal.session().model().eeprom());
    QCOMPARE(SettingsFromRecord(stored), SettingsFromRecord(record));
    for (const int screen : {1, 7}) {
        QCOMPARE(stored.screens[screen].stored, record.screens[screen].stored);
        // The terminal keeps lines at full width, while the file holds them as typed. "Seven" must
        // come back with 15 blanks after it, so the expected line is padded before comparing.
        for (int line = 0; line < ScreenLineCount; ++line)
            QCOMPARE(stored.screens[screen].lines[line].value(),
                     PadRight(ScreenLineWidth, record.screens[screen].lines[line].value()));
    }
    // The pairs are set and character: 0 and 2 hold Diagonal, 5 and 6 hold Box, as sampleRecord
    // stored them.
    for (const auto &[set, character] : {std::pair(0, 2), std::pair(5, 6)}) {
        QCOMPARE(stored.chars[set][character].stored, 1);
        QVERIFY(std::equal(std::begin(stored.chars[set][character].pixels),
                           std::end(stored.chars[set][character].pixels),
                           std::begin(record.chars[set][character].pixels)));
    }
    // Shows that the settings did take effect, so the stored screens and characters are not there
    // merely because the speed never changed.
    QCOMPARE(terminal.session().terminalSpeed(), 1200);
    QCOMPARE(ended.err,
             QByteArray("COM6: Download complete. The terminal now listens at 1200 bit/s.\n"));
}

void TestKvlctl::downloadWithOnePortUnavailable()
{
    const TempDir dir;
    const std::string file = writeRecord(dir, "sample.kvl", sampleRecord());
    const QByteArray expected = windowDownload(file, QStringLiteral("settings"));
    PortFolder folder;
    PseudoTerminal locked;
    PseudoTerminal free;
    folder.link(4, locked.slavePath());
    folder.link(5, free.slavePath());
    const LockedPort holder(locked.slavePath());
    // Without the lock in place kvlctl would simply download to COM4 and the test would prove
    // nothing, so it ends here in that case.
    QVERIFY(holder.isLocked());
    // Placed after the lock was taken, so the holder's own open is not part of what is watched.
    // The check at the end is then about kvlctl alone: it must not keep the refused port open.
    OpenWatch watch(locked.slavePath());

    const Ended ended =
        RunKvlctl({QStringLiteral("download"), QStringLiteral("settings"), ArgumentOf(file),
                   QStringLiteral("--port"), QStringLiteral("COM4"), QStringLiteral("--port"),
                   QStringLiteral("COM5")});

    QVERIFY(ended.normally);
    // One unavailable port decides the status of the whole run, although the other port got its
    // download in full.
    QCOMPARE(ended.status, 3);
    QCOMPARE(ended.err, QByteArray("COM4: Comm port unavailable. Please select another.\n"
                                   "COM5: Download complete.\n"));
    QCOMPARE(locked.received(), QByteArray());
    QCOMPARE(free.received(), expected);
    QVERIFY(!watch.isOpen());
}

// Two programs, each downloading to two ports at once, append to one log:
// every line is whole JSON, one per port and program.
void TestKvlctl::logOfTwoPortsAndTwoProcesses()
{
    const TempDir dir;
    const std::string file = writeRecord(dir, "sample.kvl", sampleRecord());
    const std::string log = dir / "production.log";
    PortFolder folder;
    std::array<PseudoTerminal, 4> ptys;
    // Terminal i is linked as COM i + 1, so the entry for COM3 belongs to ptys[2]. The checks
    // below use the same relation in reverse.
    for (int i = 0; i < 4; ++i)
        folder.link(i + 1, ptys[std::size_t(i)].slavePath());
    QProcess first;
    QProcess second;
    StartKvlctl(first, {QStringLiteral("download"), QStringLiteral("all"), ArgumentOf(file),
                        QStringLiteral("--port"), QStringLiteral("COM1"), QStringLiteral("--port"),
                        QStringLiteral("COM2"), QStringLiteral("--log"), ArgumentOf(log)});
    // Started before the first one is waited for, so that both can write to the log at the same
    // time. Waiting in between would put the lines in order and hide a clash.
    StartKvlctl(second,
                {QStringLiteral("download"), QStringLiteral("all"), ArgumentOf(file),
                 QStringLiteral("--port"), QStringLiteral("COM3"), QStringLiteral("--port=COM4"),
                 QStringLiteral("--log=") + ArgumentOf(log)});

    const Ended firstEnded = WaitForKvlctl(first);
    const Ended secondEnded = WaitForKvlctl(second);

    QCOMPARE(firstEnded.status, 0);
    QCOMPARE(secondEnded.status, 0);
    const QByteArray digest =
        QCryptographicHash::hash(FileContent(file), QCryptographicHash::Sha256).toHex();
    // Each entry ends in a line break, so four entries split into five parts, the last one empty.
    // An entry cut short or two run together would change the count or fail to parse below.
    const QList<QByteArray> lines = FileContent(log).split('\n');
    QCOMPARE(lines.size(), 5);
    QVERIFY(lines.last().isEmpty());
    QStringList ports;
    for (int i = 0; i < 4; ++i) {
        QJsonParseError error;
        const QJsonObject entry = QJsonDocument::fromJson(lines[i], &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, lines[i].constData());
        // The order of the lines depends on which download finishes first, so the terminal is
        // found from the port in the entry and not from the position. mid(3) drops the letters
        // COM.
        const QString port = entry.value(u"port").toString();
        ports << port;
        const int number = port.mid(3).toInt();
        // The number comes from the log and is used as an array index next, so it must be proved
        // to lie in 1 to 4 first. Text that is no number gives 0 and fails here.
        QVERIFY(number >= 1 && number <= 4);
        PseudoTerminal &pty = ptys[std::size_t(number - 1)];
        QCOMPARE(entry.value(u"device").toString(), ArgumentOf(pty.slavePath()));
        QVERIFY(entry.value(u"by_id").isNull());
        QCOMPARE(entry.value(u"sha256").toString().toLatin1(), digest);
        QCOMPARE(entry.value(u"file").toString(), ArgumentOf(file));
        QCOMPARE(entry.value(u"operation").toString(),
                 QStringLiteral("download all ") + ArgumentOf(file));
        QCOMPARE(entry.value(u"outcome").toString(), QStringLiteral("Download complete."));
        // The log must give the number of bytes that really reached this port's terminal, not a
        // total for the run.
        QCOMPARE(entry.value(u"bytes").toInteger(), pty.received().size());
        QVERIFY(entry.value(u"seconds").toDouble() > 0);
        // The time is expected in ISO form with milliseconds and a final Z, which marks it as UTC.
        const QString time = entry.value(u"time").toString();
        QVERIFY2(QDateTime::fromString(time, Qt::ISODateWithMs).isValid() && time.endsWith(u'Z'),
                 qPrintable(time));
    }
    // Sorted because the lines may come in any order. The comparison then also shows that no port
    // is logged twice and none is left out.
    ports.sort();
    QCOMPARE(ports, QStringList({QStringLiteral("COM1"), QStringLiteral("COM2"),
                                 QStringLiteral("COM3"), QStringLiteral("COM4")}));
}

// A log in a missing folder: what was sent stays sent, and the status says
// that the log is missing. A FIFO (that nobody reads, or that nobody writes)
// is no log: refused before anything is sent.
void TestKvlctl::logThatCannotBeWritten_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::addRow("in a missing folder") << false;
    QTest::addRow("a FIFO with no reader") << true;
}

void TestKvlctl::logThatCannotBeWritten()
{
    QFETCH(bool, fifo);
    const TempDir dir;
    const std::string file = writeRecord(dir, "sample.kvl", sampleRecord());
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());
    // The folder "missing" is never created, so opening a log in it has to fail, while the FIFO
    // exists and has to be recognised for what it is.
    const std::string log = fifo ? dir / "production.log" : dir / "missing/production.log";
    if (fifo)
        QCOMPARE(::mkfifo(log.c_str(), 0600), 0);

    QProcess process;
    StartKvlctl(process, {QStringLiteral("download"), QStringLiteral("screens"), ArgumentOf(file),
                          QStringLiteral("--port"), QStringLiteral("COM1"), QStringLiteral("--log"),
                          ArgumentOf(log)});
    // The limit matters for the FIFO row: opening a FIFO for writing normally waits for a reader,
    // and none ever comes here.
    const Ended ended = WaitForKvlctl(process, 5000);

    QVERIFY(ended.normally);
    QCOMPARE(ended.status, 2);
    // Both rows end with status 2, but they differ in what has happened by then. The FIFO is
    // refused with the terminal untouched; the missing folder shows up after the download has been
    // reported as complete.
    if (fifo) {
        QCOMPARE(ended.err, "kvlctl: " + QByteArray::fromStdString(log) +
                                ": a FIFO, not a regular file; a log must be a regular file; "
                                "nothing was sent\n");
        QCOMPARE(pty.received(), QByteArray());
        return;
    }
    QCOMPARE(ended.err, QByteArray("COM1: Download complete\nkvlctl: ") +
                            QByteArray::fromStdString(log) + ": the log could not be written\n");
    QCOMPARE(pty.commands(), sampleCommands(QStringLiteral("screens")));
}

// The file and the port's link change while the line holds the first byte:
// the log still names the bytes read once and the device they went to.
void TestKvlctl::logNamesTheBytesSentAndTheDeviceOpened()
{
    const TempDir dir;
    TConfigData record = StartupRecord();
    storeScreen(record, 2, {"before", "", "", ""});
    const std::string file = writeRecord(dir, "unit.kvl", record);
    // Taken from the file as it is before the change further down, so it stands for the bytes
    // kvlctl should have read.
    const QByteArray digest =
        QCryptographicHash::hash(FileContent(file), QCryptographicHash::Sha256).toHex();
    const std::string log = dir / "production.log";
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());
    OpenWatch watch(pty.slavePath());
    // The line must be held before kvlctl starts. Otherwise this short download could be over
    // before the file and the link are changed.
    pty.holdLine();

    QProcess process;
    StartKvlctl(process, {QStringLiteral("download"), QStringLiteral("screens"), ArgumentOf(file),
                          QStringLiteral("--port"), QStringLiteral("COM1"), QStringLiteral("--log"),
                          ArgumentOf(log)});
    QElapsedTimer waited;
    waited.start();
    // An open port means that kvlctl has found the device behind the link and is about to send.
    // Changing the file or the link any earlier could change which bytes are read or which device
    // is opened. The loop gives up after 5 s, and the check after it reports that.
    while (!watch.isOpen() && !waited.hasExpired(5000))
        std::this_thread::sleep_for(1ms);
    QVERIFY(watch.isOpen());
    storeScreen(record, 2, {"after", "", "", ""});
    // Replaces the file under the same name. If kvlctl read it a second time, the terminal would
    // show "after" or the log would hold another hash.
    writeRecord(dir, "unit.kvl", record);
    // The link is removed while the port is in use. A device name looked up only when the log is
    // written could no longer be found through COM1.
    folder.free(1);
    pty.releaseLine();
    const Ended ended = WaitForKvlctl(process);

    QCOMPARE(ended.status, 0);
    QCOMPARE(pty.commands(), QStringList({decodedText({QStringLiteral("before"), {}, {}, {}}),
                                          QStringLiteral("store screen 2")}));
    const QJsonObject entry = QJsonDocument::fromJson(FileContent(log)).object();
    QCOMPARE(entry.value(u"sha256").toString().toLatin1(), digest);
    QCOMPARE(entry.value(u"device").toString(), ArgumentOf(pty.slavePath()));
    // One screen is stored, so the log must count exactly one screen command.
    QCOMPARE(entry.value(u"bytes").toInteger(), qsizetype(ScreenCommandSize));
}

void TestKvlctl::refusedDownloadIsLogged_data()
{
    // The outcome is the message without the leading "kvlctl: ". The last column says whether the
    // log can give a hash: it can when the file was read, even if its content was then refused.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("hashed");
    QTest::addRow("a setting that is no number")
        << QStringLiteral("ab.kvl")
        << QStringLiteral("{file}: the setting Bell length is \"ab\", not a number; nothing was "
                          "sent")
        << true;
    QTest::addRow("a missing file: no hash")
        << QStringLiteral("missing.kvl") << QStringLiteral("{file}: File not found") << false;
}

void TestKvlctl::refusedDownloadIsLogged()
{
    QFETCH(QString, file);
    QFETCH(QString, outcome);
    QFETCH(bool, hashed);
    const TempDir dir;
    TConfigData record = sampleRecord();
    record.bellLength.assign("ab");
    writeRecord(dir, "ab.kvl", record);
    // For the second row this file is never written, which is what makes it missing. The port is
    // linked in both rows, so the refusal cannot come from there.
    const QString configuration = ArgumentOf(dir / file.toStdString());
    const std::string log = dir / "production.log";
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());

    const Ended ended = RunKvlctl({QStringLiteral("download"), QStringLiteral("all"), configuration,
                                   QStringLiteral("--port"), QStringLiteral("COM1"),
                                   QStringLiteral("--log"), ArgumentOf(log)});

    QCOMPARE(ended.status, 2);
    QCOMPARE(pty.received(), QByteArray());
    const QJsonObject entry = QJsonDocument::fromJson(FileContent(log)).object();
    QCOMPARE(entry.value(u"outcome").toString(),
             outcome.replace(QStringLiteral("{file}"), configuration));
    QCOMPARE(entry.value(u"port").toString(), QStringLiteral("COM1"));
    // A refused download is logged like any other, with the port it was meant for and a count of 0
    // that agrees with the empty terminal.
    QCOMPARE(entry.value(u"bytes").toInteger(), 0);
    // Without a file to read the hash must be null in the JSON, not an empty string or the hash of
    // no bytes.
    QCOMPARE(entry.value(u"sha256").isNull(), !hashed);
    if (hashed)
        QCOMPARE(entry.value(u"sha256").toString().toLatin1(),
                 QCryptographicHash::hash(FileContent(configuration.toStdString()),
                                          QCryptographicHash::Sha256)
                     .toHex());
}

// The bytes stay as the user made them, but set, build and every download of
// the screen say where they are.
void TestKvlctl::commandBytesInScreensAreWarnedOf()
{
    const TempDir dir;
    const std::string file = writeRecord(dir, "sample.kvl", sampleRecord());
    // The text set below is "ok", ESC, "X@". The two letters take columns 1 and 2, so the ESC is
    // reported at column 3.
    const QByteArray warning = "kvlctl: warning: screen 1, line 2 holds ESC (\\x1B) at column 3: "
                               "the terminal takes it as a command, not as a character\n";
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());

    // Without -o the command changes the file itself, and the commands after it depend on that:
    // they all read the changed file.
    const Ended set = RunKvlctl(
        {QStringLiteral("set"), ArgumentOf(file), QStringLiteral("screen.1.line.2=ok\\x1BX@")});
    // Show writes the ESC as the characters \x1B, so the text handed to build is printable. The
    // warning from build shows that the escape was turned back into the byte.
    const Ended shown = RunKvlctl({QStringLiteral("show"), ArgumentOf(file)});
    QProcess building;
    StartKvlctl(building, {QStringLiteral("build"), QStringLiteral("-"), QStringLiteral("-o"),
                           ArgumentOf(dir / "b.kvl")});
    building.write(shown.out);
    building.closeWriteChannel();
    const Ended builtFromText = WaitForKvlctl(building);
    const Ended downloaded =
        RunKvlctl({QStringLiteral("download"), QStringLiteral("screens"), ArgumentOf(file),
                   QStringLiteral("--port"), QStringLiteral("COM1")});
    const Ended previewed =
        RunKvlctl({QStringLiteral("preview-screen"), ArgumentOf(file), QStringLiteral("1"),
                   QStringLiteral("--port"), QStringLiteral("COM1")});
    // The settings contain no screen, so the same file must give no warning here. The warning is
    // about what is being sent, not about the file as such.
    const Ended settingsOnly =
        RunKvlctl({QStringLiteral("download"), QStringLiteral("settings"), ArgumentOf(file),
                   QStringLiteral("--port"), QStringLiteral("COM1")});

    QCOMPARE(set.status, 0);
    QCOMPARE(set.err, warning);
    QVERIFY(shown.out.contains("|ok\\x1BX@"));
    QCOMPARE(builtFromText.status, 0);
    QCOMPARE(builtFromText.err, warning);
    QCOMPARE(downloaded.status, 0);
    QCOMPARE(downloaded.err, warning + "COM1: Download complete\n");
    QCOMPARE(previewed.err, warning + "COM1: Download complete.\n");
    QCOMPARE(settingsOnly.err, QByteArray("COM1: Download complete.\n"));
    // The byte itself must still be in the file: a warning must not remove or replace it. The X
    // after 1B is no hexadecimal digit, so it ends the escape in this literal.
    QVERIFY(FileContent(file).contains("ok\x1BX@"));
}

// A text that describes nothing, or is larger than any configuration, leaves
// the file it would have replaced as it was.
void TestKvlctl::buildInputThatMustNotBeWritten_data()
{
    // The source can be a path in the temporary folder or a device. {dir} is replaced in both
    // columns when the test runs.
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("message");
    QTest::addRow("an empty text, as show leaves it after an error")
        << QStringLiteral("{dir}/empty.txt")
        << QByteArray("kvlctl: {dir}/empty.txt:1:1: expected a section: Settings, Keys, Key NAME: "
                      "TEXT, Screen N or Character set N; the text is empty\n");
    QTest::addRow("a text of blank lines")
        << QStringLiteral("{dir}/blank.txt")
        << QByteArray("kvlctl: {dir}/blank.txt:1:1: expected a section: Settings, Keys, Key NAME: "
                      "TEXT, Screen N or Character set N; the text is empty\n");
    // The device yields zero bytes without end, so build must stop reading at its size limit;
    // waiting for the end of the file would never finish.
    QTest::addRow("a device that never ends")
        << QStringLiteral("/dev/zero")
        << QByteArray("kvlctl: /dev/zero: the text is larger than 4 MB, far more than any "
                      "configuration needs; nothing was written\n");
    QTest::addRow("a file larger than any configuration")
        << QStringLiteral("{dir}/large.txt")
        << QByteArray("kvlctl: {dir}/large.txt: the text is larger than 4 MB, far more than any "
                      "configuration needs; nothing was written\n");
}

void TestKvlctl::buildInputThatMustNotBeWritten()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, message);
    const TempDir dir;
    // The output file already exists and holds a good configuration. That makes a loss visible:
    // the file must have the same bytes after each refused build.
    const std::string file = writeRecord(dir, "robot.kvl", sampleRecord());
    const QByteArray before = FileContent(file);
    WriteBytes(dir / "empty.txt", "");
    // Blanks and both kinds of line ending are included, so a text of blank lines cannot pass as
    // having content because of a carriage return.
    WriteBytes(dir / "blank.txt", "\n  \r\n\n");
    // One byte over the limit, the smallest size that must be refused. It consists of line breaks,
    // so without the size check it would be reported as an empty text; the message tells which
    // check came first.
    WriteBytes(dir / "large.txt", std::string(MaxConfigurationTextSize + 1, '\n'));
    source.replace(QStringLiteral("{dir}"), ArgumentOf(dir.path()));
    message.replace("{dir}", QByteArray::fromStdString(dir.path()));

    const Ended ended =
        RunKvlctl({QStringLiteral("build"), source, QStringLiteral("-o"), ArgumentOf(file)});

    QVERIFY(ended.normally);
    QCOMPARE(ended.status, 2);
    QCOMPARE(ended.err, message);
    QCOMPARE(FileContent(file), before);
}

// Standard input held open, or a FIFO that no writer has opened yet, kept
// build waiting whatever the user pressed.
void TestKvlctl::buildWaitingForInputStops_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::addColumn<int>("signal");
    QTest::addRow("standard input, Ctrl+C") << false << int(SIGINT);
    QTest::addRow("a FIFO without a writer, SIGTERM") << true << int(SIGTERM);
}

void TestKvlctl::buildWaitingForInputStops()
{
    QFETCH(bool, fifo);
    QFETCH(int, signal);
    const TempDir dir;
    const std::string out = dir / "out.kvl";
    const std::string fifoPath = dir / "text";
    // Made in both rows, though only one of them names it on the command line. No writer ever
    // opens it.
    QCOMPARE(::mkfifo(fifoPath.c_str(), 0600), 0);
    QProcess process;
    StartKvlctl(process,
                {QStringLiteral("build"), fifo ? ArgumentOf(fifoPath) : QStringLiteral("-"),
                 QStringLiteral("-o"), ArgumentOf(out)});
    // The process number is valid only after the start, and it is needed for the signal below.
    QVERIFY(process.waitForStarted(5000));
    // The write channel is left open on purpose, so in the standard input row build has half a
    // text and no end of input. In the FIFO row nothing is read from here.
    process.write("Screen 1\n  |half a text|\n");
    // Gives kvlctl time to get to its reading. A signal sent too early could arrive before the
    // program has set up its handling and would end it in another way.
    std::this_thread::sleep_for(300ms);

    QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
    const Ended ended = WaitForKvlctl(process, 3000);

    // The signal must be handled, not suffered: a process killed by it would not have ended
    // normally and could give neither status 4 nor the message.
    QVERIFY(ended.normally);
    QCOMPARE(ended.status, 4);
    QCOMPARE(ended.err, QByteArray("kvlctl: cancelled; nothing was written\n"));
    QVERIFY(!QFile::exists(ArgumentOf(out)));
}

void TestKvlctl::jsonStrings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("json");
    QTest::addRow("quote and backslash") << QByteArray("a\"b\\c") << QByteArray("\"a\\\"b\\\\c\"");
    QTest::addRow("control bytes and DEL")
        << QByteArray("\x01\n\x1f\x7f") << QByteArray("\"\\u0001\\u000a\\u001f\\u007f\"");
    QTest::addRow("valid UTF-8 as it is")
        << QByteArray("\xc3\xa9\xe2\x82\xac") << QByteArray("\"\xc3\xa9\xe2\x82\xac\"");
    // Device paths are plain bytes and need not be UTF-8. FF never occurs in it, C3 needs a
    // continuation byte and the bracket is none, and ED A0 80 would be a surrogate, which UTF-8
    // does not permit. Each bad byte is escaped by itself, while the bracket stays.
    QTest::addRow("bytes that are no UTF-8 as \\u00XX")
        << QByteArray("/dev/\xff\xc3(\xed\xa0\x80")
        << QByteArray("\"/dev/\\u00ff\\u00c3(\\u00ed\\u00a0\\u0080\"");
}

void TestKvlctl::jsonStrings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, json);

    const QByteArray written = QByteArray::fromStdString(JsonString(bytes.toStdString()));

    QCOMPARE(written, json);
    QJsonParseError error;
    // Put into an array because a QJsonDocument is built from an array or an object, not from a
    // string alone. This confirms with an independent parser that the escapes are valid JSON.
    QJsonDocument::fromJson("[" + written + "]", &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
}

void TestKvlctl::failures_data()
{
    // The columns out and err are the two output streams; portLocked has the test hold a lock on
    // COM1 before kvlctl starts. {dir} may stand in the arguments and in both texts.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<Match>("match");
    QTest::addColumn<bool>("portLocked");

    const QString sample = QStringLiteral("{dir}/sample.kvl");
    const QStringList toCom1 = {QStringLiteral("--port"), QStringLiteral("COM1")};
    const QStringList settings = {QStringLiteral("download"), QStringLiteral("settings")};
    const QString mainUsage = QStringLiteral("Usage: kvlctl COMMAND [OPTIONS] FILE...\n");
    const QString downloadUsage = QStringLiteral("Usage: kvlctl download ");
    // Builds the error for a wrong download command: the message, then the first words of that
    // command's help. The help goes on after that, so rows using it compare only the start.
    const auto usage = [&](const char *message) {
        return QStringLiteral("kvlctl: ") + QLatin1String(message) + u'\n' + downloadUsage;
    };

    QTest::addRow("no arguments: the help on stderr, 1")
        << QStringList{} << 1 << QString() << mainUsage << Match::Start << false;
    QTest::addRow("unknown command: 1")
        << QStringList{QStringLiteral("frobnicate"), sample} << 1 << QString()
        << QStringLiteral("kvlctl: unknown command frobnicate\nTry kvlctl --help.\n")
        << Match::Whole << false;
    // Each command takes its own options and refuses every other one, named,
    // before it reads or sends anything.
    const struct
    {
        const char *name;
        QStringList arguments;
        const char *message;
        // The command whose usage line must follow the message, so a user sees the help for that
        // command and not the general one.
        const char *help;
    } refusedOptions[] = {
        {"show --port", {"show", "--port", "COM3", sample}, "show does not take --port", "show"},
        {"show --log=x", {"show", "--log=x", sample}, "show does not take --log", "show"},
        {"build --port",
         {"build", "-", "-o", "{dir}/out.kvl", "--port", "COM1"},
         "build does not take --port",
         "build"},
        {"set --all", {"set", sample, "bell-length=9", "--all"}, "set does not take --all", "set"},
        {"set --log",
         {"set", sample, "bell-length=9", "--log", "{dir}/log"},
         "set does not take --log",
         "set"},
        {"new --base",
         {"new", "-o", "{dir}/new.kvl", "--base", sample},
         "new does not take --base",
         "new"},
        {"download --fast",
         {"download", "settings", sample, "--fast", "--port", "COM1"},
         "download does not take --fast",
         "download"},
        {"download --all",
         {"download", "settings", sample, "--all", "--port", "COM1"},
         "download does not take --all",
         "download"},
        {"download -o",
         {"download", "settings", sample, "-o", "x", "--port", "COM1"},
         "download does not take -o",
         "download"},
        {"preview-screen --stamp",
         {"preview-screen", sample, "1", "--stamp", "key.1=x", "--port", "COM1"},
         "preview-screen does not take --stamp",
         "preview-screen"},
        {"preview-char --serial",
         {"preview-char", sample, "0", "0", "--serial=1", "--port=COM1"},
         "preview-char does not take --serial",
         "preview-char"},
        {"produce --quiet",
         {"produce", sample, "--log", "{dir}/log", "--quiet"},
         "produce does not take --quiet",
         "produce"},
        {"a flag given a value", {"show", "--all=yes", sample}, "--all takes no value", "show"},
        {"a value missing at the end",
         {"download", "settings", sample, "--port"},
         "--port needs a value",
         "download"},
        {"an empty value",
         {"download", "settings", sample, "--port="},
         "--port needs a value, not an empty one",
         "download"},
        {"an empty word as the value",
         {"set", sample, "bell-length=9", "-o", ""},
         "-o needs a value, not an empty one",
         "set"},
        {"new -o twice",
         {"new", "-o", "{dir}/a.kvl", "-o", "{dir}/b.kvl"},
         "-o is given twice; give it once",
         "new"},
        {"download --speed twice",
         {"download", "settings", sample, "--port", "COM1", "--speed", "9600", "--speed=1200"},
         "--speed is given twice; give it once",
         "download"},
        {"download --log twice",
         {"download", "settings", sample, "--port", "COM1", "--log", "{dir}/a.log", "--log",
          "{dir}/b.log"},
         "--log is given twice; give it once",
         "download"},
        {"download --units twice",
         {"download", "all", sample, "--port", "COM1", "--units", "{dir}/a.csv", "--units",
          "{dir}/b.csv"},
         "--units is given twice; give it once",
         "download"},
        {"download, two stamps of one field",
         {"download", "all", sample, "--port", "COM1", "--stamp", "key.A=y", "--stamp", "key.A=z"},
         "--stamp key.A=z: key.A again (--stamp key.A=y)",
         "download"},
        {"produce, two stamps of one field spelled apart",
         {"produce", sample, "--log", "{dir}/log", "--serial", "1", "--stamp", "screen.1.line.1=a",
          "--stamp", "screen.01.line.1={serial}"},
         "--stamp screen.01.line.1={serial}: screen.01.line.1 is screen.1.line.1 again (--stamp "
         "screen.1.line.1=a)",
         "produce"},
    };
    // The same check for each row: the message names the option at fault, the help of the command
    // follows on standard error, and standard output stays empty. The blank after the command's
    // name keeps "preview-char" from matching a longer name.
    for (const auto &row : refusedOptions) {
        QStringList arguments;
        for (const QString &argument : row.arguments)
            arguments << argument;
        QTest::addRow("%s: 1, named, and the command's help", row.name)
            << arguments << 1 << QString()
            << QStringLiteral("kvlctl: ") + QLatin1String(row.message) +
                   QStringLiteral("\nUsage: kvlctl ") + QLatin1String(row.help) + u' '
            << Match::Start << false;
    }
    QTest::addRow("--speed 19200: 1, and the command's help")
        << settings + QStringList{sample, QStringLiteral("--speed"), QStringLiteral("19200")} +
               toCom1
        << 1 << QString() << usage("--speed must be 9600, 4800, 2400 or 1200, not 19200")
        << Match::Start << false;
    QTest::addRow("COM9: 1, and the command's help")
        << settings + QStringList{sample, QStringLiteral("--port"), QStringLiteral("COM9")} << 1
        << QString() << usage("the ports are COM1 to COM8, not COM9") << Match::Start << false;
    // A number this long does not fit an int, so it must be refused as text; a conversion that
    // wrapped round could land on a valid port. The message repeats it as it was typed.
    QTest::addRow("COM99999999999, beyond int: 1, and the command's help")
        << settings +
               QStringList{sample, QStringLiteral("--port"), QStringLiteral("COM99999999999")}
        << 1 << QString() << usage("the ports are COM1 to COM8, not COM99999999999") << Match::Start
        << false;
    QTest::addRow("download without --port: 1, and the command's help")
        << settings + QStringList{sample} << 1 << QString()
        << usage("name at least one port with --port") << Match::Start << false;
    QTest::addRow("missing file: 2, File not found")
        << QStringList{QStringLiteral("show"), QStringLiteral("{dir}/missing.kvl")} << 2
        << QString() << QStringLiteral("kvlctl: {dir}/missing.kvl: File not found\n")
        << Match::Whole << false;
    // The file is ConfigDataSize - 1 bytes long, the closest a file can come from below without
    // being accepted.
    QTest::addRow("file one byte short: 2, not a valid KVL file")
        << settings + QStringList{QStringLiteral("{dir}/short.kvl")} + toCom1 << 2 << QString()
        << QStringLiteral(
               "kvlctl: {dir}/short.kvl: Not a valid KVL file. Please select another file.\n")
        << Match::Whole << false;
    // The number settings are kept as text, so "ab" can stand in a file. It is found before the
    // port is opened, as the watch on the port confirms.
    QTest::addRow("bell length 'ab' with download settings: 2, before the port is opened")
        << settings + QStringList{QStringLiteral("{dir}/ab.kvl")} + toCom1 << 2 << QString()
        << QStringLiteral("kvlctl: {dir}/ab.kvl: the setting Bell length is \"ab\", not a number; "
                          "nothing was sent\n")
        << Match::Whole << false;
    QTest::addRow("no terminal speed with download settings: 2, before the port is opened")
        << settings + QStringList{QStringLiteral("{dir}/nospeed.kvl")} + toCom1 << 2 << QString()
        << QStringLiteral("kvlctl: {dir}/nospeed.kvl: no terminal speed is selected; nothing was "
                          "sent\n")
        << Match::Whole << false;
    // The settings go out last, so a check made only when their turn came would leave the terminal
    // with new screens and old settings. The speeds are numbered 0 to 3, which makes 4 the first
    // invalid one.
    QTest::addRow("terminal speed 4 with download all: 2, before any screen goes out")
        << QStringList{QStringLiteral("download"), QStringLiteral("all"),
                       QStringLiteral("{dir}/speed4.kvl")} +
               toCom1
        << 2 << QString()
        << QStringLiteral("kvlctl: {dir}/speed4.kvl: the terminal speed 4 is none of 0 (9600), 1 "
                          "(4800), 2 (2400) or 3 (1200 bit/s); nothing was sent\n")
        << Match::Whole << false;
    // The sample record stores screens 1 and 7, so 5 is a valid number for a screen with nothing
    // to show.
    QTest::addRow("preview of screen 5, not stored: 2")
        << QStringList{QStringLiteral("preview-screen"), sample, QStringLiteral("5")} + toCom1 << 2
        << QString() << QStringLiteral("kvlctl: {dir}/sample.kvl: screen 5 is not stored\n")
        << Match::Whole << false;
    QTest::addRow("port locked by another descriptor: 3")
        << settings + QStringList{sample} + toCom1 << 3 << QString()
        << QStringLiteral("COM1: Comm port unavailable. Please select another.\n") << Match::Whole
        << true;
    // --quiet silences progress and success, not failures.
    QTest::addRow("port locked, --quiet: 3, still reported")
        << settings + QStringList{sample, QStringLiteral("--quiet")} + toCom1 << 3 << QString()
        << QStringLiteral("COM1: Comm port unavailable. Please select another.\n") << Match::Whole
        << true;
    // A port may be given as a path, so a slip can name an ordinary file. It must be refused as a
    // port before anything is written to it; the test compares the file's bytes at the end.
    QTest::addRow("the configuration file itself as the port: 3, the file left as it was")
        << settings + QStringList{sample, QStringLiteral("--port"), sample} << 3 << QString()
        << QStringLiteral("{dir}/sample.kvl: Comm port unavailable. Please select another.\n")
        << Match::Whole << false;
    QTest::addRow("a character device that is no terminal: 3")
        << QStringList{QStringLiteral("preview-screen"), sample, QStringLiteral("1"),
                       QStringLiteral("--port"), QStringLiteral("/dev/null")}
        << 3 << QString()
        << QStringLiteral("/dev/null: Comm port unavailable. Please select another.\n")
        << Match::Whole << false;
    // Help that was asked for is a result and goes to standard output with status 0. The first
    // row, with no arguments, expects the same text on standard error with status 1.
    QTest::addRow("--help: the help on stdout, 0")
        << QStringList{QStringLiteral("--help")} << 0 << mainUsage << QString() << Match::Start
        << false;
    QTest::addRow("download --help: its help on stdout, 0")
        << QStringList{QStringLiteral("download"), QStringLiteral("--help")} << 0 << downloadUsage
        << QString() << Match::Start << false;
    QTest::addRow("--version: 0") << QStringList{QStringLiteral("--version")} << 0
                                  << QStringLiteral("kvlctl " KVL_PROJECT_VERSION "\n") << QString()
                                  << Match::Whole << false;
}

// Only the locked port's holder and kvlctl's attempt on it open the port;
// every other failure comes before any port is opened.
void TestKvlctl::failures()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(Match, match);
    QFETCH(bool, portLocked);
    const TempDir dir;
    // The sample's bytes are kept to show at the end that no failing command has changed the file.
    const QByteArray sample = FileContent(writeRecord(dir, "sample.kvl", sampleRecord()));
    TConfigData ab = sampleRecord();
    ab.bellLength.assign("ab");
    writeRecord(dir, "ab.kvl", ab);
    WriteBytes(dir / "short.kvl", std::string(ConfigDataSize - 1, '\0'));
    // The number -1 means that no speed is selected, and 4 lies just past the last one, 3. They
    // get different messages.
    for (const auto &[name, speed] : {std::pair("nospeed.kvl", -1), std::pair("speed4.kvl", 4)}) {
        TConfigData record = sampleRecord();
        record.kvlBaudRate = speed;
        writeRecord(dir, name, record);
    }
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());
    // Held in an optional so that the port is opened and locked just in the rows that ask for it,
    // and stays locked until the test ends.
    std::optional<LockedPort> holder;
    if (portLocked) {
        holder.emplace(pty.slavePath());
        QVERIFY(holder->isLocked());
    }
    // Comes after the holder's open, so the count at the end contains kvlctl's opens alone: 1 for
    // its attempt on the locked port, 0 in the other rows.
    OpenWatch watch(pty.slavePath());
    const QString place = ArgumentOf(dir.path());
    for (QString &argument : arguments)
        argument.replace(QStringLiteral("{dir}"), place);
    out.replace(QStringLiteral("{dir}"), place);
    err.replace(QStringLiteral("{dir}"), place);

    const Ended ended = RunKvlctl(arguments);

    QVERIFY(ended.normally);
    QCOMPARE(ended.status, status);
    for (const auto &[got, expected] : {std::pair(QString::fromUtf8(ended.out), out),
                                        std::pair(QString::fromUtf8(ended.err), err)}) {
        // An empty expectation is compared in full even under Match::Start, because any text
        // starts with an empty string and unexpected output would pass.
        if (match == Match::Whole || expected.isEmpty())
            QCOMPARE(got, expected);
        else
            QVERIFY2(got.startsWith(expected), qPrintable(got));
    }
    QCOMPARE(watch.opens(), portLocked ? 1 : 0);
    QVERIFY(!watch.isOpen());
    QCOMPARE(pty.received(), QByteArray());
    QCOMPARE(FileContent(dir / "sample.kvl"), sample);
}

// Ctrl+C while COM1 takes a trickle and COM2's line is held throughout. The
// interrupt comes while COM1's line is held too, with one byte on its way:
// once the trickle resumes, that byte goes out, the download stops and COM1 is
// closed at once. COM2 waits out the write deadline, and then counts as
// cancelled as well; what it held back never goes out.
void TestKvlctl::interruptCancelsTheDownload()
{
    const TempDir dir;
    TConfigData record = StartupRecord();
    // Every screen is stored to make the download long enough that the interrupt falls well inside
    // it.
    for (int i = 0; i < ScreenCount; ++i)
        storeScreen(record, i, {"Screen " + std::to_string(i), "", "", "end"});
    const std::string file = writeRecord(dir, "many.kvl", record);
    // The complete download serves as a yardstick: what COM1 gets must be a beginning of it, and a
    // shorter one.
    const QByteArray everything = windowDownload(file, QStringLiteral("screens"));
    QCOMPARE(everything.size(), ScreenCount * qsizetype(ScreenCommandSize));
    PortFolder folder;
    PseudoTerminal paced;
    PseudoTerminal held;
    folder.link(1, paced.slavePath());
    folder.link(2, held.slavePath());
    OpenWatch pacedWatch(paced.slavePath());
    OpenWatch heldWatch(held.slavePath());
    held.holdLine();
    // Opened before kvlctl starts, since kvlctl takes the port exclusively and a later open would
    // be refused. The watch already exists at this point, so the pacer's descriptor is in its
    // view.
    LinePacer pacer(paced.slavePath());
    pacer.start();
    QProcess process;
    StartKvlctl(process, {QStringLiteral("download"), QStringLiteral("screens"), ArgumentOf(file),
                          QStringLiteral("--port"), QStringLiteral("COM1"),
                          QStringLiteral("--port"), QStringLiteral("COM2")});
    QVERIFY(process.waitForStarted(5000));

    QElapsedTimer waited;
    waited.start();
    // Waits until two whole screens have gone out, so the interrupt meets a download well under
    // way. After 10 s it gives up, and the byte count is judged further down.
    while (paced.received().size() < 2 * qsizetype(ScreenCommandSize) && !waited.hasExpired(10000))
        std::this_thread::sleep_for(1ms);
    // stop() leaves the line held. The 50 ms after it let bytes already under way arrive, so the
    // count taken next stays still until the pacing starts again.
    pacer.stop();
    std::this_thread::sleep_for(50ms);
    const qsizetype beforeInterrupt = paced.received().size();
    QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
    // Time for kvlctl to take note of the signal while COM1 still cannot move. Whatever goes out
    // after the line is let go is then sent by a program that knows it was interrupted.
    std::this_thread::sleep_for(100ms);
    pacer.start();
    waited.restart();
    while (pacedWatch.isOpen() && !waited.hasExpired(2000))
        std::this_thread::sleep_for(1ms);
    // Read before waiting for the end, as an ended process would have its ports closed in any
    // case. COM2 is still stuck at this point, so this shows that COM1 does not wait for it.
    const bool closedWhileRunning = !pacedWatch.isOpen() && process.state() == QProcess::Running;
    const Ended ended = WaitForKvlctl(process);
    pacer.stop();
    QVERIFY(!pacer.failed());
    // Counted before the lines are let go below, so the later comparison can reveal bytes that
    // were still queued when kvlctl ended.
    const qsizetype atExit = paced.received().size();
    // With both lines free, anything left in a queue would now come through, and the 300 ms give
    // it time to arrive. COM1 must then still have atExit bytes and COM2 none.
    pacer.release();
    held.releaseLine();
    std::this_thread::sleep_for(300ms);

    QVERIFY2(beforeInterrupt >= 2 * qsizetype(ScreenCommandSize),
             qPrintable(QStringLiteral("%1 bytes arrived").arg(beforeInterrupt)));
    QVERIFY(ended.normally);
    QCOMPARE(ended.status, 4);
    QCOMPARE(ended.err, QByteArray("COM1: Download cancelled.\nCOM2: Download cancelled.\n"));
    QVERIFY(closedWhileRunning);
    QVERIFY(!heldWatch.isOpen());
    // At most the one byte that was already handed over when the signal came. The message gives
    // the count, so a failure shows how far the download ran on.
    QVERIFY2(
        atExit - beforeInterrupt <= 1,
        qPrintable(QStringLiteral("%1 bytes after the interrupt").arg(atExit - beforeInterrupt)));
    QCOMPARE(paced.received().size(), atExit);
    // Together with the next comparisons this shows a true cut: fewer bytes than the whole, and
    // those that came are the right ones in the right order.
    QVERIFY2(atExit < everything.size(),
             qPrintable(QStringLiteral("%1 of %2 bytes").arg(atExit).arg(everything.size())));
    QCOMPARE(paced.received(), everything.left(atExit));
    QCOMPARE(held.received(), QByteArray());
    // The counts are cast because %lld asks for long long, while qsizetype may be another type of
    // the same size.
    qInfo("COM1 got %lld of %lld bytes, %lld of them before the interrupt",
          static_cast<long long>(atExit), static_cast<long long>(everything.size()),
          static_cast<long long>(beforeInterrupt));
}

void TestKvlctl::progressLine_data()
{
    // The first column says whether standard error is a terminal or a pipe, which is what decides
    // if progress is drawn. The last holds the complete output, control characters included.
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<QByteArray>("err");
    QTest::addRow("stderr a pipe: only the line of the port")
        << false << false << QByteArray("COM1: Download complete\n");
    QTest::addRow("stderr a pipe, --quiet: nothing") << false << true << QByteArray();
    // \r goes to the start of the line and ESC [ K erases to its end, so each step overwrites the
    // one before, and the last erasure clears the way for the result. The count runs over the
    // stored screens, so screen 7 is 2 of 2. The final \r\n is a plain line break as the terminal
    // passes it on.
    QTest::addRow("stderr a terminal: each step rewrites the line, then it is cleared")
        << true << false
        << QByteArray("\r\x1b[KCOM1: Screen 1 (1 of 2)\r\x1b[KCOM1: Screen 7 (2 of 2)\r\x1b[K"
                      "COM1: Download complete\r\n");
    QTest::addRow("stderr a terminal, --quiet: nothing") << true << true << QByteArray();
}

void TestKvlctl::progressLine()
{
    QFETCH(bool, terminal);
    QFETCH(bool, quiet);
    QFETCH(QByteArray, err);
    const TempDir dir;
    const std::string file = writeRecord(dir, "sample.kvl", sampleRecord());
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());
    // A second pseudo-terminal that plays the user's screen, apart from the one that plays the
    // port. It is made in each row but connected in the terminal rows alone.
    PseudoTerminal console;
    QStringList arguments = {QStringLiteral("download"), QStringLiteral("screens"),
                             ArgumentOf(file), QStringLiteral("--port"), QStringLiteral("COM1")};
    if (quiet)
        arguments << QStringLiteral("--quiet");
    QProcess process;
    // Must be set before the start. The child then has a real terminal as its standard error, and
    // the process object no longer collects that stream, which is why the comparison below reads
    // from the console instead.
    if (terminal)
        process.setStandardErrorFile(ArgumentOf(console.slavePath()));

    StartKvlctl(process, arguments);
    const Ended ended = WaitForKvlctl(process);

    QVERIFY(ended.normally);
    QCOMPARE(ended.status, 0);
    QCOMPARE(terminal ? console.received() : ended.err, err);
    // Drawing progress or keeping quiet must not alter what is sent, so the commands are the same
    // in all four rows.
    QCOMPARE(pty.commands(), sampleCommands(QStringLiteral("screens")));
}

// QProcess wants an application object.
QTEST_GUILESS_MAIN(TestKvlctl)
#include "tst_kvlctl.moc"
