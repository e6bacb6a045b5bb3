// Opening the file that the desktop hands over at start-up, and the options
// that are answered without a window.

#include "tests/ui/windowfixture.h"

#include "ui/toolkit/radiogroup.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

using namespace kvl;
using namespace kvl::test;

// The first test hands argument lists to a window in this process and compares its whole record
// before and after; the second starts the built program as a child process.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void documentArgument_data();
    void documentArgument();
    void optionsNeedNoDisplay_data();
    void optionsNeedNoDisplay();
};

void TestStartup::documentArgument_data()
{
    QTest::addColumn<QString>("argument");
    // Counts what follows the file name: -1 leaves the file out too, 0 passes it alone, and 1 adds
    // other.kvl after it.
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
    // With two arguments nothing opens, not even the valid good.kvl, and neither an error nor a
    // message is expected.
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
    // A rate that differs from the index 0 expected when nothing opens, so the radio group shows
    // whether the file was loaded.
    record.kvlBaudRate = 2;
    QVERIFY(WriteRecordFile(dir.filePath(QStringLiteral("good.kvl")), record));
    {
        // The inner scope closes the file, so its 18699 bytes are on disk before the window reads
        // it.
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
    // Taken before the call, so that a refused file can be shown to leave every byte of the record
    // as it was.
    const QByteArray before = RecordBytes(Record(f.window.get()));

    f.window->OpenStartupDocument(arguments);

    // Compares two truth values: the records must match when the file opens and must differ when
    // it does not.
    QCOMPARE(RecordBytes(Record(f.window.get())) == RecordBytes(record), opened);
    QCOMPARE(f.child<RadioGroup>("kvlBaudRate")->itemIndex(), opened ? 2 : 0);
    if (!opened)
        QCOMPARE(RecordBytes(Record(f.window.get())), before);
    // An empty column means no report at all; otherwise exactly one is expected, so a repeated
    // report fails too.
    QCOMPARE(f.errors, error.isEmpty() ? std::vector<QString>{} : std::vector<QString>{error});
    QCOMPARE(f.messages.messages, message.isEmpty()
                                      ? std::vector<std::string>{}
                                      : std::vector<std::string>{message.toStdString()});
}

void TestStartup::optionsNeedNoDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("output");

    const QByteArray usage = "Usage: kvl-config [FILE]\n";
    QTest::addRow("--help") << QStringList{QStringLiteral("--help")} << usage;
    QTest::addRow("--help after a file")
        << QStringList{QStringLiteral("robot.kvl"), QStringLiteral("--help")} << usage;
    QTest::addRow("--version") << QStringList{QStringLiteral("--version")}
                               << QByteArray("kvl-config " KVL_PROJECT_VERSION "\n");
}

// The real program, where no display can be reached: Qt would abort there.
void TestStartup::optionsNeedNoDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, output);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child inherits the rest of the environment, but finds no display server and no platform
    // plugin named for it.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(KVL_CONFIG_EXECUTABLE), arguments);
    // False covers both a program that could not start and one still running after ten seconds.
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QByteArray printed = program.readAllStandardOutput();
    // Only the beginning is fixed, so more text may follow; on failure the whole output is
    // printed.
    QVERIFY2(printed.startsWith(output), printed.constData());
    // Even a single warning from Qt on standard error fails the row.
    QCOMPARE(program.readAllStandardError(), QByteArray());
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
