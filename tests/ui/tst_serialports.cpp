/*
 * Checks how serial devices are listed, tied to COM numbers and explained, in the Serial Ports
 * dialog and in the tool tips of the main window's COM port buttons. A fake machine supplies the
 * device tree, and a ports folder holds the links that tie a COM number to a device. A device
 * source reads the machine, and both the dialog and the window follow it, so after a change the
 * tests wait with the QTRY macros until the news has arrived. Menus and question boxes hold up the
 * click that opens them, so whatever answers them is started before that click.
 */
#include "link/portassignment.h"
#include "link/virtualport.h"
#include "tests/support/fakemachine.h"
#include "tests/support/filehelpers.h"
#include "tests/support/headlessterminal.h"
#include "tests/support/openwatch.h"
#include "tests/support/portfolder.h"
#include "tests/ui/windowfixture.h"
#include "ui/serialdevicesource.h"
#include "ui/serialportsdialog.h"
#include "ui/toolkit/radiogroup.h"

#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <filesystem>
#include <memory>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace kvl;
using namespace kvl::test;

namespace {

// The Serial Ports dialog open on the sample machine, with a ports folder.
struct OpenDialog
{
    // The members are built in the order of their declaration and destroyed in reverse: the source
    // needs the machine's root and the dialog needs the source, so neither may move above what it
    // uses. The dialog is shown at once, which the visibility checks on its label rely on.
    OpenDialog() : source(machine.root()), dialog(source) { dialog.show(); }

    SampleMachine machine;
    PortFolder ports;
    MachineSerialDevices source;
    SerialPortsDialog dialog;
};

QString fromPath(const std::string &path)
{
    return QString::fromStdString(path);
}

// Finds the row by the text of its device column, and gives -1 when the device is not listed. The
// result holds only until a device comes or goes, so it has to be looked up again after such a
// change.
int rowOf(QTableWidget *table, const std::string &device)
{
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, SerialPortsDialog::DeviceColumn)->text() == fromPath(device))
            return row;
    return -1;
}

// Picks an entry of the COM number's menu with the mouse, as a user does:
// one click opens the menu, one click chooses.
void chooseCom(QTableWidget *table, int row, const QString &entry)
{
    // A row whose COM number cannot be changed has no button here. QVERIFY then records the
    // failure but leaves only this helper, and the calling test goes on.
    auto *button =
        qobject_cast<QToolButton *>(table->cellWidget(row, SerialPortsDialog::ComColumn));
    QVERIFY(button);
    // The click further down does not return while the menu is open, so the choice is queued first
    // and made from within the menu's own event loop. The entry is found by its text and clicked
    // at the middle of its place in the menu.
    QTimer::singleShot(0, [entry] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction *action : menu->actions())
            if (action->text() == entry)
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    });
    QTest::mouseClick(button, Qt::LeftButton);
    // The choice is acted on once the menu has closed.
    QCoreApplication::processEvents();
}

// The tool tip that shows when the pointer rests on the widget, as the window
// is asked for it.
QString shownToolTip(QWidget *widget)
{
    // Asks for the tip with the event Qt sends when the pointer rests, so a text that is made up
    // only at that moment is seen too, which reading the toolTip property could miss. Without a
    // visible tip the result is an empty string.
    const QPoint at = widget->rect().center();
    QHelpEvent rest(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &rest);
    const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return text;
}

// Answers the next question box, once it is up.
void answerNextQuestion(QMessageBox::StandardButton answer, QString *question)
{
    // The timer repeats every 10 ms, because the question comes up only some time after the menu
    // choice and a single shot could fire too early. Once a message box is up, its text is copied
    // before the click closes it. The string behind the pointer has to live until then.
    auto *watch = new QTimer;
    QObject::connect(watch, &QTimer::timeout, [watch, answer, question] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        watch->deleteLater();
        *question = box->text();
        QTest::mouseClick(box->button(answer), Qt::LeftButton);
    });
    watch->start(10);
}

} // namespace

// Each test sets up its own machine and ports folder, so the links and devices of one are not seen
// by the next.
class TestSerialPorts : public QObject
{
    Q_OBJECT

private slots:
    void assignAndFreeWithTwoClicks();
    void aForeignLinkIsReplacedOnlyWhenTheUserSays_data();
    void aForeignLinkIsReplacedOnlyWhenTheUserSays();
    void devicesComeAndGoWhileTheDialogIsOpen();
    void theVirtualTerminalIsListedWhileItRuns();
    void theWindowsToolTipsFollowTheDevices();
    void theToolTipsFollowAPortsFolderMadeLater();
    void findingsShowWithTheirMends_data();
    void findingsShowWithTheirMends();
};

void TestSerialPorts::assignAndFreeWithTwoClicks()
{
    OpenDialog open;
    SampleMachine &machine = open.machine;
    PortFolder &ports = open.ports;
    SerialPortsDialog &dialog = open.dialog;
    QTableWidget *table = dialog.table();
    // The row can be kept for the whole test, since no device comes or goes in it.
    const int row = rowOf(table, machine.device("ttyUSB0"));
    QVERIFY(row >= 0);

    // COM3 holds the fixture's dangling link: a user would have been asked.
    ports.free(3);
    chooseCom(table, row, QStringLiteral("COM3"));
    // The row shows ttyUSB0, but the link leads to the adapter's by-id name, which stays the same
    // when the adapter is plugged in again under another number.
    QCOMPARE(LinkTarget(ports.path(3)), machine.byId(SampleFtdiById));
    QVERIFY(ReadComLink(3).own);
    QCOMPARE(
        qobject_cast<QToolButton *>(table->cellWidget(row, SerialPortsDialog::ComColumn))->text(),
        QStringLiteral("COM3"));

    // Another number moves it there; the one before is given back.
    ports.free(4);
    chooseCom(table, row, QStringLiteral("COM4"));
    QCOMPARE(LinkTarget(ports.path(4)), machine.byId(SampleFtdiById));
    QVERIFY(!PathExists(ports.path(3)));

    // Choosing None removes both the link and the file beside it that has the same name with
    // .kvl-config added, so nothing of the assignment is left behind.
    chooseCom(table, row, QStringLiteral("None"));
    QVERIFY(!PathExists(ports.path(4)));
    QVERIFY(!PathExists(ports.path(4) + ".kvl-config"));
}

void TestSerialPorts::aForeignLinkIsReplacedOnlyWhenTheUserSays_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("no") << false;
    QTest::newRow("yes") << true;
}

void TestSerialPorts::aForeignLinkIsReplacedOnlyWhenTheUserSays()
{
    QFETCH(bool, yes);
    OpenDialog open;
    SampleMachine &machine = open.machine;
    PortFolder &ports = open.ports;
    SerialPortsDialog &dialog = open.dialog;
    // The link is made behind the dialog's back, so it does not count as the utility's own, and
    // that is what brings up the question.
    ports.link(3, machine.device("ttyACM0"));

    QString question;
    // The watch has to run before the choice, because chooseCom() comes back only after the
    // question has been answered. If no question came, the string would stay empty and the
    // comparison below would fail.
    answerNextQuestion(yes ? QMessageBox::Yes : QMessageBox::No, &question);
    chooseCom(dialog.table(), rowOf(dialog.table(), machine.device("ttyUSB0")),
              QStringLiteral("COM3"));
    QCOMPARE(question, QStringLiteral("COM3 already leads to %1, through a link this utility did "
                                      "not make. Replace it?")
                           .arg(fromPath(machine.device("ttyACM0"))));
    // After No the link is left as it was, leading to the plain device name. After Yes it leads to
    // the by-id name of the chosen adapter, and from then on counts as the utility's own.
    QCOMPARE(LinkTarget(ports.path(3)),
             yes ? machine.byId(SampleFtdiById) : machine.device("ttyACM0"));
    QCOMPARE(ReadComLink(3).own, yes);
}

void TestSerialPorts::devicesComeAndGoWhileTheDialogIsOpen()
{
    OpenDialog open;
    SampleMachine &machine = open.machine;
    QTableWidget *table = open.dialog.table();
    QCOMPARE(table->rowCount(), 3);

    machine.addUsbAdapter(1, "Prolific", "USB-Serial Controller", "", "usb-Prolific-if00-port0");
    // Nobody tells the dialog to look again: it has to notice the new device by itself while the
    // macro keeps the event loop running.
    QTRY_COMPARE(table->rowCount(), 4);
    QVERIFY(rowOf(table, machine.device("ttyUSB1")) >= 0);

    machine.remove("ttyUSB0");
    QTRY_COMPARE(table->rowCount(), 3);
    QCOMPARE(rowOf(table, machine.device("ttyUSB0")), -1);
}

void TestSerialPorts::theVirtualTerminalIsListedWhileItRuns()
{
    OpenDialog open;
    QTableWidget *table = open.dialog.table();
    open.ports.free(2);
    // The port exists as long as this pointer holds it, so the reset below is what ends the
    // virtual terminal.
    auto terminal = std::make_unique<VirtualPort>(2);
    const std::string device = terminal->devicePath();
    QTRY_VERIFY(rowOf(table, device) >= 0);
    const int row = rowOf(table, device);
    // The three devices of the machine take rows 0 to 2, and the virtual terminal comes after
    // them.
    QCOMPARE(row, 3);
    QCOMPARE(table->item(row, SerialPortsDialog::DescriptionColumn)->text(),
             QStringLiteral("the virtual terminal"));
    QCOMPARE(table->item(row, SerialPortsDialog::ComColumn)->text(), QStringLiteral("COM2"));
    // The number of a running virtual terminal is plain text without a button, so it cannot be
    // given away from here.
    QCOMPARE(table->cellWidget(row, SerialPortsDialog::ComColumn), nullptr);
    QCOMPARE(table->item(row, SerialPortsDialog::AccessColumn)->text(), QStringLiteral("yes"));

    terminal.reset();
    QTRY_COMPARE(table->rowCount(), 3);
    // With the terminal gone, the last row is a machine device again and has to have its button.
    QVERIFY(qobject_cast<QToolButton *>(table->cellWidget(2, SerialPortsDialog::ComColumn)));
}

void TestSerialPorts::theWindowsToolTipsFollowTheDevices()
{
    SampleMachine machine;
    PortFolder ports;
    WindowFixture fixture;
    // The window is the parent of the source and deletes it, so the test must not.
    auto *source = new MachineSerialDevices(machine.root(), fixture.window.get());
    fixture.window->setSerialDeviceSource(source);
    auto *comPort = fixture.find<RadioGroup>(QStringLiteral("pcCommPort"));
    // The buttons count from 0, so button 2 is COM3. The link that the ports folder starts with
    // under this number is dangling, hence "no device".
    QVERIFY(comPort->button(2)->toolTip().startsWith(QStringLiteral("COM3: no device")));

    ports.link(3, machine.byId(SampleFtdiById));
    QTRY_VERIFY(comPort->button(2)->toolTip().startsWith(
        QStringLiteral("COM3: %1: FTDI").arg(fromPath(machine.device("ttyUSB0")))));
    // The wait above has made sure that the change has arrived, so all eight tips can now be
    // compared at once with what ComPortReach() says for COM1 to COM8.
    for (int index = 0; index < 8; ++index)
        QCOMPARE(comPort->button(index)->toolTip(),
                 fromPath(ComPortReach(index + 1, source->devices(), machine.root())));

    machine.remove("ttyUSB0");
    QTRY_VERIFY(comPort->button(2)->toolTip().startsWith(QStringLiteral("COM3: no device")));

    // The dialog is one click away, below the line speeds.
    auto *button = fixture.find<QPushButton>(QStringLiteral("serialPorts"));
    QCOMPARE(button->geometry(), QRect(16, 216, 105, 25));
    QCOMPARE(button->text(), QStringLiteral("Serial Ports..."));
}

// The window starts on a machine where the user has no ports folder yet, and
// the virtual terminal then makes it, with the folders above it.
void TestSerialPorts::theToolTipsFollowAPortsFolderMadeLater()
{
    QTemporaryDir home;
    // The config folder is only named here, not created: the test is about a path of which several
    // levels are still to be made.
    const QByteArray config = QFile::encodeName(home.path()) + "/config";
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    const bool hadPrevious = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config);
    // Puts the variable back on every way out, a failed check included. An unset variable is told
    // from an empty one, because qgetenv() gives an empty value for both. The guard stands before
    // the machine, the window and the terminal, so it runs after they are gone.
    const auto restore = qScopeGuard([&] {
        if (hadPrevious)
            qputenv("XDG_CONFIG_HOME", previous);
        else
            qunsetenv("XDG_CONFIG_HOME");
    });
    SampleMachine machine;
    WindowFixture fixture;
    fixture.window->setSerialDeviceSource(
        new MachineSerialDevices(machine.root(), fixture.window.get()));
    auto *comPort = fixture.find<RadioGroup>(QStringLiteral("pcCommPort"));
    QCOMPARE(shownToolTip(comPort->button(1)), QStringLiteral("COM2: no device."));

    // The terminal is a process of its own and inherits the environment, so it makes its link in
    // the folder named above, where the window looks for it.
    HeadlessTerminal terminal(QStringLiteral(KVL_TERMINAL_EXECUTABLE),
                              {QStringLiteral("--com"), QStringLiteral("2")});
    QVERIFY2(terminal.waitUntilReady(), terminal.errors().constData());
    const QString device = QString::fromStdString(SymbolicLinkTarget(ComLinkPath(2)));
    QVERIFY(device.startsWith(QStringLiteral("/dev/")));
    // Only the first line of the tip is compared, up to the line break; whatever follows it is
    // left open. Each try asks for the tip anew.
    QTRY_COMPARE(shownToolTip(comPort->button(1)).section(QLatin1Char('\n'), 0, 0),
                 QStringLiteral("COM2: the virtual terminal, %1.").arg(device));

    terminal.process().terminate();
    int status = -1;
    QVERIFY(terminal.finish(status));
    QTRY_COMPARE(shownToolTip(comPort->button(1)), QStringLiteral("COM2: no device."));
}

// In the texts, %dev is the fake machine's FTDI adapter.
void TestSerialPorts::findingsShowWithTheirMends_data()
{
    // The finding chooses what is set up on the machine, access is the text of the table cell, and
    // details is the text of its tool tip and of the label below. Empty details mean that the tip
    // repeats the cell and the label is hidden.
    QTest::addColumn<QString>("finding");
    QTest::addColumn<QString>("access");
    QTest::addColumn<QString>("details");
    QTest::newRow("nothing to say") << QString() << QStringLiteral("yes") << QString();
    QTest::newRow("held open and locked by another process")
        << QStringLiteral("locked")
        << QStringLiteral("no: picocom (pid 4242) has %dev open and locked: no other program may "
                          "open it until picocom ends.")
        << QStringLiteral("picocom (pid 4242) has %dev open and locked: no other program may open "
                          "it until picocom ends.\n    kill 4242");
    QTest::newRow("held open by another process, worth knowing only")
        << QStringLiteral("held open") << QStringLiteral("yes")
        << QStringLiteral("picocom (pid 4242) has %dev open too, but neither locked nor for "
                          "itself alone: a download works, and what picocom writes goes out with "
                          "it.");
    // Made by root only, whose own open passes a holder's claim to the port alone.
    QTest::newRow("a serial port held open by another process, never opened to ask")
        << QStringLiteral("serial port held open") << QStringLiteral("yes")
        << QStringLiteral("picocom (pid 4242) has %dev open too, without a lock: a download "
                          "works, and what picocom writes goes out with it.");
    QTest::newRow("a latency timer, worth knowing only")
        << QStringLiteral("latency") << QStringLiteral("yes")
        << QStringLiteral("The adapter of %dev passes on what it receives every 16 ms (its latency "
                          "timer; FTDI's default is 16).\n    echo 1 | sudo tee "
                          "%root/sys/class/tty/ttyUSB0/device/latency_timer");
}

void TestSerialPorts::findingsShowWithTheirMends()
{
    QFETCH(QString, finding);
    QFETCH(QString, access);
    QFETCH(QString, details);
    OpenDialog open;
    SampleMachine &machine = open.machine;
    if (finding == QStringLiteral("serial port held open")) {
        // Of /dev/null's numbers: an open that would raise a port's lines reaches nothing.
        const std::string node = machine.device("ttyUSB0");
        std::filesystem::remove(node);
        // Making a device node needs rights that an ordinary user lacks, so then only this row is
        // skipped. The mode given to mknod() is cut down by the umask, which is why chmod() sets
        // it again.
        if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
            QSKIP("a device node can be made only by root");
        ::chmod(node.c_str(), 0666);
    }
    // The first test matches two rows, "held open" and "serial port held open". A locked port
    // needs the process as well, since the finding names the holder.
    if (finding.contains(QStringLiteral("held open")) || finding == QStringLiteral("locked"))
        machine.addProcess(4242, "picocom", {machine.device("ttyUSB0")});
    if (finding == QStringLiteral("locked")) {
        // A line in /proc/locks names its file by device and inode, with the major and minor
        // numbers as two hex digits: major 8, minor 1 and inode 1234 give "08:01:1234". They have
        // to be those of the real file, or the lock would not be matched to the port.
        struct stat device = {};
        ::stat(machine.device("ttyUSB0").c_str(), &device);
        const std::string lock = "1: FLOCK  ADVISORY  WRITE 4242 " +
                                 QStringLiteral("%1:%2:%3")
                                     .arg(major(device.st_dev), 2, 16, QLatin1Char('0'))
                                     .arg(minor(device.st_dev), 2, 16, QLatin1Char('0'))
                                     .arg(device.st_ino)
                                     .toStdString() +
                                 " 0 EOF";
        machine.writeFile("/proc/locks", lock);
        // The same lock is also entered for descriptor 0 of the process, as Linux reports it for
        // the descriptor that holds the lock.
        machine.writeFile("/proc/4242/fdinfo/0", "pos:\t0\nflags:\t02004002\nlock:\t" + lock);
    } else if (finding == QStringLiteral("latency"))
        machine.setLatencyTimer("ttyUSB0", 16);
    // The watch starts after the setup, so it counts only the opens of the refresh. There must be
    // none: the findings are read from the files of the machine, without opening the port.
    OpenWatch watch(machine.device("ttyUSB0"));
    open.source.refresh();
    QCOMPARE(watch.opens(), 0);

    // The findings name resolved paths, which differ from the machine's own when its folder is
    // reached through a symbolic link. The label's heading below uses the unresolved name.
    const QString root = fromPath(std::filesystem::canonical(machine.root()));
    const QString device = fromPath(std::filesystem::canonical(machine.device("ttyUSB0")));
    // The text is taken by value because replace() changes the string it is called on, and the
    // test still needs the originals.
    const auto filled = [&](QString text) {
        return text.replace(QStringLiteral("%dev"), device).replace(QStringLiteral("%root"), root);
    };
    QTableWidget *table = open.dialog.table();
    QTableWidgetItem *item =
        table->item(rowOf(table, machine.device("ttyUSB0")), SerialPortsDialog::AccessColumn);
    QCOMPARE(item->text(), filled(access));
    QCOMPARE(item->toolTip(), details.isEmpty() ? access : filled(details));
    auto *label = open.dialog.findChild<QLabel *>(QStringLiteral("portFindings"));
    QVERIFY(label);
    QCOMPARE(label->isVisible(), !details.isEmpty());
    QCOMPARE(label->text(), details.isEmpty() ? QString()
                                              : fromPath(machine.device("ttyUSB0")) +
                                                    QStringLiteral(":\n") + filled(details));
}

// The checks need widgets, so main() has to come with a QApplication, and the moc output for the
// class above has to be compiled as part of this source.
QTEST_MAIN(TestSerialPorts)
#include "tst_serialports.moc"
