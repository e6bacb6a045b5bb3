/*
 * Checks a character-display widget against the terminal model that feeds it. A test sends wire
 * bytes to a TerminalModel, hands the model's display and character RAM to an LcdWidget, and then
 * looks at one of three results: the dot rows reported for a cell, the pixels of a grabbed image,
 * or the text offered to a screen reader. After further bytes the display is passed to the widget
 * again before the next check. Blinking differs, since there a timer inside the widget changes the
 * picture while the test waits.
 */
#include "emulator/lcdfont.h"
#include "ui/toolkit/lcdwidget.h"

#include "document/kvlGlobals01.h"
#include "emulator/terminalmodel.h"
#include "link/protocol.h"
#include "tests/support/wirebytes.h"

#include <QAccessible>
#include <QImage>
#include <QTest>
#include <QTimer>

#include <array>
#include <cstdlib>
#include <string_view>

using namespace kvl;
using namespace kvl::test;

namespace {

// Eight rows, each five dots from the left: '#' a dot, '.' none.
using Drawing = QList<QByteArray>;

// Lopsided in both directions, so a character drawn mirrored or upside down would not match it.
const Drawing Flag = {"#....", "##...", "###..", "####.", "#####", "..#..", ".#.#.", "#...#"};
const Drawing Hook = {"....#", "...#.", "..#..", ".#...", "#....", "#....", "#....", ".####"};
// The pattern expected for a code that has no glyph: a frame seven rows high, with the bottom row
// left clear.
const Drawing Box = {"#####", "#...#", "#...#", "#...#", "#...#", "#...#", "#####", "....."};
const Drawing LetterL = {"#....", "#....", "#....", "#....", "#....", "#....", "#####", "....."};

// As the Custom Chars tab sends a character: its pixels numbered from the right.
QByteArray definition(int character, const Drawing &drawing)
{
    std::array<std::int32_t, PixelCount> pixels{};
    // The column is flipped inside each row. With five dots to a row, the leftmost dot of row 0
    // goes to index 4 and the rightmost to index 0, while row 1 runs from index 9 down to 5.
    for (int row = 0; row < CharHeight; ++row)
        for (int column = 0; column < CharWidth; ++column)
            pixels[std::size_t(CharWidth * row + CharWidth - 1 - column)] =
                drawing[row][column] == '#' ? ColorBlack : ColorWhite;
    const auto bytes = CharacterDefinition(character, pixels.data());
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

QByteArray blanks(int count)
{
    return QByteArray(count, ' ');
}

void feed(TerminalModel &model, const QByteArray &bytes)
{
    // The length is passed explicitly because the bytes may include 0x00, which would end a view
    // built from the pointer alone.
    model.feed(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

// Passes the character RAM along with the display, since a cell holding a custom code can be drawn
// only from those rows. Call it again after each later feed that the widget should reflect.
void showModel(LcdWidget &widget, const TerminalModel &model)
{
    widget.setDisplay(model.display(), model.characterRam().rows);
}

// Keeps the bits in RowDots and drops the rest of each byte, so that rows read from the character
// RAM can be compared with cellDots.
CharacterRows dotsOf(const CharacterRows &rows)
{
    CharacterRows dots = rows;
    for (std::uint8_t &row : dots)
        row &= RowDots;
    return dots;
}

// Gives the rows in hexadecimal for failure messages. QString::number takes each byte as an
// integer, so it prints digits and not a character.
QString rowsText(const CharacterRows &rows)
{
    QStringList bytes;
    for (std::uint8_t row : rows)
        bytes << QString::number(row, 16);
    return bytes.join(u' ');
}

// Adds up the differences in red, green and blue: 0 for equal colours, 765 between black and
// white.
int distance(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

// Cuts the coordinates down to the pixel that contains the point. Widget positions serve directly
// as image positions, which holds while the grabbed image has one pixel per widget unit.
QColor pixelAt(const QImage &image, const QPointF &at)
{
    return image.pixelColor(int(at.x()), int(at.y()));
}

// Nearer the colour of a set dot than of a clear one.
bool isDark(const QImage &image, const QRectF &dot, const LcdPalette &palette)
{
    // The centre is the part of a dot furthest from its edges, where its colour could blend with
    // the glass. A colour equally far from both palette entries counts as clear.
    const QColor color = pixelAt(image, dot.center());
    return distance(color, palette.dotOn) < distance(color, palette.dotOff);
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills a table first,
// and the slot without that ending then runs once for each row. QFETCH finds a column by its name
// and type, so both must agree with the addColumn call.
class TestLcdWidget : public QObject
{
    Q_OBJECT
private slots:
    void textCellsShowTheirGlyphs_data();
    void textCellsShowTheirGlyphs();
    void customCellsShowTheCharacterRam();
    void codesWithoutGlyphShowHollowBox_data();
    void codesWithoutGlyphShowHollowBox();
    void underlineCursorLightsOnlyItsRow_data();
    void underlineCursorLightsOnlyItsRow();
    void drawnDotsAreDarkWhereSet_data();
    void drawnDotsAreDarkWhereSet();
    void backlightChangesTheGlass();
    void blinkRunsOnlyWhileShownAndBlinking();
    void blinkAlternatesTheCursorCell();
    void accessibleTextFollowsTheDisplay();
};

void TestLcdWidget::textCellsShowTheirGlyphs_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<char>("character");

    QTest::addRow("letter after a clear") << QByteArray("\fKVL") << 0 << 1 << 'V';
    QTest::addRow("the 21st character on line 1")
        << QByteArray("\f") + blanks(20) + "q" << 1 << 0 << 'q';
    QTest::addRow("the last cell") << QByteArray("\f") + blanks(79) + "}" << 3 << 19 << '}';
    QTest::addRow("a clear blanks what came before") << QByteArray("ABC\fx") << 0 << 1 << ' ';
    // No form feed here: Z must land in the first cell, which shows that the bytes of a definition
    // are neither displayed nor move the cursor.
    QTest::addRow("text after a define") << definition(2, Flag) + "Z" << 0 << 0 << 'Z';
}

void TestLcdWidget::textCellsShowTheirGlyphs()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(char, character);

    TerminalModel model;
    feed(model, bytes);
    LcdWidget widget;
    showModel(widget, model);

    // LcdGlyph's result is dereferenced without a check, so a new row must name a character that
    // has a glyph.
    QCOMPARE(widget.cellDots(line, column), *LcdGlyph(std::uint8_t(character)));
}

void TestLcdWidget::customCellsShowTheCharacterRam()
{
    TerminalModel model;
    // Codes 0x80 and 0x87 show characters 0 and 7, the two ends of the custom range. Character 0
    // appears twice so that a later change can be seen in more than one cell.
    feed(model, definition(0, Flag) + definition(7, Hook) + wire({FF, 0x80, 0x87, 0x80}));
    LcdWidget widget;
    showModel(widget, model);
    const CharacterRows flag = dotsOf(model.characterRam().rows[0]);
    const CharacterRows hook = dotsOf(model.characterRam().rows[7]);
    QCOMPARE(widget.cellDots(0, 0), flag);
    QCOMPARE(widget.cellDots(0, 1), hook);
    QCOMPARE(widget.cellDots(0, 2), flag);
    // If both characters had the same dots, the comparisons above could pass with the wrong one
    // shown.
    QVERIFY(flag != hook);

    // Redefining a character changes the cells that show it, as on the terminal.
    feed(model, definition(0, Hook));
    showModel(widget, model);
    // No text was sent after the new definition. The cells changed because the display holds
    // codes, whose dots are looked up in the character RAM.
    QCOMPARE(widget.cellDots(0, 0), hook);
    QCOMPARE(widget.cellDots(0, 2), hook);
}

void TestLcdWidget::codesWithoutGlyphShowHollowBox_data()
{
    QTest::addColumn<int>("code");

    QTest::addRow("NUL") << 0x00;
    QTest::addRow("0x01") << 0x01;
    // Inside text a line feed is an ordinary code here: it fills a cell and does not move to the
    // next line.
    QTest::addRow("LF") << 0x0A;
    QTest::addRow("0x1F") << 0x1F;
    QTest::addRow("DEL") << 0x7F;
    // The custom codes end at 0x87, so this is the first one beyond them.
    QTest::addRow("0x88, past the custom characters") << 0x88;
    QTest::addRow("0xA0") << 0xA0;
    QTest::addRow("0xFF") << 0xFF;
}

void TestLcdWidget::codesWithoutGlyphShowHollowBox()
{
    QFETCH(int, code);

    TerminalModel model;
    // The letter in front shows that the code under test takes the very next cell and leaves its
    // neighbour alone.
    feed(model, wire({FF, 'a', code}));
    LcdWidget widget;
    showModel(widget, model);

    QCOMPARE(widget.cellDots(0, 0), *LcdGlyph('a'));
    const CharacterRows dots = widget.cellDots(0, 1);
    // Compares dot by dot with DotBit, so a failure names the row and column that differ.
    for (int row = 0; row < CharHeight; ++row)
        for (int column = 0; column < CharWidth; ++column)
            QVERIFY2(((dots[std::size_t(row)] & DotBit(column)) != 0) == (Box[row][column] == '#'),
                     qPrintable(QStringLiteral("row %1 column %2").arg(row).arg(column)));
}

void TestLcdWidget::underlineCursorLightsOnlyItsRow_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("style");

    const QByteArray text = QByteArray("\fAB\x81");
    QTest::addRow("off") << text << 0;
    QTest::addRow("underline") << text << 1;
    QTest::addRow("blinking draws no underline") << text << 2;
    QTest::addRow("underline at column 0 of line 1") << QByteArray("\f") + blanks(20) << 1;
    // No cell is named for the cursor after 80 characters. The test takes whatever position the
    // model reports.
    QTest::addRow("underline, past the last cell") << QByteArray("\f") + blanks(80) << 1;
}

void TestLcdWidget::underlineCursorLightsOnlyItsRow()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, style);

    TerminalModel model;
    feed(model, bytes);
    // The reference widget keeps its default cursor style, which has to add nothing to the cells
    // for the comparison to mean anything.
    LcdWidget plain;
    showModel(plain, model);
    LcdWidget widget;
    widget.setCursorStyle(style);
    showModel(widget, model);

    const TerminalDisplay &display = model.display();
    for (int line = 0; line < ScreenLineCount; ++line) {
        for (int column = 0; column < ScreenLineWidth; ++column) {
            // Style 1 is the underline. Styles 0 and 2 expect every cell to equal the reference.
            const bool underlined =
                style == 1 && line == display.cursorLine && column == display.cursorColumn;
            // The underline fills the whole bottom row, whatever the character has there, and
            // leaves the seven rows above as they were.
            CharacterRows expected = plain.cellDots(line, column);
            if (underlined)
                expected[CharHeight - 1] = RowDots;
            QVERIFY2(widget.cellDots(line, column) == expected,
                     qPrintable(QStringLiteral("line %1 column %2: %3")
                                    .arg(line)
                                    .arg(column)
                                    .arg(rowsText(widget.cellDots(line, column)))));
        }
    }
}

void TestLcdWidget::drawnDotsAreDarkWhereSet_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<Drawing>("drawing");
    QTest::addColumn<bool>("backlight");
    QTest::addColumn<QSize>("size");

    const QSize hint = LcdWidget().sizeHint();
    const QByteArray flagAt3 = definition(5, Flag) + wire({FF, ' ', ' ', ' ', 0x85});
    QTest::addRow("custom character, lit") << flagAt3 << 0 << 3 << Flag << true << hint;
    QTest::addRow("custom character, unlit") << flagAt3 << 0 << 3 << Flag << false << hint;
    QTest::addRow("custom character, twice the size")
        << flagAt3 << 0 << 3 << Flag << true << hint * 2;
    // Only the width grows, so dotRect must still point at the place where the dots are painted
    // when the proportions no longer fit.
    QTest::addRow("custom character in a wide widget")
        << flagAt3 << 0 << 3 << Flag << true << QSize(hint.width() * 3, hint.height());
    // The form feed comes after the definition, so this row also needs the character RAM to
    // survive a clear.
    QTest::addRow("custom character on the last cell")
        << definition(0, Hook) + "\f" + blanks(79) + wire({0x80}) << 3 << 19 << Hook << true
        << hint;
    QTest::addRow("letter L, stem on the left")
        << QByteArray("\f") + blanks(45) + "L" << 2 << 5 << LetterL << true << hint;
    // At column 0 there is no cell to the left, so the neighbour check is skipped.
    QTest::addRow("code without glyph") << wire({FF, 0x04}) << 0 << 0 << Box << false << hint;
}

void TestLcdWidget::drawnDotsAreDarkWhereSet()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(Drawing, drawing);
    QFETCH(bool, backlight);
    QFETCH(QSize, size);

    TerminalModel model;
    feed(model, bytes);
    LcdWidget widget;
    widget.resize(size);
    widget.setBacklight(backlight);
    showModel(widget, model);
    // grab() paints the widget into an image without showing it, so no window has to be waited
    // for.
    const QImage image = widget.grab().toImage();
    const LcdPalette palette = backlight ? LcdPalette::lit() : LcdPalette::unlit();

    for (int row = 0; row < CharHeight; ++row) {
        for (int dot = 0; dot < CharWidth; ++dot) {
            const QRectF rect = widget.dotRect(line, column, row, dot);
            // Checked before the pixel is read, because a dot outside the widget has no pixel in
            // the image.
            QVERIFY2(QRectF(widget.rect()).contains(rect), "dot outside the widget");
            QVERIFY2(isDark(image, rect, palette) == (drawing[row][dot] == '#'),
                     qPrintable(QStringLiteral("row %1 dot %2 is %3")
                                    .arg(row)
                                    .arg(dot)
                                    .arg(pixelAt(image, rect.center()).name())));
        }
    }
    // The cell to the left is blank.
    if (column > 0)
        QVERIFY(!isDark(image, widget.dotRect(line, column - 1, 3, 2), palette));
}

void TestLcdWidget::backlightChangesTheGlass()
{
    LcdWidget widget;
    // The point sampled below is the average of one cell's top right corner and the next cell's
    // bottom left. It therefore lies in the middle of the gap, halfway down the line, where no dot
    // is drawn.
    widget.resize(widget.sizeHint());
    // Between the first two cells of line 1.
    const QPointF glass =
        (widget.cellRect(1, 0).topRight() + widget.cellRect(1, 1).bottomLeft()) / 2;

    widget.setBacklight(true);
    const QColor lit = pixelAt(widget.grab().toImage(), glass);
    widget.setBacklight(false);
    const QColor unlit = pixelAt(widget.grab().toImage(), glass);

    QCOMPARE(lit, LcdPalette::lit().glass);
    QCOMPARE(unlit, LcdPalette::unlit().glass);
    // The two glass colours must be clearly apart, by more than 60 of the 765 that distance can
    // reach, and the lit one must be the brighter.
    QVERIFY(distance(lit, unlit) > 60);
    QVERIFY(qGray(lit.rgb()) > qGray(unlit.rgb()));
}

void TestLcdWidget::blinkRunsOnlyWhileShownAndBlinking()
{
    LcdWidget widget;
    // The timer is found by its object name, so renaming it in the widget fails the check below.
    auto *timer = widget.findChild<QTimer *>(QStringLiteral("blinkTimer"));
    QVERIFY(timer);

    widget.setCursorStyle(2);
    // Choosing the blinking style on a hidden widget must not start the timer.
    QVERIFY(!timer->isActive());
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QVERIFY(timer->isActive());
    widget.setCursorStyle(1);
    QVERIFY(!timer->isActive());
    widget.setCursorStyle(2);
    QVERIFY(timer->isActive());
    widget.hide();
    QVERIFY(!timer->isActive());
    widget.show();
    // The style was not set again after hiding, so showing the widget must resume the blink by
    // itself. Nothing is waited for, so the timer has to start during show().
    QVERIFY(timer->isActive());
    widget.setCursorStyle(0);
    QVERIFY(!timer->isActive());
}

void TestLcdWidget::blinkAlternatesTheCursorCell()
{
    TerminalModel model;
    feed(model, QByteArray("\fAB"));
    LcdWidget widget;
    widget.resize(widget.sizeHint());
    widget.setCursorStyle(2);
    showModel(widget, model);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    // The backlight is not set here, so the test relies on a new widget being lit.
    const LcdPalette palette = LcdPalette::lit();
    // Grabs a new image at each call. The cursor stands on the blank cell after AB, where the
    // corner dot is clear unless the blink fills it.
    const auto cursorDotDark = [&] {
        return isDark(widget.grab().toImage(), widget.dotRect(0, 2, 0, 0), palette);
    };
    // The 'A' before it keeps its blank corner.
    const auto letterCornerDark = [&] {
        return isDark(widget.grab().toImage(), widget.dotRect(0, 0, 0, 0), palette);
    };

    // Dark, clear and dark again prove a full cycle, whichever phase comes first. The waiting
    // macro runs the event loop, without which the timer could not fire.
    QTRY_VERIFY_WITH_TIMEOUT(cursorDotDark(), 2000);
    QVERIFY(!letterCornerDark());
    QTRY_VERIFY_WITH_TIMEOUT(!cursorDotDark(), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(cursorDotDark(), 2000);

    // The blink is drawn only, never read back.
    QCOMPARE(widget.cellDots(0, 2), *LcdGlyph(' '));
}

// What a screen reader finds: a text named Display that holds the four lines,
// every code of them in words.
void TestLcdWidget::accessibleTextFollowsTheDisplay()
{
    TerminalModel model;
    feed(model, definition(1, Flag) + QByteArray("\fHi ~") + wire({0x01, 0x81, 0x7F, 0xE4}) +
                    blanks(12) + "second");
    LcdWidget widget;
    // Fetched before anything is shown and used to the end, so the same interface has to follow
    // later changes. Qt keeps ownership of it.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&widget);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Display"));
    QCOMPARE(iface->role(), QAccessible::StaticText);
    // Four empty lines joined by three line breaks.
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("\n\n\n"));
    showModel(widget, model);

    // Custom code 0x81 is named by its character number, the others by their hexadecimal value.
    // Blanks at the end of a line are dropped, while the one inside the text stays.
    const QString shown = QStringLiteral("Hi ~[code 01][char 1][code 7F][code E4]\nsecond\n\n");
    QCOMPARE(iface->text(QAccessible::Value), shown);
    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), int(shown.size()));
    QCOMPARE(text->text(0, text->characterCount()), shown);

    // What only a sighted user sees stays as it was.
    const QString blank(ScreenLineWidth, u' ');
    // Here each special code is a single question mark, so the line keeps its 20 columns: 4 + 4 +
    // 12.
    QCOMPARE(widget.lineText(0), QStringLiteral("Hi ~????") + QString(12, u' '));
    QCOMPARE(widget.lineText(1), QStringLiteral("second") + QString(14, u' '));
    QCOMPARE(widget.accessibleDescription(),
             QStringList({widget.lineText(0), widget.lineText(1), blank, blank}).join(u'\n'));

    feed(model, QByteArray("\f"));
    showModel(widget, model);
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("\n\n\n"));
    QCOMPARE(widget.accessibleDescription(), QStringList({blank, blank, blank, blank}).join(u'\n'));
}

QTEST_MAIN(TestLcdWidget)
#include "tst_toolkit_lcdwidget.moc"
