/*
 * Checks the text and exit status of the doctor report on serial ports: 0 when nothing stands in
 * the way, 3 for a problem, 1 for a port name it refuses. Some tests call RunDoctor in this
 * process on a fake machine's folder tree; others run kvlctl as a child, on such a tree or on the
 * real system. Each test lays out its devices and COMn links first, then runs doctor and compares.
 * Expected texts carry placeholders such as %devices or %pty, because the paths and process ids
 * are known only once the test has set up its ports.
 */
#include "cli/doctor.h"
#include "link/serialport.h"
#include "tests/support/asuser.h"
#include "tests/support/fakemachine.h"
#include "tests/support/headlessterminal.h"
#include "tests/support/kvlctlrun.h"
#include "tests/support/portfolder.h"
#include "tests/support/pseudoterminal.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvl;
using namespace kvl::test;

namespace {

namespace fs = std::filesystem;

using Spoil = std::function<void(SampleMachine &, PortFolder &)>;

// Puts a FIFO at path in place of whatever lies there. Nobody ever writes to it, so a plain
// blocking open for reading would wait forever, which is the hang the rows probe for.
void makeFifo(const std::string &path)
{
    fs::create_directories(fs::path(path).parent_path());
    // mkfifo() fails with EEXIST on an existing name, so the regular file that the fake machine
    // may have put there has to go first.
    fs::remove(path);
    if (::mkfifo(path.c_str(), 0644) != 0)
        qFatal("cannot make the FIFO %s", path.c_str());
}

// A port whose name ends in a number that no integer holds, as a driver may
// name one.
void addHugeTty(FakeMachine &machine, const std::string &name)
{
    // Mirrors the layout of sysfs: the class entry is a link into the device tree, and the device
    // link climbs two levels from tty/<name> to the platform device "huge". Several names can
    // share that one parent.
    const std::string folder = "/sys/devices/platform/huge/tty/" + name;
    machine.writeFile(folder + "/dev", "188:9");
    machine.addLink(folder + "/device", "../..");
    machine.writeFile("/dev/" + name, {});
    machine.addLink("/sys/class/tty/" + name, "../../devices/platform/huge/tty/" + name);
}

// Puts this run's paths into an expected line. The machine's root is made canonical first, so a
// temporary folder reached through a symbolic link still gives the resolved path that the report
// is expected to show.
QString filled(QString text, const FakeMachine &machine)
{
    return text
        .replace(QStringLiteral("%devices"),
                 QString::fromStdString(fs::canonical(machine.root()) / "dev"))
        .replace(QStringLiteral("%root"), QString::fromStdString(fs::canonical(machine.root())))
        .replace(QStringLiteral("%ports"), QString::fromStdString(CommPortsFolder()));
}

} // namespace

// Lets a table row hold a Spoil, which addColumn() and QFETCH need as a known metatype. The macro
// has to stand at global scope, hence outside the unnamed namespace.
Q_DECLARE_METATYPE(Spoil)

class TestDoctor : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs the slot with the _data suffix first and then calls its partner once per row, so
    // the two names have to stay matched.
    void reportsEachComNumber_data();
    void reportsEachComNumber();
    void fifosAndDevicesNeitherHangNorExhaustIt_data();
    void fifosAndDevicesNeitherHangNorExhaustIt();
    void aHolderStandsInTheWayOnlyWhereItShutsTheOpenOut_data();
    void aHolderStandsInTheWayOnlyWhereItShutsTheOpenOut();
    void whatCameFromOutsideIsPrintedEscaped();
    void aPortRefusedIsNamedEscaped();
};

// In the report, %root is the fake machine and %devices its /dev.
void TestDoctor::reportsEachComNumber_data()
{
    // An empty list asks for all COM numbers. The values streamed into each row must follow the
    // order and the types of these columns, and QFETCH finds them by name.
    QTest::addColumn<QList<int>>("coms");
    QTest::addColumn<int>("mode"); // of the FTDI adapter on COM3
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("report");
    const QString com3 =
        QStringLiteral("COM3: %devices/ttyUSB0: FTDI FT232R USB UART, serial A10K3XYZ.\n");
    // Expected in each row that reports COM3, because the test sets the adapter's timer to 16. It
    // is only a note and leaves the status at 0.
    const QString latency =
        QStringLiteral("  Note: The adapter of %devices/ttyUSB0 passes on what it receives every "
                       "16 ms (its latency timer; FTDI's default is 16).\n"
                       "    echo 1 | sudo tee %root/sys/class/tty/ttyUSB0/device/latency_timer\n");
    QTest::addRow("a note stands in no way") << QList<int>{3} << 0666 << 0 << com3 + latency;
    // Mode 0660 gives others no access, and the test's user is not in the file's group. The
    // problem comes before the latency note.
    QTest::addRow("a problem makes the status 3")
        << QList<int>{3} << 0660 << 3
        << com3 +
               QStringLiteral("  Problem: %devices/ttyUSB0 belongs to the group dialout (mode "
                              "0660), which alice is not in. Log in again after joining it.\n"
                              "    sudo usermod -aG dialout alice\n") +
               latency;
    // COM2 is asked for by number here, so its missing device is a problem and the status is 3. In
    // the row for all numbers the same port is only listed and the status stays 0.
    QTest::addRow("each COM number given, in order")
        << QList<int>{1, 2} << 0666 << 3
        << QStringLiteral("COM1: %devices/ttyS0: built-in port.\n"
                          "  Nothing stands in the way.\n"
                          "COM2: no device.\n"
                          "  Problem: COM2 has no link in %ports, and %devices/ttyS1 has no "
                          "hardware behind it.\n");
    QTest::addRow("all, those not in use only listed")
        << QList<int>{} << 0666 << 0
        << QStringLiteral("COM1: %devices/ttyS0: built-in port.\n"
                          "  Nothing stands in the way.\n"
                          "COM2: no device.\n") +
               com3 + latency +
               QStringLiteral("COM4: no device.\nCOM5: no device.\nCOM6: no device.\n"
                              "COM7: no device.\nCOM8: no device.\n");
}

void TestDoctor::reportsEachComNumber()
{
    QFETCH(QList<int>, coms);
    QFETCH(int, mode);
    QFETCH(int, status);
    QFETCH(QString, report);
    SampleMachine machine;
    PortFolder ports;
    for (int com = FirstComNumber; com <= LastComNumber; ++com)
        ports.free(com);
    // Follows the loop that frees every number, since freeing COM3 afterwards would remove this
    // link again.
    ports.link(3, machine.byId(SampleFtdiById));
    machine.setLatencyTimer("ttyUSB0", 16);
    // Nothing is free to link COM2 to.
    ports.link(4, machine.device("ttyACM0"));
    machine.setAccess("ttyUSB0", static_cast<mode_t>(mode), 20);
    // Reads back the group the file really has instead of relying on the 20 asked for above, then
    // names that group dialout in the fake /etc/group. Its member list is empty, so alice is not
    // in it by that way either.
    struct stat device = {};
    ::stat(machine.device("ttyUSB0").c_str(), &device);
    machine.writeFile("/etc/group", "dialout:x:" + std::to_string(device.st_gid) + ":");
    DoctorSystem system;
    system.root = machine.root();
    system.user = {54321, "alice", 54321, {54321}};
    // The row for all numbers expects COM4 without a device, so the link that keeps ttyACM0 taken
    // for the other rows is removed again.
    if (coms.isEmpty())
        ports.free(4);

    std::ostringstream out;
    QCOMPARE(RunDoctor(std::vector<int>(coms.begin(), coms.end()), system, out), status);
    // Compares the whole report, so an additional line, a missing one or a changed order fails the
    // row.
    QCOMPARE(
        QString::fromStdString(out.str()),
        QString(report)
            .replace(QStringLiteral("%devices"),
                     QString::fromStdString(fs::canonical(machine.root()) / "dev"))
            .replace(QStringLiteral("%root"), QString::fromStdString(fs::canonical(machine.root())))
            .replace(QStringLiteral("%ports"), QString::fromStdString(CommPortsFolder())));
}

// kvlctl itself on the fake machine, so that a hang or an abort ends the run
// and fails the row instead of the whole test.
void TestDoctor::fifosAndDevicesNeitherHangNorExhaustIt_data()
{
    // Each row damages a sound machine in one place. The line expected in "says" shows that doctor
    // still got as far as describing the port.
    QTest::addColumn<Spoil>("spoil");
    QTest::addColumn<QString>("port"); // empty for all of them
    QTest::addColumn<bool>("denied");  // the device is closed to the user, so groups are read
    QTest::addColumn<QString>("says"); // a line of the report
    const QString com3 =
        QStringLiteral("COM3: %devices/ttyUSB0: FTDI FT232R USB UART, serial A10K3XYZ.");
    const std::string huge = "ttyUSB99999999999999999999";

    // With no port given, doctor goes through all of them. The second adapter, ttyUSB7, puts an
    // ordinary number beside the huge one.
    QTest::addRow("a tty whose number no integer holds")
        << Spoil([huge](SampleMachine &m, PortFolder &p) {
               addHugeTty(m, huge);
               addHugeTty(m, "ttyUSB7");
               p.link(5, m.device(huge));
           })
        << QString() << false
        << QStringLiteral("COM5: %devices/ttyUSB99999999999999999999: USB serial adapter.");
    QTest::addRow("a brltty rule file that is a FIFO") << Spoil([](SampleMachine &m, PortFolder &) {
        makeFifo(m.root() + "/usr/lib/udev/rules.d/85-brltty-usb.rules");
    }) << QStringLiteral("COM3") << false << com3;
    // Mode 0 shuts out every user but root, so the row asks for dropped privileges. Only then does
    // doctor have a reason to look up groups, and it meets a FIFO in both files.
    QTest::addRow("/etc/group a FIFO") << Spoil([](SampleMachine &m, PortFolder &) {
        m.setAccess("ttyS0", 0, 0);
        makeFifo(m.root() + "/etc/group");
        makeFifo(m.root() + "/etc/passwd");
    }) << QStringLiteral("COM1") << true
                                       << QStringLiteral("COM1: %devices/ttyS0: built-in port.");
    // The process has to be added before its comm is replaced, as makeFifo() removes what lies at
    // that path.
    QTest::addRow("a process's comm a FIFO") << Spoil([](SampleMachine &m, PortFolder &) {
        m.addProcess(4242, "harness", {m.device("ttyUSB0")});
        makeFifo(m.root() + "/proc/4242/comm");
    }) << QStringLiteral("COM3") << false << com3;
    // The manufacturer cannot be read, so the expected name lacks its leading "FTDI" and starts
    // with the product, "FT232R USB UART". The serial number is still there.
    QTest::addRow("a sysfs attribute a FIFO")
        << Spoil([](SampleMachine &m, PortFolder &) {
               makeFifo(fs::canonical(m.root() + "/sys/class/tty/ttyUSB0/device").string() +
                        "/../../manufacturer");
           })
        << QStringLiteral("COM3") << false
        << QStringLiteral("COM3: %devices/ttyUSB0: FT232R USB UART, serial A10K3XYZ.");
    QTest::addRow("the link's mark a FIFO")
        << Spoil([](SampleMachine &, PortFolder &p) { makeFifo(p.path(3) + ".kvl-config"); })
        << QStringLiteral("COM3") << false << com3;
    // /dev/zero never blocks and never ends: a reader that goes on to the end of the file would
    // use up memory instead of hanging.
    QTest::addRow("the link's mark leads to /dev/zero")
        << Spoil([](SampleMachine &, PortFolder &p) {
               fs::create_symlink("/dev/zero", p.path(3) + ".kvl-config");
           })
        << QStringLiteral("COM3") << false << com3;
}

void TestDoctor::fifosAndDevicesNeitherHangNorExhaustIt()
{
    QFETCH(Spoil, spoil);
    QFETCH(QString, port);
    QFETCH(bool, denied);
    QFETCH(QString, says);
    SampleMachine machine;
    PortFolder ports;
    ports.link(3, machine.byId(SampleFtdiById));
    // Runs after COM3 is linked, because some rows put a mark beside that link.
    spoil(machine, ports);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KVLCTL_ROOT"), ArgumentOf(machine.root()));
    process.setProcessEnvironment(environment);
    // Looked up before the child starts: the modifier below runs between fork and exec, where only
    // simple system calls are dependable.
    const UnprivilegedUser user = Unprivileged();
    // Caps the child's address space at 1 << 30 bytes, 1 GiB, so an endless read fails soon.
    // AddressSanitizer reserves far more address space than that for its own use, so its builds go
    // without the cap.
    process.setChildProcessModifier([denied, user] {
    // An endless file read whole would take the machine's memory first.
#if !defined(__SANITIZE_ADDRESS__)
        const rlimit memory{rlim_t(1) << 30, rlim_t(1) << 30};
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        // The order matters: after setuid() the process may no longer change its groups. If a step
        // fails, the child ends with 120, which the status check below does not accept, so the row
        // cannot pass with privileges still held.
        if (denied && user.dropsPrivileges &&
            (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0))
            ::_exit(120);
    });
    StartKvlctl(process, port.isEmpty() ? QStringList{QStringLiteral("doctor")}
                                        : QStringList{QStringLiteral("doctor"),
                                                      QStringLiteral("--port"), port});
    const Ended ended = WaitForKvlctl(process);
    QVERIFY2(ended.normally, ended.err.constData());
    // Both verdicts will do, since some rows cause a real problem and others do not. What counts
    // is that doctor finished by itself and wrote nothing to its error output.
    QVERIFY2(ended.status == 0 || ended.status == 3, ended.err.constData());
    QVERIFY2(ended.err.isEmpty(), ended.err.constData());
    const QStringList report = QString::fromUtf8(ended.out).split(QLatin1Char('\n'));
    // Looks for a complete line of the report, not for a part of one, so text added to that line
    // fails the row too.
    QVERIFY2(report.contains(filled(says, machine)), ended.out.constData());
    // Confirms that the device really was closed to the child; otherwise the group files might
    // never have been read and the row would prove nothing.
    if (denied)
        QVERIFY2(ended.out.contains("does not let"), ended.out.constData());
}

// On this machine, with the real virtual terminal: what doctor says of a
// port that another process holds, and whether a download there works.
void TestDoctor::aHolderStandsInTheWayOnlyWhereItShutsTheOpenOut_data()
{
    QTest::addColumn<QString>("holder"); // virtual terminal, harness, lock
    // Doctor's exit status, and also the forecast for the download that follows: 0 means it has to
    // succeed, anything else that it has to fail.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("report");
    QTest::addRow("the virtual terminal on its own port")
        << QStringLiteral("virtual terminal") << 0
        << QStringLiteral("COM2: the virtual terminal, %pty.\n"
                          "  Note: The virtual terminal on COM2 (kvl-terminal, pid %pid) has %pty "
                          "open: it is the far end that a download reaches.\n");
    // The harness is a pseudo-terminal held by this test process, so %pid and %name stand for the
    // test itself.
    QTest::addRow("a harness that keeps the port open")
        << QStringLiteral("harness") << 0
        << QStringLiteral("COM2: %pty.\n"
                          "  Note: %name (pid %pid) has %pty open too, but neither locked nor for "
                          "itself alone: a download works, and what %name writes goes out with "
                          "it.\n");
    QTest::addRow("a program that locked the port")
        << QStringLiteral("lock") << 3
        << QStringLiteral("COM2: %pty.\n"
                          "  Problem: %name (pid %pid) has %pty open and locked: no other program "
                          "may open it until %name ends.\n"
                          "    kill %pid\n");
}

void TestDoctor::aHolderStandsInTheWayOnlyWhereItShutsTheOpenOut()
{
    QFETCH(QString, holder);
    QFETCH(int, status);
    QFETCH(QString, report);
    PortFolder ports;
    ports.free(2);
    std::unique_ptr<HeadlessTerminal> terminal;
    std::unique_ptr<PseudoTerminal> harness;
    std::string pty;
    int pid = 0;
    int lock = -1;
    if (holder == QStringLiteral("virtual terminal")) {
        terminal = std::make_unique<HeadlessTerminal>(
            QStringLiteral(KVL_TERMINAL_EXECUTABLE),
            QStringList{QStringLiteral("--com"), QStringLiteral("2")});
        // The link for COM2 is read on the next line, so the terminal must have finished setting
        // it up.
        QVERIFY2(terminal->waitUntilReady(), terminal->errors().constData());
        pty = SymbolicLinkTarget(ports.path(2));
        pid = static_cast<int>(terminal->process().processId());
    } else {
        harness = std::make_unique<PseudoTerminal>();
        pty = harness->slavePath();
        ports.link(2, pty);
        pid = static_cast<int>(::getpid());
        if (holder == QStringLiteral("lock")) {
            // A second descriptor on the far side, used only to carry the lock. O_NOCTTY keeps the
            // pseudo-terminal from becoming this process's controlling terminal, and LOCK_NB makes
            // a lock that is already taken fail the row instead of blocking it.
            lock = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            QVERIFY(lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0);
        }
    }
    // A failed QVERIFY2 or QCOMPARE returns from the function at once, so the descriptor, and the
    // lock with it, is released by a guard.
    const auto closeLock = qScopeGuard([lock] {
        if (lock >= 0)
            ::close(lock);
    });

    const Ended ended =
        RunKvlctl({QStringLiteral("doctor"), QStringLiteral("--port"), QStringLiteral("COM2")});
    QVERIFY2(ended.normally, ended.err.constData());
    std::string comm;
    // Taken from the kernel because it cuts a process name to 15 characters, so the executable's
    // full name might not match the report.
    std::getline(std::ifstream("/proc/self/comm"), comm);
    const QString name = QString::fromStdString(comm);
    QCOMPARE(QString::fromUtf8(ended.out),
             QString(report)
                 .replace(QStringLiteral("%pty"), QString::fromStdString(pty))
                 .replace(QStringLiteral("%pid"), QString::number(pid))
                 .replace(QStringLiteral("%name"), name));
    QCOMPARE(ended.status, status);

    // What doctor lets pass, a download gets through.
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("unit.kvl"));
    QCOMPARE(RunKvlctl({QStringLiteral("new"), QStringLiteral("-o"), file}).status, 0);
    const Ended download = RunKvlctl({QStringLiteral("download"), QStringLiteral("settings"), file,
                                      QStringLiteral("--port"), QStringLiteral("COM2")});
    // Compares only success with success, as the two commands need not fail with the same code. In
    // the lock row doctor gives 3, so any nonzero status of the download will do.
    QCOMPARE(download.status == 0, status == 0);
}

// A maker's string, a process's name and a path are what any device, program
// or user may set; none of their bytes reaches the user's terminal raw.
void TestDoctor::whatCameFromOutsideIsPrintedEscaped()
{
    FakeMachine machine;
    // The maker's string would set a terminal's title and the product's would clear its screen.
    // The serial is a literal backslash followed by x41, so it looks like an escaped byte without
    // being one.
    machine.addUsbAdapter(0, "Evil\x1b]2;owned\x07", "UART\x1b[2J", "\\x41", {});
    machine.addProcess(4242, "mon\ritor", {machine.device("ttyUSB0")});
    PortFolder ports;
    ports.link(3, machine.device("ttyUSB0"));
    // The line break in the target's name tries to forge a report line of its own that says there
    // is no problem.
    ports.link(4, ports.file("gone\n  Problem: none"));
    DoctorSystem system;
    system.root = machine.root();
    system.user = {54321, "alice", 54321, {54321}};

    std::ostringstream out;
    RunDoctor({3, 4}, system, out);
    const std::string report = out.str();
    // Only line feeds and printable ASCII may appear. Bytes from 0x80 up fail whether char is
    // signed or not: they are either negative or above 0x7E.
    for (const char c : report)
        QVERIFY2(c == '\n' || (c >= 0x20 && c <= 0x7E), report.c_str());
    // The serial's own backslash comes out doubled, which keeps it distinct from the single
    // backslash that starts an escaped byte such as \x1B.
    QVERIFY2(report.find(": Evil\\x1B]2;owned\\x07 UART\\x1B[2J, serial \\\\x41.\n") !=
                 std::string::npos,
             report.c_str());
    QVERIFY2(report.find("  Note: mon\\x0Ditor (pid 4242) has ") != std::string::npos,
             report.c_str());
    QVERIFY2(report.find("gone\\x0A  Problem: none") != std::string::npos, report.c_str());
}

// The user's own word, but it may come from a script or a pasted line.
void TestDoctor::aPortRefusedIsNamedEscaped()
{
    const Ended ended = RunKvlctl({QStringLiteral("doctor"), QStringLiteral("--port"),
                                   QStringLiteral("COMx\x1b]2;owned\x07")});
    // A port name that is refused gives 1, which sets it apart from the 3 for a problem found on a
    // port. The message goes to the error output, so that is the stream checked here.
    QCOMPARE(ended.status, 1);
    for (const char c : ended.err)
        QVERIFY2(c == '\n' || (c >= 0x20 && c <= 0x7E), ended.err.constData());
    QVERIFY2(ended.err.contains(", not COMx\\x1B]2;owned\\x07"), ended.err.constData());
}

// Runs the slots without creating an application object. The include after it brings in the code
// that moc generates for a Q_OBJECT class defined in a source file.
QTEST_APPLESS_MAIN(TestDoctor)
#include "tst_doctor.moc"
