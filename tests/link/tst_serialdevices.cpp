/*
 * Checks how serial devices are found, ordered and described, and what each COM number is said to
 * reach. The devices come from a made-up machine tree whose root is handed to FindSerialDevices
 * and ComPortReach, so the results don't hang on the hardware of the computer that runs the tests.
 * COM links come from a PortFolder, which ComPortReach and VirtualTerminalOn are not given as an
 * argument; the object therefore has to be alive while they run. The last tests add virtual
 * terminals, first real ones within the test process, then one told only by a claim and a written
 * process folder.
 */
#include "link/serialdevices.h"
#include "link/virtualport.h"
#include "tests/support/asuser.h"
#include "tests/support/fakemachine.h"
#include "tests/support/portfolder.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/tempdir.h"

#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>

#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace kvl;
using namespace kvl::test;

namespace {

QString fromPath(const std::string &path)
{
    return QString::fromStdString(path);
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data runs first and its namesake
// then runs once for each row it added.
class TestSerialDevices : public QObject
{
    Q_OBJECT

private slots:
    void findsTheMachinesSerialDevices();
    void portsAreOrderedByTheirNumbersHoweverLong();
    void comNumbersReachWhatTheirLinksSay_data();
    void comNumbersReachWhatTheirLinksSay();
    void toolTipsSayWhetherTheUserMayOpen_data();
    void toolTipsSayWhetherTheUserMayOpen();
    void theVirtualTerminalsLinkIsNamed_data();
    void theVirtualTerminalsLinkIsNamed();
    void theVirtualTerminalIsFoundByItsClaimsHolder_data();
    void theVirtualTerminalIsFoundByItsClaimsHolder();
};

void TestSerialDevices::findsTheMachinesSerialDevices()
{
    SampleMachine machine;
    const std::vector<SerialDevice> devices = FindSerialDevices(machine.root());

    // The devices are checked by index, so their order is part of the result: ttyS0, ttyUSB0,
    // ttyACM0. Sorting by name alone would put ttyACM0 first.
    QCOMPARE(devices.size(), std::size_t(3));
    QCOMPARE(devices[0].path, machine.device("ttyS0"));
    QCOMPARE(devices[0].description(), std::string("built-in port"));
    // The built-in port has no by-id name, which shows as an empty stableName. The USB devices
    // have one, and linkTarget() then gives that by-id path instead of the device's own.
    QCOMPARE(devices[0].stableName, std::string());
    QCOMPARE(devices[1].path, machine.device("ttyUSB0"));
    QCOMPARE(devices[1].description(), std::string("FTDI FT232R USB UART, serial A10K3XYZ"));
    QCOMPARE(devices[1].stableName, machine.byId(SampleFtdiById));
    QCOMPARE(devices[1].linkTarget(), machine.byId(SampleFtdiById));
    QCOMPARE(devices[2].path, machine.device("ttyACM0"));
    QCOMPARE(devices[2].description(), std::string("Arduino (www.arduino.cc) Uno R3"));
    QCOMPARE(devices[2].linkTarget(), machine.byId("usb-Arduino_Uno-if00"));
}

void TestSerialDevices::portsAreOrderedByTheirNumbersHoweverLong()
{
    FakeMachine machine;
    // The names are made in an order other than the expected one. As text, ttyUSB10 would come
    // before ttyUSB9. The two longest numbers exceed what 64 bits hold and differ only in their
    // last digit, so a conversion that overflows or stops at a maximum could not tell them apart.
    // 010 and 10 are equal as numbers, and the one with the leading zero is expected first.
    for (const std::string name : {"ttyUSB99999999999999999999", "ttyUSB10", "ttyUSB010", "ttyUSB9",
                                   "ttyUSB99999999999999999998"}) {
        const std::string folder = "/sys/devices/platform/odd/tty/" + name;
        // Each device gets the same device number, so the order can come only from the names.
        machine.writeFile(folder + "/dev", "188:1");
        // A relative link is resolved from the folder that holds it, so this one leads to
        // /sys/devices/platform/odd, two levels above the device's own folder.
        machine.addLink(folder + "/device", "../..");
        machine.writeFile("/dev/" + name, {});
        machine.addLink("/sys/class/tty/" + name, "../../devices/platform/odd/tty/" + name);
    }
    QStringList names;
    for (const SerialDevice &device : FindSerialDevices(machine.root()))
        names << QString::fromStdString(std::filesystem::path(device.path).filename());
    QCOMPARE(names,
             (QStringList{QStringLiteral("ttyUSB9"), QStringLiteral("ttyUSB010"),
                          QStringLiteral("ttyUSB10"), QStringLiteral("ttyUSB99999999999999999998"),
                          QStringLiteral("ttyUSB99999999999999999999")}));
}

// Devices are named as the fake machine names them ("ttyACM0" is its device
// file of that name), so no row can lead to one of this machine's own.
void TestSerialDevices::comNumbersReachWhatTheirLinksSay_data()
{
    QTest::addColumn<int>("com");
    QTest::addColumn<QString>("link"); // how COMn is linked: none, dangling, device, byId, relative
    QTest::addColumn<QString>("target");  // the fake device or by-id name it is linked to
    QTest::addColumn<QString>("reached"); // the fake device it reaches; none for no device
    QTest::addColumn<QString>("reach");
    const QString ftdi = QStringLiteral("FTDI FT232R USB UART, serial A10K3XYZ.");
    const QString arduino = QStringLiteral("Arduino (www.arduino.cc) Uno R3.");
    // With no link of its own, COM1 falls to the built-in ttyS0. COM2 in the next row is just as
    // free but reaches nothing, so it has no device.
    QTest::newRow("built-in with hardware")
        << 1 << QStringLiteral("none") << QString() << QStringLiteral("ttyS0")
        << QStringLiteral("built-in port.");
    QTest::newRow("built-in without")
        << 2 << QStringLiteral("none") << QString() << QString() << QStringLiteral("no device.");
    QTest::newRow("by-id link") << 3 << QStringLiteral("byId")
                                << QString::fromStdString(SampleFtdiById)
                                << QStringLiteral("ttyUSB0") << ftdi;
    QTest::newRow("link to the device")
        << 4 << QStringLiteral("device") << QStringLiteral("ttyACM0") << QStringLiteral("ttyACM0")
        << arduino;
    // The text stops at the open bracket because the test compares only the beginning; what
    // follows in the brackets is left open.
    QTest::newRow("dangling link") << 5 << QStringLiteral("dangling") << QString() << QString()
                                   << QStringLiteral("no device (");
    QTest::newRow("link relative to the ports folder")
        << 6 << QStringLiteral("relative") << QStringLiteral("ttyACM0") << QStringLiteral("ttyACM0")
        << arduino;
}

void TestSerialDevices::comNumbersReachWhatTheirLinksSay()
{
    QFETCH(int, com);
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(QString, reached);
    QFETCH(QString, reach);
    SampleMachine machine;
    PortFolder ports;
    const std::string name = target.toStdString();
    // The dangling kind has no branch, so its row relies on the state in which a new PortFolder
    // starts. The relative target is worked out from the folder holding the link, because that is
    // where the system resolves it from.
    if (link == QStringLiteral("none"))
        ports.free(com);
    else if (link == QStringLiteral("device"))
        ports.link(com, machine.device(name));
    else if (link == QStringLiteral("byId"))
        ports.link(com, machine.byId(name));
    else if (link == QStringLiteral("relative"))
        ports.link(com,
                   std::filesystem::relative(machine.device(name),
                                             std::filesystem::path(ports.path(com)).parent_path())
                       .string());

    const QString text =
        fromPath(ComPortReach(com, FindSerialDevices(machine.root()), machine.root()));
    // The device's path is put in only when one is reached: COM4 gives "COM4: ", the path of
    // ttyACM0, ": " and the Arduino's description, while COM2 gives just "COM2: no device."
    const QString expected = QStringLiteral("COM%1: ").arg(com) +
                             (reached.isEmpty() ? QString()
                                                : fromPath(machine.device(reached.toStdString())) +
                                                      QStringLiteral(": ")) +
                             reach;
    // Only the beginning is compared, as the sentence on permissions follows it and is checked on
    // its own below.
    QVERIFY2(text.startsWith(expected), qPrintable(text));
    // What is there may be opened here: the test's files are open to all.
    QCOMPARE(text.contains(QStringLiteral("You may open it.")),
             !text.contains(QStringLiteral("no device")));
}

void TestSerialDevices::toolTipsSayWhetherTheUserMayOpen_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("says");
    QTest::newRow("open to all") << 0666 << QStringLiteral("root")
                                 << QStringLiteral("\nYou may open it.");
    // The unprivileged user is neither the owner nor in the group, and joining the group would
    // help, so the text says how.
    QTest::newRow("the group's only")
        << 0660 << QStringLiteral("dialout")
        << QStringLiteral(
               "\nYou may not open it: it belongs to the group dialout, which you are not "
               "in. Add yourself to it (sudo usermod -aG dialout $USER) and log in again.");
    // With 0600 the group has no access either, so joining it would not help and the text gives no
    // such advice.
    QTest::newRow("the owner's only")
        << 0600 << QStringLiteral("root")
        << QStringLiteral(
               "\nYou may not open it: its permissions do not let you read and write it.");
}

void TestSerialDevices::toolTipsSayWhetherTheUserMayOpen()
{
    QFETCH(int, mode);
    QFETCH(QString, group);
    QFETCH(QString, says);
    if (!Unprivileged().dropsPrivileges)
        QSKIP("the files' owner and group can be set only by root");
    const struct group *entry = ::getgrnam(group.toLatin1().constData());
    // Not each system has a dialout group; the row is then skipped instead of failing.
    if (!entry)
        QSKIP("this machine has no such group");
    SampleMachine machine;
    machine.setAccess("ttyS0", static_cast<mode_t>(mode), entry->gr_gid);

    // The unprivileged user has no ports folder of its own: COM1 is ttyS0.
    const std::string root = machine.root();
    // Finding and describing both run inside the call, so that access is judged for the
    // unprivileged user. Root may read and write whatever the mode says, and each row would then
    // read "You may open it." Only the finished text comes back to be compared.
    const std::string text = RunAsUnprivileged([root] {
        ::setenv("XDG_CONFIG_HOME", (root + "/no-config").c_str(), 1);
        return ComPortReach(1, FindSerialDevices(root), root);
    });
    QCOMPARE(fromPath(text),
             QStringLiteral("COM1: %1: built-in port.").arg(fromPath(machine.device("ttyS0"))) +
                 says);
}

// The claim a virtual terminal keeps beside its link names its port only while
// the terminal holds it locked and the link leads where the claim says.
void TestSerialDevices::theVirtualTerminalsLinkIsNamed_data()
{
    // Two things decide the outcome: whether a living terminal holds the claim, and whether the
    // link still leads to the device that the claim names. Only the first row meets both.
    QTest::addColumn<QString>("claim"); // running, left behind, locked by another, elsewhere
    QTest::addColumn<bool>("named");
    QTest::newRow("a running virtual terminal") << QStringLiteral("running") << true;
    QTest::newRow("a claim its terminal left behind") << QStringLiteral("left behind") << false;
    QTest::newRow("a claim that leads elsewhere") << QStringLiteral("elsewhere") << false;
    QTest::newRow("a link with no claim beside it") << QStringLiteral("none") << false;
}

void TestSerialDevices::theVirtualTerminalsLinkIsNamed()
{
    QFETCH(QString, claim);
    QFETCH(bool, named);
    constexpr int Com = 2;
    SampleMachine machine;
    PortFolder ports;
    // The number is freed first, so that a link found later was made by the terminal or by the
    // branches below.
    ports.free(Com);
    PseudoTerminal other;
    // Declared outside the branches so that the terminal lives until the checks are done, and
    // after the folder so that it is destroyed before the folder is.
    std::unique_ptr<VirtualPort> terminal;
    std::string device = other.slavePath();
    if (claim == QStringLiteral("running")) {
        terminal = std::make_unique<VirtualPort>(Com);
        device = terminal->devicePath();
    } else if (claim == QStringLiteral("elsewhere")) {
        // The terminal starts first and the link is changed afterwards. The claim is then still
        // held but names the terminal's device, while the link leads to the other one.
        terminal = std::make_unique<VirtualPort>(Com);
        ports.link(Com, other.slavePath());
    } else {
        // Both remaining kinds link to the other pseudo-terminal. "left behind" also writes a
        // claim that names the right device, but nobody holds a lock on it.
        ports.link(Com, other.slavePath());
        if (claim == QStringLiteral("left behind"))
            std::ofstream(ports.path(Com) + ".kvl-terminal") << other.slavePath();
    }

    const std::optional<VirtualTerminalLink> found = VirtualTerminalOn(Com);
    // A failed comparison returns from the test, so found is dereferenced below only when it holds
    // a value.
    QCOMPARE(found.has_value(), named);
    if (named) {
        QCOMPARE(found->device, device);
        // The VirtualPort was made in the test itself, so the holder of its claim is this very
        // process.
        QCOMPARE(found->pid, int(::getpid()));
    }
    const QString reach =
        fromPath(ComPortReach(Com, FindSerialDevices(machine.root()), machine.root()));
    // Only the first line is compared, which leaves out the one on permissions. For a device
    // /dev/pts/7 it is "COM2: the virtual terminal, /dev/pts/7." when named and "COM2:
    // /dev/pts/7." otherwise.
    QCOMPARE(
        reach.section(QLatin1Char('\n'), 0, 0),
        (named ? QStringLiteral("COM2: the virtual terminal, %1.") : QStringLiteral("COM2: %1."))
            .arg(fromPath(device)));
}

// The system lists a lock with its file system's device, which on btrfs is
// not the one that stat() gives for the file; a lock of another file of the
// same inode number on another file system is no claim.
void TestSerialDevices::theVirtualTerminalIsFoundByItsClaimsHolder_data()
{
    // An open descriptor on the claim is enough, even if the device numbers differ. Without one,
    // equal numbers still show that the claim is held, but not by whom, which gives pid 0. With
    // neither, the lock belongs to some other file and no terminal is found.
    QTest::addColumn<bool>("sameDevice"); // as the lock lists it and stat() gives it
    QTest::addColumn<bool>("descriptor"); // the lock's holder has the claim open
    QTest::addColumn<int>("pid");         // of the terminal found; -1 for none
    QTest::addRow("a subvolume's claim, held by the terminal") << false << true << 4242;
    QTest::addRow("a lock of another file of the claim's inode number") << false << false << -1;
    QTest::addRow("a lock of the claim whose holder is not seen") << true << false << 0;
    QTest::addRow("the claim held by the terminal") << true << true << 4242;
}

void TestSerialDevices::theVirtualTerminalIsFoundByItsClaimsHolder()
{
    QFETCH(bool, sameDevice);
    QFETCH(bool, descriptor);
    QFETCH(int, pid);
    constexpr int Com = 2;
    PortFolder ports;
    PseudoTerminal far;
    ports.link(Com, far.slavePath());
    const std::string claim = ports.path(Com) + ".kvl-terminal";
    std::ofstream(claim) << far.slavePath();
    struct stat status = {};
    QCOMPARE(::stat(claim.c_str(), &status), 0);

    TempDir proc;
    char lock[128];
    // Written as the kernel lists a lock: the pid, then the device's major and minor numbers in
    // hexadecimal and the inode in decimal. The inode is the claim's own in each row; fe:fe stands
    // in for a device that differs from the one stat() gives.
    std::snprintf(lock, sizeof lock, "1: FLOCK  ADVISORY  WRITE 4242 %02x:%02x:%llu 0 EOF",
                  sameDevice ? ::major(status.st_dev) : 0xfe,
                  sameDevice ? ::minor(status.st_dev) : 0xfe,
                  static_cast<unsigned long long>(status.st_ino));
    std::ofstream(proc / "locks") << lock << '\n';
    namespace fs = std::filesystem;
    const fs::path terminal = proc / "4242";
    fs::create_directories(terminal / "fd");
    fs::create_directories(terminal / "fdinfo");
    std::ofstream(terminal / "comm") << "kvl-terminal\n";
    // The link shows which file descriptor 5 has open. It is made to the canonical path because
    // the system's own descriptor links show resolved paths. Otherwise it leads to the
    // pseudo-terminal, although the fdinfo entry below still lists the lock.
    fs::create_symlink(descriptor ? fs::canonical(claim) : fs::path(far.slavePath()),
                       terminal / "fd" / "5");
    std::ofstream(terminal / "fdinfo" / "5")
        << "pos:\t0\nflags:\t02100002\nlock:\t" << lock << '\n';

    const std::optional<VirtualTerminalLink> found = VirtualTerminalOn(Com, proc.path());
    // -1 stands for no terminal at all, which keeps it apart from 0, a terminal whose process is
    // unknown.
    QCOMPARE(found ? found->pid : -1, pid);
    if (found)
        QCOMPARE(found->device, far.slavePath());
}

// The class is declared in this source file, so the moc output for its Q_OBJECT is included below.
QTEST_APPLESS_MAIN(TestSerialDevices)
#include "tst_serialdevices.moc"
