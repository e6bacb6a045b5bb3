#include "cli/doctor.h"
#include "link/serialport.h"
#include "tests/support/fakemachine.h"
#include "tests/support/portfolder.h"

#include <QTest>

#include <filesystem>
#include <sstream>

#include <sys/stat.h>

using namespace kvl;
using namespace kvl::test;

namespace {

namespace fs = std::filesystem;

} // namespace

class TestDoctor : public QObject
{
    Q_OBJECT

private slots:
    void reportsEachComNumber_data();
    void reportsEachComNumber();
};

// In the report, %root is the fake machine and %devices its /dev.
void TestDoctor::reportsEachComNumber_data()
{
    QTest::addColumn<QList<int>>("coms");
    QTest::addColumn<int>("mode"); // of the FTDI adapter on COM3
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("report");
    const QString com3 =
        QStringLiteral("COM3: %devices/ttyUSB0: FTDI FT232R USB UART, serial A10K3XYZ.\n");
    const QString latency =
        QStringLiteral("  Note: The adapter of %devices/ttyUSB0 passes on what it receives every "
                       "16 ms (its latency timer; FTDI's default is 16).\n"
                       "    echo 1 | sudo tee %root/sys/class/tty/ttyUSB0/device/latency_timer\n");
    QTest::addRow("a note stands in no way") << QList<int>{3} << 0666 << 0 << com3 + latency;
    QTest::addRow("a problem makes the status 3")
        << QList<int>{3} << 0660 << 3
        << com3 +
               QStringLiteral("  Problem: %devices/ttyUSB0 belongs to the group dialout (mode "
                              "0660), which alice is not in. Log in again after joining it.\n"
                              "    sudo usermod -aG dialout alice\n") +
               latency;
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
    ports.link(3, machine.byId(SampleFtdiById));
    machine.setLatencyTimer("ttyUSB0", 16);
    // Nothing is free to link COM2 to.
    ports.link(4, machine.device("ttyACM0"));
    machine.setAccess("ttyUSB0", static_cast<mode_t>(mode), 20);
    struct stat device = {};
    ::stat(machine.device("ttyUSB0").c_str(), &device);
    machine.writeFile("/etc/group", "dialout:x:" + std::to_string(device.st_gid) + ":");
    DoctorSystem system;
    system.root = machine.root();
    system.user = {54321, "alice", 54321, {54321}};
    if (coms.isEmpty())
        ports.free(4);

    std::ostringstream out;
    QCOMPARE(RunDoctor(std::vector<int>(coms.begin(), coms.end()), system, out), status);
    QCOMPARE(
        QString::fromStdString(out.str()),
        QString(report)
            .replace(QStringLiteral("%devices"),
                     QString::fromStdString(fs::canonical(machine.root()) / "dev"))
            .replace(QStringLiteral("%root"), QString::fromStdString(fs::canonical(machine.root())))
            .replace(QStringLiteral("%ports"), QString::fromStdString(CommPortsFolder())));
}

QTEST_APPLESS_MAIN(TestDoctor)
#include "tst_doctor.moc"
