/*
 * Checks how ReadOptions splits a command line into plain words and options with values, and how
 * it words a refusal. A row's arguments are turned into standard strings and read against the
 * Taken table. The result is then flattened by described() into one line that can be compared with
 * the expected text. A refused command line arrives as EUsageError instead, and its message is
 * compared.
 */
#include "document/optionreader.h"

#include <QStringList>
#include <QTest>

using namespace kvl;

namespace {

// The rows below show what the positions mean: the long name, whether a value follows, the short
// form, and whether the option may be repeated. --port and --log both take a value, but --port may
// come twice while a second --log is refused.
const std::vector<KnownOption> Taken = {
    {"--port", true, {}, true}, {"--output", true, "-o"}, {"--all"}, {"--log", true}};

std::vector<std::string> words(const QStringList &list)
{
    std::vector<std::string> words;
    for (const QString &word : list)
        words.push_back(word.toStdString());
    return words;
}

// What was read, as one line: the words, then each option with its values.
QString described(const ReadOptions &read)
{
    QStringList parts;
    for (const std::string &word : read.words())
        parts << QString::fromStdString(word);
    // Options are printed in this fixed order, after the words, whatever their order on the
    // command line. An option added to Taken must be added here too, or its values will not show
    // in the result.
    for (const char *name : {"--port", "--output", "--all", "--log"}) {
        if (!read.has(name))
            continue;
        // Values are joined with commas, so a flag given twice, with two empty values, shows as
        // [,]. The text [] alone does not tell one empty value from none.
        QStringList values;
        for (const std::string &value : read.values(name))
            values << QString::fromStdString(value);
        parts << QString::fromLatin1(name) + u'[' + values.join(u',') + u']';
    }
    return parts.join(u' ');
}

} // namespace

class TestOptionReader : public QObject
{
    Q_OBJECT

private slots:
    void reading_data()
    {
        // A row fills either read or refusal. An empty refusal marks a command line that must be
        // accepted.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("refusal");

        // COM1 is taken from the next word and COM2 from behind the =. Both land under --port in
        // the order given, while "file" between them stays a plain word.
        QTest::addRow("a value as the next word and after =, in order")
            << QStringList{"--port", "COM1", "file", "--port=COM2"}
            << QStringLiteral("file --port[COM1,COM2]") << QString();
        QTest::addRow("the short form stands for the long one")
            << QStringList{"-o", "out.kvl"} << QStringLiteral("--output[out.kvl]") << QString();
        // Once --log asks for a value, the next word is taken whole: -x=y is neither looked up as
        // an option nor split at its =.
        QTest::addRow("a value may begin with a dash or hold =")
            << QStringList{"--log", "-x=y"} << QStringLiteral("--log[-x=y]") << QString();
        QTest::addRow("- is a word, standard input")
            << QStringList{"-", "--all"} << QStringLiteral("- --all[]") << QString();
        // The -- itself is dropped from the words. After it, --port and -o are not matched against
        // Taken, so --port asks for no value here.
        QTest::addRow("after -- every word is a word")
            << QStringList{"--all", "--", "--port", "-o"} << QStringLiteral("--port -o --all[]")
            << QString();
        QTest::addRow("an option not taken is named")
            << QStringList{"file", "--speed", "9600"} << QString()
            << QStringLiteral("show does not take --speed");
        QTest::addRow("an option not taken, given with =, is named without its value")
            << QStringList{"--speed=9600"} << QString()
            << QStringLiteral("show does not take --speed");
        QTest::addRow("a short option not taken")
            << QStringList{"-x"} << QString() << QStringLiteral("show does not take -x");
        QTest::addRow("a flag given a value")
            << QStringList{"--all=yes"} << QString() << QStringLiteral("--all takes no value");
        QTest::addRow("a value missing at the end")
            << QStringList{"--port"} << QString() << QStringLiteral("--port needs a value");
        QTest::addRow("a short option's value missing")
            << QStringList{"-o"} << QString() << QStringLiteral("-o needs a value");
        // The refusal names the form used the second time, not the first: -o then --output reports
        // --output, and the reverse order below reports -o. Both forms count as the same option.
        QTest::addRow("an option of one value given twice, short then long")
            << QStringList{"-o", "a.kvl", "--output=b.kvl"} << QString()
            << QStringLiteral("--output is given twice; give it once");
        QTest::addRow("an option of one value given twice in its short form")
            << QStringList{"-o", "a.kvl", "-o", "b.kvl"} << QString()
            << QStringLiteral("-o is given twice; give it once");
        QTest::addRow("an option of one value given twice, long then short")
            << QStringList{"--output=a.kvl", "-o", "b.kvl"} << QString()
            << QStringLiteral("-o is given twice; give it once");
        QTest::addRow("an option of one value given twice, the same value")
            << QStringList{"--log", "x", "--log", "x"} << QString()
            << QStringLiteral("--log is given twice; give it once");
        QTest::addRow("a flag given twice is a flag")
            << QStringList{"--all", "--all"} << QStringLiteral("--all[,]") << QString();
        // Nothing after the = is reported differently from a value missing at the end of the line,
        // which gives "--port needs a value".
        QTest::addRow("an empty value after =")
            << QStringList{"--port="} << QString()
            << QStringLiteral("--port needs a value, not an empty one");
        QTest::addRow("an empty word as the value")
            << QStringList{"-o", ""} << QString()
            << QStringLiteral("-o needs a value, not an empty one");
    }

    void reading()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, read);
        QFETCH(QString, refusal);
        try {
            const ReadOptions options(words(arguments), Taken, "show");
            // Getting this far means the constructor accepted the arguments, so a row that expects
            // a refusal has to fail here.
            QVERIFY2(refusal.isEmpty(), "not refused");
            QCOMPARE(described(options), read);
        } catch (const EUsageError &error) {
            // This also catches a refusal nobody expected: the row's refusal is then empty, and
            // the comparison fails showing the actual message.
            QCOMPARE(QString::fromStdString(error.what()), refusal);
        }
    }
};

QTEST_APPLESS_MAIN(TestOptionReader)
#include "tst_optionreader.moc"
