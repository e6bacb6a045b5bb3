#include "link/portdoctor.h"
#include "link/serialport.h"
#include "link/virtualport.h"
#include "tests/support/asuser.h"
#include "tests/support/fakemachine.h"
#include "tests/support/portfolder.h"
#include "tests/support/pseudoterminal.h"

#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

using namespace kvl;
using namespace kvl::test;

namespace {

namespace fs = std::filesystem;

constexpr unsigned Alice = 54321;

// The sample machine with COM3 linked to its FTDI adapter by the adapter's
// stable name, the other COM numbers dangling, and alice, who is in no group
// but her own.
struct Scene
{
    Scene()
    {
        ports.link(3, machine.byId(SampleFtdiById));
        access(0666);
        struct stat status = {};
        ::stat(machine.device("ttyUSB0").c_str(), &status);
        deviceGroup = status.st_gid;
        machine.writeFile("/etc/passwd", "root:x:" + std::to_string(status.st_uid) + ":0::/:");
        groups("bob");
        system.root = machine.root();
        system.user = {Alice, "alice", Alice, {Alice}};
    }

    // As udev sets it: the group that serial ports have here.
    void access(mode_t mode) { machine.setAccess("ttyUSB0", mode, 20); }
    void groups(const std::string &dialoutMembers)
    {
        machine.writeFile("/etc/group", "root:x:0:\ndialout:x:" + std::to_string(deviceGroup) +
                                            ":" + dialoutMembers +
                                            "\nalice:x:" + std::to_string(Alice) + ":");
    }
    void brlttyRule(const std::string &path, const std::string &rule)
    {
        machine.writeFile(path, "# Device: 0403:6001\n" + rule);
    }
    // A lock taken by flock(), as /proc/locks lists it.
    void lock(int pid, const std::string &file)
    {
        struct stat status = {};
        ::stat(file.c_str(), &status);
        char line[128];
        std::snprintf(line, sizeof line, "1: FLOCK  ADVISORY  WRITE %d %02x:%02x:%llu 0 EOF", pid,
                      ::major(status.st_dev), ::minor(status.st_dev),
                      static_cast<unsigned long long>(status.st_ino));
        machine.writeFile("/proc/locks", line);
    }
    // COM3 leads to a pseudo-terminal, open to all.
    void usePseudoTerminal()
    {
        terminal = std::make_unique<PseudoTerminal>();
        pty = terminal->slavePath();
        ::chmod(pty.c_str(), 0666);
        ports.link(3, pty);
    }
    ~Scene()
    {
        if (exclusive >= 0)
            ::close(exclusive);
    }

    SampleMachine machine;
    PortFolder ports;
    unsigned deviceGroup = 0;
    DoctorSystem system;
    int com = 3;
    std::unique_ptr<PseudoTerminal> terminal;
    std::unique_ptr<VirtualPort> virtualTerminal;
    std::string pty;
    int exclusive = -1;
};

using Setup = std::function<void(Scene &)>;

const std::string BrlttyRules = "/usr/lib/udev/rules.d/85-brltty-usb.rules";
const std::string FtdiRule = "ENV{PRODUCT}==\"403/6001/*\", "
                             "ENV{BRLTTY_BRAILLE_DRIVER}=\"at,ce,hm\", GOTO=\"brltty_usb_run\"";

QString rendered(const PortFinding &finding)
{
    return QString::fromStdString((finding.blocks ? "block: " : "note: ") + finding.text +
                                  (finding.mend.empty() ? "" : " => " + finding.mend));
}

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestPortDoctor : public QObject
{
    Q_OBJECT

private slots:
    void findingsAndMends_data();
    void findingsAndMends();
    void theSystemDecidesForThisProcess();
};

// In the findings, %root is the fake machine, %devices its /dev, %ports the ports folder,
// %missing where the dangling links lead.
void TestPortDoctor::findingsAndMends_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("findings");
    const QString adapter = QStringLiteral("%devices/ttyUSB0");
    const QString linkToTtyS0 = QStringLiteral("mkdir -p %ports && ln -sfn %devices/ttyS0 %ports/");
    const QString brltty =
        QStringLiteral("block: brltty's udev rule %root%1 claims USB devices 0403:6001 (FTDI "
                       "FT232R USB UART) for braille displays, which takes their serial port "
                       "away. => sudo apt remove brltty");
    const QString notInGroup =
        QStringLiteral("block: %1 belongs to the group dialout (mode 0660), which alice is not in. "
                       "Log in again after joining it. => sudo usermod -aG dialout alice")
            .arg(adapter);
    const QString heldOpen =
        QStringLiteral("note: harness (pid 4242) has %1 open too, but neither locked nor for "
                       "itself alone: a download works, and what harness writes goes out with "
                       "it.")
            .arg(adapter);
    const QString modemManager =
        QStringLiteral("note: ModemManager runs and may probe %1 with AT commands, which the "
                       "terminal would show. => sudo systemctl disable --now ModemManager")
            .arg(adapter);

    QTest::addRow("an adapter open to all is all clear") << Setup([](Scene &) {}) << QStringList();
    QTest::addRow("the built-in port is all clear") << Setup([](Scene &s) {
        s.com = 1;
        s.ports.free(1);
    }) << QStringList();
    QTest::addRow("a dangling link reaches no device")
        << Setup([](Scene &s) { s.com = 5; })
        << QStringList{QStringLiteral("block: COM5 leads to %missing, which is not there. => ") +
                       linkToTtyS0 + QStringLiteral("COM5")};
    QTest::addRow("no link, and a built-in port without hardware")
        << Setup([](Scene &s) {
               s.com = 2;
               s.ports.free(2);
           })
        << QStringList{QStringLiteral("block: COM2 has no link in %ports/, and %devices/ttyS1 has "
                                      "no hardware behind it. => ") +
                       linkToTtyS0 + QStringLiteral("COM2")};
    QTest::addRow("no device, and none free to link") << Setup([](Scene &s) {
        s.com = 5;
        s.ports.free(1);
        s.ports.link(4, s.machine.device("ttyACM0"));
    }) << QStringList{QStringLiteral("block: COM5 leads to %missing, which is not there.")};
    QTest::addRow("a file in the link's place")
        << Setup([](Scene &s) {
               s.com = 4;
               s.ports.free(4);
               std::ofstream(s.ports.path(4)) << "COM4";
           })
        << QStringList{QStringLiteral("block: %ports/COM4 is not a link, so COM4 reaches no "
                                      "device. => rm %ports/COM4")};

    QTest::addRow("the group's, and alice not in it")
        << Setup([](Scene &s) { s.access(0660); }) << QStringList{notInGroup};
    QTest::addRow("the group's, and alice in it since this login began")
        << Setup([](Scene &s) {
               s.access(0660);
               s.groups("bob,alice");
           })
        << QStringList{QStringLiteral("block: alice is in the group dialout that %1 belongs to, "
                                      "but this login began before: log in again, or start a "
                                      "shell in the group. => newgrp dialout")
                           .arg(adapter)};
    QTest::addRow("the group's, and this login in it") << Setup([](Scene &s) {
        s.access(0660);
        s.groups("alice");
        s.system.user.loginGroups.push_back(s.deviceGroup);
    }) << QStringList();
    QTest::addRow("the group's, and alice's primary group") << Setup([](Scene &s) {
        s.access(0660);
        s.system.user.gid = s.deviceGroup;
    }) << QStringList();
    QTest::addRow("the owner's only")
        << Setup([](Scene &s) { s.access(0600); })
        << QStringList{QStringLiteral("block: The mode of %1 (0600, owner root, group dialout) "
                                      "does not let alice read and write it. => sudo chmod o+rw %1")
                           .arg(adapter)};
    QTest::addRow("root may open anything") << Setup([](Scene &s) {
        s.access(0);
        s.system.user.uid = 0;
    }) << QStringList();

    QTest::addRow("another process holds it without a lock") << Setup([](Scene &s) {
        s.machine.addProcess(4242, "harness",
                             {s.machine.device("ttyS0"), s.machine.device("ttyUSB0")});
    }) << QStringList{heldOpen};
    QTest::addRow("another process holds it by its stable name") << Setup([](Scene &s) {
        s.machine.addProcess(4242, "harness", {s.machine.byId(SampleFtdiById)});
    }) << QStringList{heldOpen};
    QTest::addRow("this program's own descriptor") << Setup([](Scene &s) {
        s.machine.addProcess(4242, "harness", {s.machine.device("ttyUSB0")});
        s.system.ownPid = 4242;
    }) << QStringList();
    QTest::addRow("another process holds another port") << Setup([](Scene &s) {
        s.machine.addProcess(4242, "harness", {s.machine.device("ttyS0")});
    }) << QStringList();
    QTest::addRow("another process holds it locked")
        << Setup([](Scene &s) {
               s.machine.addProcess(4242, "picocom", {s.machine.device("ttyUSB0")});
               s.lock(4242, s.machine.device("ttyUSB0"));
           })
        << QStringList{QStringLiteral("block: picocom (pid 4242) has %1 open and locked: no other "
                                      "program may open it until picocom ends. => kill 4242")
                           .arg(adapter)};
    QTest::addRow("a lock whose holder's descriptors are hidden")
        << Setup([](Scene &s) {
               s.machine.addProcess(4242, "picocom", {});
               s.lock(4242, s.machine.device("ttyUSB0"));
           })
        << QStringList{QStringLiteral("block: picocom (pid 4242) has %1 locked: no other program "
                                      "may open it until picocom ends. => kill 4242")
                           .arg(adapter)};
    QTest::addRow("another process holds it for itself alone")
        << Setup([](Scene &s) {
               s.usePseudoTerminal();
               s.exclusive = ::open(s.pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
               ::ioctl(s.exclusive, TIOCEXCL);
               s.machine.addProcess(4242, "minicom", {s.pty});
           })
        << QStringList{QStringLiteral("block: minicom (pid 4242) has %pty open for itself alone: "
                                      "no other program may open it until minicom closes it. => "
                                      "kill 4242")};
    QTest::addRow("another process holds a pseudo-terminal without a lock")
        << Setup([](Scene &s) {
               s.usePseudoTerminal();
               s.machine.addProcess(4242, "harness", {s.pty});
           })
        << QStringList{QStringLiteral("note: harness (pid 4242) has %pty open too, but neither "
                                      "locked nor for itself alone: a download works, and what "
                                      "harness writes goes out with it.")};
    QTest::addRow("the virtual terminal holds its own port")
        << Setup([](Scene &s) {
               s.com = 2;
               s.ports.free(2);
               s.virtualTerminal = std::make_unique<VirtualPort>(2);
               s.pty = s.virtualTerminal->devicePath();
               ::chmod(s.pty.c_str(), 0666);
               s.machine.addProcess(::getpid(), "kvl-terminal", {s.pty});
           })
        << QStringList{QStringLiteral("note: The virtual terminal on COM2 (kvl-terminal, pid "
                                      "%self) has %pty open: it is the far end that a download "
                                      "reaches.")};

    QTest::addRow("brltty claims the adapter by its product")
        << Setup([=](Scene &s) { s.brlttyRule(BrlttyRules, FtdiRule); })
        << QStringList{brltty.arg(QString::fromStdString(BrlttyRules))};
    QTest::addRow("brltty claims the adapter by its attributes") << Setup([](Scene &s) {
        s.brlttyRule("/lib/udev/rules.d/90-brltty.rules",
                     "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
                     "TAG+=\"uaccess\"");
    }) << QStringList{brltty.arg(QStringLiteral("/lib/udev/rules.d/90-brltty.rules"))};
    QTest::addRow("brltty names the adapter in a comment only")
        << Setup([](Scene &s) { s.brlttyRule(BrlttyRules, {}); }) << QStringList();
    QTest::addRow("brltty claims other adapters") << Setup([](Scene &s) {
        s.brlttyRule(BrlttyRules, "ENV{PRODUCT}==\"403/6010/*\", GOTO=\"brltty_usb_run\""
                                  "\n"
                                  "ENV{PRODUCT}==\"1a86/7523/*\", GOTO=\"brltty_usb_run\"");
    }) << QStringList();
    QTest::addRow("brltty's rule masked") << Setup([=](Scene &s) {
        s.brlttyRule(BrlttyRules, FtdiRule);
        s.machine.addLink("/etc/udev/rules.d/85-brltty-usb.rules", "/dev/null");
    }) << QStringList();
    QTest::addRow("brltty took the adapter away")
        << Setup([=](Scene &s) {
               s.brlttyRule(BrlttyRules, FtdiRule);
               s.machine.remove("ttyUSB0");
           })
        << QStringList{QStringLiteral("block: COM3 leads to %devices/serial/by-id/") +
                           QString::fromStdString(SampleFtdiById) +
                           QStringLiteral(", which is not there. => ") + linkToTtyS0 +
                           QStringLiteral("COM3"),
                       brltty.arg(QString::fromStdString(BrlttyRules))};

    QTest::addRow("ModemManager runs")
        << Setup([](Scene &s) { s.machine.addProcess(812, "ModemManager", {}); })
        << QStringList{modemManager};
    QTest::addRow("ModemManager told to leave the adapter alone") << Setup([](Scene &s) {
        s.machine.addProcess(812, "ModemManager", {});
        s.machine.writeFile("/run/udev/data/c188:0", "I:1234\nE:ID_MM_DEVICE_IGNORE=1");
    }) << QStringList();
    QTest::addRow("ModemManager and the built-in port") << Setup([](Scene &s) {
        s.machine.addProcess(812, "ModemManager", {});
        s.com = 1;
        s.ports.free(1);
    }) << QStringList();

    QTest::addRow("a latency timer")
        << Setup([](Scene &s) { s.machine.setLatencyTimer("ttyUSB0", 16); })
        << QStringList{QStringLiteral("note: The adapter of %1 passes on what it receives every "
                                      "16 ms (its latency timer; FTDI's default is 16). => echo 1 "
                                      "| sudo tee %root/sys/class/tty/ttyUSB0/device/latency_timer")
                           .arg(adapter)};
    QTest::addRow("several at once") << Setup([](Scene &s) {
        s.access(0660);
        s.machine.addProcess(812, "ModemManager", {});
        s.machine.addProcess(4242, "harness", {s.machine.device("ttyUSB0")});
    }) << QStringList{notInGroup, heldOpen, modemManager};
}

void TestPortDoctor::findingsAndMends()
{
    QFETCH(Setup, setup);
    QFETCH(QStringList, findings);
    Scene scene;
    setup(scene);

    const std::string ports = fs::path(ComLinkPath(1)).parent_path().string();
    QStringList expected;
    for (const QString &finding : findings)
        expected << QString(finding)
                        .replace(
                            QStringLiteral("%devices"),
                            QString::fromStdString(fs::canonical(scene.machine.root()) / "dev"))
                        .replace(QStringLiteral("%root"),
                                 QString::fromStdString(fs::canonical(scene.machine.root())))
                        .replace(QStringLiteral("%ports"), QString::fromStdString(ports))
                        .replace(QStringLiteral("%missing"),
                                 QString::fromStdString(scene.ports.missing()))
                        .replace(QStringLiteral("%pty"), QString::fromStdString(scene.pty))
                        .replace(QStringLiteral("%self"), QString::number(::getpid()));
    QStringList found;
    const std::vector<PortFinding> diagnosis = DiagnosePort(scene.com, scene.system);
    for (const PortFinding &finding : diagnosis)
        found << rendered(finding);
    QCOMPARE(found, expected);
    QCOMPARE(AnyBlocks(diagnosis), expected.join(QString()).contains(QStringLiteral("block: ")));
}

// Root's own access would hide every denial, so a user without privileges
// asks the system about a device of root's.
void TestPortDoctor::theSystemDecidesForThisProcess()
{
    if (!Unprivileged().dropsPrivileges)
        QSKIP("a device of another user's can be made only by root");
    Scene scene;
    scene.machine.setAccess("ttyS0", 0600, 0);
    scene.machine.setAccess("ttyACM0", 0666, 0);
    const std::string root = scene.machine.root();
    const std::string said = RunAsUnprivileged([root] {
        const DoctorSystem system = ThisSystem(root);
        std::string text = system.userIsThisProcess ? "" : "not this process; ";
        for (const char *name : {"ttyS0", "ttyACM0"})
            for (const PortFinding &finding : DiagnoseDevice(root + "/dev/" + name, system))
                text += finding.text + "\n";
        return text;
    });
    QCOMPARE(QString::fromStdString(said),
             QStringLiteral("The mode of %1/ttyS0 (0600, owner root, group root) does not let "
                            "nobody read and write it.\n")
                 .arg(QString::fromStdString(fs::canonical(root) / "dev")));
}

QTEST_APPLESS_MAIN(TestPortDoctor)
#include "tst_portdoctor.moc"
