/*
 * Checks the settings record and its short strings byte by byte, since leftover bytes behind a
 * text matter as well as the text. The first two tests work on the globals ConfigData and
 * CurrentScreen, which all tests in this program share, so their order matters. The last one uses
 * a local ShortString<3> and touches no globals.
 */
#include "kvlGlobals01.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QTest>

#include <cstring>
#include <initializer_list>

using namespace kvl;

namespace {

// Takes a copy, so the result is a snapshot that later changes to the memory do not alter.
QByteArray bytesOf(const void *data, std::size_t size)
{
    return QByteArray(static_cast<const char *>(data), static_cast<qsizetype>(size));
}

// Taking int lets rows mix numbers such as 0xFF with characters without casts. A zero is appended
// like any other byte and does not end the array.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (const int value : values)
        result += char(value);
    return result;
}

} // namespace

class TestRecord : public QObject
{
    Q_OBJECT

private slots:
    // Must stay first: it sees the record before any other test touches it.
    void startsAllZero()
    {
        QCOMPARE(bytesOf(&ConfigData, sizeof ConfigData), QByteArray(sizeof ConfigData, '\0'));
        QCOMPARE(CurrentScreen, 0);
    }

    void initializationTouchesOnlyStoredFlagsAndCurrentScreen()
    {
        // A filler that is not zero makes both mistakes visible: a byte cleared that should stay,
        // and a stored flag left as it was.
        std::memset(&ConfigData, 0xA5, sizeof ConfigData);
        CurrentScreen = 42;
        // The snapshot must be taken before InitializeGlobals() runs. The loop then zeroes one
        // byte per screen, at the distance of its stored flag from the start of the record; all
        // other bytes must still hold the filler.
        QByteArray expected = bytesOf(&ConfigData, sizeof ConfigData);
        const auto *base = reinterpret_cast<const char *>(&ConfigData);
        for (const TScreenRec &screen : ConfigData.screens)
            expected[qsizetype(reinterpret_cast<const char *>(&screen.stored) - base)] = '\0';

        InitializeGlobals();

        QCOMPARE(bytesOf(&ConfigData, sizeof ConfigData), expected);
        QCOMPARE(CurrentScreen, 0);
        // Puts the zeros back so that the filler does not leak into whatever runs next in this
        // process.
        std::memset(&ConfigData, 0, sizeof ConfigData);
    }

    void shortStringAssign_data()
    {
        // before and after are the raw bytes of the field, length byte first; value is the text
        // read back from it. The texts are assigned one after another.
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArrayList>("texts");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QByteArray>("value");

        // Four bytes: one for the length and three for the characters of ShortString<3>.
        const QByteArray fresh = bytes({0, 0, 0, 0});
        QTest::addRow("fresh field keeps zeros behind the text")
            << fresh << QByteArrayList{"7"} << bytes({1, '7', 0, 0}) << QByteArray("7");
        // "100" leaves 3, '1', '0', '0'. Assigning "5" then changes the length to 1 and the first
        // character to '5', and the two zeros of the old text stay behind it.
        QTest::addRow("100 then 5 keeps the 00 of the longer text")
            << fresh << QByteArrayList{"100", "5"} << bytes({1, '5', '0', '0'}) << QByteArray("5");
        QTest::addRow("empty text keeps every character byte")
            << fresh << QByteArrayList{"abc", ""} << bytes({0, 'a', 'b', 'c'}) << QByteArray();
        QTest::addRow("text longer than the capacity is cut")
            << fresh << QByteArrayList{"12345"} << bytes({3, '1', '2', '3'}) << QByteArray("123");
        QTest::addRow("bytes from a file stay behind a short text")
            << bytes({3, 'x', 'y', 'z'}) << QByteArrayList{"a"} << bytes({1, 'a', 'y', 'z'})
            << QByteArray("a");
        QTest::addRow("any byte value is stored as it is")
            << fresh << QByteArrayList{bytes({0xFF, 0, 0x80})} << bytes({3, 0xFF, 0, 0x80})
            << bytes({0xFF, 0, 0x80});
        // No text is assigned here, so this row tests reading alone. The length byte stays 4 in
        // memory, yet value() returns no more than the three characters that exist.
        QTest::addRow("foreign length byte 4 reads as the capacity")
            << bytes({4, 'x', 'y', 'z'}) << QByteArrayList{} << bytes({4, 'x', 'y', 'z'})
            << QByteArray("xyz");
        QTest::addRow("foreign length byte 255 reads as the capacity")
            << bytes({0xFF, 'x', 'y', 'z'}) << QByteArrayList{} << bytes({0xFF, 'x', 'y', 'z'})
            << QByteArray("xyz");
    }

    void shortStringAssign()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArrayList, texts);
        QFETCH(QByteArray, after);
        QFETCH(QByteArray, value);

        ShortString<3> field;
        // Guards the copy below, which reads sizeof field bytes from the row. A row of another
        // size stops here.
        QCOMPARE(before.size(), qsizetype(sizeof field));
        std::memcpy(&field, before.constData(), sizeof field);
        for (const QByteArray &text : texts)
            field.assign(text.toStdString());

        QCOMPARE(bytesOf(&field, sizeof field), after);
        QCOMPARE(QByteArray::fromStdString(field.value()), value);
    }
};

QTEST_APPLESS_MAIN(TestRecord)
#include "tst_record.moc"
