/*
 * Checks the texts that the error types give through what(). One table pairs I/O codes with
 * messages; the other holds functions that throw different error types, and the test catches them
 * as KvlError. Qt Test runs a _data function before the test of the same name, then runs that test
 * once for each row. The column names and types set there must therefore match the QFETCH lines.
 */
#include "document/errors.h"

#include <QByteArray>
#include <QTest>

#include <functional>

using namespace kvl;

Q_DECLARE_METATYPE(std::function<void()>)

class TestErrors : public QObject
{
    Q_OBJECT

private slots:
    void inOutMessage_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("message");

        QTest::addRow("2 missing file") << 2 << QByteArray("File not found");
        QTest::addRow("3 invalid name") << 3 << QByteArray("Invalid filename");
        QTest::addRow("4 too many open files") << 4 << QByteArray("Too many open files");
        QTest::addRow("5 access denied") << 5 << QByteArray("File access denied");
        QTest::addRow("100 short read") << 100 << QByteArray("Read beyond end of file");
        QTest::addRow("101 short write") << 101 << QByteArray("Disk full");
        // A code without a text of its own is reported by number, so 13 gives "I/O error 13". The
        // next two rows probe just outside the lowest and highest codes listed above, 2 and 101.
        QTest::addRow("13 any other code") << 13 << QByteArray("I/O error 13");
        QTest::addRow("1 below the table") << 1 << QByteArray("I/O error 1");
        QTest::addRow("102 past the table") << 102 << QByteArray("I/O error 102");
    }

    void inOutMessage()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, message);

        const EInOutError error(code);
        QCOMPARE(error.code(), code);
        QCOMPARE(QByteArray(error.what()), message);
    }

    // A caller that only tells the user catches the one base and shows what().
    void everyErrorIsCaughtAsTheBase_data()
    {
        QTest::addColumn<std::function<void()>>("raise");
        QTest::addColumn<QByteArray>("message");

        // The lambda is wrapped by hand because a row checks the static type of what is streamed
        // in against the column type, and a bare lambda has a type of its own.
        QTest::addRow("conversion") << std::function<void()>([] {
            throw EConvertError("'x' is not a valid integer value");
        }) << QByteArray("'x' is not a valid integer value");
        QTest::addRow("terminal speed")
            << std::function<void()>([] { throw ETerminalSpeedError(-1); })
            << QByteArray("Select the terminal's speed on the Settings tab before downloading the "
                          "settings.");
        QTest::addRow("file") << std::function<void()>([] {
            throw EInOutError(InOutCode::DiskFull);
        }) << QByteArray("Disk full");
        QTest::addRow("text") << std::function<void()>([] { throw ETextError(3, 7, "a number"); })
                              << QByteArray("3:7: expected a number");
    }

    void everyErrorIsCaughtAsTheBase()
    {
        QFETCH(std::function<void()>, raise);
        QFETCH(QByteArray, message);

        try {
            raise();
            // Reached only when raise() returns normally. Without it, a function that throws
            // nothing would pass unnoticed.
            QFAIL("nothing was raised");
        } catch (const KvlError &error) {
            QCOMPARE(QByteArray(error.what()), message);
        }
    }
};

QTEST_APPLESS_MAIN(TestErrors)
#include "tst_errors.moc"
