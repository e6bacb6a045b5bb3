// The Custom Chars tab: drawing, storing, previewing, saving and downloading characters.

#include "tests/ui/windowfixture.h"

#include "link/protocol.h"
#include "tests/ui/portfixture.h"
#include "ui/toolkit/dotgrid.h"
#include "ui/toolkit/shape.h"
#include "ui/toolkit/updown.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>

using namespace kvl;
using namespace kvl::test;

namespace {

// Drives the character editor through its real widgets: clicks or keys toggle dots in the window's
// editor state, Store copies them into the record, and the selectors load another entry back from
// it. The expected results are label texts, record bytes and the exact bytes that arrive at a port
// fixture. Dots have two numberings: shapes count from 1, left to right and row by row, while
// pixels are indexed by tag, which counts from the right end of each row. FileDialog answers have
// to be set before Open or Save is triggered, and each test starts from a new window.
Shape *cell(WindowFixture &f, int number)
{
    return f.find<Shape>(QStringLiteral("Shape%1").arg(number));
}

// Clicks the arrow button instead of setting a position, so the window reacts as it does to a
// user.
void step(UpDown *selector, bool up)
{
    QTest::mouseClick(up ? selector->upButton() : selector->downButton(), Qt::LeftButton);
}

// Builds the bytes expected from a preview: the character's definition, then the bytes that show
// it. Character 3 gives 0x33 in the definition and 0x83 at the end. Row bytes are 0x80 or higher,
// so a literal passed as rows has no zero byte to cut it short.
std::string previewBytes(int character, const std::string &rows)
{
    return std::string("\x1b\x44") + char(0x30 + character) + rows + "\x0c" +
           char(0x80 + character);
}

// Looks up the focused widget anew for each press, because a key such as Backtab moves the focus
// and the next press must go to the new widget.
void press(Qt::Key key, int times = 1)
{
    for (int i = 0; i < times; ++i)
        QTest::keyClick(QApplication::focusWidget(), key);
}

// Counts the pauses of the Custom Chars download instead of waiting them out.
class PauseCounter
{
public:
    PauseCounter()
    {
        // The installed function captures this object, which is why the class can't be copied and
        // has to outlive every download that it counts.
        m_previous = SetSleepFunction([this](int milliseconds) { pauses.push_back(milliseconds); });
    }
    // Puts back the function that was active before, so counters that overlap must end in the
    // reverse order of their creation.
    ~PauseCounter() { SetSleepFunction(m_previous); }
    PauseCounter(const PauseCounter &) = delete;
    PauseCounter &operator=(const PauseCounter &) = delete;

    std::vector<int> pauses;

private:
    SleepFunction m_previous;
};

} // namespace

// Slots ending in _data fill the table for the slot of the same name without the suffix, which
// then runs once per row.
class TestCustomChars : public QObject
{
    Q_OBJECT

private slots:
    void startupState();
    void gridMappingAndRowBytes_data();
    void gridMappingAndRowBytes();
    void everyButtonTogglesAndDoubleClickTogglesTwice();
    void storeWritesOnlyItsEntryAndDownloadSendsIt();
    void toggleAfterStoreKeepsRecordUntilStored();
    void selectorsWrapAndKeepEachOther();
    void foreignFlagAndPixelValues();
    void previewIgnoresTheSet();
    void gridDrawnWithKeysEqualsMouse();
    void gridFocusFramesOnlyTheCurrentDot();
};

void TestCustomChars::startupState()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    QCOMPARE(Child<QLabel>(w, "charSet")->text(), QStringLiteral("Char Set #0"));
    QCOMPARE(Child<QLabel>(w, "character")->text(), QStringLiteral("Character #0"));
    QCOMPARE(Child<QLabel>(w, "charCode")->text(), QStringLiteral("ASCII 128"));
    QCOMPARE(Child<QLabel>(w, "charStoredLabel")->text(), QStringLiteral("not stored"));
    QCOMPARE(Child<QPushButton>(w, "storeCharacter")->text(), QStringLiteral("Store "));
    QCOMPARE(Child<QPushButton>(w, "Button2")->text(), QStringLiteral("Preview on KVL"));
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 5; ++column) {
            Shape *shape = cell(f, 5 * row + column + 1);
            // Tags run right to left within a row: Shape1 has tag 4, Shape5 tag 0 and Shape6 tag
            // 9.
            QCOMPARE(shape->tag(), 5 * row + 4 - column);
            // Cells are 25 pixels wide but 24 apart, so neighbours share one line of pixels.
            // Shape7, in row 1 and column 1, starts at 40, 40.
            QCOMPARE(shape->geometry(), QRect(16 + 24 * column, 16 + 24 * row, 25, 25));
            QCOMPARE(shape->color(), ColorWhite);
            // The dot that a click sets is the one of the shape's tag.
            QTest::mouseClick(shape, Qt::LeftButton);
            const CharacterPixels pixels = w->editorState().pixels;
            for (int i = 0; i < PixelCount; ++i)
                QCOMPARE(pixels[std::size_t(i)], i == shape->tag() ? ColorBlack : ColorWhite);
            // The second click clears the dot again. Without it the next cell's check would find
            // two black dots.
            QTest::mouseClick(shape, Qt::LeftButton);
        }
    }
}

void TestCustomChars::gridMappingAndRowBytes_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("tag");
    QTest::addColumn<QByteArray>("rows");

    // A row byte is 0x80 plus one bit per black dot, so eight clear rows are eight bytes of 0x80.
    const QByteArray clear(8, char(0x80));
    // Works on a copy of the clear rows, so a byte set for one table row doesn't show up in the
    // next.
    auto with = [&clear](int row, char byte) {
        QByteArray rows = clear;
        rows[row] = byte;
        return rows;
    };
    QTest::addRow("Shape1 top-left") << 1 << 4 << with(0, char(0x90));
    QTest::addRow("Shape5 top-right") << 5 << 0 << with(0, char(0x81));
    QTest::addRow("Shape36 bottom-left") << 36 << 39 << with(7, char(0x90));
    QTest::addRow("Shape40 bottom-right") << 40 << 35 << with(7, char(0x81));
    // Shape13 is at row 2, column 2, so its tag is 5 * 2 + 4 - 2 = 12. Within the row that is bit
    // 2, which gives 0x84.
    QTest::addRow("Shape13 middle of row 2") << 13 << 12 << with(2, char(0x84));
}

void TestCustomChars::gridMappingAndRowBytes()
{
    QFETCH(int, shape);
    QFETCH(int, tag);
    QFETCH(QByteArray, rows);

    PortFixture port;
    WindowFixture f;
    QTest::mouseClick(cell(f, shape), Qt::LeftButton);
    const CharacterPixels pixels = f.window->editorState().pixels;
    for (int i = 0; i < PixelCount; ++i)
        QCOMPARE(pixels[std::size_t(i)], i == tag ? ColorBlack : ColorWhite);

    // Nothing has been stored here: the preview sends the dots as they stand in the editor.
    QTest::mouseClick(f.child<QPushButton>("Button2"), Qt::LeftButton);
    QCOMPARE(port.received(), previewBytes(0, rows.toStdString()));
    QCOMPARE(f.messages.messages, std::vector<std::string>{"Download complete."});
}

void TestCustomChars::everyButtonTogglesAndDoubleClickTogglesTwice()
{
    WindowFixture f;
    Shape *shape = cell(f, 7);
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        QTest::mousePress(shape, button);
        // Checked before the release, because the dot changes on the press. Each button toggles
        // twice, so the next one starts from white again.
        QCOMPARE(shape->color(), ColorBlack);
        QTest::mouseRelease(shape, button);
        QTest::mousePress(shape, button);
        QCOMPARE(shape->color(), ColorWhite);
        QTest::mouseRelease(shape, button);
    }
    // Through the window, where the platform turns two clicks into a double-click.
    QVERIFY(f.showActive());
    ShowPage(f.window.get(), "TabSheet5");
    // Set by hand so that the label can prove the clicks arrived. The dot is white before and
    // after two toggles, so its colour alone would also pass if no click reached it.
    f.child<QLabel>("charStoredLabel")->setText(QStringLiteral("stored"));
    // The position is given in the window's coordinates, hence the mapping from the shape's
    // centre.
    QTest::mouseDClick(f.window->windowHandle(), Qt::LeftButton, {},
                       shape->mapTo(f.window.get(), shape->rect().center()));
    QCOMPARE(shape->color(), ColorWhite);
    QCOMPARE(f.child<QLabel>("charStoredLabel")->text(), QStringLiteral("not stored"));
}

void TestCustomChars::storeWritesOnlyItsEntryAndDownloadSendsIt()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    // Two steps select set 2 and the five below character 5, which is entry 2 * 8 + 5 = 21 of the
    // record.
    step(Child<UpDown>(w, "charSetNumber"), true);
    step(Child<UpDown>(w, "charSetNumber"), true);
    for (int i = 0; i < 5; ++i)
        step(Child<UpDown>(w, "characterNumber"), true);
    QTest::mouseClick(cell(f, 1), Qt::LeftButton);  // row 0, leftmost
    QTest::mouseClick(cell(f, 40), Qt::LeftButton); // row 7, rightmost

    // Taken after the drawing, so any difference found later comes from Store alone.
    const QByteArray before = RecordBytes(Record(w));
    QTest::mouseClick(Child<QPushButton>(w, "storeCharacter"), Qt::LeftButton);
    QCOMPARE(Child<QLabel>(w, "charStoredLabel")->text(), QStringLiteral("stored"));

    // Only the bytes of entry 21 changed.
    const QByteArray after = RecordBytes(Record(w));
    const int entryStart = int(offsetof(TConfigData, chars)) + 21 * int(sizeof(TCharRec));
    for (int i = 0; i < after.size(); ++i) {
        // Bytes inside the entry may change freely here; its contents are checked after the loop.
        if (i < entryStart || i >= entryStart + int(sizeof(TCharRec)))
            QVERIFY2(after[i] == before[i], qPrintable(QStringLiteral("byte %1").arg(i)));
    }
    QCOMPARE(Record(w).chars[2][5].stored, std::uint8_t(1));
    // Shape1 has tag 4 and Shape40 tag 35. Pixel 0, the right end of the first row, was not
    // clicked and must be stored as white.
    QCOMPARE(Record(w).chars[2][5].pixels[4], ColorBlack);
    QCOMPARE(Record(w).chars[2][5].pixels[35], ColorBlack);
    QCOMPARE(Record(w).chars[2][5].pixels[0], ColorWhite);

    PortFixture port;
    PauseCounter pauses;
    Child<QAction>(w, "CustomChars2")->trigger();
    // One stored character makes the download ask for eight pauses of 400 ms; the counter records
    // them, so the test doesn't wait 3.2 seconds.
    QCOMPARE(pauses.pauses, std::vector<int>(8, 400));
    // 0x35 is 0x30 plus character 5, and the final 0x42 is 0x40 plus set 2. Shape1 gives 0x90 in
    // the first row byte and Shape40 gives 0x81 in the last.
    const std::string expected =
        std::string("\x1b\x44\x35\x90\x80\x80\x80\x80\x80\x80\x81") + "\x1b\x78\x42";
    QCOMPARE(port.received(), expected);
    QCOMPARE(f.messages.messages, std::vector<std::string>{"Download complete."});
}

void TestCustomChars::toggleAfterStoreKeepsRecordUntilStored()
{
    QTemporaryDir dir;
    WindowFixture f;
    TConfig *w = f.window.get();
    // Shape3 is pixel 2 and gets stored; Shape4, clicked afterwards, is pixel 1 and stays in the
    // editor only.
    QTest::mouseClick(cell(f, 3), Qt::LeftButton);
    QTest::mouseClick(Child<QPushButton>(w, "storeCharacter"), Qt::LeftButton);

    QTest::mouseClick(cell(f, 4), Qt::LeftButton);
    QCOMPARE(Child<QLabel>(w, "charStoredLabel")->text(), QStringLiteral("not stored"));
    QCOMPARE(Record(w).chars[0][0].pixels[1], ColorWhite);

    const QString path = dir.filePath(QStringLiteral("c.kvl"));
    FileDialog::setNextAnswer(path);
    Child<QAction>(w, "Save1")->trigger();
    // Save writes the record, not the editor, so the dot toggled since Store is not in the file.
    QCOMPARE(FileContent(path), RecordBytes(Record(w)));

    step(Child<UpDown>(w, "characterNumber"), true);
    QCOMPARE(w->editorState().pixels[2], ColorWhite);
    // Coming back reloads character 0 from the record: the stored pixel 2 returns, and the toggle
    // of pixel 1 that was never stored is lost.
    step(Child<UpDown>(w, "characterNumber"), false);
    QCOMPARE(w->editorState().pixels[2], ColorBlack);
    QCOMPARE(w->editorState().pixels[1], ColorWhite);
    QCOMPARE(Child<QLabel>(w, "charStoredLabel")->text(), QStringLiteral("stored"));
}

void TestCustomChars::selectorsWrapAndKeepEachOther()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    // One step down from 0 wraps to 7, and the code shown is 128 plus the character, here 135.
    step(Child<UpDown>(w, "characterNumber"), false);
    QCOMPARE(Child<UpDown>(w, "characterNumber")->position(), 7);
    QCOMPARE(Child<QLabel>(w, "character")->text(), QStringLiteral("Character #7"));
    QCOMPARE(Child<QLabel>(w, "charCode")->text(), QStringLiteral("ASCII 135"));

    step(Child<UpDown>(w, "charSetNumber"), false);
    QCOMPARE(Child<UpDown>(w, "charSetNumber")->position(), 7);
    QCOMPARE(Child<QLabel>(w, "charSet")->text(), QStringLiteral("Char Set #7"));
    // Changing the set leaves the character alone, and the code stays 135 because the set has no
    // part in it.
    QCOMPARE(Child<UpDown>(w, "characterNumber")->position(), 7);
    QCOMPARE(Child<QLabel>(w, "charCode")->text(), QStringLiteral("ASCII 135"));

    step(Child<UpDown>(w, "characterNumber"), true);
    QCOMPARE(Child<UpDown>(w, "characterNumber")->position(), 0);
    QCOMPARE(Child<QLabel>(w, "charCode")->text(), QStringLiteral("ASCII 128"));
    // The character wraps from 7 to 0 without carrying into the set.
    QCOMPARE(Child<UpDown>(w, "charSetNumber")->position(), 7);
    QCOMPARE(Child<QLabel>(w, "charSet")->text(), QStringLiteral("Char Set #7"));
}

void TestCustomChars::foreignFlagAndPixelValues()
{
    QTemporaryDir dir;
    TConfigData record = StartupRecord();
    // The editor takes only some flag values as stored: with 2 it shows a blank, not stored
    // character and ignores the black pixel 0 set below, while 1 loads the pixels.
    record.chars[0][0].stored = 2;
    for (std::int32_t &pixel : record.chars[0][0].pixels)
        pixel = ColorWhite;
    record.chars[0][0].pixels[0] = ColorBlack;
    record.chars[0][1].stored = 1;
    for (std::int32_t &pixel : record.chars[0][1].pixels)
        pixel = ColorWhite;
    // A colour that is neither black nor white, to see how the editor and the download treat it.
    record.chars[0][1].pixels[3] = 0x123456;
    const QString path = dir.filePath(QStringLiteral("foreign.kvl"));
    QVERIFY(WriteRecordFile(path, record));

    WindowFixture f;
    TConfig *w = f.window.get();
    FileDialog::setNextAnswer(path);
    Child<QAction>(w, "Open1")->trigger();
    QVERIFY(f.errors.empty());
    for (const std::int32_t pixel : w->editorState().pixels)
        QCOMPARE(pixel, ColorWhite);
    QCOMPARE(Child<QLabel>(w, "charStoredLabel")->text(), QStringLiteral("not stored"));

    step(Child<UpDown>(w, "characterNumber"), true);
    // Loading keeps the foreign colour as it is instead of turning it into black or white.
    QCOMPARE(w->editorState().pixels[3], 0x123456);
    QCOMPARE(Child<QLabel>(w, "charStoredLabel")->text(), QStringLiteral("stored"));
    QTest::mouseClick(f.find<Shape>(QStringLiteral("Shape2")), Qt::LeftButton); // tag 3
    // A click turns the foreign colour white, as it does with black. Only the editor changes,
    // since Store isn't pressed.
    QCOMPARE(w->editorState().pixels[3], ColorWhite);

    // The download counts every non-zero flag as stored.
    PortFixture port;
    PauseCounter pauses;
    Child<QAction>(w, "CustomChars2")->trigger();
    // Character 0 is sent although its flag is 2, with pixel 0 as 0x81. In character 1 the record
    // still holds 0x123456 at pixel 3, and it goes out as a clear dot. The closing bytes for set 0
    // come once, after both characters.
    const std::string expected = std::string("\x1b\x44\x30\x81\x80\x80\x80\x80\x80\x80\x80") +
                                 "\x1b\x44\x31\x80\x80\x80\x80\x80\x80\x80\x80" + "\x1b\x78\x40";
    QCOMPARE(port.received(), expected);
}

void TestCustomChars::previewIgnoresTheSet()
{
    std::string sent[2];
    for (int sets = 0; sets < 2; ++sets) {
        // A new port and window for each pass, so the received bytes and the selectors start
        // afresh.
        PortFixture port;
        WindowFixture f;
        TConfig *w = f.window.get();
        for (int i = 0; i < 3; ++i)
            step(Child<UpDown>(w, "characterNumber"), true);
        // No steps in the first pass and four in the second, so the same drawing is previewed from
        // set 0 and from set 4.
        for (int i = 0; i < sets * 4; ++i)
            step(Child<UpDown>(w, "charSetNumber"), true);
        QTest::mouseClick(cell(f, 18), Qt::LeftButton);
        QTest::mouseClick(Child<QPushButton>(w, "Button2"), Qt::LeftButton);
        sent[sets] = port.received();
    }
    // Shape18 is at row 3, column 2, so its tag is 17, bit 2 of the fourth row byte: 0x84.
    QCOMPARE(sent[0], previewBytes(3, "\x80\x80\x80\x84\x80\x80\x80\x80"));
    QCOMPARE(sent[1], sent[0]);
}

// The same four dots, set with the mouse in one window and with the keys alone
// in another, from the tab bar on; clamped at the grid's edges.
void TestCustomChars::gridDrawnWithKeysEqualsMouse()
{
    const int dots[] = {1, 8, 40, 22}; // rows 1, 2, 8, 5; dots 1, 3, 5, 2
    // Declared outside the block so that the stored pixels outlive the first window, which is gone
    // before the second one opens.
    std::array<std::int32_t, PixelCount> clicked{};
    {
        WindowFixture f;
        for (int dot : dots)
            QTest::mouseClick(cell(f, dot), Qt::LeftButton);
        QTest::mouseClick(f.child<QPushButton>("storeCharacter"), Qt::LeftButton);
        const TConfigData record = Record(f.window.get());
        std::copy(std::begin(record.chars[0][0].pixels), std::end(record.chars[0][0].pixels),
                  clicked.begin());
    }
    // Makes sure the mouse really drew something; otherwise two blank characters would compare
    // equal at the end.
    QCOMPARE(std::count(clicked.begin(), clicked.end(), ColorBlack), 4);

    WindowFixture f;
    TConfig *w = f.window.get();
    QVERIFY(f.showActive());
    Child<QTabWidget>(w, "PageControl1")->tabBar()->setFocus(Qt::TabFocusReason);
    // Four steps to the right lead from the first tab to the page with the grid.
    press(Qt::Key_Right, 4);
    QCOMPARE(Child<QTabWidget>(w, "PageControl1")->currentWidget(), Child<QWidget>(w, "TabSheet5"));
    press(Qt::Key_Backtab);
    // The keys below go to whatever has the focus, so this must hold before any of them is
    // pressed.
    QCOMPARE(QApplication::focusWidget(), Child<DotGrid>(w, "dotGrid"));

    press(Qt::Key_Space);
    press(Qt::Key_Right, 2);
    press(Qt::Key_Down);
    press(Qt::Key_Space);
    // From row 1, seven steps down would reach row 8 and stop at 7; three steps right from column
    // 2 would reach 5 and stop at 4. That is Shape40.
    press(Qt::Key_Down, 7);
    press(Qt::Key_Right, 3);
    press(Qt::Key_Space);
    press(Qt::Key_Up, 3);
    // Three steps up lead to row 4. Five steps left from column 4 stop at 0, and one step right
    // gives column 1, which is Shape22.
    press(Qt::Key_Left, 5);
    press(Qt::Key_Right);
    press(Qt::Key_Space);
    QCOMPARE(Child<QLabel>(w, "charStoredLabel")->text(), QStringLiteral("not stored"));
    // Drawing with the keys changes the editor only; the record stays untouched until Store is
    // pressed.
    QCOMPARE(Record(w).chars[0][0].stored, std::uint8_t(0));

    press(Qt::Key_Backtab, 3);
    QCOMPARE(QApplication::focusWidget(), Child<QPushButton>(w, "storeCharacter"));
    press(Qt::Key_Space);
    QCOMPARE(Child<QLabel>(w, "charStoredLabel")->text(), QStringLiteral("stored"));
    QCOMPARE(Record(w).chars[0][0].stored, std::uint8_t(1));
    for (int i = 0; i < PixelCount; ++i)
        QCOMPARE(Record(w).chars[0][0].pixels[i], clicked[std::size_t(i)]);
}

// The grid draws nothing of its own until it has the focus; then a frame
// inside the current dot, which keeps its colour.
void TestCustomChars::gridFocusFramesOnlyTheCurrentDot()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    ShowPage(w, "TabSheet5");
    QVERIFY(f.showActive());
    QTest::mouseClick(cell(f, 8), Qt::LeftButton);
    const QRect grid = Child<DotGrid>(w, "dotGrid")->geometry();

    Child<DotGrid>(w, "dotGrid")->hide();
    // A picture of the page without the grid, the baseline for both comparisons below.
    const QImage without = Child<QWidget>(w, "TabSheet5")->grab(grid).toImage();
    Child<DotGrid>(w, "dotGrid")->show();
    QCOMPARE(Child<QWidget>(w, "TabSheet5")->grab(grid).toImage(), without);

    // The click put the keyboard's place on the dot as well.
    QCOMPARE(Child<DotGrid>(w, "dotGrid")->current(), 7);
    Child<DotGrid>(w, "dotGrid")->setFocus(Qt::TabFocusReason);
    const QImage focused = Child<QWidget>(w, "TabSheet5")->grab(grid).toImage();
    // The image starts at the grid's corner, so the dot's rectangle is moved from page coordinates
    // into image coordinates.
    const QRect dot = cell(f, 8)->geometry().translated(-grid.topLeft());
    int changed = 0;
    for (int y = 0; y < without.height(); ++y) {
        for (int x = 0; x < without.width(); ++x) {
            if (focused.pixel(x, y) == without.pixel(x, y))
                continue;
            QVERIFY2(dot.contains(x, y), qPrintable(QStringLiteral("at %1, %2").arg(x).arg(y)));
            ++changed;
        }
    }
    // Without this the test would also pass if the focus drew nothing at all.
    QVERIFY(changed > 0);
    // The frame must leave the middle of the dot alone, so that its colour can still be seen.
    QCOMPARE(focused.pixel(dot.center()), without.pixel(dot.center()));
    QCOMPARE(cell(f, 8)->color(), ColorBlack);
}

QTEST_MAIN(TestCustomChars)
#include "tst_customchars.moc"
