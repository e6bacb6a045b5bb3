/*
 * Checks that an operation does on the line what its Wire, a list of steps, says. SampleWire gives
 * the expected steps, and Run carries the operation out against a Terminal while a Trace listens;
 * both sides become lists of short texts that are compared in order. A second test needs no
 * terminal: it compares the steps of the full download with those of its parts joined together.
 */
#include "link/protocol.h"
#include "tests/link/linkfixture.h"
#include "tests/link/operations.h"

#include <QTest>

#include <algorithm>

using namespace kvl;
using namespace kvl::test;

// Lets a Wire be a column of a test table. The macro has to stand outside any namespace, hence the
// full name.
Q_DECLARE_METATYPE(kvl::Wire)

namespace {

// What an operation did, in the words of the steps: each progress, open and
// pause, and its writes, one byte at a time run together.
class Trace : public OperationMonitor
{
public:
    void progress(const std::string &what, int done, int total) override
    {
        // These texts must match those of expectedEvents() letter for letter, as the two lists are
        // compared as strings.
        events << QStringLiteral("progress %1 [%2/%3]")
                      .arg(QString::fromStdString(what))
                      .arg(done)
                      .arg(total);
    }
    void opened(const std::string &) override { events << QStringLiteral("open"); }
    void sent(std::size_t bytes) override
    {
        // Single bytes in a row share one entry: three of them turn "bytes 1" into "bytes 2" and
        // then "bytes 3". Any other event in between starts a new count.
        if (bytes > 1)
            events << QStringLiteral("block of %1").arg(bytes);
        else if (!events.isEmpty() && events.last().startsWith(u"bytes "))
            events.last() = QStringLiteral("bytes %1").arg(events.last().mid(6).toInt() + 1);
        else
            events << QStringLiteral("bytes 1");
    }

    // Also written from outside: the test adds the pauses, which do not come through the monitor.
    QStringList events;
};

QStringList expectedEvents(const Wire &steps)
{
    QStringList events;
    for (const WireStep &step : steps) {
        switch (step.kind) {
        case WireStep::Kind::Progress:
            events << QStringLiteral("progress %1 [%2/%3]")
                          .arg(QString::fromStdString(step.text))
                          .arg(step.done)
                          .arg(step.total);
            break;
        case WireStep::Kind::Open:
            events << QStringLiteral("open");
            break;
        case WireStep::Kind::Pause:
            events << QStringLiteral("pause %1").arg(step.milliseconds);
            break;
        case WireStep::Kind::Write:
            // One step of single bytes stands for a whole run in the trace. The lists can
            // therefore agree only if two such steps have another event between them and a block
            // is longer than one byte.
            events << (step.block ? QStringLiteral("block of %1") : QStringLiteral("bytes %1"))
                          .arg(step.bytes.size());
            break;
        // These leave no entry in the trace. Closes are compared by number instead, through the
        // terminal's watch.
        case WireStep::Kind::Check:
        case WireStep::Kind::Close:
            break;
        }
    }
    return events;
}

int countOf(const Wire &steps, WireStep::Kind kind)
{
    return int(std::count_if(steps.begin(), steps.end(),
                             [kind](const WireStep &step) { return step.kind == kind; }));
}

} // namespace

class TestWire : public QObject
{
    Q_OBJECT

private slots:
    void operationsCarryOutTheirSteps_data();
    void operationsCarryOutTheirSteps();
    void downloadAllIsScreensCharactersThenSettings_data();
    void downloadAllIsScreensCharactersThenSettings();
};

void TestWire::operationsCarryOutTheirSteps_data()
{
    QTest::addColumn<Operation>("operation");
    // One row per operation, so an operation added to AllOperations is tested without a change
    // here.
    for (Operation operation : AllOperations)
        QTest::addRow("%s", OperationName(operation)) << operation;
}

// The bytes on the line are the steps' bytes, and the progress, opens, pauses
// and writes come in the steps' order.
void TestWire::operationsCarryOutTheirSteps()
{
    QFETCH(Operation, operation);
    const Wire steps = SampleWire(operation);
    Terminal terminal;
    Trace trace;
    // Pauses are reported by the terminal's log and the rest by the monitor. Both write to one
    // list, which keeps their order relative to each other.
    terminal.log.atPause = [&](int milliseconds) {
        trace.events << QStringLiteral("pause %1").arg(milliseconds);
    };

    Run(operation, Terminal::PortIndex, 0, &trace);

    QByteArray bytes;
    for (const WireStep &step : steps)
        bytes += QByteArray::fromStdString(step.bytes);
    // With no bytes expected, a silent line would pass the next check.
    QVERIFY(!bytes.isEmpty());
    QCOMPARE(terminal.pty.received(), bytes);
    QCOMPARE(trace.events, expectedEvents(steps));
    QCOMPARE(terminal.watch.opens(), countOf(steps, WireStep::Kind::Open));
    QCOMPARE(terminal.watch.closes(), countOf(steps, WireStep::Kind::Close));
    QCOMPARE(terminal.log.messages, Messages(CompletionMessage(operation)));
}

void TestWire::downloadAllIsScreensCharactersThenSettings_data()
{
    QTest::addColumn<Wire>("all");
    QTest::addColumn<Wire>("parts");
    const auto joined = [](std::initializer_list<Wire> wires) {
        Wire steps;
        for (const Wire &wire : wires)
            steps.insert(steps.end(), wire.begin(), wire.end());
        return steps;
    };
    QTest::addRow("the samples") << SampleWire(Operation::All)
                                 << joined({SampleWire(Operation::Screens),
                                            SampleWire(Operation::CustomChars),
                                            SampleWire(Operation::Settings)});
    // Speed and write protection are set here and the same block goes into both columns, so the
    // row shows that the given settings are passed on. The parts have no screens: an empty
    // configuration adds no steps for them, while its characters are still sent.
    SettingsValues values = InitialSettings();
    values.kvlBaudRate = 3;
    values.writeProtect = true;
    const auto block = SettingsBlock(values);
    QTest::addRow("nothing stored, other settings")
        << DownloadAllWire(TConfigData{}, block)
        << joined({CustomCharsWire(TConfigData{}), SettingsWire(block)});
}

// The settings go last, in their own open: sent first, their speed and write
// protection would turn the screens and characters away.
void TestWire::downloadAllIsScreensCharactersThenSettings()
{
    QFETCH(Wire, all);
    QFETCH(Wire, parts);
    // Comes first because the loop below uses the length of one list to index both.
    QCOMPARE(all.size(), parts.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        QVERIFY2(all[i] == parts[i], qPrintable(QStringLiteral("step %1").arg(i)));
    // One pause for each character set, also in the row where nothing is stored.
    QCOMPARE(countOf(all, WireStep::Kind::Pause), CharSetCount);
    QCOMPARE(all.back().kind, WireStep::Kind::Close);
    // The last step is the close, so the one before it must be the write of the whole settings
    // block.
    QCOMPARE(all[all.size() - 2].bytes.size(), SettingsBlockSize);
}

QTEST_APPLESS_MAIN(TestWire)
#include "tst_wire.moc"
