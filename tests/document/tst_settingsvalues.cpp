/*
 * Checks the translation between the raw record TConfigData and the editable SettingsValues, and
 * the conversion of the numeric texts to integers. Rows start from the start-up record or the
 * initial settings and apply a small change, so they state just what differs. Records travel
 * through the tables as byte arrays, which makes a stored record compare byte for byte. Values
 * read from a record are compared through DescribeSettings(). Cases that hold in both directions
 * share one table; those that lose information have a table for one direction.
 */
#include "document/errors.h"
#include "document/settingsvalues.h"
#include "tests/support/startupstate.h"

#include <QByteArray>
#include <QTest>

#include <array>
#include <cstring>
#include <functional>
#include <string>

using namespace kvl;
using namespace kvl::test;

// Lets SettingsValues be used as the type of a test data column.
Q_DECLARE_METATYPE(kvl::SettingsValues)

namespace {

using RecordChange = std::function<void(TConfigData &)>;
using ValuesChange = std::function<void(SettingsValues &)>;

QByteArray recordBytes(const TConfigData &record)
{
    return QByteArray(reinterpret_cast<const char *>(&record), qsizetype(sizeof record));
}

// The change is applied to a fresh start-up record, so rows cannot influence one another.
QByteArray changedRecord(const RecordChange &change)
{
    TConfigData record = StartupRecord();
    change(record);
    return recordBytes(record);
}

SettingsValues changedValues(const ValuesChange &change)
{
    SettingsValues values = InitialSettings();
    change(values);
    return values;
}

// Copies the bytes into a real record instead of casting the array's pointer, which need not be
// aligned for the type. The array must hold at least sizeof record bytes, as those made by
// recordBytes() do.
TConfigData recordFrom(const QByteArray &bytes)
{
    TConfigData record;
    std::memcpy(&record, bytes.constData(), sizeof record);
    return record;
}

// Whatever StoreSettings() does not write keeps its start-up value, so the full comparison also
// shows a byte changed by mistake.
QByteArray storedInStartupRecord(const SettingsValues &values)
{
    TConfigData record = StartupRecord();
    StoreSettings(values, record);
    return recordBytes(record);
}

// Rows that hold both ways: the record reads as the values, and the values
// stored into a start-up record give the record.
void addBothWays(const char *name, const RecordChange &record, const ValuesChange &values)
{
    // addRow() takes a printf format. Passing the name as an argument keeps a percent sign in it
    // from being read as a placeholder.
    QTest::addRow("%s", name) << changedRecord(record) << changedValues(values);
}

} // namespace

class TestSettingsValues : public QObject
{
    Q_OBJECT

private slots:
    void bothWays_data();
    void bothWays();
    void readFromRecord_data();
    void readFromRecord();
    void storeIntoRecord_data();
    void storeIntoRecord();
    void numericSettingNumbers_data();
    void numericSettingNumbers();
};

void TestSettingsValues::bothWays_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<SettingsValues>("values");

    addBothWays(
        "start-up state", [](TConfigData &) {}, [](SettingsValues &) {});
    addBothWays(
        "speed 1200 is index 3", [](TConfigData &r) { r.kvlBaudRate = 3; },
        [](SettingsValues &v) { v.kvlBaudRate = 3; });
    addBothWays(
        "no speed selected is -1", [](TConfigData &r) { r.kvlBaudRate = -1; },
        [](SettingsValues &v) { v.kvlBaudRate = -1; });
    // An index the program does not know is neither refused nor corrected, so reading a record and
    // storing it again does not lose it.
    addBothWays(
        "foreign speed 7 kept", [](TConfigData &r) { r.kvlBaudRate = 7; },
        [](SettingsValues &v) { v.kvlBaudRate = 7; });
    addBothWays(
        "blinking cursor is 2", [](TConfigData &r) { r.cursor = 2; },
        [](SettingsValues &v) { v.cursor = 2; });
    addBothWays(
        "backlight on", [](TConfigData &r) { r.backlightOn = 1; },
        [](SettingsValues &v) { v.backlightOn = true; });
    addBothWays(
        "show screen 0", [](TConfigData &r) { r.showScreen = 1; },
        [](SettingsValues &v) { v.showScreen = true; });
    addBothWays(
        "write-protect", [](TConfigData &r) { r.writeProtect = 1; },
        [](SettingsValues &v) { v.writeProtect = true; });
    // The five texts all differ, so two fields swapped in either direction would show up.
    addBothWays(
        "each numeric setting in its own field",
        [](TConfigData &r) {
            r.powerupDelay.assign("1");
            r.bellLength.assign("22");
            r.keyscanInterval.assign("333");
            r.keyBeepLength.assign("$4");
            r.keyStrobeTime.assign(" 5");
        },
        [](SettingsValues &v) {
            v.powerupDelay = "1";
            v.bellLength = "22";
            v.keyscanInterval = "333";
            v.keyBeepLength = "$4";
            v.keyStrobeTime = " 5";
        });
    // Neither direction checks that a numeric text is a number. That happens later, in
    // NumericSettingNumbers().
    addBothWays(
        "texts that are no number kept as they are",
        [](TConfigData &r) {
            r.bellLength.assign("ab");
            r.keyStrobeTime.assign("");
        },
        [](SettingsValues &v) {
            v.bellLength = "ab";
            v.keyStrobeTime = "";
        });
    // The first, a middle and the last of these indexes show that keys are not shifted. "ABCDE"
    // fills its field completely, and "\xe9" shows that a byte above 127 passes through without
    // conversion.
    addBothWays(
        "key texts by index, up to five bytes",
        [](TConfigData &r) {
            r.keys[0].assign("ABCDE");
            r.keys[7].assign("\xe9");
            r.keys[15].assign("");
        },
        [](SettingsValues &v) {
            v.keys[0] = "ABCDE";
            v.keys[7] = "\xe9";
            v.keys[15] = "";
        });
}

void TestSettingsValues::bothWays()
{
    QFETCH(QByteArray, record);
    QFETCH(SettingsValues, values);
    // The two directions are checked apart from each other, so an error in reading cannot be
    // cancelled out by the opposite error in storing.
    QCOMPARE(DescribeSettings(SettingsFromRecord(recordFrom(record))), DescribeSettings(values));
    QCOMPARE(storedInStartupRecord(values), record);
}

void TestSettingsValues::readFromRecord_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<SettingsValues>("values");

    // This holds for reading only: 2 becomes true, and true is stored as 1, so the original byte
    // would not come back.
    QTest::addRow("a flag byte of 2 reads as ticked")
        << changedRecord([](TConfigData &r) { r.showScreen = 2; })
        << changedValues([](SettingsValues &v) { v.showScreen = true; });
    // The lengths are overwritten after assign() has filled the characters. 200 is then read as 3
    // for the bell length and 255 as 5 for the key text. Storing would write the real lengths, so
    // the row cannot go both ways.
    QTest::addRow("a foreign length byte reads as the field's width")
        << changedRecord([](TConfigData &r) {
               r.bellLength.assign("987");
               r.bellLength.length = 200;
               r.keys[3].assign("VWXYZ");
               r.keys[3].length = 255;
           })
        << changedValues([](SettingsValues &v) {
               v.bellLength = "987";
               v.keys[3] = "VWXYZ";
           });
}

void TestSettingsValues::readFromRecord()
{
    QFETCH(QByteArray, record);
    QFETCH(SettingsValues, values);
    QCOMPARE(DescribeSettings(SettingsFromRecord(recordFrom(record))), DescribeSettings(values));
}

void TestSettingsValues::storeIntoRecord_data()
{
    QTest::addColumn<SettingsValues>("values");
    QTest::addColumn<QByteArray>("record");

    // "1234" keeps its first three bytes and "ABCDEFG" its first five. The cut is silent, and the
    // lost characters cannot be read back.
    QTest::addRow("texts longer than their field are cut") << changedValues([](SettingsValues &v) {
        v.keyscanInterval = "1234";
        v.keys[2] = "ABCDEFG";
    }) << changedRecord([](TConfigData &r) {
        r.keyscanInterval.assign("123");
        r.keys[2].assign("ABCDE");
    });
    // "100" was there before: only the length byte and the first digit change.
    QTest::addRow("bytes after a shorter text are kept")
        << changedValues([](SettingsValues &v) { v.bellLength = "7"; })
        << changedRecord([](TConfigData &r) {
               // Setting the bytes directly spells out the expected result without relying on
               // assign(): length 1, then '7', '0', '0'.
               r.bellLength.length = 1;
               r.bellLength.chars[0] = '7';
           });
}

void TestSettingsValues::storeIntoRecord()
{
    QFETCH(SettingsValues, values);
    QFETCH(QByteArray, record);
    QCOMPARE(storedInStartupRecord(values), record);
}

void TestSettingsValues::numericSettingNumbers_data()
{
    // A row has either numbers or an error text. With an error, the list stays empty and is not
    // compared.
    QTest::addColumn<SettingsValues>("values");
    QTest::addColumn<QList<int>>("numbers");
    QTest::addColumn<QString>("error");

    // The order is power-up delay, bell length, key scan interval, key beep length, key strobe
    // time. The next row shows it: its changed texts give 7, -1 and 255 in the first, second and
    // fourth places, and the others keep 32 and 100.
    QTest::addRow("start-up texts in the terminal's order")
        << InitialSettings() << QList<int>{1, 100, 32, 50, 100} << QString();
    QTest::addRow("blanks, signs and hex convert") << changedValues([](SettingsValues &v) {
        v.powerupDelay = " 7";
        v.bellLength = "-1";
        v.keyBeepLength = "$FF";
    }) << QList<int>{7, -1, 32, 255, 100} << QString();
    // Two texts are bad here. The scan interval comes before the strobe time, so 'x' is named and
    // the empty text is not reached.
    QTest::addRow("the first text that is no number is reported")
        << changedValues([](SettingsValues &v) {
               v.keyscanInterval = "x";
               v.keyStrobeTime = "";
           })
        << QList<int>() << QStringLiteral("'x' is not a valid integer value");
    QTest::addRow("an empty text is no number")
        << changedValues([](SettingsValues &v) { v.keyStrobeTime = ""; }) << QList<int>()
        << QStringLiteral("'' is not a valid integer value");
}

void TestSettingsValues::numericSettingNumbers()
{
    QFETCH(SettingsValues, values);
    QFETCH(QList<int>, numbers);
    QFETCH(QString, error);
    try {
        const auto converted = NumericSettingNumbers(values);
        // A row that expects an error fails here if the conversion returns normally.
        QVERIFY2(error.isEmpty(), "no conversion error was raised");
        // Copied into a QList because QCOMPARE needs the same type on both sides, and the column
        // holds a QList<int>.
        QCOMPARE(QList<int>(converted.begin(), converted.end()), numbers);
    } catch (const EConvertError &e) {
        // In a row that expects numbers the error text is empty, so an unexpected exception fails
        // here and its message is shown.
        QCOMPARE(QString::fromStdString(e.what()), error);
    }
}

QTEST_APPLESS_MAIN(TestSettingsValues)

#include "tst_settingsvalues.moc"
