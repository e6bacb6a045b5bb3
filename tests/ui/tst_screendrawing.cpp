// The Screens tab's drawing: the four lines as the terminal shows them, with the
// stored characters of the set chosen beside it.

#include "tests/ui/windowfixture.h"

#include "emulator/lcdfont.h"
#include "ui/toolkit/charset.h"
#include "ui/toolkit/lcdwidget.h"
#include "ui/toolkit/shape.h"
#include "ui/toolkit/updown.h"

#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

using namespace kvl;
using namespace kvl::test;

namespace {

// Eight rows, each five dots from the left: '#' a dot, '.' none.
const QList<QByteArray> Arrow = {"..#..", ".###.", "#.#.#", "..#..",
                                 "..#..", "..#..", "..#..", "....."};

LcdWidget *drawing(const WindowFixture &f)
{
    return f.find<LcdWidget>(QStringLiteral("screenDrawing"));
}

// Masking with RowDots leaves only the dot bits of each row, so two character shapes compare equal
// whatever else a row byte carries. Joining the rows as hex text lets a failed QCOMPARE print both
// shapes row by row.
QString rowsText(const CharacterRows &rows)
{
    QStringList bytes;
    for (const std::uint8_t row : rows)
        bytes << QString::number(row & RowDots, 16);
    return bytes.join(u' ');
}

// Line and column count from zero: cellText(f, 0, 6) is the seventh cell of the top line.
QString cellText(const WindowFixture &f, int line, int column)
{
    return rowsText(drawing(f)->cellDots(line, column));
}

// The result of LcdGlyph() is dereferenced unchecked, so the code must have a glyph. Expected
// shapes for custom characters come from arrowRows() or ClearCharacters() instead.
QString glyphText(std::uint8_t code)
{
    return rowsText(*LcdGlyph(code));
}

// Builds the arrow in the form cellDots() returns, starting from empty rows and adding one
// DotBit() for each '#', so that both can go through rowsText().
CharacterRows arrowRows()
{
    CharacterRows rows{};
    for (int row = 0; row < CharHeight; ++row)
        for (int column = 0; column < CharWidth; ++column)
            if (Arrow[row][column] == '#')
                rows[std::size_t(row)] |= DotBit(column);
    return rows;
}

// Steps on from the present position rather than setting one: after click(selector, 2) from 0, a
// further click(selector, 1) ends at 3.
void click(UpDown *selector, int times)
{
    for (int i = 0; i < times; ++i)
        QTest::mouseClick(selector->upButton(), Qt::LeftButton);
}

// Drawn on the Custom Chars tab and stored, as the user does it.
void storeArrow(WindowFixture &f, int set, int character)
{
    // The clicks are relative, so set and character are reached as given only while both selectors
    // stand at 0. A second call in the same window would count on from the first.
    click(f.child<UpDown>("charSetNumber"), set);
    click(f.child<UpDown>("characterNumber"), character);
    // The dots' object names count from 1, row by row: row 1, column 1 is Shape7. Only the '#'
    // dots are clicked, so the grid has to be blank beforehand.
    for (int row = 0; row < CharHeight; ++row)
        for (int column = 0; column < CharWidth; ++column)
            if (Arrow[row][column] == '#')
                QTest::mouseClick(
                    f.find<Shape>(QStringLiteral("Shape%1").arg(CharWidth * row + column + 1)),
                    Qt::LeftButton);
    QTest::mouseClick(f.child<QPushButton>("storeCharacter"), Qt::LeftButton);
}

// As the user enters a code that has no key: a right click into the box and
// the ASCII Entry dialog answered.
void asciiEntry(QLineEdit *box, int code)
{
    // The answer is queued before the click because the modal dialog holds up mouseClick() until
    // it closes; the timer fires in the dialog's own event loop. If no such dialog is active,
    // nothing is entered and the callers' later comparisons fail.
    QTimer::singleShot(0, [code] {
        if (auto *dialog = qobject_cast<TInsertSpecial *>(QApplication::activeModalWidget())) {
            // The code goes in as decimal, so 0x81 is typed as 129.
            dialog->Edit1->setText(QString::number(code));
            QTest::mouseClick(dialog->OKBtn, Qt::LeftButton);
        }
    });
    QTest::mouseClick(box, Qt::RightButton, {}, QPoint(5, 5));
}

// The accessible value holds the four lines joined by newlines with trailing blanks dropped, so an
// empty screen reads as three newlines. A custom character appears as its number in brackets, such
// as [char 1].
QString spoken(const WindowFixture &f)
{
    return QAccessible::queryAccessibleInterface(drawing(f))->text(QAccessible::Value);
}

} // namespace

// Every test builds its own WindowFixture, so none depends on what another typed or stored.
class TestScreenDrawing : public QObject
{
    Q_OBJECT

private slots:
    void startupState();
    void typedCodeShowsItsGlyph_data();
    void typedCodeShowsItsGlyph();
    void customCodeShowsTheChosenSet();
    void followsStoreAndUndoOfACharacter();
    void commandBytesHaveTheirEffect_data();
    void commandBytesHaveTheirEffect();
    void followsTypingUndoAndTheScreenChosen();
    void followsFileOpen();
};

void TestScreenDrawing::startupState()
{
    WindowFixture f;
    LcdWidget *lcd = drawing(f);
    QVERIFY(lcd);
    QCOMPARE(lcd->parentWidget(), f.child<QWidget>("TabSheet4"));
    QVERIFY(lcd->backlight());
    QCOMPARE(lcd->cursorStyle(), int(CursorOff));
    QCOMPARE(spoken(f), QStringLiteral("Line 1\nLine 2\nLine 3\nLine 4"));
    UpDown *selector = f.find<UpDown>(QStringLiteral("drawingCharSet"));
    QCOMPARE(selector->position(), 0);
    QCOMPARE(selector->minimum(), 0);
    QCOMPARE(selector->maximum(), CharSetCount - 1);
    QVERIFY(selector->wrap());
    QCOMPARE(f.find<QLabel>(QStringLiteral("drawingCharSetLabel"))->text(),
             QStringLiteral("Chars of set 0"));
    // Below the controls the page was designed with.
    for (QWidget *control : {static_cast<QWidget *>(f.child<UpDown>("screenNumber")),
                             static_cast<QWidget *>(f.child<QLabel>("commandCodeWarning"))})
        QVERIFY(control->geometry().bottom() < lcd->geometry().top());
}

void TestScreenDrawing::typedCodeShowsItsGlyph_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("code");

    QTest::addRow("A at the start of line 1") << 0 << 0 << int('A');
    QTest::addRow("tilde 0x7E in the middle of line 3") << 2 << 9 << 0x7E;
    QTest::addRow("z in the last cell of line 4") << 3 << 19 << int('z');
}

void TestScreenDrawing::typedCodeShowsItsGlyph()
{
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(int, code);

    WindowFixture f;
    EditBox *box = LineBox(f.window.get(), line);
    box->clear();
    // The leading spaces push the code into its column: for column 9, nine spaces are typed and
    // then the character.
    QTest::keyClicks(box, QString(column, u' ') + CharFromByte(std::uint8_t(code)));
    QCOMPARE(cellText(f, line, column), glyphText(std::uint8_t(code)));
    if (column > 0)
        QCOMPARE(cellText(f, line, column - 1), glyphText(' '));
}

void TestScreenDrawing::customCodeShowsTheChosenSet()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    // The arrow goes into set 2 while the drawing still shows set 0, so the cell must stay blank
    // until the selector is moved.
    storeArrow(f, 2, 1);
    Child<EditBox>(w, "line1")->end(false);
    asciiEntry(Child<EditBox>(w, "line1"), 0x81);
    QCOMPARE(Child<EditBox>(w, "line1")->bytes(), std::string("Line 1\x81"));
    // Set 0 has no character 1: the terminal's character RAM as it starts.
    const QString blankRam = rowsText(ClearCharacters()[1]);
    QCOMPARE(cellText(f, 0, 6), blankRam);
    QCOMPARE(spoken(f).section(u'\n', 0, 0), QStringLiteral("Line 1[char 1]"));

    auto *selector = f.find<UpDown>(QStringLiteral("drawingCharSet"));
    click(selector, 2);
    QCOMPARE(selector->position(), 2);
    QCOMPARE(Child<QLabel>(w, "drawingCharSetLabel")->text(), QStringLiteral("Chars of set 2"));
    QCOMPARE(cellText(f, 0, 6), rowsText(arrowRows()));

    // The choice is a way of looking, not a step of the history.
    QCOMPARE(Child<QAction>(w, "Undo1")->text(), QStringLiteral("&Undo ASCII Entry in Line 1"));
    // The next set's character 1 was never stored.
    click(selector, 1);
    QCOMPARE(cellText(f, 0, 6), blankRam);
}

void TestScreenDrawing::followsStoreAndUndoOfACharacter()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    Child<EditBox>(w, "line4")->clear();
    asciiEntry(Child<EditBox>(w, "line4"), 0x81);
    auto *selector = f.find<UpDown>(QStringLiteral("drawingCharSet"));
    // Set 2 is chosen before anything is stored in it, so the later store, undo and redo must each
    // reach the drawing without the selector or the line being touched.
    click(selector, 2);
    const QString blankRam = rowsText(ClearCharacters()[1]);
    QCOMPARE(cellText(f, 3, 0), blankRam);

    storeArrow(f, 2, 1);
    QCOMPARE(cellText(f, 3, 0), rowsText(arrowRows()));
    Child<QAction>(w, "Undo1")->trigger();
    QCOMPARE(Record(w).chars[2][1].stored, std::uint8_t(0));
    QCOMPARE(selector->position(), 2);
    QCOMPARE(cellText(f, 3, 0), blankRam);
    Child<QAction>(w, "Redo1")->trigger();
    QCOMPARE(cellText(f, 3, 0), rowsText(arrowRows()));
}

void TestScreenDrawing::commandBytesHaveTheirEffect_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("shown");

    // ESC X @ stores screen 0 and is not drawn: what follows moves three cells left.
    QTest::addRow("ESC X@ in line 1")
        << 0 << QByteArray("\x1bX@Hi")
        << QStringLiteral("Hi               Lin\ne 2              Lin\ne 3              Lin\ne 4");
    // FF clears what came before it.
    QTest::addRow("FF in line 3") << 2
                                  << QByteArray("\x0c"
                                                "After")
                                  << QStringLiteral("After              L\nine 4\n\n");
}

void TestScreenDrawing::commandBytesHaveTheirEffect()
{
    QFETCH(int, line);
    QFETCH(QByteArray, text);
    QFETCH(QString, shown);

    WindowFixture f;
    // The bytes are set directly, since control codes such as ESC cannot be typed as text.
    LineBox(f.window.get(), line)->setBytes(text.toStdString());
    QCOMPARE(spoken(f), shown);
    // The dots are checked as well as the spoken text, so each expected text must begin with two
    // characters that have glyphs.
    QCOMPARE(cellText(f, 0, 0), glyphText(std::uint8_t(shown.at(0).unicode())));
    QCOMPARE(cellText(f, 0, 1), glyphText(std::uint8_t(shown.at(1).unicode())));
}

void TestScreenDrawing::followsTypingUndoAndTheScreenChosen()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    // Keyboard focus needs an active window and the box's page in front, so both are arranged
    // before setFocus().
    QVERIFY(f.showActive());
    ShowPage(w, "TabSheet4");
    Child<EditBox>(w, "line2")->setFocus();
    Child<EditBox>(w, "line2")->end(false);
    QTest::keyClicks(Child<EditBox>(w, "line2"), QStringLiteral("!?"));
    QCOMPARE(cellText(f, 1, 6), glyphText('!'));
    QCOMPARE(cellText(f, 1, 7), glyphText('?'));

    // A single undo takes back both typed characters, and a single redo returns both, which the
    // check of column 7 confirms.
    QTest::keyClick(Child<EditBox>(w, "line2"), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(Child<EditBox>(w, "line2")->text(), QStringLiteral("Line 2"));
    QCOMPARE(cellText(f, 1, 6), glyphText(' '));
    QTest::keyClick(Child<EditBox>(w, "line2"), Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(cellText(f, 1, 7), glyphText('?'));

    // The edited text is stored before the screen is changed, and coming back must show it again;
    // the next screen is empty.
    QTest::mouseClick(Child<QPushButton>(w, "storeScreen"), Qt::LeftButton);
    QTest::mouseClick(Child<UpDown>(w, "screenNumber")->upButton(), Qt::LeftButton);
    QCOMPARE(spoken(f), QStringLiteral("\n\n\n"));
    QTest::mouseClick(Child<UpDown>(w, "screenNumber")->downButton(), Qt::LeftButton);
    QCOMPARE(spoken(f), QStringLiteral("Line 1\nLine 2!?\nLine 3\nLine 4"));
}

// The second file has the first one's screen: only its characters differ.
void TestScreenDrawing::followsFileOpen()
{
    QTemporaryDir dir;
    TConfigData record = StartupRecord();
    record.screens[0].stored = 1;
    record.screens[0].lines[0].assign("\x80 set 0");
    const QString withoutCharacter = dir.filePath(QStringLiteral("screen.kvl"));
    QVERIFY(WriteRecordFile(withoutCharacter, record));
    record.chars[0][0].stored = 1;
    // Pixels run from right to left within a row: in row 1, column 0 goes to index 9 and column 4
    // to index 5.
    for (int row = 0; row < CharHeight; ++row)
        for (int column = 0; column < CharWidth; ++column)
            record.chars[0][0].pixels[CharWidth * row + CharWidth - 1 - column] =
                Arrow[row][column] == '#' ? ColorBlack : ColorWhite;
    const QString withCharacter = dir.filePath(QStringLiteral("arrow.kvl"));
    QVERIFY(WriteRecordFile(withCharacter, record));

    WindowFixture f;
    FileDialog::setNextAnswer(withoutCharacter);
    f.child<QAction>("Open1")->trigger();
    QCOMPARE(spoken(f), QStringLiteral("[char 0] set 0\n\n\n"));
    QCOMPARE(cellText(f, 0, 0), rowsText(ClearCharacters()[0]));
    // The text byte 0x80 is the same in both files, so the cell can change only if opening a file
    // also refreshes the characters.
    FileDialog::setNextAnswer(withCharacter);
    f.child<QAction>("Open1")->trigger();
    QCOMPARE(cellText(f, 0, 0), rowsText(arrowRows()));
    QVERIFY(f.errors.empty());
}

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// here, after the class.
QTEST_MAIN(TestScreenDrawing)
#include "tst_screendrawing.moc"
