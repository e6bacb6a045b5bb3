/*
 * Checks which texts StrToInt() accepts as a 32-bit integer and what it returns for them. The
 * accepted forms are optional leading blanks followed by a decimal number with an optional sign,
 * or by $ and hexadecimal digits. Other texts must raise EConvertError with the text quoted in the
 * message. One table holds both kinds of row, told apart by the valid column.
 */
#include "document/errors.h"
#include "document/strtoint.h"

#include <QByteArray>
#include <QTest>

using namespace kvl;

class TestStrToInt : public QObject
{
    Q_OBJECT

private slots:
    void conversion_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");

        const auto accepts = [](const char *name, const QByteArray &text, int value) {
            QTest::addRow("%s", name) << text << true << value;
        };
        // The 0 just fills the value column. It is not compared, because an accepted text fails
        // the check of valid first.
        const auto refuses = [](const char *name, const QByteArray &text) {
            QTest::addRow("%s", name) << text << false << 0;
        };

        accepts("zero", "0", 0);
        accepts("plain decimal", "255", 255);
        accepts("blanks before the digits", "   42", 42);
        accepts("plus sign", "+7", 7);
        accepts("minus sign", "-7", -7);
        accepts("blanks before a sign", "  -15", -15);
        // The range is judged by the value and not by the number of digits, so 21 characters can
        // still give 12.
        accepts("leading zeros", "000000000000000000012", 12);
        accepts("hexadecimal lower case", "$ff", 255);
        accepts("hexadecimal upper case", "$FF", 255);
        accepts("hexadecimal mixed case", "$aBc", 0xABC);
        accepts("blanks before hexadecimal", " $10", 16);
        accepts("hexadecimal leading zeros", "$0000000000FF", 255);
        accepts("largest 32-bit value", "2147483647", 2147483647);
        // Written as a subtraction because 2147483648 does not fit an int, and the minus sign is
        // applied only after the literal has been read.
        accepts("smallest 32-bit value", "-2147483648", -2147483647 - 1);
        accepts("$7FFFFFFF is the largest", "$7FFFFFFF", 2147483647);
        // Hexadecimal digits fill the 32 bits as a pattern, read as two's complement. $80000000
        // therefore gives -2147483648, although the same quantity in decimal, 2147483648, is
        // refused below.
        accepts("$80000000 reads as the smallest", "$80000000", -2147483647 - 1);
        accepts("$FFFFFFFF reads as -1", "$FFFFFFFF", -1);

        refuses("one past the largest", "2147483648");
        refuses("one past the smallest", "-2147483649");
        refuses("far past the largest", "99999999999999999999");
        // Nine significant digits need 33 bits. The zeros in $0000000000FF above add nothing to
        // the value, so that longer text is accepted.
        refuses("hexadecimal past 32 bits", "$100000000");
        refuses("empty text", "");
        refuses("blanks only", "   ");
        refuses("blank between digits", "1 2");
        // Blanks are skipped at the front only. After the last digit, a blank is refused like any
        // other character.
        refuses("trailing blank", "12 ");
        refuses("trailing letter", "12a");
        refuses("lone minus", "-");
        refuses("lone dollar", "$");
        refuses("lone plus", "+");
        refuses("blank after the sign", "- 5");
        refuses("two signs", "+-1");
        refuses("signed hexadecimal", "$-1");
        refuses("blank after the dollar", "$ FF");
        refuses("hexadecimal letter in decimal", "1F");
        refuses("C hexadecimal prefix", "0x10");
        refuses("decimal point", "1.0");
        refuses("tab is not a blank", "\t5");
        refuses("byte above 127 after a digit", "1\xB9");
    }

    void conversion()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(int, value);

        try {
            const int result = StrToInt(text.toStdString());
            // Must come before the comparison, so that a wrongly accepted text is reported as such
            // and not as a wrong value.
            QVERIFY2(valid, "accepted a text that is not an integer");
            QCOMPARE(result, value);
        } catch (const EConvertError &e) {
            // If a valid text is refused, the exception's own message becomes the failure text.
            QVERIFY2(!valid, e.what());
            // The input is quoted unchanged, blanks included: "12 " must give "'12 ' is not a
            // valid integer value".
            QCOMPARE(QByteArray(e.what()),
                     QByteArray("'" + text + "' is not a valid integer value"));
        }
    }
};

QTEST_APPLESS_MAIN(TestStrToInt)
#include "tst_strtoint.moc"
