#include "document/configfile.h"
#include "document/kvlGlobals01.h"
#include "link/protocol.h"
#include "tests/support/fakemachine.h"
#include "tests/support/filehelpers.h"
#include "tests/support/headlessterminal.h"
#include "tests/support/kvlctlrun.h"
#include "tests/support/portfolder.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/startupstate.h"
#include "tests/support/tempdir.h"
#include "tests/support/tmpfsmount.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

using namespace kvl;
using namespace kvl::test;

namespace {

// Enough for six units of 3.2 s of pauses each under the sanitizers.
constexpr int EventTimeout = 60000;

const QString Stamp = QStringLiteral("screen.0.line.4=SN {serial:04}");

// The base: a screen and a character stored, as a station's file would be.
TConfigData baseRecord(int storedScreens)
{
    TConfigData record = StartupRecord();
    for (int i = 0; i < storedScreens; ++i) {
        TScreenRec &screen = record.screens[i];
        screen.stored = 1;
        for (int line = 0; line < ScreenLineCount; ++line)
            screen.lines[line].assign(PadRight(ScreenLineWidth, "Line " + std::to_string(line)));
    }
    record.chars[2][5].stored = 1;
    for (int i = 0; i < PixelCount; ++i)
        record.chars[2][5].pixels[i] = i % 3 == 0 ? ColorBlack : ColorWhite;
    return record;
}

QByteArray recordBytes(const TConfigData &record)
{
    return QByteArray::fromStdString(FileBytesOfRecord(record));
}

// A terminal at the far end of an adapter: a headless kvl-terminal on a
// pseudo-terminal of its own, its COM link in a ports folder apart from the
// one kvlctl reads, so that kvlctl finds it only as the fake machine's device.
class Terminal
{
public:
    Terminal(const TempDir &dir, const std::string &name, bool realPace = false)
        : m_config(dir / (name + "-config")), m_eeprom(dir / (name + ".kvl"))
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), ArgumentOf(m_config));
        QStringList arguments = {QStringLiteral("--com"), QStringLiteral("1"),
                                 QStringLiteral("--save-eeprom"), ArgumentOf(m_eeprom)};
        if (realPace)
            arguments << QStringLiteral("--real-pace");
        m_terminal = std::make_unique<HeadlessTerminal>(QStringLiteral(KVL_TERMINAL_EXECUTABLE),
                                                        arguments, environment);
    }

    bool ready() { return m_terminal->waitUntilReady(); }
    // The pseudo-terminal that stands in for the adapter's line.
    std::string line() const { return LinkTarget(m_config + "/kvl-config/ports/COM1"); }
    // Ends it as SIGTERM does, which saves what it has stored.
    bool stop()
    {
        ::kill(static_cast<pid_t>(m_terminal->process().processId()), SIGTERM);
        int exitCode = -1;
        return m_terminal->finish(exitCode) && exitCode == 0;
    }
    // Gone at once, as a terminal pulled off its adapter mid-download.
    void kill()
    {
        m_terminal->process().kill();
        m_terminal->process().waitForFinished();
    }
    QByteArray eeprom() const { return FileContent(m_eeprom); }

private:
    std::string m_config;
    std::string m_eeprom;
    std::unique_ptr<HeadlessTerminal> m_terminal;
};

// kvlctl produce on a fake machine, its JSON events read as they come.
class Station
{
public:
    // With errorsTo, its messages go there (a terminal's slave, which makes
    // it draw its table) rather than to errors().
    Station(const FakeMachine &machine, const QStringList &arguments,
            const std::string &errorsTo = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KVLCTL_ROOT"), ArgumentOf(machine.root()));
        m_process.setProcessEnvironment(environment);
        if (!errorsTo.empty())
            m_process.setStandardErrorFile(ArgumentOf(errorsTo));
        m_process.start(QStringLiteral(KVLCTL_PATH), QStringList{QStringLiteral("produce")} +
                                                         arguments +
                                                         QStringList{QStringLiteral("--json")});
    }
    ~Station()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // The first event that matches, reading on as long as it takes. Units
    // under way at once end in any order, so every event read is looked at
    // again, and all stay in events().
    std::optional<QJsonObject> waitFor(const std::function<bool(const QJsonObject &)> &matches)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            for (const QJsonObject &event : m_events)
                if (matches(event))
                    return event;
            if (timer.elapsed() > EventTimeout || m_process.state() == QProcess::NotRunning)
                return std::nullopt;
            m_process.waitForReadyRead(100);
            read();
        }
    }

    std::optional<QJsonObject> waitForEvent(const QString &name, const QString &serial = {})
    {
        return waitFor([&](const QJsonObject &event) {
            return event.value(u"event").toString() == name &&
                   (serial.isEmpty() || event.value(u"serial").toString() == serial);
        });
    }

    // Ctrl+C, then the end.
    bool interrupt(int &exitCode, int timeout = EventTimeout)
    {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGINT);
        return end(exitCode, timeout);
    }

    bool end(int &exitCode, int timeout = EventTimeout)
    {
        if (!m_process.waitForFinished(timeout) || m_process.exitStatus() != QProcess::NormalExit)
            return false;
        read();
        exitCode = m_process.exitCode();
        return true;
    }

    const std::vector<QJsonObject> &events() const { return m_events; }
    QByteArray errors() { return m_errors += m_process.readAllStandardError(); }

private:
    void read()
    {
        m_buffer += m_process.readAllStandardOutput();
        for (qsizetype end; (end = m_buffer.indexOf('\n')) >= 0;) {
            const QJsonDocument document = QJsonDocument::fromJson(m_buffer.left(end));
            m_events.push_back(document.isObject() ? document.object()
                                                   : QJsonObject{{QStringLiteral("event"),
                                                                  QStringLiteral("not JSON")}});
            m_buffer.remove(0, end + 1);
        }
    }

    QProcess m_process;
    QByteArray m_buffer;
    QByteArray m_errors;
    std::vector<QJsonObject> m_events;
};

// What kvlctl set makes of the base for a unit: the bytes that unit's
// terminal must have stored.
QByteArray setOf(const TempDir &dir, const std::string &base, const QStringList &assignments)
{
    const std::string out = dir / "expected.kvl";
    const Ended set = RunKvlctl(QStringList{QStringLiteral("set"), ArgumentOf(base)} + assignments +
                                QStringList{QStringLiteral("-o"), ArgumentOf(out)});
    return set.status == 0 ? FileContent(out) : QByteArray("<set failed>");
}

// The unit of a serial as this file's stamp makes it.
QByteArray expectedEeprom(const TempDir &dir, const std::string &base, int serial)
{
    return setOf(dir, base,
                 {QStringLiteral("screen.0.line.4=SN %1").arg(serial, 4, 10, QLatin1Char('0'))});
}

std::vector<QJsonObject> logLines(const std::string &log)
{
    std::vector<QJsonObject> lines;
    for (const QByteArray &line : FileContent(log).split('\n'))
        if (!line.isEmpty())
            lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}

// The lines of the tries, without the claims that come before each unit.
std::vector<QJsonObject> tryLines(const std::string &log)
{
    std::vector<QJsonObject> lines;
    for (const QJsonObject &line : logLines(log))
        if (line.value(u"claim") != QJsonValue(true) || line.value(u"bytes").toInt() > 0 ||
            line.value(u"outcome").toString() != QStringLiteral("Serial claimed; the unit is being "
                                                                "sent."))
            lines.push_back(line);
    return lines;
}

} // namespace

class TestProduce : public QObject
{
    Q_OBJECT

private slots:
    void unitsPluggedInOneAfterAnotherAndTwoAtOnce();
    void aUnitWhoseTerminalGoesIsRetriedThenReported();
    void aListIsWorkedThroughAndEndsTheStation();
    void aSerialThatNoLongerFitsEndsTheStation();
    void twoStationsOnOneLogGiveEachSerialOnce();
    void aFullDiskHoldsTheStation();
    void linesThatWaitForRoomAreWrittenOnceEach();
    void ctrlCEndsTheWaitForTheLog();
    void anAdapterHeldAndNeverProgrammedIsReported_data();
    void anAdapterHeldAndNeverProgrammedIsReported();
    void serialsFromAListArePrintedEscaped();
};

// Adapters come one by one, then two at once; one was there before the
// station started and is left alone, another was there too but is named and
// programmed first. Each unit gets its own serial and exactly the bytes that
// kvlctl set gives the base for that serial.
void TestProduce::unitsPluggedInOneAfterAnotherAndTwoAtOnce()
{
    const TempDir dir;
    PortFolder ports;
    FakeMachine machine;
    const std::string base = dir / "base.kvl";
    QVERIFY(WriteFile(base, recordBytes(baseRecord(2))));
    const std::string log = dir / "production.jsonl";

    std::map<std::string, std::unique_ptr<Terminal>> terminals;
    const auto terminalOf = [&](int number) {
        const std::string name = "ttyUSB" + std::to_string(number);
        auto &terminal = terminals[name];
        terminal = std::make_unique<Terminal>(dir, name);
        return terminal.get();
    };
    const auto plugIn = [&](int number) {
        Terminal *terminal = terminalOf(number);
        if (!terminal->ready())
            return false;
        machine.plugInAdapter(number, terminal->line(),
                              "usb-FTDI_FT232R_USB_UART_UNIT" + std::to_string(number) +
                                  "-if00-port0");
        return true;
    };
    QVERIFY(plugIn(0));
    QVERIFY(plugIn(1));

    Station station(machine,
                    {ArgumentOf(base), QStringLiteral("--log"), ArgumentOf(log),
                     QStringLiteral("--serial"), QStringLiteral("7"), QStringLiteral("--stamp"),
                     Stamp, QStringLiteral("--port"), ArgumentOf(machine.device("ttyUSB1"))});
    QVERIFY(station.waitForEvent(QStringLiteral("waiting")));
    std::map<QString, QString> serialOf;
    const auto done = [&](const QString &serial) {
        const auto event = station.waitForEvent(QStringLiteral("done"), serial);
        if (!event || !event->value(u"complete").toBool())
            return false;
        serialOf[event->value(u"device").toString()] = serial;
        return true;
    };
    QVERIFY2(done(QStringLiteral("7")), station.errors().constData());
    QCOMPARE(serialOf.begin()->first, ArgumentOf(machine.device("ttyUSB1")));
    for (const int number : {2, 3, 4}) {
        QVERIFY(plugIn(number));
        QVERIFY2(done(QString::number(number + 6)), station.errors().constData());
    }
    QVERIFY(plugIn(5));
    QVERIFY(plugIn(6));
    QVERIFY(done(QStringLiteral("11")));
    QVERIFY(done(QStringLiteral("12")));
    int exitCode = -1;
    QVERIFY(station.interrupt(exitCode));
    QCOMPARE(exitCode, 0);

    const auto summary = station.waitForEvent(QStringLiteral("summary"));
    QVERIFY(summary);
    QCOMPARE(summary->value(u"completed").toArray().size(), 6);
    QCOMPARE(summary->value(u"failed").toArray(), QJsonArray());
    QVERIFY(station.errors().contains("kvlctl: 6 units completed: "));
    QVERIFY(station.errors().contains("kvlctl: 0 units failed\n"));
    for (const QJsonObject &event : station.events())
        QVERIFY(event.value(u"device").toString() != ArgumentOf(machine.device("ttyUSB0")));

    // Each terminal, ended, saves what it stored.
    QCOMPARE(serialOf.size(), std::size_t(6));
    for (auto &[name, terminal] : terminals) {
        QVERIFY(terminal->stop());
        const auto unit = serialOf.find(ArgumentOf(machine.device(name)));
        if (unit == serialOf.end()) {
            QCOMPARE(name, std::string("ttyUSB0"));
            const Result<TConfigData> stored =
                RecordFromFileBytes(terminal->eeprom().toStdString());
            QVERIFY(stored);
            QCOMPARE(stored->screens[0].stored, std::uint8_t(0));
            continue;
        }
        QCOMPARE(terminal->eeprom(), expectedEeprom(dir, base, unit->second.toInt()));
    }

    // The log: a claim and a line per unit, complete, with its serial and
    // its own file's hash.
    QCOMPARE(logLines(log).size(), std::size_t(12));
    const std::vector<QJsonObject> lines = tryLines(log);
    QCOMPARE(lines.size(), std::size_t(6));
    QSet<QString> serials;
    for (const QJsonObject &line : lines) {
        const QString serial = line.value(u"serial").toString();
        serials.insert(serial);
        QCOMPARE(line.value(u"outcome").toString(), QStringLiteral("Download complete."));
        QCOMPARE(line.value(u"complete"), QJsonValue(true));
        QCOMPARE(line.value(u"sha256").toString().toLatin1(),
                 QCryptographicHash::hash(expectedEeprom(dir, base, serial.toInt()),
                                          QCryptographicHash::Sha256)
                     .toHex());
    }
    QCOMPARE(serials.size(), 6);
}

// The terminal goes while its unit is under way: the unit is tried again on
// the same adapter, fails again, and is reported with its serial, which no
// later unit takes. The next adapter's unit completes; the exit status tells
// of the failure.
void TestProduce::aUnitWhoseTerminalGoesIsRetriedThenReported()
{
    const TempDir dir;
    PortFolder ports;
    FakeMachine machine;
    const std::string base = dir / "base.kvl";
    // Every screen stored: taken at the line's pace, the download lasts
    // seconds, long enough to pull the terminal off in the middle of it.
    QVERIFY(WriteFile(base, recordBytes(baseRecord(ScreenCount))));
    const std::string log = dir / "production.jsonl";

    Terminal going(dir, "going", true);
    QVERIFY(going.ready());
    Station station(machine,
                    {ArgumentOf(base), QStringLiteral("--log"), ArgumentOf(log),
                     QStringLiteral("--serial"), QStringLiteral("20"), QStringLiteral("--stamp"),
                     Stamp, QStringLiteral("--retries"), QStringLiteral("1")});
    QVERIFY(station.waitForEvent(QStringLiteral("waiting")));
    machine.plugInAdapter(0, going.line(), {});
    QVERIFY(station.waitFor([](const QJsonObject &event) {
        return event.value(u"event").toString() == QStringLiteral("progress") &&
               event.value(u"bytes").toInt() > 0;
    }));
    going.kill();
    machine.remove("ttyUSB0");

    const auto retry = station.waitForEvent(QStringLiteral("retry"), QStringLiteral("20"));
    QVERIFY2(retry, station.errors().constData());
    QCOMPARE(retry->value(u"outcome").toString(),
             QStringLiteral("Comm port write failed. Download incomplete."));
    const auto failed = station.waitForEvent(QStringLiteral("done"), QStringLiteral("20"));
    QVERIFY(failed);
    QCOMPARE(failed->value(u"complete").toBool(), false);
    QCOMPARE(failed->value(u"attempts").toInt(), 2);

    Terminal next(dir, "next");
    QVERIFY(next.ready());
    machine.plugInAdapter(1, next.line(), {});
    const auto completed = station.waitForEvent(QStringLiteral("done"), QStringLiteral("21"));
    QVERIFY2(completed, station.errors().constData());
    QVERIFY(completed->value(u"complete").toBool());

    int exitCode = -1;
    QVERIFY(station.interrupt(exitCode));
    QCOMPARE(exitCode, 3);
    const QByteArray errors = station.errors();
    QVERIFY2(errors.contains("kvlctl: 1 unit completed: 21\n"), errors.constData());
    QVERIFY2(errors.contains("kvlctl: 1 unit failed: 20 (Comm port unavailable. Please select "
                             "another.)\n"),
             errors.constData());
    QVERIFY(errors.contains("kvlctl: kvlctl doctor tells why a port cannot be opened\n"));
    const auto summary = station.waitForEvent(QStringLiteral("summary"));
    QVERIFY(summary);
    QCOMPARE(summary->value(u"failed").toArray(), QJsonArray{QStringLiteral("20")});

    QVERIFY(next.stop());
    QCOMPARE(next.eeprom(), expectedEeprom(dir, base, 21));

    // Both tries of unit 20 are logged, neither complete; its claim holds
    // over the first and goes with the last.
    QCOMPARE(logLines(log).size(), std::size_t(5));
    const std::vector<QJsonObject> lines = tryLines(log);
    QCOMPARE(lines.size(), std::size_t(3));
    QCOMPARE(lines[0].value(u"claim"), QJsonValue(true));
    QCOMPARE(lines[1].value(u"claim"), QJsonValue(false));
    QCOMPARE(lines[0].value(u"serial").toString(), QStringLiteral("20"));
    QCOMPARE(lines[0].value(u"outcome").toString(),
             QStringLiteral("Comm port write failed. Download incomplete."));
    QVERIFY(lines[0].value(u"bytes").toInt() > 0);
    QCOMPARE(lines[1].value(u"serial").toString(), QStringLiteral("20"));
    QCOMPARE(lines[1].value(u"outcome").toString(),
             QStringLiteral("Comm port unavailable. Please select another."));
    QCOMPARE(lines[2].value(u"serial").toString(), QStringLiteral("21"));
}

// Units from a list: one the log records as completed is passed over, the
// others go to the adapters in the list's order, and once the last is done
// the station ends by itself.
void TestProduce::aListIsWorkedThroughAndEndsTheStation()
{
    const TempDir dir;
    PortFolder ports;
    FakeMachine machine;
    const std::string base = dir / "base.kvl";
    QVERIFY(WriteFile(base, recordBytes(baseRecord(1))));
    const std::string units = dir / "units.csv";
    QVERIFY(WriteFile(units, "serial,screen.1.line.1,key.1\r\n"
                             "K-1,First,a\r\n"
                             "K-2,\"Second, of three\",b\r\n"
                             "K-3,Third,c\r\n"));
    const std::string log = dir / "production.jsonl";
    QVERIFY(WriteFile(log, "{\"serial\":\"K-1\",\"outcome\":\"Download complete.\"}\n"));

    Station station(machine, {ArgumentOf(base), QStringLiteral("--log"), ArgumentOf(log),
                              QStringLiteral("--units"), ArgumentOf(units)});
    QVERIFY(station.waitForEvent(QStringLiteral("waiting")));
    std::vector<std::unique_ptr<Terminal>> terminals;
    for (const char *serial : {"K-2", "K-3"}) {
        const int number = static_cast<int>(terminals.size());
        terminals.push_back(std::make_unique<Terminal>(dir, serial));
        QVERIFY(terminals.back()->ready());
        machine.plugInAdapter(number, terminals.back()->line(), {});
        const auto done = station.waitForEvent(QStringLiteral("done"), QString::fromLatin1(serial));
        QVERIFY2(done && done->value(u"complete").toBool(), station.errors().constData());
    }
    const auto summary = station.waitForEvent(QStringLiteral("summary"));
    QVERIFY2(summary, "the station did not end by itself");
    QCOMPARE(summary->value(u"completed").toArray(),
             (QJsonArray{QStringLiteral("K-2"), QStringLiteral("K-3")}));
    int exitCode = -1;
    QVERIFY(station.end(exitCode));
    QCOMPARE(exitCode, 0);
    QVERIFY(
        std::any_of(station.events().begin(), station.events().end(), [](const QJsonObject &event) {
            return event.value(u"event") == QStringLiteral("refused") &&
                   event.value(u"serial") == QStringLiteral("K-1");
        }));
    QVERIFY(station.errors().contains("K-1 was completed already"));

    const std::array<QStringList, 2> fields = {
        QStringList{QStringLiteral("screen.1.line.1=Second, of three"), QStringLiteral("key.1=b")},
        QStringList{QStringLiteral("screen.1.line.1=Third"), QStringLiteral("key.1=c")}};
    for (std::size_t i = 0; i < terminals.size(); ++i) {
        QVERIFY(terminals[i]->stop());
        QCOMPARE(terminals[i]->eeprom(), setOf(dir, base, fields[i]));
    }
}

// Serial 9 fits key.A, 10 does not: the unit under way completes and is
// reported, no unit is taken after it, and the station ends by itself naming
// the serial and the field.
void TestProduce::aSerialThatNoLongerFitsEndsTheStation()
{
    const TempDir dir;
    PortFolder ports;
    FakeMachine machine;
    const std::string base = dir / "base.kvl";
    QVERIFY(WriteFile(base, recordBytes(baseRecord(1))));
    const std::string log = dir / "production.jsonl";
    Station station(machine, {ArgumentOf(base), QStringLiteral("--log"), ArgumentOf(log),
                              QStringLiteral("--serial"), QStringLiteral("9"),
                              QStringLiteral("--stamp"), QStringLiteral("key.A={serial}")});
    QVERIFY(station.waitForEvent(QStringLiteral("waiting")));
    std::array<std::unique_ptr<Terminal>, 2> terminals;
    for (int i = 0; i < 2; ++i) {
        terminals[std::size_t(i)] = std::make_unique<Terminal>(dir, "t" + std::to_string(i));
        QVERIFY(terminals[std::size_t(i)]->ready());
    }
    machine.plugInAdapter(0, terminals[0]->line(), {});
    const auto done = station.waitForEvent(QStringLiteral("done"), QStringLiteral("9"));
    QVERIFY2(done && done->value(u"complete").toBool(), station.errors().constData());
    // Where the station still waits, this adapter would be given serial 10.
    machine.plugInAdapter(1, terminals[1]->line(), {});

    const auto summary = station.waitForEvent(QStringLiteral("summary"));
    QVERIFY2(summary, "the station did not end by itself");
    QCOMPARE(summary->value(u"completed").toArray(), QJsonArray{QStringLiteral("9")});
    int exitCode = -1;
    QVERIFY(station.end(exitCode));
    QCOMPARE(exitCode, 2);
    const QByteArray errors = station.errors();
    QVERIFY2(errors.contains("kvlctl: serial 10: key.A=10: ") &&
                 errors.contains("; no more units are taken."),
             errors.constData());
    QCOMPARE(errors.count("key.A=10"), 2);
    const auto refused = station.waitForEvent(QStringLiteral("refused"), QStringLiteral("10"));
    QVERIFY(refused && refused->value(u"ends").toBool());
    QVERIFY(!station.waitFor([](const QJsonObject &event) {
        return event.value(u"event").toString() == QStringLiteral("start") &&
               event.value(u"serial").toString() != QStringLiteral("9");
    }));
}

// Two stations share a log, each counting from 1000, their adapters plugged
// in at once: the serials claimed in the log go to one unit each.
void TestProduce::twoStationsOnOneLogGiveEachSerialOnce()
{
    const TempDir dir;
    PortFolder ports;
    const std::string base = dir / "base.kvl";
    QVERIFY(WriteFile(base, recordBytes(baseRecord(1))));
    const std::string log = dir / "production.jsonl";
    std::array<FakeMachine, 2> machines;
    std::vector<std::unique_ptr<Station>> stations;
    for (FakeMachine &machine : machines) {
        stations.push_back(std::make_unique<Station>(
            machine, QStringList{ArgumentOf(base), QStringLiteral("--log"), ArgumentOf(log),
                                 QStringLiteral("--serial"), QStringLiteral("1000"),
                                 QStringLiteral("--stamp"), Stamp}));
        QVERIFY(stations.back()->waitForEvent(QStringLiteral("waiting")));
    }
    std::vector<std::unique_ptr<Terminal>> terminals;
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < 2; ++k) {
            terminals.push_back(
                std::make_unique<Terminal>(dir, "s" + std::to_string(k) + std::to_string(round)));
            QVERIFY(terminals.back()->ready());
        }
        for (int k = 0; k < 2; ++k)
            machines[std::size_t(k)].plugInAdapter(
                round, terminals[terminals.size() - 2 + std::size_t(k)]->line(), {});
        for (int k = 0; k < 2; ++k) {
            Station &station = *stations[std::size_t(k)];
            const int count = round + 1;
            QVERIFY2(station.waitFor([&](const QJsonObject &) {
                return std::count_if(station.events().begin(), station.events().end(),
                                     [](const QJsonObject &event) {
                                         return event.value(u"event").toString() ==
                                                QStringLiteral("done");
                                     }) == count;
            }),
                     station.errors().constData());
        }
    }
    QStringList serials;
    for (const std::unique_ptr<Station> &station : stations) {
        int exitCode = -1;
        QVERIFY(station->interrupt(exitCode));
        QCOMPARE(exitCode, 0);
        for (const QJsonObject &event : station->events())
            if (event.value(u"event").toString() == QStringLiteral("done"))
                serials << event.value(u"serial").toString();
    }
    serials.sort();
    QCOMPARE(serials, (QStringList{QStringLiteral("1000"), QStringLiteral("1001"),
                                   QStringLiteral("1002"), QStringLiteral("1003")}));
}

// The disk of the log fills while a unit is under way: the unit is reported
// at once as not recorded, and the next adapter is held, sent nothing, until
// the disk has room again; then the missing line is written and the held
// adapter programmed.
void TestProduce::aFullDiskHoldsTheStation()
{
    const TempDir dir;
    const std::string disk = dir / "disk";
    QVERIFY(::mkdir(disk.c_str(), 0755) == 0);
    TmpfsMount mount(disk, "size=1m,mode=0755");
    if (!mount.failure().empty())
        QSKIP(("a full disk needs a tmpfs of the test's own: " + mount.failure()).c_str());
    PortFolder ports;
    FakeMachine machine;
    const std::string base = dir / "base.kvl";
    QVERIFY(WriteFile(base, recordBytes(baseRecord(12))));
    const std::string log = disk + "/production.jsonl";
    const std::string filler = disk + "/filler";

    Terminal slow(dir, "slow", true);
    QVERIFY(slow.ready());
    Station station(machine, {ArgumentOf(base), QStringLiteral("--log"), ArgumentOf(log),
                              QStringLiteral("--serial"), QStringLiteral("500"),
                              QStringLiteral("--stamp"), Stamp});
    QVERIFY(station.waitForEvent(QStringLiteral("waiting")));
    machine.plugInAdapter(0, slow.line(), {});
    QVERIFY2(station.waitFor([](const QJsonObject &event) {
        return event.value(u"event").toString() == QStringLiteral("progress") &&
               event.value(u"bytes").toInt() > 0;
    }),
             station.errors().constData());
    {
        // Another program's blank line ends the log at a page's end, so
        // that the next line needs a page of its own.
        const qsizetype size = FileContent(log).size();
        QVERIFY(size > 0);
        if (const qsizetype pad = (4096 - size % 4096) % 4096; pad > 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
            QVERIFY(fd >= 0);
            const std::string blank = std::string(std::size_t(pad - 1), ' ') + '\n';
            QCOMPARE(::write(fd, blank.data(), blank.size()), ssize_t(blank.size()));
            ::close(fd);
        }
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        QVERIFY(::write(fd, "x", 1) < 0);
        ::close(fd);
    }

    const auto unrecorded = station.waitForEvent(QStringLiteral("done"), QStringLiteral("500"));
    QVERIFY2(unrecorded, station.errors().constData());
    QCOMPARE(unrecorded->value(u"complete"), QJsonValue(true));
    QCOMPARE(unrecorded->value(u"recorded"), QJsonValue(false));
    QVERIFY(station.waitFor([](const QJsonObject &event) {
        return event.value(u"event").toString() == QStringLiteral("log") &&
               event.value(u"writable") == QJsonValue(false);
    }));

    Terminal next(dir, "next");
    QVERIFY(next.ready());
    machine.plugInAdapter(1, next.line(), {});
    QVERIFY2(station.waitFor([&](const QJsonObject &event) {
        return event.value(u"event").toString() == QStringLiteral("held") &&
               event.value(u"device").toString() == ArgumentOf(machine.device("ttyUSB1"));
    }),
             station.errors().constData());
    QVERIFY(std::none_of(station.events().begin(), station.events().end(),
                         [](const QJsonObject &event) {
                             return event.value(u"event").toString() == QStringLiteral("start") &&
                                    event.value(u"serial").toString() == QStringLiteral("501");
                         }));

    QCOMPARE(::unlink(filler.c_str()), 0);
    const auto recorded = station.waitForEvent(QStringLiteral("done"), QStringLiteral("501"));
    QVERIFY2(recorded, station.errors().constData());
    QCOMPARE(recorded->value(u"recorded"), QJsonValue(true));
    int exitCode = -1;
    QVERIFY(station.interrupt(exitCode));
    QCOMPARE(exitCode, 0);
    QVERIFY(station.errors().contains("500: Download complete. ") ||
            station.errors().contains("unit 500: Download complete."));
    QVERIFY(station.errors().contains("Not recorded in the log."));

    // Every unit's line is in the log in the end, each line whole.
    QStringList completed;
    for (const QByteArray &line : FileContent(log).split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (!document.isObject())
            continue;
        if (document.object().value(u"complete").toBool())
            completed << document.object().value(u"serial").toString();
    }
    QCOMPARE(completed, (QStringList{QStringLiteral("500"), QStringLiteral("501")}));
    QVERIFY(next.stop());
    QCOMPARE(next.eeprom(), expectedEeprom(dir, base, 501));
}

// Two units end while the disk is full; then the disk has room for a page,
// less than both of their lines, and then room enough. Each line is in the
// log once in the end: one torn on the way may stay, never one twice.
void TestProduce::linesThatWaitForRoomAreWrittenOnceEach()
{
    const TempDir dir;
    const std::string disk = dir / "disk";
    QVERIFY(::mkdir(disk.c_str(), 0755) == 0);
    TmpfsMount mount(disk, "size=1m,mode=0755");
    if (!mount.failure().empty())
        QSKIP(("a full disk needs a tmpfs of the test's own: " + mount.failure()).c_str());
    PortFolder ports;
    FakeMachine machine;
    // A base so deep that a unit's line, which names it twice, takes more
    // than half a page.
    std::string folder = dir.path();
    for (int i = 0; i < 6; ++i) {
        folder += "/" + std::string(200, char('a' + i));
        QVERIFY(::mkdir(folder.c_str(), 0755) == 0);
    }
    const std::string base = folder + "/base.kvl";
    QVERIFY(WriteFile(base, recordBytes(baseRecord(12))));
    const std::string log = disk + "/production.jsonl";
    const std::string filler = disk + "/filler";

    std::array<std::unique_ptr<Terminal>, 2> terminals;
    for (std::size_t k = 0; k < terminals.size(); ++k) {
        terminals[k] = std::make_unique<Terminal>(dir, "slow" + std::to_string(k), true);
        QVERIFY(terminals[k]->ready());
    }
    Station station(machine, {ArgumentOf(base), QStringLiteral("--log"), ArgumentOf(log),
                              QStringLiteral("--serial"), QStringLiteral("500"),
                              QStringLiteral("--stamp"), Stamp});
    QVERIFY(station.waitForEvent(QStringLiteral("waiting")));
    for (std::size_t k = 0; k < terminals.size(); ++k)
        machine.plugInAdapter(int(k), terminals[k]->line(), {});
    for (const QString &serial : {QStringLiteral("500"), QStringLiteral("501")})
        QVERIFY2(station.waitFor([&](const QJsonObject &event) {
            return event.value(u"event").toString() == QStringLiteral("progress") &&
                   event.value(u"serial").toString() == serial && event.value(u"bytes").toInt() > 0;
        }),
                 station.errors().constData());
    qsizetype full = FileContent(log).size();
    {
        QVERIFY(full > 0);
        if (const qsizetype pad = (4096 - full % 4096) % 4096; pad > 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
            QVERIFY(fd >= 0);
            const std::string blank = std::string(std::size_t(pad - 1), ' ') + '\n';
            QCOMPARE(::write(fd, blank.data(), blank.size()), ssize_t(blank.size()));
            ::close(fd);
            full += pad;
        }
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        QVERIFY(::write(fd, "x", 1) < 0);
        ::close(fd);
    }
    for (const QString &serial : {QStringLiteral("500"), QStringLiteral("501")}) {
        const auto done = station.waitForEvent(QStringLiteral("done"), serial);
        QVERIFY2(done, station.errors().constData());
        QCOMPARE(done->value(u"recorded"), QJsonValue(false));
    }

    // A page of room: the first line waiting fits, the second does not.
    QCOMPARE(::truncate(filler.c_str(), QFileInfo(QString::fromStdString(filler)).size() - 4096),
             0);
    QTRY_COMPARE_WITH_TIMEOUT(FileContent(log).size(), full + 4096, EventTimeout);
    QCOMPARE(::unlink(filler.c_str()), 0);
    QVERIFY2(station.waitFor([](const QJsonObject &event) {
        return event.value(u"event").toString() == QStringLiteral("log") &&
               event.value(u"writable") == QJsonValue(true);
    }),
             station.errors().constData());
    int exitCode = -1;
    QVERIFY(station.interrupt(exitCode));
    QCOMPARE(exitCode, 0);

    QStringList completed;
    for (const QJsonObject &line : tryLines(log))
        if (line.value(u"complete").toBool())
            completed << line.value(u"serial").toString();
    completed.sort();
    QCOMPARE(completed, (QStringList{QStringLiteral("500"), QStringLiteral("501")}));
}

// Another program holds the log's lock when an adapter comes: Ctrl+C ends the
// station while it waits to claim the unit's serial, and nothing is sent.
void TestProduce::ctrlCEndsTheWaitForTheLog()
{
    const TempDir dir;
    PortFolder ports;
    FakeMachine machine;
    const std::string base = dir / "base.kvl";
    QVERIFY(WriteFile(base, recordBytes(baseRecord(1))));
    const std::string log = dir / "production.jsonl";
    const int other = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    QVERIFY(other >= 0);
    Station station(machine, {ArgumentOf(base), QStringLiteral("--log"), ArgumentOf(log),
                              QStringLiteral("--serial"), QStringLiteral("700"),
                              QStringLiteral("--stamp"), Stamp});
    QVERIFY(station.waitForEvent(QStringLiteral("waiting")));
    QCOMPARE(::flock(other, LOCK_EX), 0);
    Terminal terminal(dir, "t");
    QVERIFY(terminal.ready());
    machine.plugInAdapter(0, terminal.line(), {});
    // Long enough for two looks at the ports, which find the adapter.
    QTest::qWait(1000);
    int exitCode = -1;
    // Well before another program's hold on the lock would give up the wait.
    const bool ended = station.interrupt(exitCode, 10000);
    ::close(other);
    QVERIFY2(ended, station.errors().constData());
    QCOMPARE(exitCode, 0);
    QVERIFY(std::none_of(station.events().begin(), station.events().end(),
                         [](const QJsonObject &event) {
                             return event.value(u"event").toString() == QStringLiteral("start");
                         }));
    QCOMPARE(FileContent(log), QByteArray());
}

void TestProduce::anAdapterHeldAndNeverProgrammedIsReported_data()
{
    QTest::addColumn<bool>("table");
    QTest::newRow("a line per step") << false;
    QTest::newRow("a table on a terminal") << true;
}

// The disk of the log is full from the start: the adapter plugged is held,
// and the station, ended before the log took lines again, says so in its
// summary (and in the adapter's row of its table) and ends with status 2.
void TestProduce::anAdapterHeldAndNeverProgrammedIsReported()
{
    QFETCH(bool, table);
    const TempDir dir;
    const std::string disk = dir / "disk";
    QVERIFY(::mkdir(disk.c_str(), 0755) == 0);
    TmpfsMount mount(disk, "size=64k,mode=0755");
    if (!mount.failure().empty())
        QSKIP(("a full disk needs a tmpfs of the test's own: " + mount.failure()).c_str());
    PortFolder ports;
    FakeMachine machine;
    const std::string base = dir / "base.kvl";
    QVERIFY(WriteFile(base, recordBytes(baseRecord(1))));
    const std::string log = disk + "/production.jsonl";
    QVERIFY(WriteFile(log, QByteArray()));
    {
        const int fd = ::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    PseudoTerminal screen;
    Station station(machine,
                    {ArgumentOf(base), QStringLiteral("--log"), ArgumentOf(log),
                     QStringLiteral("--serial"), QStringLiteral("800"), QStringLiteral("--stamp"),
                     Stamp},
                    table ? screen.slavePath() : std::string());
    QVERIFY(station.waitForEvent(QStringLiteral("waiting")));
    Terminal terminal(dir, "t");
    QVERIFY(terminal.ready());
    machine.plugInAdapter(0, terminal.line(), {});
    QVERIFY(station.waitForEvent(QStringLiteral("held")));
    if (table)
        QTRY_VERIFY_WITH_TIMEOUT(screen.received().contains("held: the log takes no lines"),
                                 EventTimeout);
    int exitCode = -1;
    QVERIFY(station.interrupt(exitCode));
    QCOMPARE(exitCode, 2);
    // A terminal's line ends as it shows them.
    const QByteArray errors = table ? screen.received().replace("\r\n", "\n") : station.errors();
    QVERIFY2(errors.contains("kvlctl: 1 adapter held, not programmed: the log took no lines\n"),
             errors.constData());
}

// Serials of a list that hold a terminal's commands and a line break: each
// step's line and the summary print them with the text format's escapes.
void TestProduce::serialsFromAListArePrintedEscaped()
{
    const TempDir dir;
    PortFolder ports;
    FakeMachine machine;
    const std::string base = dir / "base.kvl";
    QVERIFY(WriteFile(base, recordBytes(baseRecord(1))));
    const std::string units = dir / "units.csv";
    QVERIFY(WriteFile(units, "serial,key.1\n\"K\n1\x1b]2;owned\x07\x1b[2J\",a\n"));
    const std::string log = dir / "production.jsonl";
    Station station(machine, {ArgumentOf(base), QStringLiteral("--log"), ArgumentOf(log),
                              QStringLiteral("--units"), ArgumentOf(units)});
    QVERIFY(station.waitForEvent(QStringLiteral("waiting")));
    Terminal terminal(dir, "t");
    QVERIFY(terminal.ready());
    machine.plugInAdapter(0, terminal.line(), {});
    QVERIFY2(station.waitForEvent(QStringLiteral("summary")), station.errors().constData());
    int exitCode = -1;
    QVERIFY(station.end(exitCode));
    QCOMPARE(exitCode, 0);

    const QByteArray shown = "K\\x0A1\\x1B]2;owned\\x07\\x1B[2J";
    const QByteArray errors = station.errors();
    QVERIFY2(errors.contains(ArgumentOf(machine.device("ttyUSB0")).toUtf8() + ": unit " + shown +
                             ": started\n"),
             errors.constData());
    QVERIFY(errors.contains("kvlctl: 1 unit completed: " + shown + "\n"));
    for (const char byte : errors)
        QVERIFY2(byte == '\n' || (byte >= 0x20 && byte < 0x7F), errors.constData());
}

QTEST_GUILESS_MAIN(TestProduce)
#include "tst_produce.moc"
