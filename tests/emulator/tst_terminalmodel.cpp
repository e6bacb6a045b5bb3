/*
 * Feeds byte streams to a TerminalModel and checks what it reports and what it keeps. Every byte
 * fed gives one event with an outcome, the number of bytes it cut off and a description; the state
 * is the display, the character RAM and the EEPROM. Commands fill that state in order: characters
 * go to the RAM first and reach the EEPROM at a set end, and a screen is stored from what the
 * display holds. The last test encodes a full record as a download, feeds it in and expects the
 * same record back from RecordFromEeprom, byte for byte.
 */
#include "document/kvlGlobals01.h"
#include "document/settingsvalues.h"
#include "emulator/terminalmodel.h"
#include "link/protocol.h"
#include "tests/support/startupstate.h"
#include "tests/support/wirebytes.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QStringList>
#include <QTest>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using namespace kvl;
using namespace kvl::test;

Q_DECLARE_METATYPE(kvl::SettingsValues)

namespace {

using Pixels = std::array<std::int32_t, PixelCount>;

// '#' for a set dot, anything else for a clear one; the left dot first.
Pixels pixelsOf(const QByteArrayList &rows)
{
    // Pixel k of a row stands for bit k of its row byte, so the rightmost dot is pixel 0 and the
    // string is read backwards. "#...." sets pixel 4, which is sent as 80 + 10 = 90 hex. The
    // caller must give CharHeight rows of at least CharWidth characters, as the indexes are not
    // checked here.
    Pixels pixels{};
    for (int row = 0; row < CharHeight; ++row)
        for (int k = 0; k < CharWidth; ++k)
            pixels[CharWidth * row + k] =
                rows[row][CharWidth - 1 - k] == '#' ? ColorBlack : ColorWhite;
    return pixels;
}

// Diagonal is not its own mirror image, so swapping left and right changes its rows; Box reads the
// same both ways and could not reveal that.
const QByteArrayList Diagonal = {"#....", ".#...", "..#..", "...#.",
                                 "....#", "...#.", "..#..", ".#..."};
const QByteArrayList Box = {"#####", "#...#", "#...#", "#...#", "#...#", "#...#", "#...#", "#####"};

QByteArray bytesOf(const std::string &bytes)
{
    return QByteArray::fromStdString(bytes);
}

QByteArray storeScreen(int screen)
{
    return wire({ESC, StoreScreenLetter, ScreenCodeBase + screen});
}

QByteArray define(int character, const QByteArrayList &rows)
{
    // The pixels are a temporary, alive until this full expression ends, so the pointer stays good
    // while the definition is built and converted. Keeping the pointer in a variable for a later
    // statement would leave it dangling.
    return wire(CharacterDefinition(character, pixelsOf(rows).data()));
}

QByteArray endSet(int set)
{
    return wire({ESC, EndCharSetLetter, CharSetCodeBase + set});
}

QByteArray withFf(const QByteArray &text)
{
    return wire({FF}) + text;
}

std::vector<TerminalEvent> feed(TerminalModel &model, const QByteArray &bytes)
{
    // The size is passed along with the pointer because the data may hold zero bytes, at which a
    // view built from the pointer alone would stop. The view only borrows the array, which
    // outlives this call.
    return model.feed(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

// One letter per byte, p pending, c complete, u unexpected; [n] before a
// byte that cut off the n bytes of an unfinished command.
QString outcomesOf(const std::vector<TerminalEvent> &events)
{
    QString text;
    for (const TerminalEvent &event : events) {
        // The count comes before the letter of the byte that did the cutting. ESC, Q, A reads
        // "p[1]uc": the Q is unexpected and ends a command of one byte, then the A is complete as
        // text.
        if (event.cutOff > 0)
            text += QStringLiteral("[%1]").arg(event.cutOff);
        text += event.outcome == ByteOutcome::Pending    ? u'p'
                : event.outcome == ByteOutcome::Complete ? u'c'
                                                         : u'u';
    }
    return text;
}

QString repeated(QChar letter, int count)
{
    return QString(count, letter);
}

// Events without a description, such as the ordinary pending bytes of a command, are left out, so
// a whole command gives one entry however many bytes it has.
QStringList logOf(const std::vector<TerminalEvent> &events)
{
    QStringList log;
    for (const TerminalEvent &event : events)
        if (!event.description.empty())
            log << QString::fromStdString(event.description);
    return log;
}

// Selects by outcome and not by description, so clears, stored screens and the notes on commands
// cut off by an FF or ESC do not show up here.
QStringList unexpectedOf(const std::vector<TerminalEvent> &events)
{
    QStringList log;
    for (const TerminalEvent &event : events)
        if (event.outcome == ByteOutcome::Unexpected)
            log << QString::fromStdString(event.description);
    return log;
}

QByteArray lineOf(const DisplayLine &line)
{
    return QByteArray(reinterpret_cast<const char *>(line.data()), qsizetype(line.size()));
}

QByteArrayList linesOf(const DisplayLines &lines)
{
    QByteArrayList result;
    for (const DisplayLine &line : lines)
        result << lineOf(line);
    return result;
}

// The four lines of the display, each filled with blanks to its width.
QByteArrayList displayOf(QByteArrayList lines)
{
    // Missing lines are added as empty arrays and then padded, so displayOf({"hi"}) gives "hi"
    // with eighteen blanks and three lines of twenty blanks. Padding does not shorten a line that
    // is already too long.
    lines.resize(ScreenLineCount);
    for (QByteArray &line : lines)
        line = line.leftJustified(ScreenLineWidth, ' ');
    return lines;
}

// Takes the whole memory of the record, padding and the unused parts of its fields included. Two
// records match only if they started from the same zeroed state, which is why the records built in
// these tests begin as TConfigData{}.
QByteArray recordBytes(const TConfigData &record)
{
    return QByteArray(reinterpret_cast<const char *>(&record), qsizetype(sizeof record));
}

// Lines are compared first because a failure there prints their text, while the whole-object
// checks after it only say that something differs. A failing macro returns from this helper alone,
// so the calling test goes on, though QtTest has already recorded the failure.
void compareStates(const TerminalModel &got, const TerminalModel &expected)
{
    QCOMPARE(linesOf(got.display().lines), linesOf(expected.display().lines));
    QVERIFY(got.display() == expected.display());
    QVERIFY(got.characterRam() == expected.characterRam());
    QVERIFY(got.eeprom() == expected.eeprom());
}

// Every kind of stored content: all sixteen keys, each flag, numbers at both
// ends, screens at both ends with custom and control codes, characters in
// the first, a middle and the last set. Lines hold their twenty places, as
// the window stores them.
TConfigData fullConfiguration()
{
    TConfigData record{};
    SettingsValues values;
    // The values are picked to survive the trip unchanged. Each key is a single byte, since a
    // longer one comes back as its first byte, and the numbers are plain decimals up to 255, since
    // "007" would come back as "7" and 300 as 44. Anything else would break the byte comparison at
    // the end of the round trip.
    values.keys = {"1", "2",  "3", "A", "4", "5", "6",    "B",
                   "7", "\r", "9", "C", "*", "0", "\xe9", "D"};
    values.kvlBaudRate = 2;
    values.cursor = 1;
    values.backlightOn = true;
    values.showScreen = true;
    values.writeProtect = false;
    values.powerupDelay = "0";
    values.bellLength = "255";
    values.keyscanInterval = "7";
    values.keyBeepLength = "128";
    values.keyStrobeTime = "99";
    StoreSettings(values, record);

    // The padding matters because the model stores whole display lines: "Welcome" comes back with
    // thirteen blanks behind it, and a record holding the bare word would not compare equal.
    const auto storeLines = [&](int screen, const std::array<std::string, ScreenLineCount> &lines) {
        record.screens[screen].stored = 1;
        for (int k = 0; k < ScreenLineCount; ++k)
            record.screens[screen].lines[k].assign(PadRight(ScreenLineWidth, lines[k]));
    };
    storeLines(0, {"Welcome", "", "", "line four"});
    // FF and ESC are missing from these codes on purpose: as text, the first clears the display
    // and the second starts a command, so neither can be stored in a screen. The third line fills
    // all twenty places, so it needs no padding.
    storeLines(47, {"\x80\x81\x82\x83\x84\x85\x86\x87", "\x01\x7f\xe9\xff", "ABCDEFGHIJKLMNOPQRST",
                    " leading blank"});
    storeLines(ScreenCount - 1, {"last", "screen", "of", "ninety-five"});

    const auto storeCharacter = [&](int set, int character, const QByteArrayList &rows) {
        TCharRec &rec = record.chars[set][character];
        rec.stored = 1;
        const Pixels pixels = pixelsOf(rows);
        std::copy(pixels.begin(), pixels.end(), rec.pixels);
    };
    storeCharacter(0, 0, Diagonal);
    storeCharacter(0, 7, Box);
    storeCharacter(3, 2, QByteArrayList(CharHeight, "#####"));
    // A character without dots still counts as stored, so the stored flag has to travel separately
    // from the pixels. The solid block in place 2 of the same set is the other extreme.
    storeCharacter(3, 5, QByteArrayList(CharHeight, "....."));
    storeCharacter(CharSetCount - 1, 4,
                   {"#.#.#", ".#.#.", "#.#.#", ".#.#.", "#.#.#", ".#.#.", "#.#.#", "....#"});
    return record;
}

// What the Settings/Keys, Screens and Custom Chars downloads send for the record.
QByteArray downloadOf(const TConfigData &record)
{
    QByteArray bytes = wire(SettingsBlock(SettingsFromRecord(record)));
    for (int i = 0; i < ScreenCount; ++i)
        if (record.screens[i].stored != 0)
            bytes += bytesOf(ScreenCommand(record.screens[i], i));
    // A set end stores what was defined since the previous one, so the definitions of a set must
    // come directly before its own end. Sending the end of set 3 late would put its characters in
    // with those of set 7.
    for (int set = 0; set < CharSetCount; ++set) {
        QByteArray definitions;
        for (int c = 0; c < CharsPerSet; ++c)
            if (const TCharRec &rec = record.chars[set][c]; rec.stored != 0)
                definitions += wire(CharacterDefinition(c, rec.pixels));
        // Sets without stored characters send nothing at all. For fullConfiguration() only sets 0,
        // 3 and 7 get an end.
        if (!definitions.isEmpty())
            bytes += definitions + endSet(set);
    }
    return bytes;
}

} // namespace

// Slots ending in _data fill the rows for the test they are named after, which then runs once for
// each row. Each run makes its own models, so no state passes from one row or test to the next.
class TestTerminalModel : public QObject
{
    Q_OBJECT

private slots:
    void commands_data();
    void commands();
    void display_data();
    void display();
    void splitAnywhere_data();
    void splitAnywhere();
    void interrupted_data();
    void interrupted();
    void unexpected_data();
    void unexpected();
    void settingsTakeEveryByte();
    void settings_data();
    void settings();
    void setEndStoresWhatWasDefined();
    void previewAfterSetEnd();
    void displayCodes_data();
    void displayCodes();
    void nothingStoredGivesAnEmptyRecord_data();
    void nothingStoredGivesAnEmptyRecord();
    void downloadRoundTrip();
};

void TestTerminalModel::commands_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("outcomes");
    QTest::addColumn<QStringList>("log");
    const QByteArray startUp = wire(SettingsBlock(InitialSettings()));
    QTest::addRow("FF clears") << wire({FF}) << QStringLiteral("c")
                               << QStringList{QStringLiteral("clear")};
    QTest::addRow("text after FF, one event a character")
        << withFf("AB") << QStringLiteral("ccc")
        << QStringList{QStringLiteral("clear"), QStringLiteral("text at line 0 column 0"),
                       QStringLiteral("text at line 0 column 1")};
    QTest::addRow("settings block of the start-up values, complete at its last byte")
        << startUp << repeated(u'p', int(SettingsBlockSize) - 1) + u'c'
        << QStringList{QStringLiteral("settings: keys '*0#D789C456B123A' speed 0 cursor off "
                                      "backlight off write-protect off show screen off numbers 1 "
                                      "100 32 50 100")};
    // The first two keys are the same byte, written in two ways in the source, and each is printed
    // as two backslashes. The byte 01 is printed as \x01, and the keys from the fourth on follow
    // unescaped, so that the text can be read back without doubt.
    SettingsValues escaped = InitialSettings();
    escaped.keys[0] = "\\";
    escaped.keys[1] = "\x5C";
    escaped.keys[2] = "\x01";
    QTest::addRow("settings with a backslash key, escaped as the text escapes it")
        << wire(SettingsBlock(escaped)) << repeated(u'p', int(SettingsBlockSize) - 1) + u'c'
        << QStringList{QStringLiteral("settings: keys '\\\\\\\\\\x01D789C456B123A' speed 0 "
                                      "cursor off backlight off write-protect off show screen off "
                                      "numbers 1 100 32 50 100")};
    QTest::addRow("store screen 0")
        << storeScreen(0) << QStringLiteral("ppc") << QStringList{QStringLiteral("store screen 0")};
    QTest::addRow("store screen 94") << storeScreen(ScreenCount - 1) << QStringLiteral("ppc")
                                     << QStringList{QStringLiteral("store screen 94")};
    // A definition is ESC, the letter, the digit and eight rows, eleven bytes in all, so ten are
    // pending before the last completes it. The rows are logged as sent, with bit 7 set: the dots
    // 10 and 08 appear as 90 and 88.
    QTest::addRow("define character 3, complete at its eighth row")
        << define(3, Diagonal) << repeated(u'p', int(CharacterDefinitionSize) - 1) + u'c'
        << QStringList{QStringLiteral("define 3: 90 88 84 82 81 82 84 88")};
    QTest::addRow("define character 7 as a box")
        << define(7, Box) << repeated(u'p', int(CharacterDefinitionSize) - 1) + u'c'
        << QStringList{QStringLiteral("define 7: 9F 91 91 91 91 91 91 9F")};
    QTest::addRow("end set 0") << endSet(0) << QStringLiteral("ppc")
                               << QStringList{QStringLiteral("end set 0")};
    QTest::addRow("end set 7") << endSet(CharSetCount - 1) << QStringLiteral("ppc")
                               << QStringList{QStringLiteral("end set 7")};
    // The model has no separate preview command: the FF clears as usual and the code 85 is written
    // as text, which gives two complete events.
    QTest::addRow("showing character 5 is a clear and a character at home")
        << wire({FF, CustomCharCodeBase + 5}) << QStringLiteral("cc")
        << QStringList{QStringLiteral("clear"), QStringLiteral("text at line 0 column 0")};
}

void TestTerminalModel::commands()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, outcomes);
    QFETCH(QStringList, log);
    TerminalModel model;

    const std::vector<TerminalEvent> events = feed(model, bytes);

    // There must be one event for each byte in the order sent; the size is checked first so that
    // the loop cannot index past the events.
    QCOMPARE(qsizetype(events.size()), bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        QCOMPARE(events[std::size_t(i)].byte, std::uint8_t(bytes[i]));
    QCOMPARE(outcomesOf(events), outcomes);
    QCOMPARE(logOf(events), log);
}

void TestTerminalModel::display_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<int>("cursorLine");
    QTest::addColumn<int>("cursorColumn");
    const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Twenty-six letters against lines of twenty make every line start differently, with A, U, O
    // and I, so lines that are swapped or wrapped at the wrong place show up.
    QByteArray full;
    for (int i = 0; i < ScreenLineCount * ScreenLineWidth; ++i)
        full += alphabet[i % alphabet.size()];
    const QByteArrayList fullLines = {full.mid(0, 20), full.mid(20, 20), full.mid(40, 20),
                                      full.mid(60, 20)};
    QTest::addRow("nothing received: blank, cursor home")
        << QByteArray() << displayOf({}) << 0 << 0;
    QTest::addRow("text without FF starts at home")
        << QByteArray("hi") << displayOf({"hi"}) << 0 << 2;
    QTest::addRow("FF clears what was there and homes")
        << QByteArray("abc") + withFf("d") << displayOf({"d"}) << 0 << 1;
    QTest::addRow("the twenty-first character starts the second line")
        << withFf(full.left(21)) << displayOf({fullLines[0], "U"}) << 1 << 1;
    QTest::addRow("eighty characters fill the display, the cursor past the last cell")
        << withFf(full) << QByteArrayList(fullLines) << ScreenLineCount << 0;
    QTest::addRow("a character past the last cell is dropped")
        << withFf(full) + "Z" << QByteArrayList(fullLines) << ScreenLineCount << 0;
    QTest::addRow("settings, store screen, define and end set leave the display as it is")
        << withFf("hi") + wire(SettingsBlock(InitialSettings())) + storeScreen(1) + define(2, Box) +
               endSet(3)
        << displayOf({"hi"}) << 0 << 2;
    // A stored screen neither clears the display nor moves the cursor, so the c lands in column 2,
    // right behind "ab".
    QTest::addRow("text after a command goes on at the cursor")
        << withFf("ab") + storeScreen(0) + "c" << displayOf({"abc"}) << 0 << 3;
    QTest::addRow("a screen preview shows its four lines")
        << bytesOf(ScreenText({"one", "two", "three", "four"}))
        << displayOf({"one", "two", "three", "four"}) << ScreenLineCount << 0;
}

void TestTerminalModel::display()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArrayList, lines);
    QFETCH(int, cursorLine);
    QFETCH(int, cursorColumn);
    TerminalModel model;

    feed(model, bytes);

    QCOMPARE(linesOf(model.display().lines), lines);
    QCOMPARE(model.display().cursorLine, cursorLine);
    QCOMPARE(model.display().cursorColumn, cursorColumn);
}

void TestTerminalModel::splitAnywhere_data()
{
    QTest::addColumn<QByteArray>("bytes");
    TScreenRec screen{};
    for (int k = 0; k < ScreenLineCount; ++k)
        screen.lines[k].assign("line " + std::to_string(k));
    QTest::addRow("settings block") << wire(SettingsBlock(InitialSettings()));
    QTest::addRow("screen command") << bytesOf(ScreenCommand(screen, 5));
    QTest::addRow("two definitions and a set end")
        << define(0, Diagonal) + define(6, Box) + endSet(4);
    QTest::addRow("character preview") << define(3, Box) + wire({FF, CustomCharCodeBase + 3});
    // Unsplit, these ten bytes read p[1]upp[2]ccppp[3]u. A split after the second ESC and its
    // letter checks that the count of pending bytes is kept between calls, as the FF in the next
    // piece must still report two bytes cut off.
    QTest::addRow("unexpected bytes and cut-off commands")
        << wire({ESC, 'Q', ESC, StoreScreenLetter, FF, 'A', ESC, DefineCharLetter, '3', 0x05});
    // Ninety characters are ten more than the display holds, so the splits also fall where further
    // text is being dropped.
    QTest::addRow("text past the last cell") << withFf(QByteArray(90, 'T'));
}

// The model keeps its place between calls: two pieces give what the whole gives.
void TestTerminalModel::splitAnywhere()
{
    QFETCH(QByteArray, bytes);
    TerminalModel whole;
    const std::vector<TerminalEvent> expected = feed(whole, bytes);

    // The loop takes both ends in, so an empty piece comes first once and last once; it must give
    // no events and change nothing. Each split gets a fresh model.
    for (qsizetype at = 0; at <= bytes.size(); ++at) {
        TerminalModel split;
        std::vector<TerminalEvent> events = feed(split, bytes.left(at));
        const std::vector<TerminalEvent> rest = feed(split, bytes.mid(at));
        events.insert(events.end(), rest.begin(), rest.end());

        QVERIFY2(events == expected, qPrintable(QStringLiteral("split at %1").arg(at)));
        compareStates(split, whole);
    }
}

void TestTerminalModel::interrupted_data()
{
    QTest::addColumn<QByteArray>("unfinished");
    QTest::addColumn<QByteArray>("next");
    QTest::addColumn<QString>("description");
    const QByteArray text = withFf("new");
    QTest::addRow("ESC alone, then FF")
        << wire({ESC}) << text << QStringLiteral("ESC cut off; clear");
    QTest::addRow("store screen without its code, then FF")
        << wire({ESC, StoreScreenLetter}) << text << QStringLiteral("store screen cut off; clear");
    QTest::addRow("define with its digit only, then FF")
        << wire({ESC, DefineCharLetter, CharDigitBase + 2}) << text
        << QStringLiteral("define cut off; clear");
    // The three bytes before the rows and four rows make seven pending bytes, so the FF must
    // report seven cut off. The four rows already received may not reach the character RAM.
    QTest::addRow("define with four of its rows, then FF")
        << define(2, Box).left(int(CharacterRowsAt) + 4) << text
        << QStringLiteral("define cut off; clear");
    QTest::addRow("end set without its code, then FF")
        << wire({ESC, EndCharSetLetter}) << text << QStringLiteral("end set cut off; clear");
    // Here an ESC does the cutting. It is itself only pending, so its event is described by the
    // cut-off alone, with no "clear" behind it.
    QTest::addRow("define with four of its rows, then a new command")
        << define(2, Box).left(int(CharacterRowsAt) + 4) << storeScreen(9)
        << QStringLiteral("define cut off");
}

// An FF or ESC inside a command starts anew; the unfinished command has no effect.
void TestTerminalModel::interrupted()
{
    QFETCH(QByteArray, unfinished);
    QFETCH(QByteArray, next);
    QFETCH(QString, description);
    TerminalModel model;
    // Both models start with the same text, so a stray change by the unfinished command has
    // something to spoil. The second model never sees that command and gets only the bytes after
    // it; the end states must match.
    feed(model, withFf("old"));
    TerminalModel expected;
    feed(expected, withFf("old"));

    const std::vector<TerminalEvent> events = feed(model, unfinished + next);
    feed(expected, next);

    // Events run parallel to the bytes, so the index equal to the length of the unfinished part is
    // the first byte of the next one. For ESC alone that is event 1, with one byte cut off.
    const TerminalEvent &cutting = events[std::size_t(unfinished.size())];
    QCOMPARE(cutting.cutOff, int(unfinished.size()));
    QCOMPARE(QString::fromStdString(cutting.description), description);
    // The bracketed count belongs to the cutting byte, so the letters before it are exactly one p
    // for each unfinished byte.
    QCOMPARE(outcomesOf(events).left(unfinished.size()), repeated(u'p', int(unfinished.size())));
    compareStates(model, expected);
}

void TestTerminalModel::unexpected_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("outcomes");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QByteArray>("sameAs");
    QTest::addRow("ESC and an unknown letter: both ignored, the next byte is text")
        << wire({ESC, 'Q', 'A'}) << QStringLiteral("p[1]uc")
        << QStringList{QStringLiteral("unexpected byte 51 after ESC")} << QByteArray("A");
    QTest::addRow("ESC and a digit")
        << wire({ESC, '3'}) << QStringLiteral("p[1]u")
        << QStringList{QStringLiteral("unexpected byte 33 after ESC")} << QByteArray();
    // The valid codes run from 40 for screen 0 to 9E for screen 94; 3F here and 9F in the next row
    // are the nearest values outside.
    QTest::addRow("store screen code below screen 0")
        << wire({ESC, StoreScreenLetter, ScreenCodeBase - 1}) << QStringLiteral("pp[2]u")
        << QStringList{QStringLiteral("unexpected byte 3F in store screen")} << QByteArray();
    QTest::addRow("store screen code past screen 94")
        << wire({ESC, StoreScreenLetter, ScreenCodeBase + ScreenCount}) << QStringLiteral("pp[2]u")
        << QStringList{QStringLiteral("unexpected byte 9F in store screen")} << QByteArray();
    // The rejected 0A is used up and not shown as text, and the model is ready for a new command
    // at once, so the outcomes go straight on with "ppc".
    QTest::addRow("store screen code 0A, then a store that fits")
        << wire({ESC, StoreScreenLetter, 0x0A}) + storeScreen(0) << QStringLiteral("pp[2]uppc")
        << QStringList{QStringLiteral("unexpected byte 0A in store screen")} << storeScreen(0);
    QTest::addRow("define digit past character 7")
        << wire({ESC, DefineCharLetter, CharDigitBase + CharsPerSet}) << QStringLiteral("pp[2]u")
        << QStringList{QStringLiteral("unexpected byte 38 in define")} << QByteArray();
    QTest::addRow("define digit below character 0")
        << wire({ESC, DefineCharLetter, CharDigitBase - 1}) << QStringLiteral("pp[2]u")
        << QStringList{QStringLiteral("unexpected byte 2F in define")} << QByteArray();
    // The first row byte is accepted and only the second fails, so four pending bytes are dropped
    // and character 3 stays undefined.
    QTest::addRow("define row without bit 7")
        << wire({ESC, DefineCharLetter, CharDigitBase + 3, RowByteBase, 0x05})
        << QStringLiteral("pppp[4]u") << QStringList{QStringLiteral("unexpected byte 05 in define")}
        << QByteArray();
    // A row has five dots, bits 0 to 4, so bit 5 is the first one too far: 80 + 20 = A0 hex.
    QTest::addRow("define row with a dot past the fifth")
        << wire({ESC, DefineCharLetter, CharDigitBase + 3, RowByteBase + (1 << CharWidth)})
        << QStringLiteral("ppp[3]u") << QStringList{QStringLiteral("unexpected byte A0 in define")}
        << QByteArray();
    QTest::addRow("end set code past set 7")
        << wire({ESC, EndCharSetLetter, CharSetCodeBase + CharSetCount}) << QStringLiteral("pp[2]u")
        << QStringList{QStringLiteral("unexpected byte 48 in end set")} << QByteArray();
    // The FF and the eighty characters make 81 complete bytes; the Z, 5A, is the first without a
    // cell.
    QTest::addRow("a character past the last cell")
        << withFf(QByteArray(ScreenLineCount * ScreenLineWidth, 'T')) + "Z"
        << repeated(u'c', ScreenLineCount * ScreenLineWidth + 1) + u'u'
        << QStringList{QStringLiteral("unexpected byte 5A past the last cell")}
        << withFf(QByteArray(ScreenLineCount * ScreenLineWidth, 'T'));
}

// An unexpected byte is reported and changes nothing: the model ends as the
// bytes without it and without the command it broke would leave it.
void TestTerminalModel::unexpected()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, outcomes);
    QFETCH(QStringList, log);
    QFETCH(QByteArray, sameAs);
    TerminalModel model;
    TerminalModel expected;
    feed(expected, sameAs);

    const std::vector<TerminalEvent> events = feed(model, bytes);

    // The letters show when each byte was judged, the log shows why, and the state comparison
    // shows that a byte reported as unexpected really had no effect.
    QCOMPARE(outcomesOf(events), outcomes);
    QCOMPARE(unexpectedOf(events), log);
    compareStates(model, expected);
}

// FF and ESC are data inside the settings block: keys and numbers may be either.
void TestTerminalModel::settingsTakeEveryByte()
{
    SettingsValues values = InitialSettings();
    // The keys hold the raw byte, so the string is made from the character itself. The numbers
    // below are kept as decimal text, so there the same codes are written as "12" and "27".
    values.keys[0] = std::string(1, char(FF));
    values.keys[1] = std::string(1, char(ESC));
    values.powerupDelay = std::to_string(FF);
    values.bellLength = std::to_string(ESC);
    TerminalModel model;
    feed(model, withFf("kept"));

    const std::vector<TerminalEvent> events = feed(model, wire(SettingsBlock(values)));

    // One FF or ESC taken for a control code would leave a bracketed count in this text, and an FF
    // would also wipe "kept" from the display.
    QCOMPARE(outcomesOf(events), repeated(u'p', int(SettingsBlockSize) - 1) + u'c');
    QCOMPARE(linesOf(model.display().lines), displayOf({"kept"}));
    QVERIFY(model.eeprom().settingsStored);
    QCOMPARE(model.eeprom().settings.keys[0], FF);
    QCOMPARE(model.eeprom().settings.keys[1], ESC);
    QCOMPARE(model.eeprom().settings.numbers[0], FF);
    QCOMPARE(model.eeprom().settings.numbers[1], ESC);
}

void TestTerminalModel::settings_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<SettingsValues>("expected");
    const auto changed = [](const std::function<void(SettingsValues &)> &change) {
        SettingsValues values = InitialSettings();
        change(values);
        return values;
    };
    const auto block = [](const SettingsValues &values) { return wire(SettingsBlock(values)); };
    // Replaces the flags byte of a start-up block, to send patterns that need not be what
    // SettingsBlock itself would write.
    const auto withFlags = [&](std::uint8_t flags) {
        QByteArray bytes = block(InitialSettings());
        bytes[SettingsFlagsAt] = char(flags);
        return bytes;
    };

    QTest::addRow("start-up values") << block(InitialSettings()) << InitialSettings();
    // The expected values serve as input too: the block is made from them and must decode to the
    // same values, so this row checks encoding and decoding against each other.
    const SettingsValues allOn = changed([](SettingsValues &v) {
        v.kvlBaudRate = 3;
        v.cursor = 2;
        v.backlightOn = v.writeProtect = v.showScreen = true;
    });
    QTest::addRow("speed 3, blinking cursor, every flag on") << block(allOn) << allOn;
    const SettingsValues underline = changed([](SettingsValues &v) {
        v.kvlBaudRate = 1;
        v.cursor = 1;
        v.writeProtect = true;
    });
    QTest::addRow("speed 1, underline cursor, write-protect alone")
        << block(underline) << underline;
    QTest::addRow("speed 2, backlight alone") << block(changed([](SettingsValues &v) {
        v.kvlBaudRate = 2;
        v.backlightOn = true;
    })) << changed([](SettingsValues &v) {
        v.kvlBaudRate = 2;
        v.backlightOn = true;
    });
    QTest::addRow("the blink bit without the underline bit blinks")
        << withFlags(FlagsBase | (BlinkingCursorFlag & ~UnderlineCursorFlag))
        << changed([](SettingsValues &v) { v.cursor = 2; });
    // FlagsBase is left out here, and the remaining bits must be read just as they are with it.
    QTest::addRow("flags without bit 7 read the same")
        << withFlags(ShowScreenFlag | UnderlineCursorFlag | SpeedIndexMask)
        << changed([](SettingsValues &v) {
               v.kvlBaudRate = 3;
               v.cursor = 1;
               v.showScreen = true;
           });
    // Each number travels as a single byte, so leading zeros are lost and larger values wrap:
    // "300" is sent as 300 - 256 = 44.
    QTest::addRow("numbers come back as the decimal texts of their bytes")
        << block(changed([](SettingsValues &v) {
               v.powerupDelay = "007";
               v.bellLength = "300";
               v.keyStrobeTime = "0";
           }))
        << changed([](SettingsValues &v) {
               v.powerupDelay = "7";
               v.bellLength = "44";
               v.keyStrobeTime = "0";
           });
    // A key has one place in the block, so an empty one is sent as FillByte and "#13" as "#". This
    // loss is expected, and it is why these rows give input and expected values separately.
    QTest::addRow("an empty key comes back as the fill byte, a long one as its first byte")
        << block(changed([](SettingsValues &v) {
               v.keys[3] = "";
               v.keys[4] = "#13";
           }))
        << changed([](SettingsValues &v) {
               v.keys[3] = std::string(1, char(FillByte));
               v.keys[4] = "#";
           });
}

void TestTerminalModel::settings()
{
    QFETCH(QByteArray, block);
    QFETCH(SettingsValues, expected);
    TerminalModel model;

    feed(model, block);

    QVERIFY(model.eeprom().settingsStored);
    const SettingsValues decoded = SettingsFromTerminal(model.eeprom().settings);
    // The descriptions come first so that a mismatch prints as readable text; the comparison of
    // the values then covers whatever the text might not tell apart.
    QCOMPARE(DescribeSettings(decoded), DescribeSettings(expected));
    QVERIFY(decoded == expected);
    // The expected values are written into an empty record and compared with the one made from the
    // EEPROM. This also proves that a settings block alone leaves all screens and characters of
    // the record empty.
    TConfigData record{};
    StoreSettings(expected, record);
    QCOMPARE(recordBytes(RecordFromEeprom(model.eeprom())), recordBytes(record));
}

// A set end stores the characters defined since the last one and only those,
// though the RAM still holds the earlier ones.
void TestTerminalModel::setEndStoresWhatWasDefined()
{
    TerminalModel model;

    // Characters 0 and 7 go to set 0, then character 3 alone to set 7. The RAM holds all three by
    // then, so a set end that copied the RAM as it stands would mark 0 and 7 in the last set as
    // well.
    feed(model, define(0, Diagonal) + define(7, Box) + endSet(0) + define(3, Box) + endSet(7));

    const StoredCharSet &first = model.eeprom().charSets[0];
    const StoredCharSet &last = model.eeprom().charSets[CharSetCount - 1];
    QCOMPARE(first.stored,
             (std::array<bool, CharsPerSet>{true, false, false, false, false, false, false, true}));
    QCOMPARE(last.stored, (std::array<bool, CharsPerSet>{false, false, false, true, false, false,
                                                         false, false}));
    // Cutting the definition at CharacterRowsAt removes ESC, letter and digit, which leaves the
    // eight row bytes as sent, bit 7 included.
    QCOMPARE(wire(first.rows[0]), define(0, Diagonal).mid(CharacterRowsAt));
    QCOMPARE(wire(first.rows[7]), define(7, Box).mid(CharacterRowsAt));
    QCOMPARE(wire(last.rows[3]), define(3, Box).mid(CharacterRowsAt));
    QCOMPARE(wire(model.characterRam().rows[0]), define(0, Diagonal).mid(CharacterRowsAt));
    // A set end resets the marks of what was defined but not the rows, as the line before shows.
    // Without that reset the next set end would store the old characters again.
    QCOMPARE(model.characterRam().defined, (std::array<bool, CharsPerSet>{}));
    for (int set = 1; set < CharSetCount - 1; ++set)
        QVERIFY(model.eeprom().charSets[set] == StoredCharSet());
}

// A preview defines the character in the RAM and shows it from there; the
// EEPROM keeps the set as it was stored.
void TestTerminalModel::previewAfterSetEnd()
{
    TerminalModel model;
    feed(model, define(3, Diagonal) + endSet(2));
    // This has to be a copy of the state, so that the feed below cannot change what the EEPROM is
    // compared with.
    const TerminalEeprom stored = model.eeprom();

    const std::vector<TerminalEvent> events =
        feed(model, define(3, Box) + wire({FF, CustomCharCodeBase + 3}));

    QCOMPARE(logOf(events),
             (QStringList{QStringLiteral("define 3: 9F 91 91 91 91 91 91 9F"),
                          QStringLiteral("clear"), QStringLiteral("text at line 0 column 0")}));
    QVERIFY(model.eeprom() == stored);
    QCOMPARE(wire(model.eeprom().charSets[2].rows[3]), define(3, Diagonal).mid(CharacterRowsAt));
    const std::uint8_t shown = model.display().lines[0][0];
    QCOMPARE(shown, std::uint8_t(CustomCharCodeBase + 3));
    QCOMPARE(model.display().cursorColumn, 1);
    // The value is checked before it is dereferenced in the next line; a failing QVERIFY leaves
    // the test here.
    QVERIFY(model.customRows(shown).has_value());
    QCOMPARE(wire(*model.customRows(shown)), define(3, Box).mid(CharacterRowsAt));
    // No set end has followed the preview, so character 3 is still marked and the next set end
    // would store it.
    QVERIFY(model.characterRam().defined[3]);
    // Only the codes 80 to 87 have rows in the RAM; 88 and 7F are the neighbours on either side
    // and must give nothing.
    QVERIFY(!model.customRows(CustomCharCodeBase + CharsPerSet).has_value());
    QVERIFY(!model.customRows(CustomCharCodeBase - 1).has_value());
}

void TestTerminalModel::displayCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("stored");
    // All 256 codes are run, because apart from FF and ESC any byte can stand in a cell, zero and
    // the custom codes included.
    for (int code = 0; code < 256; ++code) {
        if (code == FF)
            QTest::addRow("%02X clears: a blank is stored", code) << code << int(BlankCode);
        else if (code == ESC)
            QTest::addRow("%02X starts a command: a blank is stored", code)
                << code << int(BlankCode);
        else
            QTest::addRow("%02X is stored as itself", code) << code << code;
    }
}

// Each code written at home after a clear, then the display stored as screen 0.
void TestTerminalModel::displayCodes()
{
    QFETCH(int, code);
    QFETCH(int, stored);
    TerminalModel model;

    // When the code is ESC, the ESC that opens the store command cuts it off, and the store still
    // works. When it is FF, the display is simply cleared twice. Both leave a blank in the first
    // cell.
    feed(model, wire({FF, code}) + storeScreen(0));

    const StoredScreen &screen = model.eeprom().screens[0];
    QVERIFY(screen.stored);
    QCOMPARE(screen.lines[0][0], std::uint8_t(stored));
    // The first cell was checked above; the other seventy-nine must be blank, which shows that one
    // code did not write or move anything else.
    QCOMPARE(linesOf(screen.lines).join().mid(1),
             QByteArray(ScreenLineCount * ScreenLineWidth - 1, ' '));
    const TConfigData record = RecordFromEeprom(model.eeprom());
    QCOMPARE(record.screens[0].lines[0].value().front(), char(stored));
}

void TestTerminalModel::nothingStoredGivesAnEmptyRecord_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addRow("nothing received") << QByteArray();
    // Previews reach the display and the RAM only. Without a store command or a set end the
    // EEPROM, and with it the record, stays empty.
    QTest::addRow("a screen preview and a character preview")
        << bytesOf(ScreenText({"a", "b", "c", "d"})) + define(1, Box) +
               wire({FF, CustomCharCodeBase + 1});
    // The FF and the x do not cut the settings block off: inside it they are data and become its
    // bytes 21 and 22. The block is still unfinished after them, so no settings are stored, not
    // even the keys that have arrived in full.
    QTest::addRow("only unfinished and unexpected commands")
        << wire({ESC, StoreScreenLetter, 0x0A}) + wire(SettingsBlock(InitialSettings())).left(20) +
               withFf("x");
}

void TestTerminalModel::nothingStoredGivesAnEmptyRecord()
{
    QFETCH(QByteArray, bytes);
    TerminalModel model;

    feed(model, bytes);

    QVERIFY(!model.eeprom().settingsStored);
    // The comparison with an empty record covers settings, screens and characters at once, so
    // nothing may be filled in as a default.
    QCOMPARE(recordBytes(RecordFromEeprom(model.eeprom())), recordBytes(TConfigData{}));
}

// The three downloads of a record, fed to the model, give the record back.
void TestTerminalModel::downloadRoundTrip()
{
    const TConfigData original = fullConfiguration();
    TerminalModel model;

    const std::vector<TerminalEvent> events = feed(model, downloadOf(original));
    const TConfigData record = RecordFromEeprom(model.eeprom());

    // An empty list means that the model found a use for every byte. It comes first because one
    // unexpected byte would explain the differences found further down.
    QCOMPARE(unexpectedOf(events), QStringList());
    QCOMPARE(DescribeSettings(SettingsFromRecord(record)),
             DescribeSettings(SettingsFromRecord(original)));
    // The parts are compared one by one before the whole, as a failure here tells whether the
    // stored flag or a line of text is wrong.
    for (int i = 0; i < ScreenCount; ++i) {
        QCOMPARE(record.screens[i].stored, original.screens[i].stored);
        for (int k = 0; k < ScreenLineCount; ++k)
            QCOMPARE(record.screens[i].lines[k].value(), original.screens[i].lines[k].value());
    }
    for (int set = 0; set < CharSetCount; ++set)
        for (int c = 0; c < CharsPerSet; ++c) {
            const TCharRec &got = record.chars[set][c];
            const TCharRec &sent = original.chars[set][c];
            QCOMPARE(got.stored, sent.stored);
            // The pixels are compared as raw memory, so the colour values must match exactly and
            // not merely as set or clear.
            QVERIFY2(std::memcmp(got.pixels, sent.pixels, sizeof got.pixels) == 0,
                     qPrintable(QStringLiteral("set %1 character %2").arg(set).arg(c)));
        }
    // The final comparison takes in what the checks above pass over, such as padding and text left
    // behind the end of a line. A new field in the record is covered here without further work,
    // provided the downloads carry it.
    QCOMPARE(recordBytes(record), recordBytes(original));
}

// Runs the tests without creating an application object, so code tested here may not depend on
// one. The moc file is included after it because the Q_OBJECT class is declared in a source file.
QTEST_APPLESS_MAIN(TestTerminalModel)
#include "tst_terminalmodel.moc"
