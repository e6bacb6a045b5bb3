/*
 * Checks the wording, order and severity of what DiagnosePort() and DiagnoseDevice() report about
 * a port. Most rows build a fresh Scene, a fake machine tree with a fictitious user, and let the
 * row's setup function alter it before the diagnosis. The findings are then flattened to strings
 * and compared whole with the expected ones, whose placeholders are filled in once the Scene
 * exists and its paths are known. Where plain files cannot stand in for a terminal, the Scene uses
 * a real pseudo-terminal, and a second test watches whether the device gets opened. The last test
 * leaves out the fictitious user and asks as a real process without privileges.
 */
#include "link/portdoctor.h"
#include "link/serialport.h"
#include "link/virtualport.h"
#include "tests/support/asuser.h"
#include "tests/support/fakemachine.h"
#include "tests/support/openwatch.h"
#include "tests/support/portfolder.h"
#include "tests/support/pseudoterminal.h"

#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

using namespace kvl;
using namespace kvl::test;

namespace {

namespace fs = std::filesystem;

// One number serves as alice's uid, her primary group and her only login group, so she gets at a
// device through its group only when a row changes her groups.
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
        // The owner and group are read back from the node, not assumed from what access() asked
        // for. The passwd line below then calls whichever uid owns the file root, so the expected
        // "owner root" also holds when an ordinary user runs the tests.
        struct stat status = {};
        ::stat(machine.device("ttyUSB0").c_str(), &status);
        deviceGroup = status.st_gid;
        machine.writeFile("/etc/passwd", "root:x:" + std::to_string(status.st_uid) + ":0::/:");
        // Must come after deviceGroup is set, because groups() writes that number into the dialout
        // line.
        groups("bob");
        system.root = machine.root();
        system.user = {Alice, "alice", Alice, {Alice}};
    }

    // As udev sets it: the group that serial ports have here.
    void access(mode_t mode) { machine.setAccess("ttyUSB0", mode, 20); }
    // Takes the member list as /etc/group spells it, for example "bob,alice". This changes only
    // what the file says; what the running login holds is in system.user.loginGroups, and the rows
    // set the two apart to tell a fresh membership from one in effect.
    void groups(const std::string &dialoutMembers)
    {
        machine.writeFile("/etc/group", "root:x:0:\ndialout:x:" + std::to_string(deviceGroup) +
                                            ":" + dialoutMembers +
                                            "\nalice:x:" + std::to_string(Alice) + ":");
    }
    // The file opens with a comment that names the adapter, whatever the rule. An empty rule
    // therefore leaves a file that mentions 0403:6001 without claiming it.
    void brlttyRule(const std::string &path, const std::string &rule)
    {
        machine.writeFile(path, "# Device: 0403:6001\n" + rule);
    }
    // A lock taken by flock(), as /proc/locks lists it, by pid (a process
    // that has ended since, perhaps), or waited for.
    static std::string lockLine(int pid, const std::string &file, bool waits = false)
    {
        // The lock list names a file by device and inode, not by path, so both are taken from the
        // file itself. stat() follows links, so a stable name gives the same numbers as the device
        // it leads to.
        struct stat status = {};
        ::stat(file.c_str(), &status);
        char line[128];
        // Major and minor are in hexadecimal with at least two digits, the inode in decimal:
        // device 259:3 and inode 131 give "103:03:131". With the widest values the line stays
        // below 90 characters, so 128 hold it whole.
        std::snprintf(line, sizeof line, "1: %sFLOCK  ADVISORY  WRITE %d %02x:%02x:%llu 0 EOF",
                      waits ? "-> " : "", pid, ::major(status.st_dev), ::minor(status.st_dev),
                      static_cast<unsigned long long>(status.st_ino));
        return line;
    }
    // Each call adds to the text gathered in locks and writes the file from all of it, so a second
    // lock keeps the first one's line. That lets a row list a holder and a waiter together.
    void lock(int pid, const std::string &file, bool waits = false)
    {
        locks += lockLine(pid, file, waits) + "\n";
        machine.writeFile("/proc/locks", locks);
    }
    // A process whose descriptor 0 holds the lock on file that taker took.
    void holdLocked(int pid, const std::string &comm, const std::string &file, int taker)
    {
        // The port is the process's single file and so descriptor 0, which is why the lock line
        // goes into fdinfo/0. Holder and taker may differ: flock() ties a lock to the open file,
        // which a child process shares, so a shell can keep what a program that has ended once
        // took.
        machine.addProcess(pid, comm, {file});
        machine.writeFile("/proc/" + std::to_string(pid) + "/fdinfo/0",
                          "pos:\t0\nflags:\t02004002\nmnt_id:\t25\nino:\t3\nlock:\t" +
                              lockLine(taker, file));
        lock(taker, file);
    }
    // A process whose descriptors this user may not see.
    void hide(int pid) { fs::remove_all(machine.root() + "/proc/" + std::to_string(pid) + "/fd"); }
    // The pseudo-terminal, set for itself alone as a terminal program may.
    void takeAlone()
    {
        // Needs pty to be set already, by usePseudoTerminal() or runVirtualTerminal(). TIOCEXCL
        // makes further opens fail with EBUSY unless the caller is privileged. The descriptor
        // stays in exclusive, since some rows go on to lock it, and the destructor closes it.
        exclusive = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::ioctl(exclusive, TIOCEXCL);
    }
    // The virtual terminal on COM2, held as its process holds it.
    void runVirtualTerminal()
    {
        com = 2;
        // COM2 has a dangling link from the start, which goes before a VirtualPort is made for the
        // number. The far end lives in this test process, so the fake process entry carries the
        // real pid, the one %self stands for.
        ports.free(2);
        virtualTerminal = std::make_unique<VirtualPort>(2);
        pty = virtualTerminal->devicePath();
        ::chmod(pty.c_str(), 0666);
        machine.addProcess(::getpid(), "kvl-terminal", {pty});
    }
    // COM3 leads to a pseudo-terminal, open to all.
    void usePseudoTerminal()
    {
        // The PseudoTerminal is kept in the Scene because the slave's path lasts only as long as
        // its other end is open. The mode is opened to 0666 so that no denial for alice gets mixed
        // into the findings of these rows.
        terminal = std::make_unique<PseudoTerminal>();
        pty = terminal->slavePath();
        ::chmod(pty.c_str(), 0666);
        ports.link(3, pty);
    }
    ~Scene()
    {
        // Zero is a valid descriptor, so -1 marks "never opened". This body runs before the
        // members are destroyed, so the descriptor closes while the terminal it belongs to still
        // exists.
        if (exclusive >= 0)
            ::close(exclusive);
    }

    // Members are destroyed from the last to the first: the two terminals go before the ports
    // folder and the machine tree they were set up with.
    SampleMachine machine;
    PortFolder ports;
    unsigned deviceGroup = 0;
    DoctorSystem system;
    int com = 3;
    std::unique_ptr<PseudoTerminal> terminal;
    std::unique_ptr<VirtualPort> virtualTerminal;
    // The device path that %pty stands for. It stays empty in rows that need no such device, and
    // one row of the second test puts a plain device node here instead of a pseudo-terminal.
    std::string pty;
    int exclusive = -1;
    std::string locks;
};

using Setup = std::function<void(Scene &)>;

const std::string BrlttyRules = "/usr/lib/udev/rules.d/85-brltty-usb.rules";
// The kernel's PRODUCT value drops leading zeros, so the adapter 0403:6001 appears here as
// 403/6001. The rule by attributes further down spells the same adapter as 0403 and 6001.
const std::string FtdiRule = "ENV{PRODUCT}==\"403/6001/*\", "
                             "ENV{BRLTTY_BRAILLE_DRIVER}=\"at,ce,hm\", GOTO=\"brltty_usb_run\"";

// Puts severity, text and mend into one string, so that a single comparison covers all three. A
// blocking finding "T" with the mend "kill 4242" becomes "block: T => kill 4242"; without a mend
// the arrow is left out too.
QString rendered(const PortFinding &finding)
{
    return QString::fromStdString((finding.blocks ? "block: " : "note: ") + finding.text +
                                  (finding.mend.empty() ? "" : " => " + finding.mend));
}

} // namespace

// Lets a Setup be stored in a test table's column. The macro has to stand outside any namespace
// and before the first addColumn<Setup>().
Q_DECLARE_METATYPE(Setup)

class TestPortDoctor : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name: the one ending in _data fills the table, then its partner
    // runs once for each row.
    void findingsAndMends_data();
    void findingsAndMends();
    void opensOnlyAPseudoTerminalThatAnotherHolds_data();
    void opensOnlyAPseudoTerminalThatAnotherHolds();
    void theSystemDecidesForThisProcess();
};

// In the findings, %root is the fake machine, %devices its /dev, %ports the ports folder,
// %missing where the dangling links lead.
void TestPortDoctor::findingsAndMends_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("findings");
    // COM3 is linked by the adapter's stable name, yet the findings are expected to name the
    // device node it resolves to. The placeholder survives the arg() calls below, because arg()
    // replaces only a percent sign followed by a digit.
    const QString adapter = QStringLiteral("%devices/ttyUSB0");
    // Ends right after the folder, so each row appends the COM number it is about. ttyS0 is the
    // device offered because no COM number leads to it in the unaltered Scene.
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
        // Without a link, COM1 falls back to the built-in ttyS0, which counts as present. COM2 in
        // the same state falls back to ttyS1, which has no hardware and therefore blocks.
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
        // Uses up every device a mend could offer: COM1 without a link reaches ttyS0, COM3 has the
        // adapter and COM4 now takes ttyACM0. The finding must then come without a mend.
        s.com = 5;
        s.ports.free(1);
        s.ports.link(4, s.machine.device("ttyACM0"));
    }) << QStringList{QStringLiteral("block: COM5 leads to %missing, which is not there.")};
    QTest::addRow("a file in the link's place")
        << Setup([](Scene &s) {
               // The dangling link has to go first. Otherwise the stream would follow it and write
               // to where it leads, and COM4 would still be a link.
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
               // The group file lists alice but her login groups do not, as after usermod without
               // a new login. The mend is therefore newgrp and not another usermod.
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
        // Only the primary group matches here; neither the login groups nor the group file's
        // member list mention alice for dialout. The primary group alone must be enough.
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
        // The port is the second of two descriptors, so a search that stopped at a process's first
        // one would miss it.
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
        << Setup([](Scene &s) { s.holdLocked(4242, "picocom", s.machine.device("ttyUSB0"), 4242); })
        << QStringList{QStringLiteral("block: picocom (pid 4242) has %1 open and locked: no other "
                                      "program may open it until picocom ends. => kill 4242")
                           .arg(adapter)};
    QTest::addRow("a lock taken by a program that has ended, held by its shell")
        << Setup([](Scene &s) { s.holdLocked(4300, "bash", s.machine.device("ttyUSB0"), 5980); })
        << QStringList{QStringLiteral("block: bash (pid 4300) has %1 open and locked: no other "
                                      "program may open it until bash ends. => kill 4300")
                           .arg(adapter)};
    QTest::addRow("a lock whose taker's descriptors are hidden")
        << Setup([](Scene &s) {
               // The process must exist before its fd folder can be hidden. Since nobody can see
               // whether it still has the port open, the finding says "may hold" and offers no
               // kill.
               s.machine.addProcess(4242, "picocom", {});
               s.hide(4242);
               s.lock(4242, s.machine.device("ttyUSB0"));
           })
        << QStringList{QStringLiteral("block: picocom (pid 4242) took a lock on %1 and may hold "
                                      "it still (alice may not see its descriptors): no other "
                                      "program may open it until the lock's holder ends.")
                           .arg(adapter)};
    const QString unseenLock =
        QStringLiteral("block: A program that alice may not see has %1 locked: no other program "
                       "may open it until that program ends.")
            .arg(adapter);
    QTest::addRow("a lock whose taker runs but holds the port no more") << Setup([](Scene &s) {
        // Here the taker's descriptors can be seen and there are none, so it is ruled out as the
        // holder. The lock still blocks and is put down to a program that cannot be named.
        s.machine.addProcess(4242, "picocom", {});
        s.lock(4242, s.machine.device("ttyUSB0"));
    }) << QStringList{unseenLock};
    QTest::addRow("a lock whose taker the system does not show")
        << Setup([](Scene &s) { s.lock(0, s.machine.device("ttyUSB0")); })
        << QStringList{unseenLock};
    QTest::addRow("a holder that waits for the lock another holds")
        << Setup([](Scene &s) {
               s.holdLocked(4242, "picocom", s.machine.device("ttyUSB0"), 4242);
               // The waiter has the port open and a line in the lock list, but the arrow in that
               // line means it holds nothing. It gets a note, cut short because with picocom's
               // lock in place no download works.
               s.machine.addProcess(4343, "harness", {s.machine.device("ttyUSB0")});
               s.lock(4343, s.machine.device("ttyUSB0"), true);
           })
        << QStringList{QStringLiteral("block: picocom (pid 4242) has %1 open and locked: no other "
                                      "program may open it until picocom ends. => kill 4242")
                           .arg(adapter),
                       QStringLiteral("note: harness (pid 4343) has %1 open too, without a lock.")
                           .arg(adapter)};
    QTest::addRow("a list of locks too long to read")
        << Setup([](Scene &s) {
               s.machine.addProcess(4242, "harness", {s.machine.device("ttyUSB0")});
               // Five times 2 to the 20th, or 5242880 spaces. The note about harness no longer
               // promises that a download works, and a second note says that the locks could not
               // be checked.
               s.machine.writeFile("/proc/locks", std::string(std::size_t(5) << 20, ' '));
           })
        << QStringList{QStringLiteral("note: harness (pid 4242) has %1 open too, without a lock.")
                           .arg(adapter),
                       QStringLiteral("note: Whether a program that alice may not see has %1 "
                                      "locked cannot be told: %root/proc/locks cannot be read "
                                      "whole.")
                           .arg(adapter)};
    QTest::addRow("another process holds it for itself alone")
        << Setup([](Scene &s) {
               s.usePseudoTerminal();
               // The exclusive state is real, set on the pseudo-terminal by this process, while
               // the name of its holder comes from the fake process list. With one candidate the
               // finding can name it and offer a kill; with two, as in the next row, it names both
               // and offers none.
               s.takeAlone();
               s.machine.addProcess(4242, "minicom", {s.pty});
           })
        << QStringList{QStringLiteral("block: minicom (pid 4242) has %pty open for itself alone: "
                                      "no other program may open it until minicom closes it. => "
                                      "kill 4242")};
    QTest::addRow("two processes hold it, and one took it for itself alone")
        << Setup([](Scene &s) {
               s.usePseudoTerminal();
               s.takeAlone();
               s.machine.addProcess(4242, "minicom", {s.pty});
               s.machine.addProcess(4343, "harness", {s.pty});
           })
        << QStringList{QStringLiteral("block: %pty is open for one program alone, minicom (pid "
                                      "4242) or harness (pid 4343): no other program may open it "
                                      "until that one closes it.")};
    QTest::addRow("one process holds it locked and for itself alone, another too")
        << Setup([](Scene &s) {
               s.usePseudoTerminal();
               s.takeAlone();
               ::flock(s.exclusive, LOCK_EX | LOCK_NB);
               // The lock is taken for real on the descriptor and also entered in the fake lists,
               // which is where its holder's name comes from. It explains the refusal fully, so no
               // separate finding about exclusive use is expected and harness gets only a note.
               s.holdLocked(4242, "kvlctl", s.pty, 4242);
               s.machine.addProcess(4343, "harness", {s.pty});
           })
        << QStringList{QStringLiteral("block: kvlctl (pid 4242) has %pty open and locked: no "
                                      "other program may open it until kvlctl ends. => kill 4242"),
                       QStringLiteral("note: harness (pid 4343) has %pty open too, without a "
                                      "lock.")};
    QTest::addRow("another process holds a pseudo-terminal without a lock")
        << Setup([](Scene &s) {
               s.usePseudoTerminal();
               s.machine.addProcess(4242, "harness", {s.pty});
           })
        << QStringList{QStringLiteral("note: harness (pid 4242) has %pty open too, but neither "
                                      "locked nor for itself alone: a download works, and what "
                                      "harness writes goes out with it.")};
    const QString virtualTerminal =
        QStringLiteral("note: The virtual terminal on COM2 (kvl-terminal, pid %self) has %pty "
                       "open: it is the far end that a download reaches.");
    QTest::addRow("the virtual terminal holds its own port")
        << Setup([](Scene &s) { s.runVirtualTerminal(); }) << QStringList{virtualTerminal};
    QTest::addRow("the virtual terminal's port taken for itself alone by another")
        << Setup([](Scene &s) {
               // Two processes have the terminal open, yet the finding names minicom without an
               // "or": the virtual terminal is known as the far end and does not count as a
               // candidate.
               s.runVirtualTerminal();
               s.takeAlone();
               s.machine.addProcess(4242, "minicom", {s.pty});
           })
        << QStringList{virtualTerminal,
                       QStringLiteral("block: minicom (pid 4242) has %pty open for itself alone: "
                                      "no other program may open it until minicom closes it. => "
                                      "kill 4242")};
    QTest::addRow("the virtual terminal's port locked by a download")
        << Setup([](Scene &s) {
               s.runVirtualTerminal();
               s.takeAlone();
               ::flock(s.exclusive, LOCK_EX | LOCK_NB);
               s.holdLocked(4242, "kvlctl", s.pty, 4242);
           })
        << QStringList{virtualTerminal,
                       QStringLiteral("block: kvlctl (pid 4242) has %pty open and locked: no "
                                      "other program may open it until kvlctl ends. => kill 4242")};

    QTest::addRow("brltty claims the adapter by its product")
        << Setup([=](Scene &s) { s.brlttyRule(BrlttyRules, FtdiRule); })
        << QStringList{brltty.arg(QString::fromStdString(BrlttyRules))};
    QTest::addRow("brltty claims the adapter by its attributes") << Setup([](Scene &s) {
        // The rule lies in another folder under another file name and matches by vendor and
        // product attributes, so neither the path nor the PRODUCT form may be taken for granted.
        s.brlttyRule("/lib/udev/rules.d/90-brltty.rules",
                     "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
                     "TAG+=\"uaccess\"");
    }) << QStringList{brltty.arg(QStringLiteral("/lib/udev/rules.d/90-brltty.rules"))};
    QTest::addRow("brltty names the adapter in a comment only")
        << Setup([](Scene &s) { s.brlttyRule(BrlttyRules, {}); }) << QStringList();
    QTest::addRow("brltty claims other adapters") << Setup([](Scene &s) {
        // The first rule shares the vendor 403 but not the product, the second shares neither. A
        // match on the vendor alone would report the first by mistake.
        s.brlttyRule(BrlttyRules, "ENV{PRODUCT}==\"403/6010/*\", GOTO=\"brltty_usb_run\""
                                  "\n"
                                  "ENV{PRODUCT}==\"1a86/7523/*\", GOTO=\"brltty_usb_run\"");
    }) << QStringList();
    QTest::addRow("brltty's rule masked") << Setup([=](Scene &s) {
        s.brlttyRule(BrlttyRules, FtdiRule);
        // In udev a file in /etc/udev/rules.d replaces the one of the same name in /usr/lib, and a
        // link to /dev/null switches it off. The mask works only while both file names are equal.
        s.machine.addLink("/etc/udev/rules.d/85-brltty-usb.rules", "/dev/null");
    }) << QStringList();
    QTest::addRow("brltty took the adapter away")
        << Setup([=](Scene &s) {
               s.brlttyRule(BrlttyRules, FtdiRule);
               // With the device gone the rule must still be reported, after the broken link,
               // since it tells why the adapter is missing.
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
        // udev files its data on a character device under c and its numbers; 188:0 is the first
        // USB serial port, ttyUSB0. The property in it tells ModemManager to keep off, so the note
        // must go.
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
        // Fixes the order of findings: access first, then holders, then ModemManager, although
        // ModemManager was added before harness.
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
    // Each string is copied because replace() changes it in place. The root is made canonical
    // since the findings name resolved paths, which would differ from the plain root if the
    // temporary folder were reached through a link.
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
    // Compares the lists in order, so a finding too many, one missing or two swapped all fail the
    // row.
    QCOMPARE(found, expected);
    // The expected verdict comes from the expected texts: one "block: " anywhere in them means
    // true, while an empty list or notes alone mean false.
    QCOMPARE(AnyBlocks(diagnosis), expected.join(QString()).contains(QStringLiteral("block: ")));
}

// The kernel reports every open of the device's node, so a port that doctor
// must not open is watched for opens. The serial port is a node of /dev/null's
// numbers: the open that would raise a real port's lines reaches nothing.
void TestPortDoctor::opensOnlyAPseudoTerminalThatAnotherHolds_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("findings");
    QTest::addColumn<bool>("opened");
    QTest::addRow("a serial port that another process holds")
        << Setup([](Scene &s) {
               const std::string node = s.machine.device("ttyUSB0");
               // The fake file makes way for a true character device. mknod() applies the umask,
               // so with 022 the mode 0666 would end as 0644 and alice would be denied; the
               // chmod() after it restores the full mode.
               fs::remove(node);
               if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
                   QSKIP("a device node can be made only by root");
               ::chmod(node.c_str(), 0666);
               s.pty = node;
               // Unlike the plain fake file, this node gets the unsure wording. Finding out
               // whether harness took it for itself alone would need an open, which this row
               // forbids.
               s.machine.addProcess(4242, "harness", {node});
           })
        << QStringList{QStringLiteral("note: harness (pid 4242) has %pty open too, without a "
                                      "lock: a download works, and what harness writes goes out "
                                      "with it; but if harness took the port for itself alone, a "
                                      "download is refused until harness closes it.")}
        << false;
    QTest::addRow("a pseudo-terminal that nobody holds")
        << Setup([](Scene &s) { s.usePseudoTerminal(); }) << QStringList() << false;
    QTest::addRow("a pseudo-terminal that its holder locked")
        << Setup([](Scene &s) {
               s.usePseudoTerminal();
               // The lock already settles that the port is blocked, so there is nothing left for
               // an open to find out.
               s.holdLocked(4242, "picocom", s.pty, 4242);
           })
        << QStringList{QStringLiteral("block: picocom (pid 4242) has %pty open and locked: no "
                                      "other program may open it until picocom ends. => kill "
                                      "4242")}
        << false;
    QTest::addRow("a pseudo-terminal that another process holds without a lock")
        << Setup([](Scene &s) {
               s.usePseudoTerminal();
               // This is the one case that needs an open: nothing in the process list tells
               // whether the holder took the terminal for itself alone.
               s.machine.addProcess(4242, "harness", {s.pty});
           })
        << QStringList{QStringLiteral("note: harness (pid 4242) has %pty open too, but neither "
                                      "locked nor for itself alone: a download works, and what "
                                      "harness writes goes out with it.")}
        << true;
}

void TestPortDoctor::opensOnlyAPseudoTerminalThatAnotherHolds()
{
    QFETCH(Setup, setup);
    QFETCH(QStringList, findings);
    QFETCH(bool, opened);
    Scene scene;
    setup(scene);
    // Starts after the setup, so that opens made while the Scene is being built do not count, and
    // because the path is known only then.
    OpenWatch watch(scene.pty);

    QStringList found;
    for (const PortFinding &finding : DiagnoseDevice(scene.pty, scene.system))
        found << rendered(finding);
    // Asks only whether there was an open, not how many, so the diagnosis may open the terminal
    // more than once.
    QCOMPARE(watch.opens() > 0, opened);
    QCOMPARE(found,
             findings.replaceInStrings(QStringLiteral("%pty"), QString::fromStdString(scene.pty)));
}

// Root's own access would hide every denial, so a user without privileges
// asks the system about a device of root's.
void TestPortDoctor::theSystemDecidesForThisProcess()
{
    if (!Unprivileged().dropsPrivileges)
        QSKIP("a device of another user's can be made only by root");
    Scene scene;
    scene.machine.setAccess("ttyS0", 0600, 0);
    // The counterpart to ttyS0: a device of root's that is open to all must add no text, which
    // shows that ownership alone is no reason for a denial.
    scene.machine.setAccess("ttyACM0", 0666, 0);
    const std::string root = scene.machine.root();
    const std::string said = RunAsUnprivileged([root] {
        // Built inside the function that runs without privileges, so that it describes that user
        // and not root. The findings go back as text and are compared outside.
        const DoctorSystem system = ThisSystem(root);
        std::string text = system.userIsThisProcess ? "" : "not this process; ";
        for (const char *name : {"ttyS0", "ttyACM0"})
            for (const PortFinding &finding : DiagnoseDevice(root + "/dev/" + name, system))
                text += finding.text + "\n";
        return text;
    });
    // The whole text must match, so this one line also proves that ttyACM0 gave no finding and
    // that the marker "not this process; " was not added.
    QCOMPARE(QString::fromStdString(said),
             QStringLiteral("The mode of %1/ttyS0 (0600, owner root, group root) does not let "
                            "nobody read and write it.\n")
                 .arg(QString::fromStdString(fs::canonical(root) / "dev")));
}

// No application object is created, as nothing here needs an event loop. The include after it
// brings in the code that moc generates for a Q_OBJECT class declared in a source file.
QTEST_APPLESS_MAIN(TestPortDoctor)
#include "tst_portdoctor.moc"
