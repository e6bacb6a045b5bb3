/*
 * Checks that a configuration can be given different values for each unit, such as its serial
 * number, and that kvlctl sends exactly the bytes its set command would have produced for those
 * values. The first tests call the library directly: ReadStamp splits a NAME=TEMPLATE option,
 * FillTemplate puts the serial in, UnitsFromCsv turns a list into units, and StampedRecord applies
 * a unit to a record. The later ones run kvlctl as a process against pseudo terminals linked as
 * COM ports, then compare the bytes received, the exit status, the error text and, where a log
 * matters, its entries. Test rows share no state: a test that touches files or ports makes its own
 * temporary folder and terminals.
 */
#include "cli/fields.h"
#include "cli/units.h"
#include "document/configfile.h"
#include "document/settingsvalues.h"
#include "tests/support/fakemachine.h"
#include "tests/support/filehelpers.h"
#include "tests/support/kvlctlrun.h"
#include "tests/support/portfolder.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/tempdir.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <array>
#include <string>
#include <vector>

using namespace kvl;
using namespace kvl::test;

namespace {

// Gives the digest of the file's bytes as lowercase hexadecimal text, the form in which the
// production log's sha256 member is compared below.
QByteArray sha256(const std::string &file)
{
    return QCryptographicHash::hash(FileContent(file), QCryptographicHash::Sha256).toHex();
}

// Flattens a unit into one string so that a whole list can be compared at once, for example
// "units.csv:2 41: key.1=Q | key.2=". The assignments keep their order, so a test using this also
// fixes the order in which they are made.
QString described(const Unit &unit)
{
    QStringList assignments;
    for (const std::string &assignment : unit.assignments)
        assignments << ArgumentOf(assignment);
    // The serial is optional in a unit; without one the text shows "(none)", which cannot be
    // mistaken for an empty serial.
    return ArgumentOf(unit.origin) + u' ' + ArgumentOf(unit.serial.value_or("(none)")) +
           QStringLiteral(": ") + assignments.join(QStringLiteral(" | "));
}

} // namespace

// Qt Test runs a slot once for every row that the slot of the same name ending in _data has added,
// fetching the columns by name. A column's name and type must therefore agree between addColumn
// and QFETCH.
class TestStamping : public QObject
{
    Q_OBJECT

private slots:
    // The tests from here to refusedUnits work in memory and start no process.
    void fillTemplate_data();
    void fillTemplate();
    void refusedStamp_data();
    void refusedStamp();
    void literalPartsReadAsSetReadsThem_data();
    void literalPartsReadAsSetReadsThem();
    void unitsFromCsv_data();
    void unitsFromCsv();
    void refusedUnits_data();
    void refusedUnits();
    // From here on the tests run the kvlctl program itself, so they cover its options, exit
    // status, messages and log as well as the stamping.
    void eachPortGetsWhatSetMakesOfItsUnit_data();
    void eachPortGetsWhatSetMakesOfItsUnit();
    void serialCompletedInTheLog_data();
    void serialCompletedInTheLog();
    void wrongUnitsAreRefusedBeforeAnythingIsSent_data();
    void wrongUnitsAreRefusedBeforeAnythingIsSent();
};

// Each row gives a template, a serial and the text the two must make. The width is a minimum: with
// {serial:6} the serial 41 gets four blanks in front, and with {serial:06} four zeros.
void TestStamping::fillTemplate_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QByteArray>("filled");
    QTest::addRow("{serial} is the serial as it is")
        << QByteArray("SN {serial}") << QByteArray("41") << QByteArray("SN 41");
    QTest::addRow("{serial:6} fills with blanks on the left")
        << QByteArray("SN {serial:6}") << QByteArray("41") << QByteArray("SN     41");
    QTest::addRow("{serial:06} fills with zeros")
        << QByteArray("SN {serial:06}") << QByteArray("41") << QByteArray("SN 000041");
    // Ten blanks and the two digits make twelve; the bar after the placeholder shows that nothing
    // is filled in on the right.
    QTest::addRow("{serial:12} takes a width of two digits")
        << QByteArray("{serial:12}|") << QByteArray("41") << QByteArray("          41|");
    QTest::addRow("a serial as wide as the width is not filled")
        << QByteArray("{serial:06}") << QByteArray("123456") << QByteArray("123456");
    // Cutting 123456 to three characters would give different units the same text, so the width
    // gives way to the serial, for blanks and zeros alike.
    QTest::addRow("a serial longer than the width is not cut")
        << QByteArray("{serial:3}/{serial:03}") << QByteArray("123456")
        << QByteArray("123456/123456");
    // Braces pair up from the left: in {{{serial}}} the first two give {, the placeholder gives 41
    // and the last two give }. In {{serial}} both pairs are used up as braces, so the word between
    // them stays plain text.
    QTest::addRow("{{ and }} are braces")
        << QByteArray("{{{serial}}} {{serial}}") << QByteArray("41") << QByteArray("{41} {serial}");
    // The option is split at its first =, which follows the name, so a further = belongs to the
    // template. The two placeholders are filled independently, one bare and one to four digits.
    QTest::addRow("several placeholders, an = kept")
        << QByteArray("a={serial}-{serial:04}") << QByteArray("41") << QByteArray("a=41-0041");
    QTest::addRow("no placeholder: the text as it is")
        << QByteArray("plain text") << QByteArray("41") << QByteArray("plain text");
}

void TestStamping::fillTemplate()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, serial);
    QFETCH(QByteArray, filled);

    // Reading goes through the whole option rather than building a Stamp by hand, so the split
    // into name and template is tested in every row too.
    const Stamp stamp = ReadStamp("screen.0.line.4=" + value.toStdString());

    QCOMPARE(ArgumentOf(stamp.name), QStringLiteral("screen.0.line.4"));
    // ReadStamp keeps the template as it was written; doubled braces and placeholders are resolved
    // later, by FillTemplate, once for each serial.
    QCOMPARE(QByteArray::fromStdString(stamp.value), value);
    QCOMPARE(QByteArray::fromStdString(FillTemplate(stamp.value, serial.toStdString())), filled);
}

// Columns in the messages count from 1 at the first character after the =, not from the start of
// the option. In "SN {serial:x}" the brace is the fourth character, hence column 4.
void TestStamping::refusedStamp_data()
{
    QTest::addColumn<QByteArray>("option");
    QTest::addColumn<QByteArray>("message");
    // The two texts are shared by the rows about an opening brace. The row about a lone } has its
    // own wording, and the last two rows fail before any template is looked at.
    const QByteArray placeholder("expected {serial}, {serial:N} or {serial:0N} at column ");
    const QByteArray brace(" (write {{ for a brace)");
    QTest::addRow("{serial:x}: a width that is no number")
        << QByteArray("screen.0.line.4=SN {serial:x}")
        << "--stamp screen.0.line.4=SN {serial:x}: " + placeholder + "4" + brace;
    QTest::addRow("{serial:}: no width")
        << QByteArray("key.1={serial:}") << "--stamp key.1={serial:}: " + placeholder + "1" + brace;
    QTest::addRow("{serial:123}: a width of three digits")
        << QByteArray("key.1={serial:123}")
        << "--stamp key.1={serial:123}: " + placeholder + "1" + brace;
    // The doubled brace counts as the two characters it takes in the template: a is 1, {{ is 2 and
    // 3, b is 4, so the faulty brace stands at column 5.
    QTest::addRow("{other}: no such placeholder")
        << QByteArray("key.1=a{{b{other}")
        << "--stamp key.1=a{{b{other}: " + placeholder + "5" + brace;
    QTest::addRow("a lone }") << QByteArray("key.1=SN }")
                              << QByteArray("--stamp key.1=SN }: a lone } at column 4 (write }} "
                                            "for a brace)");
    QTest::addRow("an unclosed {") << QByteArray("key.1=SN {serial")
                                   << "--stamp key.1=SN {serial: " + placeholder + "4" + brace;
    QTest::addRow("no NAME=") << QByteArray("SN {serial}")
                              << QByteArray("--stamp SN {serial}: expected NAME=TEMPLATE");
    QTest::addRow("an empty NAME")
        << QByteArray("={serial}") << QByteArray("--stamp ={serial}: expected NAME=TEMPLATE");
}

void TestStamping::refusedStamp()
{
    QFETCH(QByteArray, option);
    QFETCH(QByteArray, message);

    // The word stays in place when nothing is thrown, so a template wrongly accepted shows up as
    // "nothing" against the expected message.
    QByteArray raised("nothing");
    try {
        ReadStamp(option.toStdString());
    } catch (const EUnitError &error) {
        raised = error.what();
    }

    QCOMPARE(raised, message);
    // Rows without an = give -1 and the row with an empty name gives 0. Both are refused for their
    // missing name, not for their template, so there is no bad template to try on FillTemplate.
    const qsizetype equals = option.indexOf('=');
    if (equals > 0) {
        // FillTemplate must refuse the same malformed templates by itself, since it can be called
        // with text that has not passed through ReadStamp. What it says is not compared, just that
        // it throws EUnitError.
        bool refused = false;
        try {
            FillTemplate(option.mid(equals + 1).toStdString(), "41");
        } catch (const EUnitError &) {
            refused = true;
        }
        QVERIFY(refused);
    }
}

// The text around a placeholder is read with set's escapes on its own: an
// escape never reaches into the serial that follows it.
void TestStamping::literalPartsReadAsSetReadsThem_data()
{
    QTest::addColumn<QByteArray>("option");
    QTest::addColumn<int>("serial");
    QTest::addColumn<QByteArray>("set");     // what set is given for the same unit
    QTest::addColumn<QByteArray>("refusal"); // none when stamped
    // Positions in these messages refer to the template as the user typed it, not to the text
    // after the serial is filled in, so they are the same for every unit.
    const QByteArray hex("expected two hexadecimal digits after \\x at column ");
    // Filling in first and reading escapes afterwards would turn \x4 and 1000 into \x41000, that
    // is the letter A followed by 000: a damaged serial with no error. The backslash is the fourth
    // character of the template.
    QTest::addRow("\\x4 cut short before {serial}: refused, not \\x41")
        << QByteArray("screen.1.line.1=ID \\x4{serial}") << 1000 << QByteArray()
        << "--stamp screen.1.line.1=ID \\x4{serial}: " + hex + "4";
    // Here the zeros of the filling would be taken for the missing digits: \x and 000007 would
    // read as a zero byte followed by 0007.
    QTest::addRow("\\x before {serial:06}: refused, not \\x00")
        << QByteArray("screen.1.line.1=\\x{serial:06}") << 7 << QByteArray()
        << "--stamp screen.1.line.1=\\x{serial:06}: " + hex + "1";
    // A key takes at most one byte, so \x4 joined with the serial 1 would even pass as a valid
    // value, the letter A.
    QTest::addRow("a key's \\x4 before a one-digit serial: refused, not A")
        << QByteArray("key.A=\\x4{serial}") << 1 << QByteArray()
        << "--stamp key.A=\\x4{serial}: " + hex + "1";
    // Two braces, the eight characters of {serial} and two more braces come to twelve, so the
    // backslash is at 13. In the filled text {5}\x2 it would be at 4.
    QTest::addRow("the column counts the template's braces")
        << QByteArray("screen.1.line.1={{{serial}}}\\x2") << 5 << QByteArray()
        << "--stamp screen.1.line.1={{{serial}}}\\x2: " + hex + "13";
    QTest::addRow("a backslash alone before {serial}: refused")
        << QByteArray("screen.1.line.1=SN\\{serial}") << 5 << QByteArray()
        << QByteArray("--stamp screen.1.line.1=SN\\{serial}: expected \\\\ or \\xNN after a "
                      "backslash at column 3");
    // The expected column is written for set, with the letters in place of \x41 and \x42 and the
    // backslash still doubled, because set reads that escape itself.
    QTest::addRow("whole escapes on both sides of the serial")
        << QByteArray("screen.1.line.1=\\x41{serial:06}\\x42\\\\") << 1000
        << QByteArray("screen.1.line.1=A001000B\\\\") << QByteArray();
    QTest::addRow("an escaped backslash just before the serial")
        << QByteArray("screen.1.line.1=ID \\\\{serial}") << 1000
        << QByteArray("screen.1.line.1=ID \\\\1000") << QByteArray();
    // Since escapes mean nothing in this field, the template's text is taken literally and joined
    // with the serial 1 to make the four characters \x41. The refusal then concerns the filled
    // value, so it names the serial and not the --stamp option.
    QTest::addRow("a number's field takes no escapes: set's own refusal")
        << QByteArray("bell-length=\\x4{serial}") << 1 << QByteArray()
        << QByteArray("serial 1: bell-length=\\x41: expected a number of at most 3 characters");
}

void TestStamping::literalPartsReadAsSetReadsThem()
{
    QFETCH(QByteArray, option);
    QFETCH(int, serial);
    QFETCH(QByteArray, set);
    QFETCH(QByteArray, refusal);
    // Both the stamped and the expected record start from this one, so any difference between them
    // comes from the assignment.
    const TConfigData base = NewConfigurationRecord();

    QByteArray refused;
    TConfigData stamped{};
    try {
        // Reading the option, making the unit and stamping it all happen inside the try, so the
        // test fixes the message but not which of the three steps raises it.
        stamped = StampedRecord(base, CountedUnit(serial, {ReadStamp(option.toStdString())}));
    } catch (const EFieldError &error) {
        // The error must put the blame on the value: the field's name is right in every row of
        // this test.
        QVERIFY(!error.nameWrong());
        refused = error.what();
    }

    // With an empty refusal column this also checks that nothing was thrown, as refused then has
    // to be still empty.
    QCOMPARE(refused, refusal);
    // A refused row has no record to compare. Otherwise the same value goes through SetField, and
    // the two records are compared as the bytes they have in a file, which covers every field that
    // is stored and not just the one assigned.
    if (refusal.isEmpty()) {
        TConfigData expected = base;
        SetField(set.toStdString(), expected);
        QCOMPARE(QByteArray::fromStdString(FileBytesOfRecord(stamped)),
                 QByteArray::fromStdString(FileBytesOfRecord(expected)));
    }
}

// The expected origin is the file's name and the line on which the unit's row starts, counting the
// header as part of the file. A user can then find the row in an editor even after blank lines or
// cells that span lines.
void TestStamping::unitsFromCsv_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("stamps");
    // Each unit: where it came from, its serial and its assignments.
    QTest::addColumn<QStringList>("units");
    QTest::addRow("a row a unit") << QByteArray("serial,key.1\n41,Q\n42,W\n") << QStringList{}
                                  << QStringList{QStringLiteral("units.csv:2 41: key.1=Q"),
                                                 QStringLiteral("units.csv:3 42: key.1=W")};
    // Inside quotes a comma is text and two quotes stand for one, so the second cell reads Hi,
    // "you" and the third is a lone comma. Quotes around a column's name or a serial are taken off
    // too.
    QTest::addRow("quoted cells hold commas and doubled quotes")
        << QByteArray("serial,screen.1.line.1,\"key.1\"\n\"41\",\"Hi, \"\"you\"\"\",\",\"\n")
        << QStringList{}
        << QStringList{QStringLiteral("units.csv:2 41: screen.1.line.1=Hi, \"you\" | key.1=,")};
    QTest::addRow("a quoted cell across lines, the next row's line counted")
        << QByteArray("serial,screen.1.line.1\n41,\"a\nb\"\n42,c\n") << QStringList{}
        << QStringList{QStringLiteral("units.csv:2 41: screen.1.line.1=a\nb"),
                       QStringLiteral("units.csv:4 42: screen.1.line.1=c")};
    QTest::addRow("CRLF line ends")
        << QByteArray("serial,key.1\r\n41,Q\r\n42,W\r\n") << QStringList{}
        << QStringList{QStringLiteral("units.csv:2 41: key.1=Q"),
                       QStringLiteral("units.csv:3 42: key.1=W")};
    // The three bytes must be dropped before the header is read; left in, they would be part of
    // the first column's name and no column would be called serial.
    QTest::addRow("a BOM before the header")
        << QByteArray("\xEF\xBB\xBFserial,key.1\n41,Q\n") << QStringList{}
        << QStringList{QStringLiteral("units.csv:2 41: key.1=Q")};
    QTest::addRow("blank lines skipped but counted, no last line end")
        << QByteArray("serial,key.1\n\n41,Q\r\n\r\n\n42,W") << QStringList{}
        << QStringList{QStringLiteral("units.csv:3 41: key.1=Q"),
                       QStringLiteral("units.csv:6 42: key.1=W")};
    QTest::addRow("CR line ends, a CR in a quoted cell counted as a line")
        << QByteArray("serial,screen.1.line.1\r41,\"a\rb\"\r\r42,c\r") << QStringList{}
        << QStringList{QStringLiteral("units.csv:2 41: screen.1.line.1=a\rb"),
                       QStringLiteral("units.csv:5 42: screen.1.line.1=c")};
    QTest::addRow("CRLF in a quoted cell counted once")
        << QByteArray("serial,screen.1.line.1\r\n41,\"a\r\nb\"\r\n42,c\r\n") << QStringList{}
        << QStringList{QStringLiteral("units.csv:2 41: screen.1.line.1=a\r\nb"),
                       QStringLiteral("units.csv:4 42: screen.1.line.1=c")};
    // The serial fills the stamps but makes no assignment of its own. Stamps come first, in the
    // order given, then the cells in column order; the empty last cell becomes key.2= with an
    // empty value rather than being left out.
    QTest::addRow("serial in any column, the stamps before the cells")
        << QByteArray("key.1,serial,key.2\nQ,7,\n")
        << QStringList{QStringLiteral("screen.0.line.4=SN {serial:06}"),
                       QStringLiteral("key.3={{{serial:3}}}")}
        << QStringList{QStringLiteral("units.csv:2 7: screen.0.line.4=SN 000007 | key.3={  7} | "
                                      "key.1=Q | key.2=")};
}

void TestStamping::unitsFromCsv()
{
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, stamps);
    QFETCH(QStringList, units);
    std::vector<Stamp> read;
    for (const QString &stamp : stamps)
        read.push_back(ReadStamp(stamp.toStdString()));

    // A refusal is added to the list as an entry of its own, so an unexpected one fails the
    // comparison below with its message visible instead of ending the test as an uncaught
    // exception.
    QStringList listed;
    try {
        for (const Unit &unit : UnitsFromCsv(csv.toStdString(), "units.csv", read))
            listed << described(unit);
    } catch (const EUnitError &error) {
        listed << QStringLiteral("refused: ") + QString::fromUtf8(error.what());
    }

    QCOMPARE(listed, units);
}

// Messages about the header or a row give the line where it stands, and those about a column also
// its number, counted from 1. Faults of the list as a whole, the last two rows, name the file
// alone.
void TestStamping::refusedUnits_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QByteArray>("message");
    // Column names are compared by case: Serial is not serial.
    QTest::addRow("no serial column")
        << QByteArray("key.1,Serial\nQ,41\n")
        << QByteArray("units.csv:1: no column serial; each unit needs its serial number");
    QTest::addRow("no serial column, the header after a BOM and blank lines")
        << QByteArray("\xEF\xBB\xBF\r\n\nkey.1,Serial\nQ,41\n")
        << QByteArray("units.csv:3: no column serial; each unit needs its serial number");
    QTest::addRow("a row of another width names its line")
        << QByteArray("serial,key.1\n41,Q\n\n42,W,E\n")
        << QByteArray("units.csv:4: 3 cells, but 2 columns");
    QTest::addRow("a serial twice names both lines")
        << QByteArray("serial,key.1\n41,Q\n42,W\r\n\r\n41,E\n")
        << QByteArray("units.csv:5: serial 41 again (line 2)");
    QTest::addRow("an empty serial")
        << QByteArray("serial,key.1\n41,Q\n,W\n") << QByteArray("units.csv:3: the serial is empty");
    // The open quote swallows the rest of the file, so the message gives the line where the row
    // began, not the last one read.
    QTest::addRow("a quoted cell not closed")
        << QByteArray("serial,key.1\n41,Q\n42,\"W\n")
        << QByteArray("units.csv:3: a quoted cell is not closed");
    QTest::addRow("a column that names no field")
        << QByteArray("serial,key.1,speed\n41,Q,1200\n")
        << QByteArray("units.csv:1: column 3: speed: no such field; see kvlctl set --help");
    QTest::addRow("a column of a screen beyond the last")
        << QByteArray("serial,screen.95.line.1\n41,x\n")
        << QByteArray("units.csv:1: column 2: screen.95.line.1: the screen must be 0 to 94");
    QTest::addRow("a column named NAME=VALUE")
        << QByteArray("serial,key.1=Q\n41,x\n")
        << QByteArray("units.csv:1: column 2: key.1=Q: no such field; see kvlctl set --help");
    // The comma at the end of the header starts a third column, and the row has a third, empty
    // cell to match; the width is therefore right and the name is what is missing.
    QTest::addRow("a column without a name")
        << QByteArray("serial,key.1,\n41,Q,\n")
        << QByteArray("units.csv:1: column 3 has no name; expected serial or a name of kvlctl set");
    QTest::addRow("a second serial column")
        << QByteArray("serial,key.1,serial\n41,Q,42\n")
        << QByteArray("units.csv:1: column 3: serial again (column 1)");
    QTest::addRow("a field's column twice, the header after a blank line")
        << QByteArray("\r\nkey.1,serial,key.1\r\nQ,41,W\r\n")
        << QByteArray("units.csv:2: column 3: key.1 again (column 1)");
    // Columns are compared by the field they mean, not by their spelling: 01 and 1 are the same
    // screen. Two columns for one field would leave it open which value counts, so the message
    // shows both spellings.
    QTest::addRow("a screen line's column twice, its numbers spelled apart")
        << QByteArray("serial,screen.1.line.1,screen.01.line.1\nA-1,first,second\n")
        << QByteArray(
               "units.csv:1: column 3: screen.01.line.1 is screen.1.line.1 again (column 2)");
    QTest::addRow("a character's column twice, its numbers spelled apart")
        << QByteArray("char.02.005,serial,char.2.5\nunstored,A-1,unstored\n")
        << QByteArray("units.csv:1: column 3: char.2.5 is char.02.005 again (column 1)");
    QTest::addRow("CR line ends, a CR in a quoted cell counted: the wide row's line")
        << QByteArray("serial,screen.1.line.1\r41,\"a\rb\"\r42,c,d\r")
        << QByteArray("units.csv:4: 3 cells, but 2 columns");
    QTest::addRow("an empty list: the header alone")
        << QByteArray("serial,key.1\n\n") << QByteArray("units.csv: no unit below the header row");
    QTest::addRow("an empty file") << QByteArray("\xEF\xBB\xBF\r\n")
                                   << QByteArray("units.csv: no header row; expected serial and "
                                                 "kvlctl set's names");
}

void TestStamping::refusedUnits()
{
    QFETCH(QByteArray, csv);
    QFETCH(QByteArray, message);

    QByteArray raised("nothing");
    try {
        // Every list is read together with a valid stamp for key.4. None of the lists has that
        // column, so the stamp cannot be the cause of a refusal.
        UnitsFromCsv(csv.toStdString(), "units.csv", {ReadStamp("key.4={serial}")});
    } catch (const EUnitError &error) {
        raised = error.what();
    }

    QCOMPARE(raised, message);
}

// Stamping follows kvlctl set's rules: each port receives what download sends
// of the file that set makes with the unit's values.
void TestStamping::eachPortGetsWhatSetMakesOfItsUnit_data()
{
    // Each row describes the same two units twice: as options for a stamping download, and as
    // plain assignments for set. The assignments are written out by hand, so they do not depend on
    // the code that fills templates.
    QTest::addColumn<QStringList>("options"); // {csv} is the list's path
    QTest::addColumn<QByteArray>("csv");      // none when empty
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<QList<QStringList>>("assignments"); // each unit's, for set
    // One --serial serves both ports: the first gets 41 and the next one 42.
    QTest::addRow("--serial 41 and a zero-filled stamp")
        << QStringList{QStringLiteral("--serial"), QStringLiteral("41"), QStringLiteral("--stamp"),
                       QStringLiteral("screen.0.line.4=SN {serial:06}")}
        << QByteArray() << QStringList{QStringLiteral("41"), QStringLiteral("42")}
        << QList<QStringList>{{QStringLiteral("screen.0.line.4=SN 000041")},
                              {QStringLiteral("screen.0.line.4=SN 000042")}};
    // The list supplies the serials here, one row for each port in order. The template's own blank
    // and two more of filling stand before the four digits of 1001, which makes three blanks in
    // the expected text.
    QTest::addRow("a list of two units and a blank-filled stamp")
        << QStringList{QStringLiteral("--units"), QStringLiteral("{csv}"),
                       QStringLiteral("--stamp=screen.0.line.4=SN {serial:6}")}
        << QByteArray("serial,screen.1.line.1,key.1\r\n1001,\"Hello, \"\"one\"\"\",Q\r\n"
                      "1002,Bye,W\r\n")
        << QStringList{QStringLiteral("1001"), QStringLiteral("1002")}
        << QList<QStringList>{{QStringLiteral("screen.0.line.4=SN   1001"),
                               QStringLiteral("screen.1.line.1=Hello, \"one\""),
                               QStringLiteral("key.1=Q")},
                              {QStringLiteral("screen.0.line.4=SN   1002"),
                               QStringLiteral("screen.1.line.1=Bye"), QStringLiteral("key.1=W")}};
}

void TestStamping::eachPortGetsWhatSetMakesOfItsUnit()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, serials);
    QFETCH(QList<QStringList>, assignments);
    const TempDir dir;
    const std::string base = MakeBase(dir);
    QVERIFY(!base.empty());
    if (!csv.isEmpty()) {
        QVERIFY(WriteFile(dir / "units.csv", csv));
        // The temporary folder's path is not known when the rows are made, so they hold {csv} and
        // it is replaced here.
        options.replaceInStrings(QStringLiteral("{csv}"), ArgumentOf(dir / "units.csv"));
    }
    // One file for each unit, made by set from the same base. They serve as references for the
    // bytes sent and for the digest in the log.
    std::array<std::string, 2> made;
    for (std::size_t i = 0; i < made.size(); ++i) {
        made[i] = dir / ("unit" + std::to_string(i) + ".kvl");
        QCOMPARE(RunKvlctl(QStringList{QStringLiteral("set"), ArgumentOf(base)} +
                           assignments[qsizetype(i)] +
                           QStringList{QStringLiteral("-o"), ArgumentOf(made[i])})
                     .status,
                 0);
    }
    const std::string log = dir / "production.log";
    PortFolder folder;
    std::array<PseudoTerminal, 4> ptys;
    // COM1 and COM2 are for the stamping download; COM3 and COM4 receive the reference files.
    // Terminal i is thus to be compared with terminal i + 2.
    for (int i = 0; i < 4; ++i)
        folder.link(i + 1, ptys[std::size_t(i)].slavePath());
    const QStringList all = {QStringLiteral("download"), QStringLiteral("all")};
    QProcess stamping;
    std::array<QProcess, 2> references;

    // This run gets the unstamped base and the row's options. All three processes are started
    // before the first is waited for, so the downloads run side by side on separate ports.
    StartKvlctl(stamping,
                all +
                    QStringList{ArgumentOf(base), QStringLiteral("--port"), QStringLiteral("COM1"),
                                QStringLiteral("--port"), QStringLiteral("COM2"),
                                QStringLiteral("--log"), ArgumentOf(log)} +
                    options);
    // The references are sent without --log and without stamps, so whatever is in the log comes
    // from the stamping run.
    for (std::size_t i = 0; i < references.size(); ++i)
        StartKvlctl(references[i], all + QStringList{ArgumentOf(made[i]), QStringLiteral("--port"),
                                                     QStringLiteral("COM%1").arg(i + 3)});
    const Ended stamped = WaitForKvlctl(stamping);

    QCOMPARE(stamped.status, 0);
    QCOMPARE(stamped.err, QByteArray("COM1: Download complete.\nCOM2: Download complete.\n"));
    // Both serials claimed before either is sent, then a line per port.
    const QList<QJsonObject> entries = LogEntries(log);
    // Two claims and two outcomes: entries 0 and 1 are the claims for the first and second serial,
    // entries 2 and 3 the results for COM1 and COM2.
    QCOMPARE(entries.size(), 4);
    for (std::size_t i = 0; i < references.size(); ++i) {
        // The reference download must have ended before its terminal is read, or the comparison
        // could see just part of the bytes.
        QCOMPARE(WaitForKvlctl(references[i]).status, 0);
        QCOMPARE(ptys[i].received(), ptys[i + 2].received());
        const QJsonObject &claim = entries[qsizetype(i)];
        QCOMPARE(claim.value(u"serial").toString(), serials[qsizetype(i)]);
        QCOMPARE(claim.value(u"claim"), QJsonValue(true));
        // A claim says that a serial is taken, not that it was sent, so it must not look
        // completed.
        QCOMPARE(claim.value(u"complete"), QJsonValue(false));
        const QJsonObject &entry = entries[qsizetype(i) + 2];
        QCOMPARE(entry.value(u"claim"), QJsonValue(false));
        QCOMPARE(entry.value(u"complete"), QJsonValue(true));
        QCOMPARE(entry.value(u"port").toString(), QStringLiteral("COM%1").arg(i + 1));
        QCOMPARE(entry.value(u"serial").toString(), serials[qsizetype(i)]);
        // The log names the base as the file but gives the digest of what set made for this unit,
        // so the entry identifies the stamped contents and not the base that both ports share.
        QCOMPARE(entry.value(u"sha256").toString().toLatin1(), sha256(made[i]));
        QCOMPARE(entry.value(u"file").toString(), ArgumentOf(base));
        QCOMPARE(entry.value(u"outcome").toString(), QStringLiteral("Download complete."));
    }
    // Without this check the test would also pass if the values had no effect at all, as all four
    // terminals would then have received the same bytes.
    QVERIFY(ptys[0].received() != ptys[1].received());
}

// The log holds serial 40 completed, a line that is no entry, then the row's
// serial with its outcome: a refusal names line 3.
void TestStamping::serialCompletedInTheLog_data()
{
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("allowRepeat");
    QTest::addColumn<QString>("refused"); // the serial refused; none when sent
    const QString complete = QStringLiteral("Download complete.");
    QTest::addRow("41 completed: refused")
        << QStringLiteral("41") << complete << false << QStringLiteral("41");
    // Text after "Download complete." does not make the download any less complete, so an outcome
    // with more to say blocks the serial too.
    QTest::addRow("41 completed, the terminal at a new speed: refused")
        << QStringLiteral("41")
        << QStringLiteral("Download complete. The terminal now listens at 1200 bit/s.") << false
        << QStringLiteral("41");
    // 42 is the serial of the second port. The log has to be checked for all units before the
    // first is sent, or COM1 would already have been programmed when the refusal came.
    QTest::addRow("42 completed: refused, the first port is sent nothing either")
        << QStringLiteral("42") << complete << false << QStringLiteral("42");
    QTest::addRow("41 completed, --allow-repeat: sent")
        << QStringLiteral("41") << complete << true << QString();
    // A failed download leaves the serial free to be tried again, without --allow-repeat.
    QTest::addRow("41 failed: sent") << QStringLiteral("41")
                                     << QStringLiteral("Comm port write failed. Download "
                                                       "incomplete.")
                                     << false << QString();
}

void TestStamping::serialCompletedInTheLog()
{
    QFETCH(QString, logged);
    QFETCH(QString, outcome);
    QFETCH(bool, allowRepeat);
    QFETCH(QString, refused);
    const TempDir dir;
    const std::string base = MakeBase(dir);
    QVERIFY(!base.empty());
    const std::string log = dir / "production.log";
    // Builds one line of the log: compact JSON has no line ends of its own, so the one added here
    // closes the entry. There is no claim or complete member, so the outcome's text has to tell
    // whether the serial was completed.
    const auto line = [](const QString &serial, const QString &outcome) {
        return QJsonDocument(QJsonObject{{QStringLiteral("port"), QStringLiteral("COM1")},
                                         {QStringLiteral("serial"), serial},
                                         {QStringLiteral("outcome"), outcome}})
                   .toJson(QJsonDocument::Compact) +
               '\n';
    };
    QVERIFY(WriteFile(log, line(QStringLiteral("40"), QStringLiteral("Download complete.")) +
                               "an older program's line\n" + line(logged, outcome)));
    PortFolder folder;
    std::array<PseudoTerminal, 2> ptys;
    folder.link(1, ptys[0].slavePath());
    folder.link(2, ptys[1].slavePath());
    // The same for every row: COM1 is to get serial 41 and COM2 serial 42. What differs is the log
    // found and --allow-repeat.
    QStringList arguments = {QStringLiteral("download"),
                             QStringLiteral("all"),
                             ArgumentOf(base),
                             QStringLiteral("--port"),
                             QStringLiteral("COM1"),
                             QStringLiteral("--port"),
                             QStringLiteral("COM2"),
                             QStringLiteral("--serial"),
                             QStringLiteral("41"),
                             QStringLiteral("--stamp"),
                             QStringLiteral("screen.0.line.4=SN {serial:06}"),
                             QStringLiteral("--log"),
                             ArgumentOf(log)};
    if (allowRepeat)
        arguments << QStringLiteral("--allow-repeat");

    const Ended ended = RunKvlctl(arguments);

    const QList<QJsonObject> entries = LogEntries(log);
    // Three lines were there before. A refusal adds one for each port, making 5; a download adds
    // two claims and two outcomes, making 7. New entries therefore start at index 3.
    QCOMPARE(entries.size(), refused.isEmpty() ? 7 : 5);
    if (!refused.isEmpty()) {
        const QString reason = QStringLiteral("serial %1 was completed already (%2 line "
                                              "3); nothing was sent. --allow-repeat sends it again")
                                   .arg(refused, ArgumentOf(log));
        QCOMPARE(ended.status, 2);
        QCOMPARE(ended.err, "kvlctl: " + reason.toUtf8() + '\n');
        // Both ports are logged with the same reason, including the one whose own serial was free,
        // because the run is refused as a whole.
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(ptys[std::size_t(i)].received(), QByteArray());
            QCOMPARE(entries[3 + i].value(u"port").toString(), QStringLiteral("COM%1").arg(i + 1));
            QCOMPARE(entries[3 + i].value(u"outcome").toString(), reason);
            // The default of -1 makes an entry without a bytes member fail; with a default of 0 it
            // would pass unnoticed.
            QCOMPARE(entries[3 + i].value(u"bytes").toInteger(-1), 0);
        }
        return;
    }
    QCOMPARE(ended.status, 0);
    for (int i = 0; i < 2; ++i) {
        const QByteArray received = ptys[std::size_t(i)].received();
        QVERIFY(!received.isEmpty());
        // Entries 3 and 4 are the claims for 41 and 42, entries 5 and 6 their outcomes, in the
        // order of the ports.
        QCOMPARE(entries[3 + i].value(u"serial").toString(), QString::number(41 + i));
        QCOMPARE(entries[3 + i].value(u"claim"), QJsonValue(true));
        QCOMPARE(entries[5 + i].value(u"serial").toString(), QString::number(41 + i));
        QCOMPARE(entries[5 + i].value(u"outcome").toString(), QStringLiteral("Download complete."));
        // The count in the log has to match what arrived at the other end of the port, not merely
        // be above zero.
        QCOMPARE(entries[5 + i].value(u"bytes").toInteger(), received.size());
    }
}

// A stamp or a list that cannot make every unit stops download and produce
// before any port is opened or any adapter waited for: status 2, and the
// message names the stamp, or the list's line and the field.
void TestStamping::wrongUnitsAreRefusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("options"); // {csv} is the list's path
    QTest::addColumn<QByteArray>("csv");      // none when empty
    QTest::addColumn<QString>("message");     // after "kvlctl: "
    const QStringList stamp = {QStringLiteral("--serial"), QStringLiteral("1000"),
                               QStringLiteral("--stamp"),
                               QStringLiteral("screen.1.line.1=ID \\x4{serial}")};
    // The same message for both commands, and no serial in it: the template is wrong whatever the
    // serial is.
    const QString cutShort =
        QStringLiteral("--stamp screen.1.line.1=ID \\x4{serial}: expected two hexadecimal digits "
                       "after \\x at column 4");
    const QStringList list = {QStringLiteral("--units"), QStringLiteral("{csv}")};
    // produce programs COM1 with the first unit at once; the third is refused.
    QTest::addRow("produce: a list's third unit refused for its value")
        << QStringLiteral("produce") << list
        << QByteArray("serial,key.A\nA-1,a\nA-2,b\nA-3,toolong\nA-4,d\n")
        << QStringLiteral("{csv}:4: key.A=toolong: expected one byte or none");
    // The same fault in a list of one unit, for the single port that download is given.
    QTest::addRow("download: a list's unit refused for its value")
        << QStringLiteral("download") << list << QByteArray("serial,key.A\nA-3,toolong\n")
        << QStringLiteral("{csv}:2: key.A=toolong: expected one byte or none");
    // The remaining faults lie in the stamp or in the list's header, so they are found alike for
    // both commands.
    for (const QString &command : {QStringLiteral("download"), QStringLiteral("produce")}) {
        // The bytes need a variable of their own: name points into them, and a temporary would be
        // gone before addRow formats the row's title.
        const QByteArray commandName = command.toLatin1();
        const char *name = commandName.constData();
        QTest::addRow("%s: an escape cut short before {serial}", name)
            << command << stamp << QByteArray() << cutShort;
        QTest::addRow("%s: a list's column that names no field", name)
            << command << list << QByteArray("serial,speed\nA-1,1200\n")
            << QStringLiteral("{csv}:1: column 2: speed: no such field; see kvlctl set --help");
        QTest::addRow("%s: a list's column of screen 95", name)
            << command << list << QByteArray("serial,screen.95.line.1\nA-1,x\n")
            << QStringLiteral("{csv}:1: column 2: screen.95.line.1: the screen must be 0 to 94");
        QTest::addRow("%s: a list's field in two columns, spelled apart", name)
            << command << list
            << QByteArray("serial,screen.1.line.1,screen.01.line.1\nA-1,first,second\n")
            << QStringLiteral("{csv}:1: column 3: screen.01.line.1 is screen.1.line.1 again "
                              "(column 2)");
        QTest::addRow("%s: a list's second serial column", name)
            << command << list << QByteArray("serial,serial\nA-1,A-2\n")
            << QStringLiteral("{csv}:1: column 2: serial again (column 1)");
    }
}

void TestStamping::wrongUnitsAreRefusedBeforeAnythingIsSent()
{
    QFETCH(QString, command);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, csv);
    QFETCH(QString, message);
    const TempDir dir;
    const std::string base = MakeBase(dir);
    QVERIFY(!base.empty());
    const QString list = ArgumentOf(dir / "units.csv");
    if (!csv.isEmpty())
        QVERIFY(WriteFile(dir / "units.csv", csv));
    // The list's real path goes into the options and into the expected message, as kvlctl names
    // the file the way it was given on the command line. Rows without a list have no {csv} and
    // stay as they are.
    options.replaceInStrings(QStringLiteral("{csv}"), list);
    message.replace(QStringLiteral("{csv}"), list);
    PortFolder folder;
    PseudoTerminal pty;
    folder.link(1, pty.slavePath());
    // produce finds no adapter on this machine but COM1, which it is told to program.
    const FakeMachine machine;
    QProcess kvlctl;
    // The variable is added to a copy of the test's own environment, so the program keeps the
    // other variables it would have had. This has to be set before the process starts.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KVLCTL_ROOT"), ArgumentOf(machine.root()));
    kvlctl.setProcessEnvironment(environment);
    QStringList arguments = {command};
    // download needs to be told what to send; produce is called without that word.
    if (command == QStringLiteral("download"))
        arguments << QStringLiteral("all");
    arguments << ArgumentOf(base) << QStringLiteral("--port") << QStringLiteral("COM1")
              << QStringLiteral("--log") << ArgumentOf(dir / "production.log") << options;

    StartKvlctl(kvlctl, arguments);
    const Ended ended = WaitForKvlctl(kvlctl);

    // Checked before the status, with the program's error output as the message, so that a run
    // that did not end normally is not taken for a wrong exit status.
    QVERIFY2(ended.normally, ended.err.constData());
    QCOMPARE(ended.status, 2);
    // The whole error output is compared, so a second message or a line about a port's progress
    // would fail the test.
    QCOMPARE(QString::fromUtf8(ended.err), QStringLiteral("kvlctl: ") + message + u'\n');
    // The terminal on COM1 must have received nothing, even where the list's first two units are
    // good and a later one is at fault.
    QCOMPARE(pty.received(), QByteArray());
}

// QProcess wants an application object.
QTEST_GUILESS_MAIN(TestStamping)
#include "tst_stamping.moc"
