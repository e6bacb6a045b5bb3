#include "emulator/terminalsession.h"
#include "vterm/bytelogmodel.h"

#include <QAbstractItemModelTester>
#include <QTest>

#include <cstdint>
#include <vector>

using namespace kvl;

namespace {

void receive(TerminalSession &session, std::size_t count, std::uint8_t byte)
{
    const std::vector<std::uint8_t> bytes(count, byte);
    session.receive(bytes, 9600);
}

QString meaningOf(const ByteLogModel &model, int row)
{
    return model.data(model.index(row, ByteLogModel::MeaningColumn), Qt::DisplayRole).toString();
}

QString byteOf(const ByteLogModel &model, int row)
{
    return model.data(model.index(row, ByteLogModel::ByteColumn), Qt::DisplayRole).toString();
}

} // namespace

class TestByteLogModel : public QObject
{
    Q_OBJECT

private slots:
    void saysWhenOlderEntriesWereDropped();
};

// Filled past what the session keeps, in steps as the window refreshes, the
// table shows what the session still has under a row that counts the rest.
void TestByteLogModel::saysWhenOlderEntriesWereDropped()
{
    TerminalSession session;
    ByteLogModel model(session);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const int capacity = static_cast<int>(LogCapacity);

    receive(session, LogCapacity - 1, 'A'); // after the note on the line
    model.refresh();
    QCOMPARE(model.rowCount(), capacity);
    QCOMPARE(meaningOf(model, 0), QStringLiteral("line at 9600 bit/s"));

    receive(session, 10, 'B');
    model.refresh();
    QCOMPARE(model.rowCount(), capacity + 1);
    QCOMPARE(meaningOf(model, 0), QStringLiteral("10 older entries dropped"));
    QCOMPARE(byteOf(model, 0), QString());
    QCOMPARE(byteOf(model, 1), QStringLiteral("41"));
    QCOMPARE(byteOf(model, capacity), QStringLiteral("42"));

    // More than the table holds at once, between two refreshes.
    receive(session, LogCapacity + 5, 'C');
    model.refresh();
    QCOMPARE(model.rowCount(), capacity + 1);
    QCOMPARE(meaningOf(model, 0),
             QStringLiteral("%1 older entries dropped").arg(2 * LogCapacity + 15 - LogCapacity));
    QCOMPARE(byteOf(model, 1), QStringLiteral("43"));
    QCOMPARE(byteOf(model, capacity), QStringLiteral("43"));

    session.clearLog();
    model.refresh();
    QCOMPARE(model.rowCount(), 0);
}

QTEST_MAIN(TestByteLogModel)
#include "tst_bytelogmodel.moc"
