// Opening the file that the desktop hands over at start-up.

#include "windowfixture.h"

#include "radiogroup.h"

#include <QTemporaryDir>

using namespace kvl;
using namespace kvl::test;

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void documentArgument_data();
    void documentArgument();
};

void TestStartup::documentArgument_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<int>("extraArguments");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("message");

    QTest::addRow("a configuration file opens") << "good.kvl" << 0 << true << ""
                                                << "";
    QTest::addRow("a missing file is reported") << "missing.kvl" << 0 << false << "File not found"
                                                << "";
    QTest::addRow("a file of the wrong length is refused")
        << "short.kvl" << 0 << false << ""
        << "Not a valid KVL file. Please select another file.";
    QTest::addRow("a second argument is ignored") << "good.kvl" << 1 << false << ""
                                                  << "";
    QTest::addRow("no argument opens nothing") << "" << -1 << false << ""
                                               << "";
}

void TestStartup::documentArgument()
{
    QFETCH(QString, argument);
    QFETCH(int, extraArguments);
    QFETCH(bool, opened);
    QFETCH(QString, error);
    QFETCH(QString, message);

    QTemporaryDir dir;
    TConfigData record = StartupRecord();
    record.kvlBaudRate = 2;
    QVERIFY(WriteRecordFile(dir.filePath(QStringLiteral("good.kvl")), record));
    {
        QFile shortFile(dir.filePath(QStringLiteral("short.kvl")));
        QVERIFY(shortFile.open(QIODevice::WriteOnly));
        shortFile.write(QByteArray(18699, '\0'));
    }

    WindowFixture f;
    QStringList arguments{QStringLiteral("kvl-config")};
    if (extraArguments >= 0)
        arguments << dir.filePath(argument);
    for (int i = 0; i < extraArguments; ++i)
        arguments << dir.filePath(QStringLiteral("other.kvl"));
    const QByteArray before = RecordBytes(ConfigData);

    f.window->OpenStartupDocument(arguments);

    QCOMPARE(RecordBytes(ConfigData) == RecordBytes(record), opened);
    QCOMPARE(f.window->kvlBaudRate->itemIndex(), opened ? 2 : 0);
    if (!opened)
        QCOMPARE(RecordBytes(ConfigData), before);
    QCOMPARE(f.errors, error.isEmpty() ? std::vector<QString>{} : std::vector<QString>{error});
    QCOMPARE(f.messages.messages, message.isEmpty()
                                      ? std::vector<std::string>{}
                                      : std::vector<std::string>{message.toStdString()});
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
