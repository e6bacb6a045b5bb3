// The Screens tab: choosing, storing, previewing, saving and downloading screens.

#include "tests/ui/windowfixture.h"

#include "tests/ui/portfixture.h"
#include "ui/toolkit/updown.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

using namespace kvl;
using namespace kvl::test;

namespace {

// Fills the text with blanks to the 20 bytes of a stored line, so "Hello" gains 15. The text must
// not be longer than 20 bytes: the subtraction is unsigned and would wrap to a count no string can
// hold.
std::string padded(const std::string &text)
{
    return text + std::string(20 - text.size(), ' ');
}

std::string storedLine(const TConfig *w, int screen, int line)
{
    return Record(w).screens[screen].lines[line].value();
}

// Clicks the arrow itself, so the whole path from the button through the selector to the boxes
// runs.
void stepScreen(TConfig *w, bool up)
{
    QTest::mouseClick(up ? Child<UpDown>(w, "screenNumber")->upButton()
                         : Child<UpDown>(w, "screenNumber")->downButton(),
                      Qt::LeftButton);
}

// Screen 0 stored with "Hello", "Line 2", a blank line and "Line 4", and
// shown again from the record, so that each box holds its 20 stored bytes.
void showStoredScreen(TConfig *w)
{
    ShowPage(w, "TabSheet4");
    LineBox(w, 0)->setText(QStringLiteral("Hello"));
    LineBox(w, 2)->clear();
    QTest::mouseClick(Child<QPushButton>(w, "storeScreen"), Qt::LeftButton);
    // Store leaves the boxes as they are, with "Hello" still 5 characters long. The trip to screen
    // 1 and back is what refills them from the record and makes them full before a test types.
    stepScreen(w, true);
    stepScreen(w, false);
}

// Where a click puts the caret before the given column of the box, or past
// the last character where column is -1: the right end of the box.
QPoint columnPoint(EditBox *box, int column)
{
    if (column < 0)
        return {box->width() - 4, box->height() / 2};
    // The box is asked where it draws its caret at that column, so the point fits whatever font is
    // in use. The caret has to be moved there to ask, and goes back so that the coming click alone
    // decides where it ends up.
    const int caret = box->cursorPosition();
    box->setCursorPosition(column);
    const QPoint point = box->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    box->setCursorPosition(caret);
    return point;
}

} // namespace

// Qt Test runs each private slot as a test, once for each row where a slot of the same name ending
// in _data supplies rows. Every test builds its own window, so none depends on what another has
// stored.
class TestScreens : public QObject
{
    Q_OBJECT

private slots:
    void startupState();
    void selectorWrapsBothWays();
    void storeMoveAwayAndBack();
    void editOfStoredScreenIsLostUntilStored();
    void emptyBoxesStoreBlankScreen();
    void startupTextsStoreAsScreenZero();
    void typingStopsAtTwentyCharacters();
    void rightClickInsertionMarksNotStored();
    void typingIntoStoredLine_data();
    void typingIntoStoredLine();
    void asciiEntryIntoStoredLine();
    void pasteIntoStoredLine();
    void composedTextIntoStoredLine();
    void previewSendsBoxesAndChangesNothing();
    void typedScreenTravelsThroughFileToTerminal();
    void commandByteIsShown_data();
    void commandByteIsShown();
};

void TestScreens::startupState()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    for (int k = 0; k < 4; ++k) {
        QCOMPARE(LineBox(w, k)->text(), QStringLiteral("Line %1").arg(k + 1));
        QCOMPARE(LineBox(w, k)->maxLength(), 20);
    }
    QCOMPARE(Child<QLabel>(w, "screenIndex")->text(), QStringLiteral("Screen #0"));
    QCOMPARE(Child<QLabel>(w, "storedLabel")->text(), QStringLiteral("not stored"));
    QCOMPARE(Child<QPushButton>(w, "storeScreen")->text(), QStringLiteral("Store "));
    QCOMPARE(Child<QPushButton>(w, "Preview")->text(), QStringLiteral("Preview on KVL"));
    QCOMPARE(Child<UpDown>(w, "screenNumber")->position(), 0);
    QCOMPARE(Child<UpDown>(w, "screenNumber")->orientation(), Qt::Horizontal);
    QCOMPARE(w->editorState().screen, 0);
    // The four texts stand in the boxes only: the record still equals a value-initialized
    // TConfigData until Store is clicked.
    QCOMPARE(RecordBytes(Record(w)), RecordBytes(TConfigData{}));
}

void TestScreens::selectorWrapsBothWays()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    // The screens run from 0 to 94, so a step down from 0 lands on 94 and a step up from 94 on 0.
    // The editor's number and the label are checked after each step, since either could lag behind
    // the other.
    stepScreen(w, false);
    QCOMPARE(w->editorState().screen, 94);
    QCOMPARE(Child<QLabel>(w, "screenIndex")->text(), QStringLiteral("Screen #94"));
    stepScreen(w, true);
    QCOMPARE(w->editorState().screen, 0);
    QCOMPARE(Child<QLabel>(w, "screenIndex")->text(), QStringLiteral("Screen #0"));
    stepScreen(w, true);
    QCOMPARE(w->editorState().screen, 1);
    QCOMPARE(Child<QLabel>(w, "screenIndex")->text(), QStringLiteral("Screen #1"));
}

void TestScreens::storeMoveAwayAndBack()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    Child<EditBox>(w, "line1")->setText(QStringLiteral("Hello"));
    Child<EditBox>(w, "line3")->clear();
    QTest::mouseClick(Child<QPushButton>(w, "storeScreen"), Qt::LeftButton);
    QCOMPARE(Child<QLabel>(w, "storedLabel")->text(), QStringLiteral("stored"));
    QCOMPARE(Child<EditBox>(w, "line1")->text(), QStringLiteral("Hello")); // boxes keep their texts
    QCOMPARE(Record(w).screens[0].stored, std::uint8_t(1));

    // Screen 1 has never been stored, so its boxes come up empty rather than filled with 20 blanks
    // each.
    stepScreen(w, true);
    QCOMPARE(Child<EditBox>(w, "line1")->text(), QString());
    QCOMPARE(Child<QLabel>(w, "storedLabel")->text(), QStringLiteral("not stored"));
    stepScreen(w, false);
    // Coming back reads the record: "Hello" returns with 15 blanks after it and the cleared third
    // line as 20 blanks.
    QCOMPARE(Child<EditBox>(w, "line1")->bytes(), padded("Hello"));
    QCOMPARE(Child<EditBox>(w, "line2")->bytes(), padded("Line 2"));
    QCOMPARE(Child<EditBox>(w, "line3")->bytes(), padded(""));
    QCOMPARE(Child<QLabel>(w, "storedLabel")->text(), QStringLiteral("stored"));
}

void TestScreens::editOfStoredScreenIsLostUntilStored()
{
    QTemporaryDir dir;
    WindowFixture f;
    TConfig *w = f.window.get();
    QTest::mouseClick(Child<QPushButton>(w, "storeScreen"), Qt::LeftButton);

    Child<EditBox>(w, "line2")->setFocus();
    Child<EditBox>(w, "line2")->end(false);
    QTest::keyClick(Child<EditBox>(w, "line2"), Qt::Key_X);
    QCOMPARE(Child<QLabel>(w, "storedLabel")->text(), QStringLiteral("not stored"));
    // Backspace brings back the text that was stored, yet the label stays at "not stored": the
    // edit itself sets it, and an equal text does not reset it.
    QTest::keyClick(Child<EditBox>(w, "line2"), Qt::Key_Backspace);
    QCOMPARE(Child<QLabel>(w, "storedLabel")->text(), QStringLiteral("not stored"));
    // This key leaves the box different from the record, so each check below can tell which of the
    // two was read.
    QTest::keyClick(Child<EditBox>(w, "line2"), Qt::Key_Y);
    QCOMPARE(storedLine(w, 0, 1), padded("Line 2"));

    // Until Store, the file keeps the earlier lines.
    const QString path = dir.filePath(QStringLiteral("s.kvl"));
    FileDialog::setNextAnswer(path);
    Child<QAction>(w, "Save1")->trigger();
    TConfigData saved{};
    const QByteArray bytes = FileContent(path);
    // The file is the bytes of the record and nothing else, so it can be copied straight into a
    // TConfigData. The size is checked first, because a shorter file would make the copy read past
    // the end of the buffer.
    QCOMPARE(bytes.size(), qsizetype(sizeof saved));
    std::memcpy(&saved, bytes.constData(), sizeof saved);
    QCOMPARE(saved.screens[0].lines[1].value(), padded("Line 2"));

    // And so does the download.
    PortFixture port;
    Child<QAction>(w, "Screens1")->trigger();
    // Byte 0 is the leading \x0c and bytes 1 to 20 are the first line, so the second line starts
    // at 21.
    QCOMPARE(port.received().substr(21, 20), padded("Line 2"));

    stepScreen(w, true);
    stepScreen(w, false);
    QCOMPARE(Child<EditBox>(w, "line2")->bytes(), padded("Line 2"));
    QCOMPARE(Child<QLabel>(w, "storedLabel")->text(), QStringLiteral("stored"));
}

void TestScreens::emptyBoxesStoreBlankScreen()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    // Two steps lead to screen 2, whose boxes are empty; screen 0 would have its startup texts in
    // them.
    stepScreen(w, true);
    stepScreen(w, true);
    QCOMPARE(w->editorState().screen, 2);
    QTest::mouseClick(Child<QPushButton>(w, "storeScreen"), Qt::LeftButton);
    for (int k = 0; k < 4; ++k)
        QCOMPARE(storedLine(w, 2, k), std::string(20, ' '));
    // The flag, not the content, marks a screen as stored: four blank lines set it, while screen 0
    // keeps 0 although its boxes held texts.
    QCOMPARE(Record(w).screens[2].stored, std::uint8_t(1));
    QCOMPARE(Record(w).screens[0].stored, std::uint8_t(0));

    PortFixture port;
    Child<QAction>(w, "Screens1")->trigger();
    // Only the stored screen goes out: \x0c, four lines of 20 blanks, then three bytes, 84 in all.
    // The last byte is 0x42 for screen 2, where a download of screen 0 ends in 0x40.
    QCOMPARE(port.received(), "\x0c" + std::string(80, ' ') + "\x1b\x58\x42");
}

void TestScreens::startupTextsStoreAsScreenZero()
{
    WindowFixture f;
    // No box is edited before the click, so Store has to take what the boxes hold, not only what
    // was changed in them.
    QTest::mouseClick(f.child<QPushButton>("storeScreen"), Qt::LeftButton);
    for (int k = 0; k < 4; ++k)
        QCOMPARE(storedLine(f.window.get(), 0, k), padded("Line " + std::to_string(k + 1)));
}

void TestScreens::typingStopsAtTwentyCharacters()
{
    WindowFixture f;
    EditBox *line = f.child<EditBox>("line4");
    line->clear();
    QTest::keyClicks(line, QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
    QCOMPARE(line->text(), QStringLiteral("abcdefghijklmnopqrst"));
}

void TestScreens::rightClickInsertionMarksNotStored()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    QTest::mouseClick(Child<QPushButton>(w, "storeScreen"), Qt::LeftButton);
    Child<EditBox>(w, "line2")->setCursorPosition(0);
    // The right click opens a modal dialog and returns only once that has closed, so its answer
    // must be queued beforehand. The timer fires while the dialog is up, enters 66, the code of
    // "B", and clicks OK.
    QTimer::singleShot(0, [] {
        if (auto *dialog = qobject_cast<TInsertSpecial *>(QApplication::activeModalWidget())) {
            dialog->Edit1->setText(QStringLiteral("66"));
            QTest::mouseClick(dialog->OKBtn, Qt::LeftButton);
        }
    });
    QTest::mouseClick(Child<EditBox>(w, "line2"), Qt::RightButton, {}, QPoint(5, 5));
    QCOMPARE(Child<EditBox>(w, "line2")->text(), QStringLiteral("BLine 2"));
    QCOMPARE(Child<QLabel>(w, "storedLabel")->text(), QStringLiteral("not stored"));
}

void TestScreens::typingIntoStoredLine_data()
{
    // The line counts the boxes from 0, and the column is where the click puts the caret, with -1
    // for the right end. Each row starts from the screen of showStoredScreen(), and each expected
    // value is again 20 bytes long.
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("expected");

    // No blank stands after the caret here, so one before it makes room and 19 are left in front
    // of the X.
    QTest::addRow("a blank line, clicked right of its blanks, takes a letter at its end")
        << 2 << -1 << QStringLiteral("X") << QByteArray(19, ' ') + "X";
    // Blanks after the caret give way first: the 8 before it stay, and "OK" takes the place of 2
    // of the 12 behind it.
    QTest::addRow("a blank line, clicked in its middle, takes a word there")
        << 2 << 8 << QStringLiteral("OK") << QByteArray(8, ' ') + "OK" + QByteArray(10, ' ');
    QTest::addRow("a stored word, clicked at its end, grows")
        << 0 << 5 << QStringLiteral("!") << "Hello!" + QByteArray(14, ' ');
    // The 5 blanks between "Hello" and the caret are kept, so the new text stays where the user
    // clicked: 5 + 5 + 2 + 8 = 20.
    QTest::addRow("a stored word, clicked in the blanks after it")
        << 0 << 10 << QStringLiteral("AB") << "Hello     AB" + QByteArray(8, ' ');
    QTest::addRow("a stored word, typed into, pushes its blanks out")
        << 1 << 4 << QStringLiteral("xy") << "Linexy 2" + QByteArray(12, ' ');
    QTest::addRow("more than the blanks make room for is cut")
        << 1 << 6 << QStringLiteral("abcdefghijklmnopq") << QByteArray("Line 2abcdefghijklmn");
    QTest::addRow("a click and no typing changes nothing")
        << 0 << 10 << QString() << "Hello" + QByteArray(15, ' ');
}

// A stored line fills its box to the 20 characters it may hold: a click into
// it and typing puts the characters in, the blanks that fill it making room.
void TestScreens::typingIntoStoredLine()
{
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, typed);
    QFETCH(QByteArray, expected);

    PortFixture port;
    WindowFixture f;
    TConfig *w = f.window.get();
    // A box takes the keyboard focus only in an active window; without this the hasFocus() check
    // below would fail.
    QVERIFY(f.showActive());
    showStoredScreen(w);
    EditBox *box = LineBox(w, line);
    const std::string storedBytes = storedLine(w, 0, line);
    QCOMPARE(box->bytes(), storedBytes);
    QCOMPARE(box->text().size(), 20);
    // Both are noted after the screen was stored, so the later comparisons measure the click and
    // the typing alone.
    const QByteArray recordBefore = RecordBytes(Record(w));
    const QString undoBefore = Child<QAction>(w, "Undo1")->text();

    QTest::mouseClick(box, Qt::LeftButton, {}, columnPoint(box, column));
    QVERIFY(box->hasFocus());
    // Confirms that the click landed where the row wants it, so a wrong text further down is not
    // the fault of a missed column.
    QCOMPARE(box->cursorPosition(), column < 0 ? 20 : column);
    QTest::keyClicks(box, typed);

    QCOMPARE(box->bytes(), expected.toStdString());
    if (typed.isEmpty()) {
        QCOMPARE(Child<QLabel>(w, "storedLabel")->text(), QStringLiteral("stored"));
        QCOMPARE(Child<QAction>(w, "Undo1")->text(), undoBefore);
    } else {
        QCOMPARE(Child<QLabel>(w, "storedLabel")->text(), QStringLiteral("not stored"));
        QCOMPARE(Child<QAction>(w, "Undo1")->text(),
                 QStringLiteral("&Undo Typing in Line %1").arg(line + 1));
    }

    QTest::mouseClick(Child<QPushButton>(w, "Preview"), Qt::LeftButton);
    QCOMPARE(port.received().substr(1 + 20 * std::size_t(line), 20), expected.toStdString());
    QTest::mouseClick(Child<QPushButton>(w, "storeScreen"), Qt::LeftButton);
    QCOMPARE(storedLine(w, 0, line), expected.toStdString());
    // Storing a full line that nobody edited gives the same bytes again: its blanks neither pile
    // up nor get lost.
    if (typed.isEmpty())
        QCOMPARE(RecordBytes(Record(w)), recordBefore);

    if (!typed.isEmpty()) {
        // The first undo takes back the Store, the second the typing. Characters typed in one go
        // are a single step, so even the row with 17 letters needs no more than these two.
        Child<QAction>(w, "Undo1")->trigger();
        Child<QAction>(w, "Undo1")->trigger();
        QCOMPARE(box->bytes(), storedBytes);
        QCOMPARE(RecordBytes(Record(w)), recordBefore);
    }
}

// The ASCII Entry puts its character into a stored line as typing does.
void TestScreens::asciiEntryIntoStoredLine()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    QVERIFY(f.showActive());
    showStoredScreen(w);
    EditBox *box = LineBox(w, 1);
    QTest::mouseClick(box, Qt::LeftButton, {}, columnPoint(box, 6));
    QTimer::singleShot(0, [] {
        if (auto *dialog = qobject_cast<TInsertSpecial *>(QApplication::activeModalWidget())) {
            dialog->Edit1->setText(QStringLiteral("128"));
            QTest::mouseClick(dialog->OKBtn, Qt::LeftButton);
        }
    });
    QTest::mouseClick(box, Qt::RightButton, {}, columnPoint(box, 6));
    // 128 becomes the single byte 0x80, and one of the 14 blanks gives way to it.
    QCOMPARE(box->bytes(), "Line 2\x80" + std::string(13, ' '));
    QCOMPARE(Child<QLabel>(w, "storedLabel")->text(), QStringLiteral("not stored"));
    QCOMPARE(Child<QAction>(w, "Undo1")->text(), QStringLiteral("&Undo ASCII Entry in Line 2"));
    QTest::mouseClick(Child<QPushButton>(w, "storeScreen"), Qt::LeftButton);
    QCOMPARE(storedLine(w, 0, 1), "Line 2\x80" + std::string(13, ' '));
}

void TestScreens::pasteIntoStoredLine()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    QVERIFY(f.showActive());
    showStoredScreen(w);
    EditBox *box = LineBox(w, 1);
    QGuiApplication::clipboard()->setText(QStringLiteral("abc"));
    QTest::mouseClick(box, Qt::LeftButton, {}, columnPoint(box, 6));
    // The paste moves the caret from 6 to 9 and pushes out 3 of the 14 blanks. Undo calls it
    // typing, unlike an ASCII Entry, which has a name of its own.
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(box->bytes(), "Line 2abc" + std::string(11, ' '));
    QCOMPARE(box->cursorPosition(), 9);
    QCOMPARE(Child<QAction>(w, "Undo1")->text(), QStringLiteral("&Undo Typing in Line 2"));
}

// A character that an input method composed arrives as its commit.
void TestScreens::composedTextIntoStoredLine()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    QVERIFY(f.showActive());
    showStoredScreen(w);
    EditBox *box = LineBox(w, 0);
    QTest::mouseClick(box, Qt::LeftButton, {}, columnPoint(box, 5));
    // The event goes straight to the box, so no input method has to run. U+00E9 becomes the one
    // byte 0xe9 and takes the place of one of the 15 blanks.
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("\u00e9"));
    QApplication::sendEvent(box, &composed);
    QCOMPARE(box->bytes(), "Hello\xe9" + std::string(14, ' '));
    QCOMPARE(box->cursorPosition(), 6);
}

void TestScreens::previewSendsBoxesAndChangesNothing()
{
    PortFixture port;
    WindowFixture f;
    TConfig *w = f.window.get();
    Child<EditBox>(w, "line1")->setText(QStringLiteral("Hi"));
    Child<EditBox>(w, "line2")->clear();
    const QByteArray before = RecordBytes(Record(w));

    QTest::mouseClick(Child<QPushButton>(w, "Preview"), Qt::LeftButton);

    // Preview sends \x0c and the four padded lines, 81 bytes, without the three bytes that end a
    // download of stored screens.
    const std::string expected =
        "\x0c" + padded("Hi") + padded("") + padded("Line 3") + padded("Line 4");
    QCOMPARE(port.received(), expected);
    // This message ends in a full stop, and the one after a download of the stored screens does
    // not.
    QCOMPARE(f.messages.messages, std::vector<std::string>{"Download complete."});
    QCOMPARE(Child<QLabel>(w, "storedLabel")->text(), QStringLiteral("not stored"));
    QCOMPARE(RecordBytes(Record(w)), before);
}

void TestScreens::typedScreenTravelsThroughFileToTerminal()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("road.kvl"));
    const QString lines[4] = {QStringLiteral("Welcome"), QStringLiteral("to the"),
                              QStringLiteral("KVL-57b"), QStringLiteral("terminal")};
    {
        // This window is gone at the end of the block, so the second one can have the texts only
        // from the file.
        WindowFixture f;
        TConfig *w = f.window.get();
        ShowPage(w, "TabSheet4");
        for (int k = 0; k < 4; ++k) {
            // With everything selected, the first key replaces the startup text instead of adding
            // to it.
            LineBox(w, k)->selectAll();
            QTest::keyClicks(LineBox(w, k), lines[k]);
        }
        QTest::mouseClick(Child<QPushButton>(w, "storeScreen"), Qt::LeftButton);
        FileDialog::setNextAnswer(path);
        Child<QAction>(w, "Save1")->trigger();
        QVERIFY(f.errors.empty());
    }

    PortFixture port;
    WindowFixture f;
    FileDialog::setNextAnswer(path);
    f.child<QAction>("Open1")->trigger();
    QCOMPARE(f.child<EditBox>("line1")->bytes(), padded("Welcome"));
    f.child<QAction>("Screens1")->trigger();

    std::string expected = "\x0c";
    for (const QString &line : lines)
        expected += padded(line.toStdString());
    // These three bytes close the download of screen 0. With \x0c and four lines of 20 that makes
    // 1 + 80 + 3 = 84.
    expected += "\x1b\x58\x40";
    QCOMPARE(port.received().size(), std::size_t(84));
    QCOMPARE(port.received(), expected);
    QCOMPARE(f.messages.messages, std::vector<std::string>{"Download complete"});
}

void TestScreens::commandByteIsShown_data()
{
    QTest::addColumn<QByteArray>("line2");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("warning");
    // The literal is split after \x1b because c and d are hex digits and would be read as part of
    // the escape. ESC is the third byte, and the warning counts columns from 1, hence column 3.
    QTest::addRow("a file whose line 2 holds ESC shows the warning naming the line")
        << QByteArray("ab\x1b"
                      "cd")
        << QString() << QStringLiteral("Line 2: ESC (\\x1B) at column 3 would start a command.");
    QTest::addRow("a clean screen hides it") << QByteArray("abcd") << QString() << QString();
    QTest::addRow("typing over the ESC hides it") << QByteArray("ab\x1b"
                                                                "cd")
                                                  << QStringLiteral("abcd") << QString();
}

// The terminal would take the byte as the start of a command: the window says
// so under the boxes and marks the box, before anyone sends the screen.
void TestScreens::commandByteIsShown()
{
    QFETCH(QByteArray, line2);
    QFETCH(QString, typed);
    QFETCH(QString, warning);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("codes.kvl"));
    TConfigData record = StartupRecord();
    record.screens[0].stored = 1;
    record.screens[0].lines[0].assign("first");
    record.screens[0].lines[1].assign(line2.toStdString());
    QVERIFY(WriteRecordFile(path, record));
    WindowFixture f;
    TConfig *w = f.window.get();
    FileDialog::setNextAnswer(path);
    Child<QAction>(w, "Open1")->trigger();
    if (!typed.isEmpty()) {
        Child<EditBox>(w, "line2")->selectAll();
        QTest::keyClicks(Child<EditBox>(w, "line2"), typed);
    }

    auto *label = f.find<QLabel>(QStringLiteral("commandCodeWarning"));
    QVERIFY(label);
    // isHidden() tells whether the label itself was hidden, so the answer does not depend on the
    // window being on the screen.
    QCOMPARE(label->isHidden(), warning.isEmpty());
    QCOMPARE(label->text(), warning);
    for (int k = 0; k < ScreenLineCount; ++k)
        QCOMPARE(LineBox(w, k)->property("commandByte").toBool(), k == 1 && !warning.isEmpty());
    QCOMPARE(!Child<EditBox>(w, "line2")->toolTip().isEmpty(), !warning.isEmpty());
}

// Supplies main() with a QApplication. The moc file has to be included after it because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestScreens)
#include "tst_screens.moc"
