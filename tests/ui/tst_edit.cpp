// The Edit menu: every change a user makes undone and redone, and screens and
// characters copied and pasted as kvlctl's text.

#include "tests/ui/windowfixture.h"

#include "document/configtext.h"
#include "document/editor.h"
#include "ui/toolkit/dotgrid.h"
#include "ui/toolkit/radiogroup.h"
#include "ui/toolkit/shape.h"
#include "ui/toolkit/updown.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <functional>

using namespace kvl;
using namespace kvl::test;

namespace {

using Step = std::function<void(TConfig *)>;

// Looks the page up again by its object name, so the callers can pass the page they got from Child
// while the page is changed in one place by ShowPage.
void showPage(TConfig *w, QWidget *page)
{
    ShowPage(w, page->objectName());
}

// Typing as a user types: a click into the box, everything selected, the keys.
void typeInto(QLineEdit *box, const QString &text)
{
    // The click gives the box the focus. The first typed character then replaces the selection, so
    // the box ends up holding exactly the text given, whatever it held before.
    QTest::mouseClick(box, Qt::LeftButton);
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, text);
}

// Sends an undo or redo shortcut to the widget that has the focus, so a text box meets the key
// before the window does, as it would with a real keyboard. With no focus anywhere the window
// itself gets it.
void pressHistoryKey(TConfig *w, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : w;
    QTest::keyClick(target, key, modifiers);
}

// The ASCII Entry dialog answered with a code, after a right click into box.
void asciiEntry(QLineEdit *box, const QString &code)
{
    // The answer has to be queued before the right click below, because the modal dialog runs its
    // own event loop and the click returns only once the dialog is closed. The timer fires inside
    // that loop. If another modal widget or none is active then, the cast gives null and nothing
    // is pressed.
    QTimer::singleShot(0, [code] {
        if (auto *dialog = qobject_cast<TInsertSpecial *>(QApplication::activeModalWidget())) {
            dialog->Edit1->setText(code);
            QTest::mouseClick(dialog->OKBtn, Qt::LeftButton);
        }
    });
    QTest::mouseClick(box, Qt::RightButton, {}, QPoint(5, 5));
    // The keys that follow go to the window once it has the focus back, which
    // a desktop's window manager gives it and the offscreen platform does not.
    box->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(box->window()));
}

// The steps that Edit, Undo can take back, counted as the user counts them
// and then redone, so that the window is left as it was.
int undoableSteps(TConfig *w)
{
    // Counts by undoing until the action is disabled, then redoes just that many steps instead of
    // redoing until nothing is left. With three steps to undo and one already undone before the
    // call, it undoes three and redoes three, and the fourth still waits to be redone.
    auto *undo = Child<QAction>(w, "Undo1");
    auto *redo = Child<QAction>(w, "Redo1");
    int steps = 0;
    for (; undo->isEnabled(); ++steps)
        undo->trigger();
    for (int i = 0; i < steps; ++i)
        redo->trigger();
    return steps;
}

Shape *cell(TConfig *w, int number)
{
    // The number becomes part of the object name, so 7 finds Shape7. The result is null when the
    // window has no such shape.
    return w->findChild<Shape *>(QStringLiteral("Shape%1").arg(number));
}

// Text for failure messages only. It covers the record and the first two line boxes, so two states
// that differ in the pixels alone read the same here. The lines go through Latin-1, which turns
// each byte into one character, bytes above 0x7F included.
QString describe(const EditorState &state)
{
    return QString::fromStdString(ConfigurationText(state.record, false)) +
           QStringLiteral("\nlines: ") +
           QString::fromLatin1(QByteArray::fromStdString(state.lines[0] + "|" + state.lines[1]));
}

} // namespace

// Lets Qt Test carry a Step in a data column and fetch it again. The macro has to stand outside
// the unnamed namespace that holds the type.
Q_DECLARE_METATYPE(Step)

class TestEdit : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the two slots by name: the one ending in _data fills the table, then the other
    // runs once for each row.
    void everyStepUndoesAndRedoes_data();
    void everyStepUndoesAndRedoes();
    void aSequenceAcrossTabsUndoesToTheStart();
    void downloadsAndPreviewsAreNoSteps();
    void screenCopiedAndPasted();
    void showTextPastesAsScreen();
    void characterCopiedAndPasted();
    void foreignTextIsRefused_data();
    void foreignTextIsRefused();
    void textBoxKeepsItsCopyAndPaste();
};

void TestEdit::everyStepUndoesAndRedoes_data()
{
    // The prepare column brings the window to the starting point and may leave steps of its own in
    // the history. The step column has to add exactly one entry, since a single Ctrl+Z must lead
    // back to that point. The name column is what the menu shows after Undo and Redo.
    QTest::addColumn<Step>("prepare");
    QTest::addColumn<Step>("step");
    QTest::addColumn<QString>("name");
    const Step onScreens = [](TConfig *w) { showPage(w, Child<QWidget>(w, "TabSheet4")); };
    const Step onChars = [](TConfig *w) { showPage(w, Child<QWidget>(w, "TabSheet5")); };
    const Step onSettings = [](TConfig *w) { showPage(w, Child<QWidget>(w, "TabSheet2")); };

    // Eight typed characters, and the old text they replace, have to count as one step.
    QTest::addRow("a run of typing in a line box") << onScreens << Step([](TConfig *w) {
        typeInto(Child<EditBox>(w, "line2"), QStringLiteral("Hi there"));
    }) << QStringLiteral("Typing in Line 2");
    // The box with index 12 is the one the menu calls Key 1, so the index is not the number in the
    // label.
    QTest::addRow("typing in a key box")
        << Step([](TConfig *w) { showPage(w, Child<QWidget>(w, "TabSheet3")); })
        << Step([](TConfig *w) { typeInto(KeyBox(w, 12), QStringLiteral("q")); })
        << QStringLiteral("Typing in Key 1");
    // The value is corrected only when the click into the other box takes the focus away. Typing
    // and correction have to share one entry, named as a change and not as typing, or one Ctrl+Z
    // would stop at the uncorrected 300.
    QTest::addRow("typing in a setting box, brought into range as the focus leaves")
        << onSettings << Step([](TConfig *w) {
               typeInto(Child<EditBox>(w, "bellLength"), QStringLiteral("300"));
               QTest::mouseClick(Child<EditBox>(w, "keyscanInterval"), Qt::LeftButton);
           })
        << QStringLiteral("Change Bell Length");
    QTest::addRow("a setting's arrow") << onSettings << Step([](TConfig *w) {
        QTest::mouseClick(Child<UpDown>(w, "keyBeepUD")->upButton(), Qt::LeftButton);
    }) << QStringLiteral("Change Key Beep Length");
    // The button chosen must not be the one already checked at the start, or the step would change
    // nothing and the test would stop there.
    QTest::addRow("a radio button") << onSettings << Step([](TConfig *w) {
        QTest::mouseClick(Child<RadioGroup>(w, "kvlBaudRate")->button(3), Qt::LeftButton);
    }) << QStringLiteral("Change Baud Rate");
    QTest::addRow("a check box") << onSettings << Step([](TConfig *w) {
        QTest::mouseClick(Child<QCheckBox>(w, "writeProtect"), Qt::LeftButton);
    }) << QStringLiteral("Change Write-protect EEPROM");
    QTest::addRow("ASCII Entry in a line box") << onScreens << Step([](TConfig *w) {
        asciiEntry(Child<EditBox>(w, "line3"), QStringLiteral("66"));
    }) << QStringLiteral("ASCII Entry in Line 3");
    QTest::addRow("a dot clicked")
        << onChars << Step([](TConfig *w) { QTest::mouseClick(cell(w, 7), Qt::LeftButton); })
        << QStringLiteral("Set Dot");
    // Two clicks up from screen 0 lead to screen 2. Choosing it and typing belong to the
    // preparation, so undoing the step takes back the storing alone and leaves Welcome in the box.
    QTest::addRow("Store Screen, the stored label with it") << Step([](TConfig *w) {
        showPage(w, Child<QWidget>(w, "TabSheet4"));
        QTest::mouseClick(Child<UpDown>(w, "screenNumber")->upButton(), Qt::LeftButton);
        QTest::mouseClick(Child<UpDown>(w, "screenNumber")->upButton(), Qt::LeftButton);
        typeInto(Child<EditBox>(w, "line1"), QStringLiteral("Welcome"));
    }) << Step([](TConfig *w) {
        QTest::mouseClick(Child<QPushButton>(w, "storeScreen"), Qt::LeftButton);
    }) << QStringLiteral("Store Screen 2");
    QTest::addRow("Store Character") << Step([](TConfig *w) {
        showPage(w, Child<QWidget>(w, "TabSheet5"));
        QTest::mouseClick(Child<UpDown>(w, "charSetNumber")->upButton(), Qt::LeftButton);
        QTest::mouseClick(cell(w, 1), Qt::LeftButton);
    }) << Step([](TConfig *w) {
        QTest::mouseClick(Child<QPushButton>(w, "storeCharacter"), Qt::LeftButton);
    }) << QStringLiteral("Store Character 0 of Set 1");
    // One click down from screen 0 wraps around to 94. The typed line was never stored in the
    // record, so undo has to bring it back from the remembered state.
    QTest::addRow("another screen chosen: its unstored working copy comes back")
        << Step([](TConfig *w) {
               showPage(w, Child<QWidget>(w, "TabSheet4"));
               typeInto(Child<EditBox>(w, "line4"), QStringLiteral("not stored yet"));
           })
        << Step([](TConfig *w) {
               QTest::mouseClick(Child<UpDown>(w, "screenNumber")->downButton(), Qt::LeftButton);
           })
        << QStringLiteral("Choose Screen 94");
    QTest::addRow("another character chosen") << Step([](TConfig *w) {
        showPage(w, Child<QWidget>(w, "TabSheet5"));
        QTest::mouseClick(cell(w, 40), Qt::LeftButton);
    }) << Step([](TConfig *w) {
        QTest::mouseClick(Child<UpDown>(w, "characterNumber")->upButton(), Qt::LeftButton);
    }) << QStringLiteral("Choose Character 1");
    // The set number wraps as well: one click down from 0 gives 7.
    QTest::addRow("another character set chosen") << onChars << Step([](TConfig *w) {
        QTest::mouseClick(Child<UpDown>(w, "charSetNumber")->downButton(), Qt::LeftButton);
    }) << QStringLiteral("Choose Character Set 7");
    // The preparation leaves a stored screen and a changed setting behind, so one undo has to
    // restore the record, the settings and the boxes together.
    QTest::addRow("File, Open: the whole configuration comes back") << Step([](TConfig *w) {
        typeInto(Child<EditBox>(w, "line1"), QStringLiteral("unsaved work"));
        QTest::mouseClick(Child<QPushButton>(w, "storeScreen"), Qt::LeftButton);
        QTest::mouseClick(Child<QCheckBox>(w, "backlightOn"), Qt::LeftButton);
    }) << Step([](TConfig *w) {
        // Static, so that the directory and the file in it are still there after the step has
        // returned.
        static QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("other.kvl"));
        TConfigData other = StartupRecord();
        other.kvlBaudRate = 2;
        other.keys[3].assign("!");
        other.screens[0].stored = 1;
        other.screens[0].lines[0].assign("From the file");
        WriteRecordFile(path, other);
        // The answer has to be set before the action is triggered, because the file dialog is
        // asked for a path during the trigger. The menu shows only the file name, not the whole
        // path.
        FileDialog::setNextAnswer(path);
        Child<QAction>(w, "Open1")->trigger();
    }) << QStringLiteral("Open other.kvl");
}

// Each step undone gives back what the window showed and the record held
// before it, labels included; redone, what they were after it. The keys work
// wherever the focus is, a text box included.
void TestEdit::everyStepUndoesAndRedoes()
{
    QFETCH(Step, prepare);
    QFETCH(Step, step);
    QFETCH(QString, name);
    // A new window for each row, so no history is carried over from the row before.
    WindowFixture f;
    TConfig *w = f.window.get();
    QVERIFY(f.showActive());
    prepare(w);
    // Taken after the preparation, because this is the state one undo has to return to.
    const EditorState before = w->editorState();

    step(w);
    const EditorState after = w->editorState();
    // Without this check, a step that did nothing would pass all the comparisons of states below.
    QVERIFY2(!(after == before), "the step changed nothing");
    QCOMPARE(Child<QAction>(w, "Undo1")->text(), QStringLiteral("&Undo ") + name);

    pressHistoryKey(w, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY2(w->editorState() == before, qPrintable(describe(w->editorState())));
    // The record is also compared byte by byte as the window holds it now, apart from the copy
    // inside the editor state.
    QCOMPARE(RecordBytes(Record(w)), RecordBytes(before.record));
    QCOMPARE(Child<QAction>(w, "Redo1")->text(), QStringLiteral("&Redo ") + name);

    pressHistoryKey(w, Qt::Key_Y, Qt::ControlModifier);
    QVERIFY2(w->editorState() == after, qPrintable(describe(w->editorState())));
    // Undone once more so that the second redo shortcut, Ctrl+Shift+Z, has a step to bring back.
    // It must end in the same state as Ctrl+Y.
    pressHistoryKey(w, Qt::Key_Z, Qt::ControlModifier);
    pressHistoryKey(w, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(w->editorState() == after);
    QCOMPARE(RecordBytes(Record(w)), RecordBytes(after.record));
    QVERIFY(f.errors.empty());
}

void TestEdit::aSequenceAcrossTabsUndoesToTheStart()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    QVERIFY(f.showActive());
    // Both are kept from before the first edit: the record as bytes and the full editor state,
    // which also holds work not yet stored.
    const QByteArray startRecord = RecordBytes(Record(w));
    const EditorState start = w->editorState();

    showPage(w, Child<QWidget>(w, "TabSheet2"));
    QTest::mouseClick(Child<RadioGroup>(w, "cursor")->button(2), Qt::LeftButton);
    typeInto(Child<EditBox>(w, "powerupDelay"), QStringLiteral("9"));
    showPage(w, Child<QWidget>(w, "TabSheet3"));
    typeInto(KeyBox(w, 0), QStringLiteral("x"));
    showPage(w, Child<QWidget>(w, "TabSheet4"));
    typeInto(Child<EditBox>(w, "line1"), QStringLiteral("First"));
    QTest::mouseClick(Child<QPushButton>(w, "storeScreen"), Qt::LeftButton);
    QTest::mouseClick(Child<UpDown>(w, "screenNumber")->upButton(), Qt::LeftButton);
    typeInto(Child<EditBox>(w, "line2"), QStringLiteral("Second"));
    QTest::mouseClick(Child<QPushButton>(w, "storeScreen"), Qt::LeftButton);
    showPage(w, Child<QWidget>(w, "TabSheet5"));
    QTest::mouseClick(cell(w, 13), Qt::LeftButton);
    QTest::mouseClick(Child<QPushButton>(w, "storeCharacter"), Qt::LeftButton);
    // Ten changes were made above: a radio button, four runs of typing, two screens stored,
    // another screen chosen, a dot and a character stored. The check sets a lower bound, not an
    // exact count. The helper redoes everything, so the loop below still has the whole history to
    // undo.
    QVERIFY(undoableSteps(w) >= 9);

    while (Child<QAction>(w, "Undo1")->isEnabled())
        Child<QAction>(w, "Undo1")->trigger();

    QVERIFY2(w->editorState() == start, qPrintable(describe(w->editorState())));
    QCOMPARE(RecordBytes(Record(w)), startRecord);
    // Compared with the initial settings as well as with the snapshot, so a wrong snapshot could
    // not hide a wrong result.
    QVERIFY(w->editorState().settings == InitialSettings());
    QCOMPARE(Child<EditBox>(w, "line1")->text(), QStringLiteral("Line 1"));
    QCOMPARE(Child<QLabel>(w, "storedLabel")->text(), QStringLiteral("not stored"));
    // With nothing left to undo, the menu text loses the step's name.
    QCOMPARE(Child<QAction>(w, "Undo1")->text(), QStringLiteral("&Undo"));
}

void TestEdit::downloadsAndPreviewsAreNoSteps()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    // One known step is put into the history first, so that the checks below can tell both an
    // added entry and a lost one.
    typeInto(Child<EditBox>(w, "line1"), QStringLiteral("x"));
    const int steps = undoableSteps(w);
    QCOMPARE(steps, 1);
    // No port answers here; what matters is that nothing was recorded.
    Child<QPushButton>(w, "Preview")->click();
    Child<QAction>(w, "Screens1")->trigger();
    // The helper leaves all steps redone, so the action named next is again the last one recorded.
    QCOMPARE(undoableSteps(w), steps);
    QCOMPARE(Child<QAction>(w, "Undo1")->text(), QStringLiteral("&Undo Typing in Line 1"));
}

void TestEdit::screenCopiedAndPasted()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    QVERIFY(f.showActive());
    showPage(w, Child<QWidget>(w, "TabSheet4"));
    // The literal is split because a hex escape in C++ takes every hex digit that follows:
    // unsplit, the C would become part of the number after \x.
    Child<EditBox>(w, "line1")
        ->setBytes("Temp \x80"
                   "C");
    Child<EditBox>(w, "line2")->setBytes("\\ back");
    Child<EditBox>(w, "line3")->clear();
    Child<EditBox>(w, "line4")->setBytes("end   ");
    // The focus goes to a button, so that Ctrl+C copies the screen. In a line box the same key
    // copies that box's text.
    Child<QPushButton>(w, "storeScreen")->setFocus();

    QTest::keyClick(Child<QPushButton>(w, "storeScreen"), Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    // Each line stands between bars, which keeps the trailing blanks of the last one visible and
    // shows the empty one as two bars. The byte 0x80 is written as an escape and a backslash is
    // doubled, so the text can be read back without loss.
    QCOMPARE(copied,
             QStringLiteral("Screen 0\n  |Temp \\x80C|\n  |\\\\ back|\n  ||\n  |end   |\n"));

    QTest::mouseClick(Child<UpDown>(w, "screenNumber")->upButton(), Qt::LeftButton);
    // Taken after screen 1 is chosen and before the paste, to show further down that pasting
    // changes only the boxes and leaves the record alone.
    const QByteArray record = RecordBytes(Record(w));
    Child<QPushButton>(w, "storeScreen")->setFocus();
    QTest::keyClick(Child<QPushButton>(w, "storeScreen"), Qt::Key_V, Qt::ControlModifier);

    QCOMPARE(QByteArray::fromStdString(Child<EditBox>(w, "line1")->bytes()), QByteArray("Temp \x80"
                                                                                        "C"));
    QCOMPARE(QByteArray::fromStdString(Child<EditBox>(w, "line4")->bytes()), QByteArray("end   "));
    QCOMPARE(Child<QLabel>(w, "storedLabel")->text(), QStringLiteral("not stored"));
    QCOMPARE(RecordBytes(Record(w)), record);
    QCOMPARE(Child<QAction>(w, "Undo1")->text(), QStringLiteral("&Undo Paste Screen"));
    // Only storing writes the pasted lines to the record. They go to screen 1, the one chosen now,
    // although the text names Screen 0, and a short line is filled up with blanks.
    QTest::mouseClick(Child<QPushButton>(w, "storeScreen"), Qt::LeftButton);
    QCOMPARE(QByteArray::fromStdString(Record(w).screens[1].lines[1].value()),
             QByteArray("\\ back              "));
}

// A screen copied out of kvlctl show's output, as a text editor hands it over.
void TestEdit::showTextPastesAsScreen()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    showPage(w, Child<QWidget>(w, "TabSheet4"));
    // The text has carriage returns, a screen number other than the one chosen, and only two
    // lines. The line boxes without a line in the text have to end up empty.
    QGuiApplication::clipboard()->setText(
        QStringLiteral("Screen 12\r\n  |Serial number|\r\n  |\\x1BX@|\r\n"));

    Child<QAction>(w, "PasteScreen1")->trigger();

    QCOMPARE(Child<EditBox>(w, "line1")->text(), QStringLiteral("Serial number"));
    QCOMPARE(QByteArray::fromStdString(Child<EditBox>(w, "line2")->bytes()), QByteArray("\x1BX@"));
    QCOMPARE(Child<EditBox>(w, "line3")->text(), QString());
    // The window is never shown in this test, so isVisible would be false in any case. isVisibleTo
    // asks whether the label would show if the window did.
    QVERIFY(Child<QLabel>(w, "commandCodeWarning")->isVisibleTo(w));
    QVERIFY(f.messages.messages.empty());
}

void TestEdit::characterCopiedAndPasted()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    QVERIFY(f.showActive());
    showPage(w, Child<QWidget>(w, "TabSheet5"));
    for (int number : {1, 7, 13, 19, 25, 40})
        QTest::mouseClick(cell(w, number), Qt::LeftButton);
    // The pixels are read back from the window, so the test need not know which dot each cell
    // number stands for.
    const CharacterPixels drawn = w->editorState().pixels;
    Child<QPushButton>(w, "storeCharacter")->setFocus();

    QTest::keyClick(Child<QPushButton>(w, "storeCharacter"), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text().toStdString(), CharacterText(0, 0, drawn));

    // Moves to character 1 of set 1. If the same character stayed chosen, the grid would still
    // show the drawn dots and the comparison below would hold even if the paste did nothing.
    QTest::mouseClick(Child<UpDown>(w, "charSetNumber")->upButton(), Qt::LeftButton);
    QTest::mouseClick(Child<UpDown>(w, "characterNumber")->upButton(), Qt::LeftButton);
    Child<QPushButton>(w, "storeCharacter")->setFocus();
    QTest::keyClick(Child<QPushButton>(w, "storeCharacter"), Qt::Key_V, Qt::ControlModifier);

    QVERIFY(w->editorState().pixels == drawn);
    QCOMPARE(Child<QLabel>(w, "charStoredLabel")->text(), QStringLiteral("not stored"));
    // As with screens, pasting fills only the working copy; the character in the record stays
    // unstored.
    QCOMPARE(Record(w).chars[1][1].stored, 0);
}

void TestEdit::foreignTextIsRefused_data()
{
    // The screen column picks the page and the paste action. The message column holds only the
    // beginning of the expected message, so the rest of the reader's wording stays open.
    QTest::addColumn<bool>("screen");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addRow("a sentence as a screen")
        << true << QStringLiteral("Dear customer,")
        << QStringLiteral("The clipboard holds no screen to paste (1:1: expected a section");
    // This text is well formed but of the wrong kind, so the message asks for a screen, where the
    // plain sentence above fails for want of any section.
    QTest::addRow("a character as a screen")
        << true << QString::fromStdString(CharacterText(2, 3, CharacterPixels{}))
        << QStringLiteral("The clipboard holds no screen to paste (1:1: expected a screen");
    QTest::addRow("a screen as a character")
        << false << QString::fromStdString(ScreenText(4, {"a", "b", "c", "d"}))
        << QStringLiteral("The clipboard holds no character to paste (");
}

void TestEdit::foreignTextIsRefused()
{
    QFETCH(bool, screen);
    QFETCH(QString, text);
    QFETCH(QString, message);
    WindowFixture f;
    TConfig *w = f.window.get();
    showPage(w, screen ? Child<QWidget>(w, "TabSheet4") : Child<QWidget>(w, "TabSheet5"));
    const EditorState before = w->editorState();
    QGuiApplication::clipboard()->setText(text);

    (screen ? Child<QAction>(w, "PasteScreen1") : Child<QAction>(w, "PasteCharacter1"))->trigger();

    // Exactly one message, so the refusal is neither silent nor reported twice.
    QCOMPARE(f.messages.messages.size(), std::size_t(1));
    QVERIFY2(QString::fromStdString(f.messages.messages.front()).startsWith(message),
             f.messages.messages.front().c_str());
    QVERIFY(w->editorState() == before);
    // Nothing was edited in this new window, so an enabled Undo could only come from the refused
    // paste.
    QVERIFY(!Child<QAction>(w, "Undo1")->isEnabled());
}

// In a line box Ctrl+C and Ctrl+V copy and paste its text, as in any box.
void TestEdit::textBoxKeepsItsCopyAndPaste()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    QVERIFY(f.showActive());
    showPage(w, Child<QWidget>(w, "TabSheet4"));
    QTest::mouseClick(Child<EditBox>(w, "line1"), Qt::LeftButton);
    QTest::keyClick(Child<EditBox>(w, "line1"), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Child<EditBox>(w, "line1"), Qt::Key_C, Qt::ControlModifier);
    // Just the text of the box, not a Screen section: while a line box has the focus, the shortcut
    // belongs to the box.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Line 1"));
    QTest::mouseClick(Child<EditBox>(w, "line2"), Qt::LeftButton);
    QTest::keyClick(Child<EditBox>(w, "line2"), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Child<EditBox>(w, "line2"), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(Child<EditBox>(w, "line2")->text(), QStringLiteral("Line 1"));
    // The paste is recorded under the box's own name, as typing, and not as Paste Screen.
    QCOMPARE(Child<QAction>(w, "Undo1")->text(), QStringLiteral("&Undo Typing in Line 2"));
}

// Supplies the main function, with the application object that widgets need. The include after it
// brings in the generated meta-object code, which a class with Q_OBJECT needs when it is declared
// in a source file.
QTEST_MAIN(TestEdit)
#include "tst_edit.moc"
