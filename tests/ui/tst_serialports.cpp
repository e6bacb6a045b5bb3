#include "asuser.h"
#include "fakemachine.h"
#include "filehelpers.h"
#include "portassignment.h"
#include "portfolder.h"
#include "radiogroup.h"
#include "serialdevices.h"
#include "serialportsdialog.h"
#include "windowfixture.h"

#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <filesystem>

#include <grp.h>

using namespace kvl;
using namespace kvl::test;

namespace {

const std::string FtdiById = "usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0";

// A built-in port with hardware and one without, an FTDI adapter known by
// its by-id name and an ACM device.
struct SampleMachine : FakeMachine
{
    SampleMachine()
    {
        addBuiltIn(0);
        addBuiltIn(1, false);
        addUsbAdapter(0, "FTDI", "FT232R USB UART", "A10K3XYZ", FtdiById);
        addUsbModem(0, "Arduino (www.arduino.cc)", "Uno R3", "usb-Arduino_Uno-if00");
    }
};

// The Serial Ports dialog open on the sample machine, with a ports folder.
struct OpenDialog
{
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
    auto *button =
        qobject_cast<QToolButton *>(table->cellWidget(row, SerialPortsDialog::ComColumn));
    QVERIFY(button);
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

// Answers the next question box, once it is up.
void answerNextQuestion(QMessageBox::StandardButton answer, QString *question)
{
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

class TestSerialPorts : public QObject
{
    Q_OBJECT

private slots:
    void findsTheMachinesSerialDevices();
    void comNumbersReachWhatTheirLinksSay_data();
    void comNumbersReachWhatTheirLinksSay();
    void toolTipsSayWhetherTheUserMayOpen_data();
    void toolTipsSayWhetherTheUserMayOpen();
    void assignAndFreeWithTwoClicks();
    void aForeignLinkIsReplacedOnlyWhenTheUserSays_data();
    void aForeignLinkIsReplacedOnlyWhenTheUserSays();
    void devicesComeAndGoWhileTheDialogIsOpen();
    void theWindowsToolTipsFollowTheDevices();
};

void TestSerialPorts::findsTheMachinesSerialDevices()
{
    SampleMachine machine;
    const std::vector<SerialDevice> devices = FindSerialDevices(machine.root());

    QCOMPARE(devices.size(), std::size_t(3));
    QCOMPARE(devices[0].path, machine.device("ttyS0"));
    QCOMPARE(devices[0].description(), std::string("built-in port"));
    QCOMPARE(devices[0].stableName, std::string());
    QCOMPARE(devices[1].path, machine.device("ttyUSB0"));
    QCOMPARE(devices[1].description(), std::string("FTDI FT232R USB UART, serial A10K3XYZ"));
    QCOMPARE(devices[1].stableName, machine.byId(FtdiById));
    QCOMPARE(devices[1].linkTarget(), machine.byId(FtdiById));
    QCOMPARE(devices[2].path, machine.device("ttyACM0"));
    QCOMPARE(devices[2].description(), std::string("Arduino (www.arduino.cc) Uno R3"));
    QCOMPARE(devices[2].linkTarget(), machine.byId("usb-Arduino_Uno-if00"));
}

// Devices are named as the fake machine names them ("ttyACM0" is its device
// file of that name), so no row can lead to one of this machine's own.
void TestSerialPorts::comNumbersReachWhatTheirLinksSay_data()
{
    QTest::addColumn<int>("com");
    QTest::addColumn<QString>("link"); // how COMn is linked: none, dangling, device, byId, relative
    QTest::addColumn<QString>("target");  // the fake device or by-id name it is linked to
    QTest::addColumn<QString>("reached"); // the fake device it reaches; none for no device
    QTest::addColumn<QString>("reach");
    const QString ftdi = QStringLiteral("FTDI FT232R USB UART, serial A10K3XYZ.");
    const QString arduino = QStringLiteral("Arduino (www.arduino.cc) Uno R3.");
    QTest::newRow("built-in with hardware")
        << 1 << QStringLiteral("none") << QString() << QStringLiteral("ttyS0")
        << QStringLiteral("built-in port.");
    QTest::newRow("built-in without")
        << 2 << QStringLiteral("none") << QString() << QString() << QStringLiteral("no device.");
    QTest::newRow("by-id link") << 3 << QStringLiteral("byId") << QString::fromStdString(FtdiById)
                                << QStringLiteral("ttyUSB0") << ftdi;
    QTest::newRow("link to the device")
        << 4 << QStringLiteral("device") << QStringLiteral("ttyACM0") << QStringLiteral("ttyACM0")
        << arduino;
    QTest::newRow("dangling link") << 5 << QStringLiteral("dangling") << QString() << QString()
                                   << QStringLiteral("no device (");
    QTest::newRow("link relative to the ports folder")
        << 6 << QStringLiteral("relative") << QStringLiteral("ttyACM0") << QStringLiteral("ttyACM0")
        << arduino;
}

void TestSerialPorts::comNumbersReachWhatTheirLinksSay()
{
    QFETCH(int, com);
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(QString, reached);
    QFETCH(QString, reach);
    SampleMachine machine;
    PortFolder ports;
    const std::string name = target.toStdString();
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
    const QString expected = QStringLiteral("COM%1: ").arg(com) +
                             (reached.isEmpty() ? QString()
                                                : fromPath(machine.device(reached.toStdString())) +
                                                      QStringLiteral(": ")) +
                             reach;
    QVERIFY2(text.startsWith(expected), qPrintable(text));
    // What is there may be opened here: the test's files are open to all.
    QCOMPARE(text.contains(QStringLiteral("You may open it.")),
             !text.contains(QStringLiteral("no device")));
}

void TestSerialPorts::toolTipsSayWhetherTheUserMayOpen_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("says");
    QTest::newRow("open to all") << 0666 << QStringLiteral("root")
                                 << QStringLiteral("\nYou may open it.");
    QTest::newRow("the group's only")
        << 0660 << QStringLiteral("dialout")
        << QStringLiteral(
               "\nYou may not open it: it belongs to the group dialout, which you are not "
               "in. Add yourself to it (sudo usermod -aG dialout $USER) and log in again.");
    QTest::newRow("the owner's only")
        << 0600 << QStringLiteral("root")
        << QStringLiteral(
               "\nYou may not open it: its permissions do not let you read and write it.");
}

void TestSerialPorts::toolTipsSayWhetherTheUserMayOpen()
{
    QFETCH(int, mode);
    QFETCH(QString, group);
    QFETCH(QString, says);
    if (!Unprivileged().dropsPrivileges)
        QSKIP("the files' owner and group can be set only by root");
    const struct group *entry = ::getgrnam(group.toLatin1().constData());
    if (!entry)
        QSKIP("this machine has no such group");
    SampleMachine machine;
    machine.setAccess("ttyS0", static_cast<mode_t>(mode), entry->gr_gid);

    // The unprivileged user has no ports folder of its own: COM1 is ttyS0.
    const std::string root = machine.root();
    const std::string text = RunAsUnprivileged([root] {
        ::setenv("XDG_CONFIG_HOME", (root + "/no-config").c_str(), 1);
        return ComPortReach(1, FindSerialDevices(root), root);
    });
    QCOMPARE(fromPath(text),
             QStringLiteral("COM1: %1: built-in port.").arg(fromPath(machine.device("ttyS0"))) +
                 says);
}

void TestSerialPorts::assignAndFreeWithTwoClicks()
{
    OpenDialog open;
    SampleMachine &machine = open.machine;
    PortFolder &ports = open.ports;
    SerialPortsDialog &dialog = open.dialog;
    QTableWidget *table = dialog.table();
    const int row = rowOf(table, machine.device("ttyUSB0"));
    QVERIFY(row >= 0);

    // COM3 holds the fixture's dangling link: a user would have been asked.
    ports.free(3);
    chooseCom(table, row, QStringLiteral("COM3"));
    QCOMPARE(LinkTarget(ports.path(3)), machine.byId(FtdiById));
    QVERIFY(ReadComLink(3).own);
    QCOMPARE(
        qobject_cast<QToolButton *>(table->cellWidget(row, SerialPortsDialog::ComColumn))->text(),
        QStringLiteral("COM3"));

    // Another number moves it there; the one before is given back.
    ports.free(4);
    chooseCom(table, row, QStringLiteral("COM4"));
    QCOMPARE(LinkTarget(ports.path(4)), machine.byId(FtdiById));
    QVERIFY(!PathExists(ports.path(3)));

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
    ports.link(3, machine.device("ttyACM0"));

    QString question;
    answerNextQuestion(yes ? QMessageBox::Yes : QMessageBox::No, &question);
    chooseCom(dialog.table(), rowOf(dialog.table(), machine.device("ttyUSB0")),
              QStringLiteral("COM3"));
    QCOMPARE(question, QStringLiteral("COM3 already leads to %1, through a link this utility did "
                                      "not make. Replace it?")
                           .arg(fromPath(machine.device("ttyACM0"))));
    QCOMPARE(LinkTarget(ports.path(3)), yes ? machine.byId(FtdiById) : machine.device("ttyACM0"));
    QCOMPARE(ReadComLink(3).own, yes);
}

void TestSerialPorts::devicesComeAndGoWhileTheDialogIsOpen()
{
    OpenDialog open;
    SampleMachine &machine = open.machine;
    QTableWidget *table = open.dialog.table();
    QCOMPARE(table->rowCount(), 3);

    machine.addUsbAdapter(1, "Prolific", "USB-Serial Controller", "", "usb-Prolific-if00-port0");
    QTRY_COMPARE(table->rowCount(), 4);
    QVERIFY(rowOf(table, machine.device("ttyUSB1")) >= 0);

    machine.remove("ttyUSB0");
    QTRY_COMPARE(table->rowCount(), 3);
    QCOMPARE(rowOf(table, machine.device("ttyUSB0")), -1);
}

void TestSerialPorts::theWindowsToolTipsFollowTheDevices()
{
    SampleMachine machine;
    PortFolder ports;
    WindowFixture fixture;
    auto *source = new MachineSerialDevices(machine.root(), fixture.window.get());
    fixture.window->setSerialDeviceSource(source);
    auto *comPort = fixture.find<RadioGroup>(QStringLiteral("pcCommPort"));
    QVERIFY(comPort->button(2)->toolTip().startsWith(QStringLiteral("COM3: no device")));

    ports.link(3, machine.byId(FtdiById));
    QTRY_VERIFY(comPort->button(2)->toolTip().startsWith(
        QStringLiteral("COM3: %1: FTDI").arg(fromPath(machine.device("ttyUSB0")))));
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

QTEST_MAIN(TestSerialPorts)
#include "tst_serialports.moc"
