/*
 * Checks how DecodeTerminal turns a stream of terminal bytes into readable lines, one for each
 * whole command, screen text or shown character. Bytes that fit none of these come out singly as
 * "byte XX", so the rows mix whole, cut-off and wrong commands to pin down where that fallback
 * begins. A second table hands the decoder a mark, a text tied to a byte position, and checks
 * between which lines it lands.
 */
#include "link/protocol.h"
#include "tests/support/startupstate.h"
#include "tests/support/terminaldecoder.h"
#include "tests/support/wirebytes.h"

#include <QByteArray>
#include <QStringList>
#include <QTest>

using namespace kvl;
using namespace kvl::test;

namespace {

QByteArray screenText(const std::array<std::string, ScreenLineCount> &lines)
{
    return QByteArray::fromStdString(ScreenText(lines));
}

// Builds the expected line for a full display: each text is padded to the line width and closed by
// a bar, so "a" becomes an a, its blanks and a bar. A text longer than the width would not be cut.
QString textLine(const QStringList &lines)
{
    QString text = QStringLiteral("text |");
    for (const QString &line : lines)
        text += line.leftJustified(ScreenLineWidth, u' ') + u'|';
    return text;
}

} // namespace

// QtTest pairs each test with the slot of the same name plus _data and runs it once for every row
// added there, so the names must stay in step.
class TestTerminalDecoder : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void marks_data();
    void marks();
};

void TestTerminalDecoder::lines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    const auto block = SettingsBlock(InitialSettings());
    const QByteArray abcd = screenText({"a", "b", "c", "d"});
    // The numbers appear in hex: 01 64 20 32 64 are 1, 100, 32, 50 and 100.
    QTest::addRow("settings block")
        << QByteArray(reinterpret_cast<const char *>(block.data()), qsizetype(block.size()))
        << QStringList{QStringLiteral("settings keys '*0#D789C456B123A' flags 80 numbers 01 64 20 "
                                      "32 64 tail 'xxxxxxxxxx'")};
    // The highest screen code is 40 + 94, hex 9E, and the line must give back the index 94.
    QTest::addRow("screen text and store")
        << abcd + wire({ESC, StoreScreenLetter, ScreenCodeBase + ScreenCount - 1})
        << QStringList{textLine({"a", "b", "c", "d"}), QStringLiteral("store screen 94")};
    QTest::addRow("character preview")
        << wire({ESC, DefineCharLetter, CharDigitBase + 5, RowByteBase, RowByteBase + 0x01,
                 RowByteBase + 0x10, RowByteBase + 0x1F, RowByteBase, RowByteBase, RowByteBase,
                 RowByteBase, FF, CustomCharCodeBase + 5})
        << QStringList{QStringLiteral("define 5: 80 81 90 9F 80 80 80 80"),
                       QStringLiteral("show 85")};
    QTest::addRow("end set") << wire({ESC, EndCharSetLetter, CharSetCodeBase + 2})
                             << QStringList{QStringLiteral("end set 2")};
    QTest::addRow("a lone FF is a byte") << wire({FF}) << QStringList{QStringLiteral("byte 0C")};
    // Three characters do not fill a display, so the FF pairs with the first one only: 61 is
    // shown, while 62 and 63 are left over.
    QTest::addRow("FF and three characters: the first shown, the others bytes")
        << wire({FF, 'a', 'b', 'c'})
        << QStringList{QStringLiteral("show 61"), QStringLiteral("byte 62"),
                       QStringLiteral("byte 63")};
    QTest::addRow("a preview followed by a screen text")
        << wire({FF, CustomCharCodeBase + 4}) + abcd
        << QStringList{QStringLiteral("show 84"), textLine({"a", "b", "c", "d"})};
    QTest::addRow("a character past the full display is a byte")
        << abcd + "!" << QStringList{textLine({"a", "b", "c", "d"}), QStringLiteral("byte 21")};
    QTest::addRow("text without FF is bytes")
        << QByteArray("ok") << QStringList{QStringLiteral("byte 6F"), QStringLiteral("byte 6B")};
    // The FF is not lost with the broken command: ESC and its letter fall back to bytes 1B and 58,
    // then the FF still pairs with 83.
    QTest::addRow("a command cut off by FF: its bytes, then the FF's line")
        << wire({ESC, StoreScreenLetter, FF, CustomCharCodeBase + 3})
        << QStringList{QStringLiteral("byte 1B"), QStringLiteral("byte 58"),
                       QStringLiteral("show 83")};
    QTest::addRow("an unfinished command at the end: its bytes")
        << wire({ESC, DefineCharLetter, CharDigitBase + 1, RowByteBase})
        << QStringList{QStringLiteral("byte 1B"), QStringLiteral("byte 44"),
                       QStringLiteral("byte 31"), QStringLiteral("byte 80")};
    // The sets end at 7, so the code 40 + 8 = 48 makes no command, and all three bytes are listed.
    QTest::addRow("an unexpected code: the command's bytes and the code")
        << wire({ESC, EndCharSetLetter, CharSetCodeBase + CharSetCount})
        << QStringList{QStringLiteral("byte 1B"), QStringLiteral("byte 78"),
                       QStringLiteral("byte 48")};
}

void TestTerminalDecoder::lines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);

    QCOMPARE(DecodeTerminal(bytes), lines);
}

void TestTerminalDecoder::marks_data()
{
    QTest::addColumn<qsizetype>("position");
    QTest::addColumn<QStringList>("lines");
    // Two set ends, the second cut after its ESC by an FF and a character.
    const QString first = QStringLiteral("end set 0");
    // The decoder must put this text out unchanged as a line of its own.
    const QString mark = QStringLiteral("pause 400");
    QTest::addRow("at the start") << qsizetype(0)
                                  << QStringList{mark, first, QStringLiteral("byte 1B"),
                                                 QStringLiteral("show 41")};
    QTest::addRow("inside a command: after it")
        << qsizetype(1)
        << QStringList{first, mark, QStringLiteral("byte 1B"), QStringLiteral("show 41")};
    QTest::addRow("before a byte of a cut-off command")
        << qsizetype(3)
        << QStringList{first, mark, QStringLiteral("byte 1B"), QStringLiteral("show 41")};
    QTest::addRow("between FF and its character: after the show")
        << qsizetype(5)
        << QStringList{first, QStringLiteral("byte 1B"), QStringLiteral("show 41"), mark};
    QTest::addRow("at the end") << qsizetype(6)
                                << QStringList{first, QStringLiteral("byte 1B"),
                                               QStringLiteral("show 41"), mark};
}

void TestTerminalDecoder::marks()
{
    QFETCH(qsizetype, position);
    QFETCH(QStringList, lines);
    // Positions count from 0: the set end takes bytes 0 to 2, the lone ESC is 3, the FF 4 and the
    // character 5, so 6 is the end. A mark falling inside a command or a show waits until that
    // line is out.
    const QByteArray bytes = wire({ESC, EndCharSetLetter, CharSetCodeBase, ESC, FF, 'A'});

    QCOMPARE(DecodeTerminal(bytes, {{position, QStringLiteral("pause 400")}}), lines);
}

QTEST_APPLESS_MAIN(TestTerminalDecoder)
#include "tst_terminaldecoder.moc"
