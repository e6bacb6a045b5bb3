#include "cli/productionlog.h"
#include "tests/support/fakemachine.h"
#include "tests/support/filehelpers.h"
#include "tests/support/kvlctlrun.h"
#include "tests/support/portfolder.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/tempdir.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <algorithm>
#include <array>
#include <string>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvl::test;

namespace {

QByteArray entryLine(const QJsonObject &entry)
{
    return QJsonDocument(entry).toJson(QJsonDocument::Compact);
}

// Another station's claim of serial, appended to the log it holds locked by
// station, whose lock it then lets go of.
bool claimAndLetGo(int station, const QString &serial)
{
    const QByteArray claim =
        entryLine({{QStringLiteral("serial"), serial},
                   {QStringLiteral("outcome"), QStringLiteral("Serial claimed.")},
                   {QStringLiteral("complete"), false},
                   {QStringLiteral("claim"), true}}) +
        '\n';
    const bool written =
        ::write(station, claim.constData(), std::size_t(claim.size())) == ssize_t(claim.size());
    const bool letGo = ::flock(station, LOCK_UN) == 0;
    ::close(station);
    return written && letGo;
}

// A line as an older kvlctl wrote it: no member that says whether it completed.
QByteArray olderLine(const QString &serial, const QString &outcome)
{
    return entryLine({{QStringLiteral("time"), QStringLiteral("2026-01-02T03:04:05.678Z")},
                      {QStringLiteral("port"), QStringLiteral("COM1")},
                      {QStringLiteral("serial"), serial},
                      {QStringLiteral("outcome"), outcome}});
}

// Whether the process has the file open, waited for up to 10 s.
bool holdsFile(const QProcess &process, const std::string &path)
{
    const std::string fds = "/proc/" + std::to_string(process.processId()) + "/fd";
    const auto holds = [&] {
        std::error_code error;
        for (const auto &fd : std::filesystem::directory_iterator(fds, error))
            if (std::filesystem::read_symlink(fd.path(), error) == path)
                return true;
        return false;
    };
    for (int waited = 0; !holds() && waited < 10000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return holds();
}

// The screens of BASE, stamped with the serial, to COM1 (and COM2 when two
// ports are given), logged.
QStringList downloadOf(const std::string &base, const std::string &log, const QString &serial,
                       int ports = 1)
{
    QStringList arguments = {QStringLiteral("download"), QStringLiteral("screens"),
                             ArgumentOf(base)};
    for (int i = 1; i <= ports; ++i)
        arguments << QStringLiteral("--port") << QStringLiteral("COM%1").arg(i);
    return arguments << QStringLiteral("--serial") << serial << QStringLiteral("--stamp")
                     << QStringLiteral("screen.0.line.4=SN {serial}") << QStringLiteral("--log")
                     << ArgumentOf(log);
}

QByteArray completedAlready(const QString &serial, const std::string &log, int line)
{
    return "kvlctl: serial " + serial.toUtf8() + " was completed already (" +
           QByteArray::fromStdString(log) + " line " + QByteArray::number(line) +
           "); nothing was sent. --allow-repeat sends it again\n";
}

} // namespace

class TestProductionLog : public QObject
{
    Q_OBJECT

private slots:
    void aLogThatIsNoFileIsRefused_data();
    void aLogThatIsNoFileIsRefused();
    void aLogThatTakesNoLinesIsRefused_data();
    void aLogThatTakesNoLinesIsRefused();
    void aTornOrMarkedLogIsReadPast_data();
    void aTornOrMarkedLogIsReadPast();
    void onlyTheMemberCompleteSaysCompleted_data();
    void onlyTheMemberCompleteSaysCompleted();
    void aRefusedListIsNoCompletedUnit();
    void aClaimedSerialIsNotSent_data();
    void aClaimedSerialIsNotSent();
    void twoDownloadsOfOneSerialSendItOnce();
    void aSerialUnderWayIsClaimed();
    void theLogIsReadUnderItsLock();
    void aLongLogIsReadBeforeItsLockIsTaken();
    void aCancelledDownloadWaitsForTheLockBriefly();
    void ctrlCEndsTheWaitForTheLock_data();
    void ctrlCEndsTheWaitForTheLock();
    void aLineGluedWhileTheLogIsFollowedIsRead_data();
    void aLineGluedWhileTheLogIsFollowedIsRead();
    void bytesFromOutsideArePrintedEscaped();
    void shownMessage_data();
    void shownMessage();
};

// A FIFO that nobody writes held kvlctl for good, a link to /dev/zero was
// read to a gigabyte, and a folder was taken as an empty log: each is refused
// before anything is sent, by download and produce alike.
void TestProductionLog::aLogThatIsNoFileIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("produce");
    QTest::addColumn<QByteArray>("named");
    for (const bool produce : {false, true}) {
        const char *command = produce ? "produce" : "download";
        QTest::addRow("%s, a FIFO", command)
            << QStringLiteral("fifo") << produce << QByteArray("a FIFO");
        QTest::addRow("%s, a link to /dev/zero", command)
            << QStringLiteral("zero") << produce << QByteArray("a character device");
        QTest::addRow("%s, a folder", command)
            << QStringLiteral("folder") << produce << QByteArray("a folder");
    }
}

void TestProductionLog::aLogThatIsNoFileIsRefused()
{
    QFETCH(QString, kind);
    QFETCH(bool, produce);
    QFETCH(QByteArray, named);
    const TempDir dir;
    const std::string base = MakeBase(dir);
    QVERIFY(!base.empty());
    const std::string log = dir / "production.log";
    if (kind == u"fifo")
        QCOMPARE(::mkfifo(log.c_str(), 0600), 0);
    else if (kind == u"zero")
        QCOMPARE(::symlink("/dev/zero", log.c_str()), 0);
    else
        QCOMPARE(::mkdir(log.c_str(), 0700), 0);
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());
    FakeMachine machine;

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KVLCTL_ROOT"), ArgumentOf(machine.root()));
    process.setProcessEnvironment(environment);
    StartKvlctl(process, produce ? QStringList{QStringLiteral("produce"), ArgumentOf(base),
                                               QStringLiteral("--log"), ArgumentOf(log),
                                               QStringLiteral("--serial"), QStringLiteral("1000"),
                                               QStringLiteral("--port"), QStringLiteral("COM1")}
                                 : downloadOf(base, log, QStringLiteral("1000")));
    const Ended ended = WaitForKvlctl(process, 5000);

    QVERIFY2(ended.normally, "kvlctl did not end by itself");
    QCOMPARE(ended.status, 2);
    QCOMPARE(ended.err, "kvlctl: " + QByteArray::fromStdString(log) + ": " + named +
                            ", not a regular file; a log must be a regular file; nothing was "
                            "sent\n");
    QCOMPARE(pty.received(), QByteArray());
}

void TestProductionLog::aLogThatTakesNoLinesIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("told"); // after "kvlctl: LOG"
    QTest::addRow("a file of the system's that takes no lines")
        << QStringLiteral("proc")
        << QByteArray(": the log cannot be written (Invalid argument); nothing was sent\n");
    QTest::addRow("a folder whose name holds a terminal's commands")
        << QStringLiteral("escapes")
        << QByteArray(": a folder, not a regular file; a log must be a regular file; nothing "
                      "was sent\n");
}

// A log that cannot take the serial's claim is refused in the words of one
// that cannot be opened, and its name is printed with the text format's
// escapes; nothing is sent.
void TestProductionLog::aLogThatTakesNoLinesIsRefused()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, told);
    const TempDir dir;
    const std::string base = MakeBase(dir);
    QVERIFY(!base.empty());
    std::string log = "/proc/self/status";
    QByteArray shown = QByteArray::fromStdString(log);
    if (kind == u"escapes") {
        log = dir / "log\x1b]2;owned\x07\x1b[2J";
        QCOMPARE(::mkdir(log.c_str(), 0700), 0);
        shown = QByteArray::fromStdString(dir.path()) + "/log\\x1B]2;owned\\x07\\x1B[2J";
    }
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());
    const Ended ended = RunKvlctl(downloadOf(base, log, QStringLiteral("1000")));
    QCOMPARE(ended.status, 2);
    QCOMPARE(ended.err, "kvlctl: " + shown + told);
    QCOMPARE(pty.received(), QByteArray());
}

// A full disk or a stopped station leaves a line without its end; an editor
// may put a byte order mark before the first line. The serial that the log
// records as completed is refused all the same, the torn line is told of
// once, and the next line appended begins a line of its own.
void TestProductionLog::aTornOrMarkedLogIsReadPast_data()
{
    QTest::addColumn<QByteArray>("logged");
    QTest::addColumn<int>("line"); // where 1000 is completed; 0: sent, then refused
    QTest::addColumn<bool>("tornTold");
    QTest::addColumn<QByteArray>("tornWords"); // what the note says of it
    const QByteArray passed = "is passed over";
    const QByteArray glued = "has an entry appended to it, which is read";
    const QByteArray completed =
        olderLine(QStringLiteral("1000"), QStringLiteral("Download complete."));
    const QByteArray torn = R"({"time":"2026-01-02T03:04:05.678Z","port":"COM1","serial":"9)";
    QTest::addRow("a byte order mark before the first line") << "\xEF\xBB\xBF" + completed + '\n'
                                                             << 1 << false << QByteArray();
    QTest::addRow("a line appended to a torn one") << torn + completed + '\n' << 1 << true << glued;
    QTest::addRow("a torn line after a whole one") << completed + '\n' + torn + '\n'
                                                   << 1 << true << passed;
    QTest::addRow("a torn last line: the next line begins its own")
        << olderLine(QStringLiteral("999"), QStringLiteral("Download complete.")) + '\n' + torn << 0
        << true << passed;
}

void TestProductionLog::aTornOrMarkedLogIsReadPast()
{
    QFETCH(QByteArray, logged);
    QFETCH(int, line);
    QFETCH(bool, tornTold);
    QFETCH(QByteArray, tornWords);
    const TempDir dir;
    const std::string base = MakeBase(dir);
    QVERIFY(!base.empty());
    const std::string log = dir / "production.log";
    QVERIFY(WriteFile(log, logged));
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());
    const QByteArray tornNote = ": a line cut short";

    if (line == 0) {
        const Ended sent = RunKvlctl(downloadOf(base, log, QStringLiteral("1000")));
        QCOMPARE(sent.status, 0);
        QCOMPARE(sent.err.count(tornNote), 1);
        QVERIFY(!pty.received().isEmpty());
        // The torn line, then the claim and the unit's line, each whole.
        const QList<QByteArray> lines = FileContent(log).split('\n');
        QCOMPARE(lines.size(), 5);
        QCOMPARE(QJsonDocument::fromJson(lines[2]).object().value(u"serial").toString(),
                 QStringLiteral("1000"));
        QCOMPARE(QJsonDocument::fromJson(lines[3]).object().value(u"complete"), QJsonValue(true));
        line = 4;
    }
    PseudoTerminal again;
    folder.free(1);
    folder.link(1, again.slavePath());
    const Ended refused = RunKvlctl(downloadOf(base, log, QStringLiteral("1000")));
    QCOMPARE(refused.status, 2);
    QVERIFY2(refused.err.endsWith(completedAlready(QStringLiteral("1000"), log, line)),
             refused.err.constData());
    QCOMPARE(refused.err.count(tornNote), tornTold ? 1 : 0);
    if (tornTold)
        QVERIFY2(refused.err.contains(tornNote +
                                      " (as a full disk or a stopped program leaves "
                                      "it) " +
                                      tornWords + "\n"),
                 refused.err.constData());
    QCOMPARE(again.received(), QByteArray());
}

// The line says whether its unit completed; its outcome's words are what a
// list or a file may be named, and are read only in an older kvlctl's line.
void TestProductionLog::onlyTheMemberCompleteSaysCompleted_data()
{
    QTest::addColumn<QByteArray>("logged");
    QTest::addColumn<bool>("sent");
    QJsonObject refusal{{QStringLiteral("serial"), QStringLiteral("1000")},
                        {QStringLiteral("outcome"),
                         QStringLiteral("Download complete.csv:3: key.A=toolong: expected one "
                                        "byte or none")},
                        {QStringLiteral("complete"), false},
                        {QStringLiteral("claim"), QJsonValue()}};
    QTest::addRow("complete false, an outcome that reads complete: sent")
        << entryLine(refusal) << true;
    QJsonObject completed = refusal;
    completed[QStringLiteral("outcome")] = QStringLiteral("Done.");
    completed[QStringLiteral("complete")] = true;
    QTest::addRow("complete true, whatever the outcome says: refused")
        << entryLine(completed) << false;
    QTest::addRow("an older line whose outcome reads complete: refused")
        << olderLine(QStringLiteral("1000"), QStringLiteral("Download complete.")) << false;
    QTest::addRow("an older line of a failure: sent")
        << olderLine(QStringLiteral("1000"),
                     QStringLiteral("Comm port write failed. Download incomplete."))
        << true;
}

void TestProductionLog::onlyTheMemberCompleteSaysCompleted()
{
    QFETCH(QByteArray, logged);
    QFETCH(bool, sent);
    const TempDir dir;
    const std::string base = MakeBase(dir);
    QVERIFY(!base.empty());
    const std::string log = dir / "production.log";
    QVERIFY(WriteFile(log, logged + '\n'));
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());

    const Ended ended = RunKvlctl(downloadOf(base, log, QStringLiteral("1000")));

    QCOMPARE(ended.status, sent ? 0 : 2);
    QCOMPARE(pty.received().isEmpty(), !sent);
    if (!sent)
        QCOMPARE(ended.err, completedAlready(QStringLiteral("1000"), log, 1));
}

// A list named "Download complete.csv" with a row that its field refuses: the
// refused download is logged, and once the row is mended the units are sent.
void TestProductionLog::aRefusedListIsNoCompletedUnit()
{
    const TempDir dir;
    const std::string base = MakeBase(dir);
    QVERIFY(!base.empty());
    const std::string log = dir / "production.log";
    const std::string units = dir / "Download complete.csv";
    QVERIFY(WriteFile(units, "serial,key.A\nA-1,a\nA-2,toolong\n"));
    PortFolder folder;
    std::array<PseudoTerminal, 2> ptys;
    folder.link(1, ptys[0].slavePath());
    folder.link(2, ptys[1].slavePath());
    // The list named as a station's script names it, in the folder it runs in.
    const auto run = [&] {
        QProcess process;
        process.setWorkingDirectory(ArgumentOf(dir.path()));
        StartKvlctl(process, {QStringLiteral("download"), QStringLiteral("screens"),
                              ArgumentOf(base), QStringLiteral("--port"), QStringLiteral("COM1"),
                              QStringLiteral("--port"), QStringLiteral("COM2"),
                              QStringLiteral("--units"), QStringLiteral("Download complete.csv"),
                              QStringLiteral("--log"), ArgumentOf(log)});
        return WaitForKvlctl(process);
    };

    const Ended refused = run();
    QCOMPARE(refused.status, 2);
    QVERIFY(refused.err.startsWith("kvlctl: Download complete.csv:3: "));
    QCOMPARE(ptys[0].received(), QByteArray());

    QVERIFY(WriteFile(units, "serial,key.A\nA-1,a\nA-2,b\n"));
    const Ended sent = run();
    QVERIFY2(sent.status == 0, sent.err.constData());
    QVERIFY(!ptys[0].received().isEmpty());
    QVERIFY(!ptys[1].received().isEmpty());
    for (const QJsonObject &entry : LogEntries(log))
        QCOMPARE(entry.value(u"complete").toBool(),
                 entry.value(u"outcome").toString() == QStringLiteral("Download complete"));
}

// A serial that a station claimed is as good as used until its unit's last
// line lets the claim go; --allow-repeat sends it all the same.
void TestProductionLog::aClaimedSerialIsNotSent_data()
{
    QTest::addColumn<QByteArrayList>("logged");
    QTest::addColumn<bool>("allowRepeat");
    QTest::addColumn<bool>("sent");
    const auto line = [](bool claim, bool last) {
        return entryLine({{QStringLiteral("serial"), QStringLiteral("1000")},
                          {QStringLiteral("outcome"), last ? QStringLiteral("Comm port write "
                                                                            "failed.")
                                                           : QStringLiteral("Serial claimed.")},
                          {QStringLiteral("complete"), false},
                          {QStringLiteral("claim"), claim}});
    };
    QTest::addRow("claimed, never finished: refused")
        << QByteArrayList{line(true, false)} << false << false;
    QTest::addRow("claimed, a try failed and is tried again: refused")
        << QByteArrayList{line(true, false), line(true, true)} << false << false;
    QTest::addRow("claimed, then failed for good: sent")
        << QByteArrayList{line(true, false), line(false, true)} << false << true;
    QTest::addRow("claimed, --allow-repeat: sent")
        << QByteArrayList{line(true, false)} << true << true;
}

void TestProductionLog::aClaimedSerialIsNotSent()
{
    QFETCH(QByteArrayList, logged);
    QFETCH(bool, allowRepeat);
    QFETCH(bool, sent);
    const TempDir dir;
    const std::string base = MakeBase(dir);
    QVERIFY(!base.empty());
    const std::string log = dir / "production.log";
    QVERIFY(WriteFile(log, logged.join('\n') + '\n'));
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());

    QStringList arguments = downloadOf(base, log, QStringLiteral("1000"));
    if (allowRepeat)
        arguments << QStringLiteral("--allow-repeat");
    const Ended ended = RunKvlctl(arguments);

    QCOMPARE(ended.status, sent ? 0 : 2);
    QCOMPARE(pty.received().isEmpty(), !sent);
    if (!sent)
        QCOMPARE(ended.err, "kvlctl: serial 1000 is claimed (" + QByteArray::fromStdString(log) +
                                " line 1) by a station that has not finished it; nothing was "
                                "sent. --allow-repeat sends it again\n");
}

// Two stations on one log, both told to send serial 1000 and 1001 at once:
// one sends them, the other is refused and sends nothing.
void TestProductionLog::twoDownloadsOfOneSerialSendItOnce()
{
    const TempDir dir;
    const std::string base = MakeBase(dir);
    QVERIFY(!base.empty());
    const std::string log = dir / "production.log";
    PortFolder folder;
    std::array<PseudoTerminal, 4> ptys;
    for (int i = 0; i < 4; ++i)
        folder.link(i + 1, ptys[std::size_t(i)].slavePath());
    std::array<QProcess, 2> stations;
    for (int k = 0; k < 2; ++k) {
        QStringList arguments = downloadOf(base, log, QStringLiteral("1000"));
        arguments.replace(arguments.indexOf(QStringLiteral("COM1")),
                          QStringLiteral("COM%1").arg(2 * k + 1));
        arguments << QStringLiteral("--port") << QStringLiteral("COM%1").arg(2 * k + 2);
        StartKvlctl(stations[std::size_t(k)], arguments);
    }
    std::array<Ended, 2> ended;
    for (int k = 0; k < 2; ++k)
        ended[std::size_t(k)] = WaitForKvlctl(stations[std::size_t(k)]);

    QCOMPARE(ended[0].status + ended[1].status, 2);
    const int sender = ended[0].status == 0 ? 0 : 1;
    const int refused = 1 - sender;
    QVERIFY2(ended[std::size_t(refused)].err.contains("nothing was sent"),
             ended[std::size_t(refused)].err.constData());
    for (int i = 0; i < 2; ++i) {
        QVERIFY(!ptys[std::size_t(2 * sender + i)].received().isEmpty());
        QCOMPARE(ptys[std::size_t(2 * refused + i)].received(), QByteArray());
    }
}

// A download of all, which waits out the characters' pauses, is under way
// with serial 1000 (its port has had bytes): another download of that
// serial finds it claimed and sends nothing, whatever the first one's end.
void TestProductionLog::aSerialUnderWayIsClaimed()
{
    const TempDir dir;
    const std::string base = MakeBase(dir);
    QVERIFY(!base.empty());
    const std::string log = dir / "production.log";
    PortFolder folder;
    std::array<PseudoTerminal, 2> ptys;
    for (int i = 0; i < 2; ++i)
        folder.link(i + 1, ptys[std::size_t(i)].slavePath());
    const auto allTo = [&](int port) {
        QStringList arguments = downloadOf(base, log, QStringLiteral("1000"));
        arguments.replace(1, QStringLiteral("all"));
        arguments.replace(arguments.indexOf(QStringLiteral("COM1")),
                          QStringLiteral("COM%1").arg(port));
        return arguments;
    };
    QProcess first;
    StartKvlctl(first, allTo(1));
    QVERIFY(first.waitForStarted());
    for (int waited = 0; ptys[0].received().isEmpty() && waited < KvlctlTimeout; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QVERIFY(!ptys[0].received().isEmpty());

    const Ended second = RunKvlctl(allTo(2));
    const QList<QJsonObject> meanwhile = LogEntries(log);
    QVERIFY(std::none_of(meanwhile.begin(), meanwhile.end(), [](const QJsonObject &entry) {
        return entry.value(u"complete").toBool();
    }));
    QCOMPARE(second.status, 2);
    QVERIFY2(second.err.contains("serial 1000 is claimed ("), second.err.constData());
    QVERIFY2(second.err.contains("nothing was sent"), second.err.constData());
    QCOMPARE(ptys[1].received(), QByteArray());
    const Ended ended = WaitForKvlctl(first);
    QCOMPARE(ended.status, 0);
}

// Another station holds the log's lock while it claims serial 1000: kvlctl,
// which has the log open meanwhile, reads it only once the lock is free, so
// it finds the claim and sends nothing. The lock is held a little longer than
// kvlctl takes to get that far, so that a kvlctl that read the log without
// the lock would send.
void TestProductionLog::theLogIsReadUnderItsLock()
{
    const TempDir dir;
    const std::string base = MakeBase(dir);
    QVERIFY(!base.empty());
    const std::string log = dir / "production.log";
    QVERIFY(WriteFile(log, olderLine(QStringLiteral("999"), QStringLiteral("Download complete.")) +
                               '\n'));
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());
    const int station = ::open(log.c_str(), O_WRONLY | O_APPEND);
    QVERIFY(station >= 0);
    QCOMPARE(::flock(station, LOCK_EX), 0);

    QProcess process;
    StartKvlctl(process, downloadOf(base, log, QStringLiteral("1000")));
    QVERIFY(process.waitForStarted());
    QVERIFY(holdsFile(process, log));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    QVERIFY(claimAndLetGo(station, QStringLiteral("1000")));
    const Ended ended = WaitForKvlctl(process);

    QCOMPARE(ended.status, 2);
    QVERIFY2(ended.err.contains("serial 1000 is claimed ("), ended.err.constData());
    QCOMPARE(pty.received(), QByteArray());
}

// Another station holds the log's lock: kvlctl reads the long log meanwhile
// (the bytes it has read pass the log's size), and under the lock, once it
// is free, reads only what was appended since: the other station's claim.
void TestProductionLog::aLongLogIsReadBeforeItsLockIsTaken()
{
    const TempDir dir;
    const std::string base = MakeBase(dir);
    QVERIFY(!base.empty());
    const std::string log = dir / "production.log";
    {
        // An older program's lines, no entries, read past quickly.
        QByteArray text =
            olderLine(QStringLiteral("999"), QStringLiteral("Download complete.")) + '\n';
        const QByteArray older = QByteArray(4095, 'x') + '\n';
        for (int i = 0; i < 2048; ++i)
            text += older;
        QVERIFY(WriteFile(log, text));
    }
    const qint64 size = qint64(FileContent(log).size());
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());
    const int station = ::open(log.c_str(), O_WRONLY | O_APPEND);
    QVERIFY(station >= 0);
    QCOMPARE(::flock(station, LOCK_EX), 0);

    QProcess process;
    StartKvlctl(process, downloadOf(base, log, QStringLiteral("1000")));
    QVERIFY(process.waitForStarted());
    const QString io = QStringLiteral("/proc/%1/io").arg(process.processId());
    const auto bytesRead = [&] {
        QFile file(io);
        if (!file.open(QIODevice::ReadOnly))
            return qint64(-1);
        for (const QByteArray &line : file.readAll().split('\n'))
            if (line.startsWith("rchar: "))
                return line.mid(7).toLongLong();
        return qint64(-1);
    };
    for (int waited = 0; bytesRead() < size && waited < 10000; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const qint64 read = bytesRead();
    QVERIFY(claimAndLetGo(station, QStringLiteral("1000")));
    const Ended ended = WaitForKvlctl(process);

    QVERIFY2(read >= size, QByteArray::number(read).constData());
    QCOMPARE(ended.status, 2);
    QVERIFY2(ended.err.contains("serial 1000 is claimed ("), ended.err.constData());
    QCOMPARE(pty.received(), QByteArray());
}

// A download of all is cancelled (SIGTERM) while another program holds the
// log's lock: its line is waited for briefly, not as long as a claim would
// wait, and kvlctl ends as cancelled, saying that the log took no line.
void TestProductionLog::aCancelledDownloadWaitsForTheLockBriefly()
{
    const TempDir dir;
    const std::string base = MakeBase(dir);
    QVERIFY(!base.empty());
    const std::string log = dir / "production.log";
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());
    const int station = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    QVERIFY(station >= 0);
    QCOMPARE(::flock(station, LOCK_EX), 0);

    QProcess process;
    StartKvlctl(process, {QStringLiteral("download"), QStringLiteral("all"), ArgumentOf(base),
                          QStringLiteral("--port"), QStringLiteral("COM1"), QStringLiteral("--log"),
                          ArgumentOf(log)});
    QVERIFY(process.waitForStarted());
    for (int waited = 0; pty.received().isEmpty() && waited < KvlctlTimeout; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QVERIFY(!pty.received().isEmpty());
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    // Well before another program's hold on the lock would give up the wait.
    const Ended ended = WaitForKvlctl(process, 10000);
    ::close(station);

    QVERIFY2(ended.normally, ended.err.constData());
    QCOMPARE(ended.status, 4);
    QVERIFY2(ended.err.contains("COM1: Download cancelled."), ended.err.constData());
    QVERIFY2(ended.err.contains(": the log could not be written\n"), ended.err.constData());
}

void TestProductionLog::ctrlCEndsTheWaitForTheLock_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl+C") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

// Another program holds the log's lock as long as the test runs: Ctrl+C (or
// SIGTERM) ends kvlctl's wait for it at once, as it cancels a download, and
// nothing is sent.
void TestProductionLog::ctrlCEndsTheWaitForTheLock()
{
    QFETCH(int, signal);
    const TempDir dir;
    const std::string base = MakeBase(dir);
    QVERIFY(!base.empty());
    const std::string log = dir / "production.log";
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());
    const int station = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    QVERIFY(station >= 0);
    QCOMPARE(::flock(station, LOCK_EX), 0);

    QProcess process;
    StartKvlctl(process, downloadOf(base, log, QStringLiteral("1000")));
    QVERIFY(process.waitForStarted());
    QVERIFY(holdsFile(process, log));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(static_cast<pid_t>(process.processId()), signal);
    // Well before another program's hold on the lock would give up the wait.
    const Ended ended = WaitForKvlctl(process, 10000);
    ::close(station);

    QVERIFY2(ended.normally, ended.err.constData());
    QCOMPARE(ended.status, 4);
    QVERIFY2(ended.err.contains("cancelled; nothing was sent"), ended.err.constData());
    QCOMPARE(pty.received(), QByteArray());
    QCOMPARE(FileContent(log), QByteArray());
}

// The log is followed as it grows: a program that appends without a line
// break of its own glues its line to the last one, torn or whole, which the
// station has read already; the glued line is read all the same.
void TestProductionLog::aLineGluedWhileTheLogIsFollowedIsRead_data()
{
    QTest::addColumn<QByteArray>("last");
    QTest::addColumn<QByteArray>("glued");
    const QByteArray completed =
        olderLine(QStringLiteral("8"), QStringLiteral("Download complete."));
    const QByteArray torn = R"({"time":"2026-01-02T03:04:05.678Z","serial":"7)";
    QTest::addRow("to a torn line, then its end") << torn << completed + '\n';
    QTest::addRow("to a torn line, no end yet") << torn << completed;
    QTest::addRow("to a whole line without its end")
        << olderLine(QStringLiteral("6"), QStringLiteral("Download complete.")) << completed;
}

void TestProductionLog::aLineGluedWhileTheLogIsFollowedIsRead()
{
    QFETCH(QByteArray, last);
    QFETCH(QByteArray, glued);
    const TempDir dir;
    const std::string path = dir / "production.log";
    QVERIFY(WriteFile(path, olderLine(QStringLiteral("5"), QStringLiteral("Download complete.")) +
                                '\n' + last));
    auto opened = kvl::ProductionLog::Open(path);
    QVERIFY(opened);
    kvl::ProductionLog &log = *opened.value();
    QVERIFY(log.Locked([] { return std::string(); }));
    QCOMPARE(log.Serial("8").state, kvl::LoggedSerial::State::Free);

    {
        QFile file(ArgumentOf(path));
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(glued), glued.size());
    }
    QVERIFY(log.Locked([] { return std::string(); }));
    QCOMPARE(log.Serial("8").state, kvl::LoggedSerial::State::Completed);
    QCOMPARE(log.Serial("8").line, 2);
    QCOMPARE(log.Serial("5").line, 1);
}

// A serial from a list holding a terminal's commands (a title, a clear) and a
// line break: every message prints it with the text format's escapes.
void TestProductionLog::bytesFromOutsideArePrintedEscaped()
{
    const TempDir dir;
    const std::string base = MakeBase(dir);
    QVERIFY(!base.empty());
    const std::string log = dir / "production.log";
    const std::string units = dir / "units.csv";
    QVERIFY(WriteFile(units, "serial,key.1\n\"T\x1b]2;owned\x07\x1b[2J\",a\n\"K\n1\",b\n"));
    PortFolder folder;
    std::array<PseudoTerminal, 2> ptys;
    folder.link(1, ptys[0].slavePath());
    folder.link(2, ptys[1].slavePath());
    const QStringList arguments = {QStringLiteral("download"),
                                   QStringLiteral("screens"),
                                   ArgumentOf(base),
                                   QStringLiteral("--port"),
                                   QStringLiteral("COM1"),
                                   QStringLiteral("--port"),
                                   QStringLiteral("COM2"),
                                   QStringLiteral("--units"),
                                   ArgumentOf(units),
                                   QStringLiteral("--log"),
                                   ArgumentOf(log)};
    QCOMPARE(RunKvlctl(arguments).status, 0);

    const Ended again = RunKvlctl(arguments);
    QCOMPARE(again.status, 2);
    QCOMPARE(again.err, "kvlctl: " + QByteArray::fromStdString(units) +
                            ":2: serial T\\x1B]2;owned\\x07\\x1B[2J was completed already (" +
                            QByteArray::fromStdString(log) +
                            " line 3); nothing was sent. --allow-repeat sends it again\n");
}

// What a message may hold of bytes from outside, as kvlctl prints it.
void TestProductionLog::shownMessage_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("shown");
    QTest::addRow("a title and a clear")
        << QByteArray("T\x1b]2;x\x07\x1b[2J") << QByteArray("T\\x1B]2;x\\x07\\x1B[2J");
    QTest::addRow("a line break and a carriage return")
        << QByteArray("K\n1\r") << QByteArray("K\\x0A1\\x0D");
    QTest::addRow("a C1 control as UTF-8") << QByteArray("a\xC2\x9B"
                                                         "2J")
                                           << QByteArray("a\\xC2\\x9B2J");
    QTest::addRow("a right-to-left override") << QByteArray("ab\xE2\x80\xAE"
                                                            "cd")
                                              << QByteArray("ab\\xE2\\x80\\xAEcd");
    QTest::addRow("a byte that is no UTF-8") << QByteArray("a\xFF"
                                                           "b")
                                             << QByteArray("a\\xFFb");
    QTest::addRow("a character shown on purpose stays")
        << QByteArray("not \"\xC2\xB0\" (U+00B0)") << QByteArray("not \"\xC2\xB0\" (U+00B0)");
    QTest::addRow("backslashes stay, as a message's hint writes them")
        << QByteArray("or \\xNN for another byte") << QByteArray("or \\xNN for another byte");
}

void TestProductionLog::shownMessage()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, shown);
    QCOMPARE(QByteArray::fromStdString(kvl::ShownMessage(message.toStdString())), shown);
}

QTEST_GUILESS_MAIN(TestProductionLog)
#include "tst_productionlog.moc"
