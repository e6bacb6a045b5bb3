/*
 * Tests how the edit box changes its text, reports lost focus and mouse presses, and limits
 * typing. Most tests set up a small window with two boxes, make it active, then act on the first
 * box and use the second as the place where focus can go. Signal spies are attached once the
 * starting state is set, so they record only the action under test. Windows must be active before
 * focus is checked, because Qt gives keyboard focus only within the active window.
 */
#include "ui/toolkit/editbox.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

namespace kvl {

class TestToolkitEditBox : public QObject
{
    Q_OBJECT
private slots:
    void replaceSelection_data();
    void replaceSelection();
    void focusLost_data();
    void focusLost();
    void mousePresses_data();
    void mousePresses();
    void textSetByCodeMayExceedTypingLimit();

private:
    // A window with two boxes, shown and active.
    struct Window
    {
        // Declared before the boxes, which take its address as their parent; the window deletes
        // them, so the plain pointers need no cleanup.
        QWidget window;
        EditBox *first = new EditBox(&window);
        EditBox *second = new EditBox(&window);
        Window()
        {
            window.resize(300, 100);
            first->setGeometry(10, 10, 241, 23);
            second->setGeometry(10, 50, 241, 23);
        }
    };
    // False means that the window did not become active in time, and callers stop there because
    // their focus checks would mean nothing.
    static bool showActive(QWidget &window)
    {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }
};

void TestToolkitEditBox::replaceSelection_data()
{
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<QString>("expected");

    const QString full = QStringLiteral("12345678901234567890");
    QTest::addRow("one-character box: selected character replaced")
        << 1 << QStringLiteral("8") << 0 << 1 << QStringLiteral("A") << false
        << QStringLiteral("A");
    // The caret stands after the only character and nothing is selected, so there is no room and
    // the text is dropped.
    QTest::addRow("one-character box: full, no selection, unchanged")
        << 1 << QStringLiteral("8") << 1 << 0 << QStringLiteral("A") << false
        << QStringLiteral("8");
    QTest::addRow("one-character box: empty box takes the character")
        << 1 << QString() << 0 << 0 << QStringLiteral("\u20AC") << false
        << QStringLiteral("\u20AC");
    QTest::addRow("line without focus: inserted at the caret")
        << 20 << QStringLiteral("Line 1") << 4 << 0 << QStringLiteral("X") << false
        << QStringLiteral("LineX 1");
    QTest::addRow("line with focus: inserted at the caret")
        << 20 << QStringLiteral("Line 1") << 4 << 0 << QStringLiteral("X") << true
        << QStringLiteral("LineX 1");
    QTest::addRow("full line, no selection, unchanged")
        << 20 << full << 5 << 0 << QStringLiteral("X") << true << full;
    QTest::addRow("full line, selection replaced")
        << 20 << full << 0 << 1 << QStringLiteral("X") << true
        << QStringLiteral("X2345678901234567890");
    // The 18 characters leave room for two more, so "ab" goes in and the "c" is lost.
    QTest::addRow("longer text cut at the maximum length")
        << 20 << QStringLiteral("123456789012345678") << 18 << 0 << QStringLiteral("abc") << false
        << QStringLiteral("123456789012345678ab");
    QTest::addRow("empty text removes the selection")
        << 20 << QStringLiteral("abcdef") << 1 << 2 << QString() << false << QStringLiteral("adef");
    // A text of length one, yet it acts like the empty text: "bc" goes and no NUL is put in its
    // place.
    QTest::addRow("NUL removes the selection")
        << 20 << QStringLiteral("abcdef") << 1 << 2 << QString(QChar(u'\0')) << true
        << QStringLiteral("adef");
}

// Inserting must work the same with and without focus, since in some rows the other box has it
// when the call is made.
void TestToolkitEditBox::replaceSelection()
{
    QFETCH(int, maxLength);
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(QString, inserted);
    QFETCH(bool, focused);
    QFETCH(QString, expected);

    Window w;
    QVERIFY(showActive(w.window));
    EditBox *box = w.first;
    (focused ? box : w.second)->setFocus();
    QCOMPARE(box->hasFocus(), focused);
    box->setMaxLength(maxLength);
    box->setText(text);
    // A selection is made only for a positive length; otherwise start is just the caret position.
    if (length > 0)
        box->setSelection(start, length);
    else
        box->setCursorPosition(start);

    QSignalSpy edited(box, &QLineEdit::textChanged);
    box->replaceSelection(inserted);
    QCOMPARE(box->text(), expected);
    // The change signal must come exactly when the text differs, so the full boxes that refuse the
    // insertion stay silent.
    QCOMPARE(edited.isEmpty(), expected == text);
}

void TestToolkitEditBox::focusLost_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("emitted");
    QTest::addRow("Tab to the next box") << QStringLiteral("tab") << 1;
    QTest::addRow("click on the next box") << QStringLiteral("click") << 1;
    // The box loses keyboard focus here too, but stays the focus widget of its own window, and
    // focusLost is not emitted.
    QTest::addRow("another window activated") << QStringLiteral("window") << 0;
}

void TestToolkitEditBox::focusLost()
{
    QFETCH(QString, how);
    QFETCH(int, emitted);

    Window w;
    QVERIFY(showActive(w.window));
    w.first->setFocus();
    QVERIFY(w.first->hasFocus());
    QSignalSpy lost(w.first, &EditBox::focusLost);

    // Outlives the branch that shows it, so it is still open when the signals are counted.
    QWidget other;
    if (how == u"tab") {
        QTest::keyClick(w.first, Qt::Key_Tab);
        QVERIFY(w.second->hasFocus());
    } else if (how == u"click") {
        QTest::mouseClick(w.second, Qt::LeftButton);
        QVERIFY(w.second->hasFocus());
    } else {
        QVERIFY(showActive(other));
        // Proves that focus really went away, so that the count of zero is not just a box that
        // kept it.
        QVERIFY(!w.first->hasFocus());
    }
    QCOMPARE(lost.size(), emitted);
}

void TestToolkitEditBox::mousePresses_data()
{
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<int>("presses");
    QTest::addColumn<int>("caret"); // -1: not looked at

    QTest::addRow("left click puts the caret at the click") << false << Qt::LeftButton << 1 << 0;
    QTest::addRow("right click leaves the caret") << false << Qt::RightButton << 1 << 6;
    QTest::addRow("middle click") << false << Qt::MiddleButton << 1 << -1;
    // Qt delivers the second press as a separate double-click event, which has to be counted like
    // an ordinary press.
    QTest::addRow("left double-click is two presses") << true << Qt::LeftButton << 2 << -1;
}

void TestToolkitEditBox::mousePresses()
{
    QFETCH(bool, doubleClick);
    QFETCH(Qt::MouseButton, button);
    QFETCH(int, presses);
    QFETCH(int, caret);

    Window w;
    QVERIFY(showActive(w.window));
    EditBox *box = w.first;
    box->setText(QStringLiteral("abcdef"));
    // Setting the text leaves the caret at the end, position 6, so a left click that moves it to 0
    // can be told from a right click that does not.
    QCOMPARE(box->cursorPosition(), 6);
    QSignalSpy pressed(box, &EditBox::mousePressed);

    // Through the window, as the platform delivers them: that is where a
    // context menu request and a double-click are made.
    QWindow *window = w.window.windowHandle();
    // Two pixels from the left edge, ahead of the first letter, given in the coordinates of the
    // window that receives the event.
    const QPoint at = box->mapTo(&w.window, QPoint(2, box->height() / 2));
    if (doubleClick)
        QTest::mouseDClick(window, button, {}, at);
    else
        QTest::mouseClick(window, button, {}, at);

    QCOMPARE(pressed.size(), presses);
    for (const QList<QVariant> &arguments : pressed)
        QCOMPARE(arguments.at(0).value<Qt::MouseButton>(), button);
    if (caret >= 0)
        QCOMPARE(box->cursorPosition(), caret);
    // The right click in particular must not leave a context menu open.
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
}

// The limit holds for typing only. Text set by code may be longer, and then keys add nothing until
// deletions bring the length below the limit or a selection makes room.
void TestToolkitEditBox::textSetByCodeMayExceedTypingLimit()
{
    EditBox box;
    box.setMaxLength(1);
    box.setBytes("xyz");
    QCOMPARE(box.text(), QStringLiteral("xyz"));

    box.end(false);
    QTest::keyClick(&box, Qt::Key_A);
    QCOMPARE(box.text(), QStringLiteral("xyz"));
    // Two deletions take "xyz" to "x", which fills the limit of one again without leaving room.
    QTest::keyClick(&box, Qt::Key_Backspace);
    QTest::keyClick(&box, Qt::Key_Backspace);
    QCOMPARE(box.text(), QStringLiteral("x"));
    QTest::keyClick(&box, Qt::Key_A);
    QCOMPARE(box.text(), QStringLiteral("x")); // back at the typing limit of one
    // With the only character selected, the typed one replaces it and the length stays at one.
    box.selectAll();
    QTest::keyClick(&box, Qt::Key_B);
    QCOMPARE(box.text(), QStringLiteral("b"));
    // The longer text set at the start must not have raised the limit.
    QCOMPARE(box.typingLimit(), 1);
}

} // namespace kvl

QTEST_MAIN(kvl::TestToolkitEditBox)
#include "tst_toolkit_editbox.moc"
