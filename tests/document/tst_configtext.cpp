/*
 * Checks the text form of a TConfigData in both directions: records are written as text and read
 * back, and hand-written, pasted and faulty texts are read directly. ConfigurationFromText starts
 * from a base record, so most round trips build their expected record with withCarried and compare
 * every byte. Refused texts are checked by line, column and a part of the expected wording. The
 * clipboard tests send one screen or character through its own text, then read that text with both
 * the paste reader and the whole configuration's reader.
 */
#include "document/configtext.h"
#include "document/errors.h"
#include "document/escapedtext.h"
#include "tests/support/startupstate.h"

#include <QByteArray>
#include <QTest>

#include <cstring>
#include <random>
#include <string>

using namespace kvl;
using namespace kvl::test;

namespace {

// Takes the whole object, including bytes that no text carries, so a comparison also notices a
// reader that touches something it should have left alone.
QByteArray recordBytes(const TConfigData &record)
{
    return QByteArray(reinterpret_cast<const char *>(&record), qsizetype(sizeof record));
}

QByteArray bytes(const std::string &text)
{
    return QByteArray::fromStdString(text);
}

// into, with every value the text carries taken from from: the bytes that no
// text carries stay as into has them.
TConfigData withCarried(const TConfigData &from, TConfigData into)
{
    into.kvlBaudRate = from.kvlBaudRate;
    into.cursor = from.cursor;
    // Text fields are taken by value and not as whole objects, since bytes past their current text
    // are nothing a configuration text could carry.
    into.powerupDelay.assign(from.powerupDelay.value());
    into.bellLength.assign(from.bellLength.value());
    into.keyscanInterval.assign(from.keyscanInterval.value());
    into.keyBeepLength.assign(from.keyBeepLength.value());
    into.keyStrobeTime.assign(from.keyStrobeTime.value());
    // Flags go over as whole bytes, not as yes or no: the text can note an unusual value, as in
    // "Screen 90 (stored byte 3)", and that value has to survive.
    into.backlightOn = from.backlightOn;
    into.showScreen = from.showScreen;
    into.writeProtect = from.writeProtect;
    for (int i = 0; i < KeyCount; ++i)
        into.keys[i].assign(from.keys[i].value());
    for (int s = 0; s < ScreenCount; ++s) {
        into.screens[s].stored = from.screens[s].stored;
        for (int l = 0; l < ScreenLineCount; ++l)
            into.screens[s].lines[l].assign(from.screens[s].lines[l].value());
    }
    for (int t = 0; t < CharSetCount; ++t)
        for (int c = 0; c < CharsPerSet; ++c) {
            // The pixels are taken even where stored is 0, because the full text, written with
            // true, carries those pictures as well.
            into.chars[t][c].stored = from.chars[t][c].stored;
            std::memcpy(into.chars[t][c].pixels, from.chars[t][c].pixels,
                        sizeof from.chars[t][c].pixels);
        }
    return into;
}

// Every byte random, with the values a file from elsewhere may hold made
// likely: indexes just outside their range, flag and stored bytes of 0, 1 and
// more, the two colours and others.
TConfigData randomRecord(std::mt19937 &random)
{
    TConfigData record;
    auto *raw = reinterpret_cast<unsigned char *>(&record);
    // Fields not picked again below keep these bytes, so value() also meets contents that assign()
    // never wrote.
    for (std::size_t i = 0; i < sizeof record; ++i)
        raw[i] = static_cast<unsigned char>(random());
    // Draws an index from 0 to the list's size, and the size itself stands for any 32-bit value.
    // With the seven values for kvlBaudRate, each has about one chance in eight, and so has a
    // random number.
    const auto pick = [&](std::initializer_list<std::int32_t> likely) {
        const std::size_t i = random() % (likely.size() + 1);
        return i < likely.size() ? likely.begin()[i] : static_cast<std::int32_t>(random());
    };
    record.kvlBaudRate = pick({0, 1, 2, 3, -1, 4, 9});
    record.cursor = pick({0, 1, 2, -1, 3, 7});
    record.backlightOn = static_cast<std::uint8_t>(pick({0, 1, 2}));
    // 1 is listed twice to make stored screens more frequent: of five outcomes, two give 1.
    for (TScreenRec &screen : record.screens)
        screen.stored = static_cast<std::uint8_t>(pick({0, 1, 1, 2}));
    for (auto &set : record.chars)
        for (TCharRec &character : set) {
            character.stored = static_cast<std::uint8_t>(pick({0, 1, 1, 2}));
            // Four of the five outcomes are one of the two colours. The fifth is a random value,
            // which mixes dots of other colours into nearly every picture.
            for (std::int32_t &pixel : character.pixels)
                pixel = pick({ColorBlack, ColorWhite, ColorBlack, ColorWhite});
        }
    return record;
}

// Makes the lines comparable with the QByteArrayList of a data row. Each line keeps its length, so
// a NUL or trailing blanks count in the comparison.
QByteArrayList screenLines(const std::array<std::string, ScreenLineCount> &lines)
{
    QByteArrayList list;
    for (const std::string &line : lines)
        list += bytes(line);
    return list;
}

// Packs each row into one byte: the high bit is set and the five dots fill the low bits, leftmost
// first. "#...." gives 0x80 + 0x10 = 0x90, and "....#" gives 0x81.
QByteArray rowBytes(const std::int32_t *pixels)
{
    QByteArray rows;
    for (int row = 0; row < CharHeight; ++row)
        rows += char(RowByte(pixels, row));
    return rows;
}

// Rows of one picture, the same in every pasted form, as show writes them.
constexpr std::array<const char *, CharHeight> DiagonalRows = {
    "#....  90", ".#...  88", "..#..  84", "...#.  82",
    "....#  81", "...#.  82", "..#..  84", ".#...  88"};
// The hexadecimal column of DiagonalRows as bytes. The two must change together, or each paste of
// the diagonal fails.
const QByteArray DiagonalBytes("\x90\x88\x84\x82\x81\x82\x84\x88");

// Each row has nine characters, so with no indent and a plain line feed it takes ten bytes.
// pasteRefused_data relies on that when it cuts off the eighth row.
QByteArray diagonal(const QByteArray &indent, const QByteArray &lineEnd = "\n")
{
    QByteArray text;
    for (const char *row : DiagonalRows)
        text += indent + row + lineEnd;
    return text;
}

} // namespace

// Qt Test pairs a test with the slot of the same name plus _data and runs it once for each row.
// Renaming only one of the two leaves QFETCH without its columns.
class TestConfigText : public QObject
{
    Q_OBJECT

private slots:
    void escapedText_data();
    void escapedText();
    void keysReadBackExactly_data();
    void keysReadBackExactly();
    void randomRecordsReadBack();
    void summaryReadsBackWithoutWhatIsNotStored();
    void handWrittenText();
    void buildErrors_data();
    void buildErrors();
    void byteOrderMarkIsSkipped();
    void textLargerThanAnyConfigurationIsRefused();
    void pictures_data();
    void pictures();
    void screenCopiedAndPasted_data();
    void screenCopiedAndPasted();
    void characterCopiedAndPasted_data();
    void characterCopiedAndPasted();
    void screenPasted_data();
    void screenPasted();
    void characterPasted_data();
    void characterPasted();
    void pasteRefused_data();
    void pasteRefused();
};

void TestConfigText::escapedText_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("delimiters");
    QTest::addColumn<QByteArray>("text");
    QTest::addRow("printable ASCII as it is")
        << QByteArray("Az 09~") << QByteArray() << QByteArray("Az 09~");
    QTest::addRow("a backslash doubled")
        << QByteArray("a\\b") << QByteArray() << QByteArray("a\\\\b");
    // The length is given because the first byte is a NUL, which would otherwise end the array
    // before it began.
    QTest::addRow("control, DEL and high bytes as \\xNN")
        << QByteArray("\x00\x1F\x7F\x80\xFF", 5) << QByteArray()
        << QByteArray("\\x00\\x1F\\x7F\\x80\\xFF");
    // Blank and quote are ordinary printable bytes and are escaped here only because the second
    // column names them. In the first row the blank stays as it is.
    QTest::addRow("a delimiter as \\xNN")
        << QByteArray("a b\"") << QByteArray(" \"") << QByteArray("a\\x20b\\x22");
}

void TestConfigText::escapedText()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, delimiters);
    QFETCH(QByteArray, text);

    QCOMPARE(bytes(EscapedText(raw.toStdString(), delimiters.toStdString())), text);
    // The way back needs no delimiters: \x20 reads as a blank whatever set it was written for.
    QCOMPARE(bytes(UnescapedText(text.toStdString())), raw);
}

// Blanks pad the keypad's columns, so a blank inside a key must not look
// like one of them.
void TestConfigText::keysReadBackExactly_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addRow("a blank at the start of the second key")
        << QByteArray("\x01\x02") << QByteArray(" x");
    QTest::addRow("a blank at the end of the first key")
        << QByteArray("\x01\x02 ") << QByteArray("x");
    QTest::addRow("two blank keys") << QByteArray(" ") << QByteArray(" ");
    QTest::addRow("a backslash and a blank") << QByteArray("\\ ") << QByteArray("\\");
}

void TestConfigText::keysReadBackExactly()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    TConfigData record{};
    // Each key gets one blank, since the reader asks for 1 to 5 bytes in a key and a zeroed record
    // may hold none.
    for (auto &key : record.keys)
        key.assign(" ");
    // Index 12 is the key with the legend 1, as handWrittenText shows, and index 13 is the next in
    // the record.
    record.keys[12].assign(first.toStdString());
    record.keys[13].assign(second.toStdString());

    const std::string text = ConfigurationText(record, false);
    const TConfigData read = ConfigurationFromText(text, TConfigData{});

    for (int i = 0; i < KeyCount; ++i)
        QCOMPARE(bytes(read.keys[i].value()), bytes(record.keys[i].value()));
    // Three line feeds in a row would be two blank lines together; the sections may be parted by
    // one at most.
    QVERIFY2(text.find("\n\n\n") == std::string::npos, text.c_str());
}

void TestConfigText::randomRecordsReadBack()
{
    // The fixed seed makes mt19937 give the same records on each run, so the number in a failure
    // message leads back to the same record.
    std::mt19937 random(20261215);
    for (int i = 0; i < 300; ++i) {
        const TConfigData record = randomRecord(random);
        // A second, unrelated record serves as the base. The bytes that the text does not carry
        // then differ from the record's own, and the comparison shows whether they really came
        // from the base.
        const TConfigData base = randomRecord(random);

        // With true the text also holds what is not stored, so every carried value can be expected
        // back.
        const std::string text = ConfigurationText(record, true);
        TConfigData read{};
        try {
            read = ConfigurationFromText(text, base);
        } catch (const ETextError &error) {
            // The error and the text go in with one call of arg, which fills both places in a
            // single pass; a percent sign and digit inside the error are then not taken for a
            // place. Latin-1 shows each byte as one character.
            QFAIL(qPrintable(
                QStringLiteral("record %1: %2\n%3")
                    .arg(i)
                    .arg(QString::fromStdString(error.what()), QString::fromLatin1(bytes(text)))));
        }

        QCOMPARE(recordBytes(read), recordBytes(withCarried(record, base)));
        // Writing the result again must give the same text, which also shows that bytes taken from
        // the base do not leak into it.
        QCOMPARE(bytes(ConfigurationText(read, true)), bytes(text));
    }
}

// The summary leaves out what is not stored, and that reads back as empty.
void TestConfigText::summaryReadsBackWithoutWhatIsNotStored()
{
    TConfigData record = StartupRecord();
    record.screens[4].stored = 1;
    record.screens[4].lines[1].assign("two");
    // This screen keeps stored as the startup record has it, so its text is what the summary is
    // expected to drop.
    record.screens[9].lines[0].assign("unstored");
    // Any stored byte other than 0 counts as stored, and the 2 itself has to come back, not a 1.
    record.chars[2][3].stored = 2;
    record.chars[2][3].pixels[7] = ColorBlack;
    record.chars[6][1].pixels[7] = 0x123456;

    const TConfigData read = ConfigurationFromText(ConfigurationText(record, false), TConfigData{});

    // Only the two unstored items differ from the record: the line of screen 9 becomes empty, and
    // the pixels of character 1 in set 6 become 0, as in the zeroed base.
    TConfigData expected = record;
    expected.screens[9].lines[0].assign("");
    std::fill(std::begin(expected.chars[6][1].pixels), std::end(expected.chars[6][1].pixels), 0);
    QCOMPARE(recordBytes(read), recordBytes(withCarried(expected, TConfigData{})));
}

void TestConfigText::handWrittenText()
{
    // Uses the freedom a person typing may take: sections out of order, names in lower case or
    // with a hyphen, values without units, screens with fewer than four lines, blanks after a
    // closing bar, and pictures with the row byte on some rows only.
    const std::string text = "Screen 2\n"
                             "  |Hello|\n"
                             "\n"
                             "Settings\n"
                             "  terminal-speed: 1200\n"
                             "  Cursor: blinking\n"
                             "  Bell length: 100\n"
                             "  write-protect: yes\n"
                             "Key 1: \\x0D\n"
                             "Key #: \\x20\n"
                             "Screen 90 (stored byte 3)\n"
                             "  |a|b|  \n"
                             "  |  \\\\  |\n"
                             "Character set 7\n"
                             "  Character 5\n"
                             "    #####\n    #...#\n    #...#\n    #...#\n"
                             "    #...#\n    #...#\n    #...#\n    #####  9F\n";

    const TConfigData read = ConfigurationFromText(text, TConfigData{});

    // Starts from zero like the base passed to the reader, so whatever the text does not mention
    // must stay 0.
    TConfigData expected{};
    // The field holds an index and not the speed: 1200 bit/s is 3, just as 4800 bit/s is 1 in
    // buildErrors_data.
    expected.kvlBaudRate = 3;
    expected.cursor = 2;
    expected.bellLength.assign("100");
    expected.writeProtect = 1;
    expected.keys[12].assign("\r");
    expected.keys[2].assign(" ");
    // A heading without a note means stored, with the byte 1. Screen 90 names its byte and gets 3.
    expected.screens[2].stored = 1;
    expected.screens[2].lines[0].assign("Hello");
    expected.screens[90].stored = 3;
    // A line's text runs from the first bar to the last, so "|a|b|" holds "a|b" and the inner bar
    // needs no escape.
    expected.screens[90].lines[0].assign("a|b");
    // Blanks inside the bars belong to the text, and the doubled backslash comes back as one.
    expected.screens[90].lines[1].assign("  \\  ");
    expected.chars[7][5].stored = 1;
    const std::array<std::int32_t, PixelCount> box =
        PixelsFromPicture("#####/#...#/#...#/#...#/#...#/#...#/#...#/#####");
    std::copy(box.begin(), box.end(), expected.chars[7][5].pixels);
    QCOMPARE(recordBytes(read), recordBytes(expected));
}

// Lines and columns count from 1, and a column counts the indentation too. The last column is a
// part of the expected wording, not the whole of it, so a row can name just the piece that
// matters.
void TestConfigText::buildErrors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QByteArray>("expected");
    QTest::addRow("an unknown section")
        << QByteArray("\nScreens 1\n") << 2 << 1 << QByteArray("a section");
    QTest::addRow("an indented line outside a section")
        << QByteArray("  |x|\n") << 1 << 1 << QByteArray("a section");
    // The column is that of the number: "Screen " takes seven places, so 95 begins at 8.
    QTest::addRow("screen 95") << QByteArray("Screen 95\n") << 1 << 8
                               << QByteArray("a number from 0 to 94");
    QTest::addRow("a screen line without its closing bar")
        << QByteArray("Screen 1\n  |abc\n") << 2 << 3 << QByteArray("a line between bars");
    // The fifth line is refused as a whole, hence column 1 and not the column of its bar.
    QTest::addRow("five lines in a screen")
        << QByteArray("Screen 1\n  ||\n  ||\n  ||\n  ||\n  ||\n") << 6 << 1
        << QByteArray("at most four lines");
    QTest::addRow("21 bytes in a line") << QByteArray("Screen 0\n  |123456789012345678901|\n") << 2
                                        << 4 << QByteArray("at most 20 bytes");
    QTest::addRow("a bad escape in a line")
        << QByteArray("Screen 0\n  |ab\\q|\n") << 2 << 6 << QByteArray("\\\\ or \\xNN");
    QTest::addRow("one hex digit")
        << QByteArray("Screen 0\n  |\\x4|\n") << 2 << 4 << QByteArray("two hexadecimal digits");
    QTest::addRow("a screen twice")
        << QByteArray("Screen 3\nScreen 3\n") << 2 << 1 << QByteArray("screen 3 only once");
    QTest::addRow("an unknown setting") << QByteArray("Settings\n  Speed: 9600\n") << 2 << 3
                                        << QByteArray("a setting: Terminal speed");
    QTest::addRow("a speed that is none") << QByteArray("Settings\n  Terminal speed: 19200\n") << 2
                                          << 19 << QByteArray("one of 9600 bit/s");
    // The index in brackets is only a cross-check. 4800 bit/s has the index 1, so the 2 at column
    // 31 is refused rather than allowed to win over the speed.
    QTest::addRow("a speed whose index disagrees")
        << QByteArray("Settings\n  Terminal speed: 4800 bit/s (2)\n") << 2 << 31
        << QByteArray("1, the index of 4800 bit/s");
    // Quotes make the value a text of up to three bytes; without them it is a number from -99 to
    // 999. The same four digits therefore fail with two different messages, one column apart.
    QTest::addRow("four bytes in quotes") << QByteArray("Settings\n  Bell length: \"1000\"\n") << 2
                                          << 17 << QByteArray("at most 3 bytes");
    QTest::addRow("a number of four digits") << QByteArray("Settings\n  Bell length: 1000\n") << 2
                                             << 16 << QByteArray("a number from -99 to 999");
    // The column is the place right after the number, where the unit was looked for, and not the
    // first letter of "ms".
    QTest::addRow("the wrong unit") << QByteArray("Settings\n  Power-up delay: 1 ms\n") << 2 << 20
                                    << QByteArray("the unit \"s\"");
    QTest::addRow("a flag that is none")
        << QByteArray("Settings\n  backlight: maybe\n") << 2 << 14 << QByteArray("yes or no");
    QTest::addRow("yes with the byte 0") << QByteArray("Settings\n  backlight: yes (byte 0)\n") << 2
                                         << 17 << QByteArray("a byte other than 0");
    // Something missing is reported just past the last thing found: the 6 stands in column 7, so
    // the fourth key is expected at 8.
    QTest::addRow("a keypad row of three keys")
        << QByteArray("Keys\n  1 2 3 A\n  4 5 6\n") << 3 << 8 << QByteArray("four keys in the row");
    QTest::addRow("a key of six bytes")
        << QByteArray("Key 5: ABCDEF\n") << 1 << 8 << QByteArray("a key text of 1 to 5 bytes");
    QTest::addRow("a key twice") << QByteArray("Key 5: a\nKey 5: b\n") << 2 << 8
                                 << QByteArray("key 5 only once");
    QTest::addRow("an unknown key")
        << QByteArray("Key E: a\n") << 1 << 5 << QByteArray("a key's legend");
    QTest::addRow("a character of seven rows")
        << QByteArray("Character set 0\n  Character 1\n    .....\n    .....\n    .....\n"
                      "    .....\n    .....\n    .....\n    .....\n")
        << 10 << 1 << QByteArray("eight rows of five dots");
    // The picture decides and the byte is checked against it: "#...." is 0x90, so 81 is refused at
    // its own column, before the missing rows matter.
    QTest::addRow("a row byte that disagrees with its picture")
        << QByteArray("Character set 0\n  Character 1\n    #....  81\n") << 3 << 12
        << QByteArray("90, the row byte of the picture");
    // The code is 128 plus the character's number within its set, so character 1 has 129.
    QTest::addRow("a character's code that disagrees")
        << QByteArray("Character set 0\n  Character 1 (code 128)\n") << 2 << 15
        << QByteArray("(code 129)");
    QTest::addRow("a blank after Character, without its number")
        << QByteArray("Character set 0\n  Character \n") << 2 << 12
        << QByteArray("a number from 0 to 7");
    QTest::addRow("Character without its number, CRLF")
        << QByteArray("Character set 0\r\n  Character \r\n") << 2 << 12
        << QByteArray("a number from 0 to 7");
    // Without a number the line is not taken for a heading at all, so the complaint is about the
    // section at column 1. An indented Character line, in contrast, is recognised and asked for
    // its number.
    QTest::addRow("blanks after Character set, without its number")
        << QByteArray("Character set   \n") << 1 << 1 << QByteArray("a section");
    QTest::addRow("blanks after Screen, without its number")
        << QByteArray("Screen  \n") << 1 << 1 << QByteArray("a section");
    QTest::addRow("a key's legend and no text")
        << QByteArray("Key 1:\n") << 1 << 7 << QByteArray("a key text of 1 to 5 bytes");
    // The blanks at the end must not move the column, which stays at 9, right after the screen's
    // number.
    QTest::addRow("trailing blanks keep the column of a stored note")
        << QByteArray("Screen 1 (stored)   \n") << 1 << 9 << QByteArray("\"(not stored)\"");
    QTest::addRow("trailing blanks keep the column of a character's note")
        << QByteArray("Character set 0\n  Character 1 (stored)   \n") << 2 << 14
        << QByteArray("\"(not stored)\"");
    QTest::addRow("trailing blanks keep the column after a set's number")
        << QByteArray("Character set 0 x   \n") << 1 << 16 << QByteArray("the end of the line");
    QTest::addRow("an empty text") << QByteArray() << 1 << 1 << QByteArray("the text is empty");
    // A text of blank lines counts as empty and is reported at 1:1, not at the line where reading
    // stopped.
    QTest::addRow("nothing but blank lines")
        << QByteArray("\n  \r\n\t\n") << 1 << 1 << QByteArray("the text is empty");
    QTest::addRow("a byte order mark alone")
        << QByteArray("\xEF\xBB\xBF\n") << 1 << 1 << QByteArray("the text is empty");
    // The literal is split after \xB0 because a hexadecimal escape takes as many digits as follow,
    // and the C of "C|" would become part of it. The sign's two UTF-8 bytes are reported as one
    // character, at the column of the first.
    QTest::addRow("a degree sign as UTF-8: it has no character on the terminal")
        << QByteArray("Screen 0\n  |25\xC2\xB0"
                      "C|\n")
        << 2 << 6
        << QByteArray("not \"\xC2\xB0\" (U+00B0): the terminal's characters have no such one; "
                      "draw it as a custom character and write its code, \\x80 to \\x87");
    QTest::addRow("an umlaut in a key")
        << QByteArray("Key 1: \xC3\xBC\n") << 1 << 8 << QByteArray("\"\xC3\xBC\" (U+00FC)");
    QTest::addRow("a typographic quote: the terminal's nearest character")
        << QByteArray("Settings\n  Bell length: \"\xE2\x80\x9C\"\n") << 2 << 17
        << QByteArray("(U+201C): the terminal shows it as \" (\\x22)");
    QTest::addRow("a full-width letter: the terminal's own")
        << QByteArray("Screen 0\n  |\xEF\xBC\xA1|\n") << 2 << 4
        << QByteArray("(U+FF21): the terminal shows it as A (\\x41)");
    // B0 can only continue a UTF-8 sequence, and no lead byte comes before it. There is no
    // character to name, so the message names the byte.
    QTest::addRow("a byte that is not UTF-8, written as it is")
        << QByteArray("Screen 0\n  |ab\xB0|\n") << 2 << 6
        << QByteArray("not the byte \\xB0 written as it is");
    // U+202E reverses the direction of the text after it, so putting the character itself into the
    // message would garble the message.
    QTest::addRow("a direction mark is named, not shown")
        << QByteArray("Screen 0\n  |\xE2\x80\xAE|\n") << 2 << 4
        << QByteArray("printable ASCII, or \\xNN for another byte, not U+202E: ");
    QTest::addRow("DEL written as it is") << QByteArray("Screen 0\n  |\x7F|\n") << 2 << 4
                                          << QByteArray("not the byte \\x7F written as it is");
}

void TestConfigText::buildErrors()
{
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QByteArray, expected);

    try {
        ConfigurationFromText(text.toStdString(), TConfigData{});
        QFAIL("the text was read");
    } catch (const ETextError &error) {
        // Checked first, and with what() as the failure text, so that a wrong error is shown with
        // its wording and place before the bare numbers are compared.
        QVERIFY2(QByteArray::fromStdString(error.expected()).contains(expected), error.what());
        QCOMPARE(error.line(), line);
        QCOMPARE(error.column(), column);
        // The place leads the message, as in "2:6: expected ", so the message must agree with
        // line() and column().
        QVERIFY(QByteArray(error.what())
                    .startsWith(QByteArray::number(line) + ':' + QByteArray::number(column) +
                                ": expected "));
    }
}

void TestConfigText::byteOrderMarkIsSkipped()
{
    // The mark must not keep "Screen" from being seen at the start of the line, and the carriage
    // return must not end up in the text or hide the closing bar.
    const TConfigData read =
        ConfigurationFromText("\xEF\xBB\xBFScreen 4\r\n  |Hi|\r\n", TConfigData{});

    QCOMPARE(read.screens[4].stored, 1);
    QCOMPARE(bytes(read.screens[4].lines[0].value()), QByteArray("Hi"));
}

void TestConfigText::textLargerThanAnyConfigurationIsRefused()
{
    // Blank lines cost the reader nothing but their bytes; beyond the limit
    // nothing is read at all.
    std::string text(MaxConfigurationTextSize, '\n');
    // The nine bytes replace nine line feeds, so the text keeps exactly the permitted size. The
    // limit itself is still accepted, and one more byte is refused.
    text.replace(0, 9, "Screen 1\n");
    QCOMPARE(ConfigurationFromText(text, TConfigData{}).screens[1].stored, 1);

    text += '\n';
    QVERIFY_THROWS_EXCEPTION(ETextTooLargeError, ConfigurationFromText(text, TConfigData{}));
}

void TestConfigText::pictures_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("rowBytes");
    QTest::addRow("row bytes as shown")
        << QByteArray("90 88 84 82 81 82 84 88") << QByteArray("\x90\x88\x84\x82\x81\x82\x84\x88");
    // A byte without the high bit stands for the same row, so 10 reads as 0x90. Run together, each
    // pair of digits is one row.
    QTest::addRow("row bytes without the high bit, run together")
        << QByteArray("1011121314151617") << QByteArray("\x90\x91\x92\x93\x94\x95\x96\x97");
    QTest::addRow("a picture with slashes")
        << QByteArray("#..../.#.../..#../...#./....#/...#./..#../.#...")
        << QByteArray("\x90\x88\x84\x82\x81\x82\x84\x88");
}

void TestConfigText::pictures()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, rowBytes);

    const std::array<std::int32_t, PixelCount> pixels = PixelsFromPicture(text.toStdString());

    // Written out here because the fetched variable rowBytes hides the helper of that name.
    QByteArray rows;
    for (int row = 0; row < CharHeight; ++row)
        rows += char(RowByte(pixels.data(), row));
    QCOMPARE(rows, rowBytes);
}

// The clipboard carries kvlctl show's text of the screen: the window pastes
// it back, and kvlctl build reads it as a file.
void TestConfigText::screenCopiedAndPasted_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArrayList>("lines");
    // The third line ends in a backslash right before the closing bar, which must not be read as
    // the start of an escape. The blanks of the fourth must come back in full.
    QTest::addRow("ESC, 0x80, backslashes and trailing blanks")
        << 17 << QByteArrayList{"\x1B[2J", "\x80\x81 deg", "C:\\path\\", "tail   "};
    QTest::addRow("four empty lines of the first screen") << 0 << QByteArrayList{"", "", "", ""};
    // Takes the limits together: 20 bytes in a line, the highest index, and a NUL whose length has
    // to be given. The last line holds a backslash and "x41" as plain text, which must not come
    // back as an A.
    QTest::addRow("full lines, bars, NUL and leading blanks in the last screen")
        << 94
        << QByteArrayList{"12345678901234567890", "  |bars|  ", QByteArray("a\0b", 3),
                          "\xFF\x7F \\x41"};
}

void TestConfigText::screenCopiedAndPasted()
{
    QFETCH(int, index);
    QFETCH(QByteArrayList, lines);
    std::array<std::string, ScreenLineCount> copied;
    TConfigData record{};
    record.screens[index].stored = 1;
    for (int i = 0; i < ScreenLineCount; ++i) {
        copied[i] = lines[i].toStdString();
        record.screens[index].lines[i].assign(copied[i]);
    }

    const std::string text = ScreenText(index, copied);

    // The screen is the only thing stored, so it ends the summary. The line feed in front makes
    // sure that the match begins at the start of a line.
    QVERIFY2(bytes(ConfigurationText(record, false)).endsWith('\n' + bytes(text)), text.c_str());
    QCOMPARE(screenLines(ScreenLinesFromText(text)), lines);
    const TConfigData built = ConfigurationFromText(text, TConfigData{});
    QCOMPARE(recordBytes(built), recordBytes(withCarried(record, TConfigData{})));
}

void TestConfigText::characterCopiedAndPasted_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("character");
    QTest::addColumn<QByteArray>("picture");
    // -1 means that no dot is recoloured, and the colour is then ignored.
    QTest::addColumn<int>("colouredDot");
    QTest::addColumn<int>("colour");
    QTest::addRow("black and white, the first character")
        << 0 << 0 << QByteArray("#..../.#.../..#../...#./....#/...#./..#../.#...") << -1 << 0;
    QTest::addRow("a dot of another colour, the last character")
        << 7 << 7 << QByteArray("#####/#...#/#...#/#...#/#...#/#...#/#...#/#####") << 12
        << 0x00ABCDEF;
}

void TestConfigText::characterCopiedAndPasted()
{
    QFETCH(int, set);
    QFETCH(int, character);
    QFETCH(QByteArray, picture);
    QFETCH(int, colouredDot);
    QFETCH(int, colour);
    std::array<std::int32_t, PixelCount> pixels = PixelsFromPicture(picture.toStdString());
    // The picture can express only black and white, so another colour has to be set in the pixels
    // directly.
    if (colouredDot >= 0)
        pixels[colouredDot] = colour;
    TConfigData record{};
    record.chars[set][character].stored = 1;
    std::copy(pixels.begin(), pixels.end(), record.chars[set][character].pixels);

    // The text must bring the heading of its set along, because the whole configuration's reader
    // refuses an indented line outside a section.
    const std::string text = CharacterText(set, character, pixels);

    QVERIFY2(bytes(ConfigurationText(record, false)).endsWith('\n' + bytes(text)), text.c_str());
    // Compares the pixels themselves and not their row bytes, so the exact colour of the
    // recoloured dot has to survive.
    QVERIFY(CharacterPixelsFromText(text) == pixels);
    const TConfigData built = ConfigurationFromText(text, TConfigData{});
    QCOMPARE(recordBytes(built), recordBytes(withCarried(record, TConfigData{})));
}

void TestConfigText::screenPasted_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("lines");
    // Every row must give these same four lines: lines that the pasted text leaves out count as
    // empty. In "|\x1B||" the outer bars enclose the escape and one bar of text.
    const QByteArrayList two{"Hi", "\x1B|", "", ""};
    QTest::addRow("cut from show with its indentation")
        << QByteArray("Screen 5\n  |Hi|\n  |\\x1B||\n  ||\n  ||\n") << two;
    // Only the indentation of the lines relative to one another can matter, as quoting shifts the
    // whole block.
    QTest::addRow("quoted four blanks deeper, blank lines around")
        << QByteArray("\n    Screen 5\n\n      |Hi|\n      |\\x1B||\n\n") << two;
    QTest::addRow("flush left, two lines of four") << QByteArray("Screen 5\n|Hi|\n|\\x1B||") << two;
    QTest::addRow("the lines alone, indented as in show")
        << QByteArray("  |Hi|\n  |\\x1B||\n") << two;
    QTest::addRow("the lines alone, flush left, CRLF") << QByteArray("|Hi|\r\n|\\x1B||\r\n") << two;
    QTest::addRow("a byte order mark, CRLF and tabs")
        << QByteArray("\xEF\xBB\xBF\tScreen 5\r\n\t  |Hi|\r\n\t  |\\x1B||\r\n") << two;
    QTest::addRow("a screen not stored")
        << QByteArray("Screen 5 (not stored)\n  |Hi|\n  |\\x1B||\n") << two;
    // The other sections must be valid but are otherwise passed over, as long as there is exactly
    // one screen.
    QTest::addRow("a whole configuration with one screen")
        << QByteArray("Settings\n  Bell length: 100\n\nKey 1: x\n\nScreen 5\n  |Hi|\n"
                      "  |\\x1B||\n\nCharacter set 0\n  Character 1\n" +
                      diagonal("    "))
        << two;
}

void TestConfigText::screenPasted()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, lines);

    QCOMPARE(screenLines(ScreenLinesFromText(text.toStdString())), lines);
}

// All rows describe the diagonal, so a single constant checks every accepted form, from a full
// configuration down to eight row bytes on one line.
void TestConfigText::characterPasted_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addRow("without its set, indented as in show")
        << "  Character 3 (code 131)\n" + diagonal("    ");
    QTest::addRow("flush left with its set") << "Character set 2\nCharacter 3\n" + diagonal("");
    QTest::addRow("quoted deeper, CRLF")
        << "    Character set 2\r\n      Character 3\r\n" + diagonal("        ", "\r\n");
    QTest::addRow("not stored, under a byte order mark")
        << "\xEF\xBB\xBF  Character 3 (not stored)\n" + diagonal("    ");
    QTest::addRow("the eight rows alone, as in show") << diagonal("    ");
    QTest::addRow("the eight rows alone, flush left") << diagonal("");
    QTest::addRow("row bytes on one line, after a blank line")
        << QByteArray("\n   90 88 84 82 81 82 84 88\r\n");
    QTest::addRow("a picture on one line")
        << QByteArray("#..../.#.../..#../...#./....#/...#./..#../.#...");
    QTest::addRow("a whole configuration with one character")
        << "Settings\n  Bell length: 100\nScreen 5\n  |Hi|\nCharacter set 2\n  Character 3\n" +
               diagonal("    ");
}

void TestConfigText::characterPasted()
{
    QFETCH(QByteArray, text);

    QCOMPARE(rowBytes(CharacterPixelsFromText(text.toStdString()).data()), DiagonalBytes);
}

// Places refer to the text as it was pasted, with its indentation, blank lines and line ends, even
// if the reader accepts the block shifted or without a heading.
void TestConfigText::pasteRefused_data()
{
    QTest::addColumn<bool>("screen");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QByteArray>("expected");
    QTest::addRow("an empty clipboard for a screen")
        << true << QByteArray(" \r\n") << 1 << 1 << QByteArray("a screen, Screen N");
    QTest::addRow("a configuration without a screen")
        << true << QByteArray("\nSettings\n  Bell length: 100\n") << 2 << 1
        << QByteArray("the text holds no screen");
    QTest::addRow("a character for a screen")
        << true << "  Character set 0\n    Character 1\n" + diagonal("      ") << 1 << 3
        << QByteArray("the text holds no screen");
    QTest::addRow("two screens") << true << QByteArray("Screen 1\n  |a|\nScreen 2\n  |b|\n") << 3
                                 << 1 << QByteArray("one screen, not 2");
    // The lines alone count as a screen, which makes three. The place is that of the second
    // screen, the first one too many.
    QTest::addRow("three screens, the first as its lines alone")
        << true << QByteArray("|a|\nScreen 2\nScreen 3\n") << 2 << 1
        << QByteArray("one screen, not 3");
    QTest::addRow("garbage for a screen")
        << true << QByteArray("  hello, world\n") << 1 << 3 << QByteArray("a section");
    QTest::addRow("an open bar, quoted deeper") << true << QByteArray("    Screen 1\n      |abc\n")
                                                << 2 << 7 << QByteArray("a line between bars");
    QTest::addRow("a bad escape in the lines alone, CRLF")
        << true << QByteArray("|ok|\r\n|ab\\q|\r\n") << 2 << 4 << QByteArray("\\\\ or \\xNN");
    QTest::addRow("five lines alone") << true << QByteArray("|1|\n|2|\n|3|\n|4|\n|5|\n") << 5 << 1
                                      << QByteArray("at most four lines");
    QTest::addRow("21 bytes, flush left") << true << QByteArray("Screen 0\n|123456789012345678901|")
                                          << 2 << 2 << QByteArray("at most 20 bytes");
    QTest::addRow("a screen for a character") << false << QByteArray("Screen 1\n  |a|\n") << 1 << 1
                                              << QByteArray("the text holds no character");
    QTest::addRow("two characters") << false
                                    << "Character set 0\n  Character 1\n" + diagonal("    ") +
                                           "  Character 2\n" + diagonal("    ")
                                    << 11 << 3 << QByteArray("one character, not 2");
    QTest::addRow("seven rows alone")
        << false << diagonal("").left(7 * 10) << 8 << 1 << QByteArray("eight rows of five dots");
    QTest::addRow("a row byte that disagrees, without its set")
        << false << QByteArray("  Character 3\n    #....  81\n") << 2 << 12
        << QByteArray("90, the row byte of the picture");
    // Two blanks, 35 dots and six slashes make 43 columns, and the missing eighth row is reported
    // just past them, at 44.
    QTest::addRow("a picture of seven rows on one line")
        << false << QByteArray("\n  #..../.#.../..#../...#./....#/...#./..#..") << 2 << 44
        << QByteArray("a picture of eight rows");
    QTest::addRow("garbage for a character")
        << false << QByteArray("hello\n") << 1 << 6 << QByteArray("eight row bytes");
}

void TestConfigText::pasteRefused()
{
    QFETCH(bool, screen);
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QByteArray, expected);

    // Only ETextError counts as a refusal. A text that is read reaches QFAIL, and an exception of
    // another type is not caught here.
    try {
        if (screen)
            ScreenLinesFromText(text.toStdString());
        else
            CharacterPixelsFromText(text.toStdString());
        QFAIL("the text was read");
    } catch (const ETextError &error) {
        QVERIFY2(bytes(error.expected()).contains(expected), error.what());
        QCOMPARE(error.line(), line);
        QCOMPARE(error.column(), column);
    }
}

QTEST_APPLESS_MAIN(TestConfigText)
#include "tst_configtext.moc"
