/*
 * Tests a pair of arrow buttons that steps a number within a range and can be tied to an edit box.
 * Steps are started by direct calls, keys and mouse clicks, and each test compares the position,
 * the text in the box and the signals sent. A step reports both a click and a position change,
 * whereas setting the position reports the change alone. The text is usually replaced after the
 * two are tied together, so that an unwanted write to the box shows up.
 */
#include "ui/toolkit/editbox.h"
#include "ui/toolkit/updown.h"

#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace kvl {

class TestToolkitUpDown : public QObject
{
    Q_OBJECT
private slots:
    void step_data();
    void step();
    void setPositionClamps_data();
    void setPositionClamps();
    void keysStep_data();
    void keysStep();
    void arrowButtonsStep_data();
    void arrowButtonsStep();
    void stepStartsFromTypedNumber_data();
    void stepStartsFromTypedNumber();
    void sitsAtTheBoxRightEdge();
    void tabSkipsAnAssociatedSpinner();

private:
    // Returns the result instead of verifying it here, because QVERIFY leaves the function with a
    // plain return, which one that returns a value cannot do. Callers wrap the call in QVERIFY.
    static bool showActive(QWidget &window)
    {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }
};

void TestToolkitUpDown::step_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("next");

    QTest::addRow("up inside the range") << 0 << 255 << false << 1 << +1 << 2;
    QTest::addRow("down inside the range") << 0 << 255 << false << 100 << -1 << 99;
    QTest::addRow("up at the maximum stops") << 0 << 255 << false << 255 << +1 << 255;
    QTest::addRow("down at a minimum of 20 stops") << 20 << 255 << false << 20 << -1 << 20;
    // Wrapping joins the two ends of the range: one step up from 94 gives 0, and one step down
    // from 0 gives 94.
    QTest::addRow("up at the maximum wraps to the minimum") << 0 << 94 << true << 94 << +1 << 0;
    QTest::addRow("down at the minimum wraps to the maximum") << 0 << 94 << true << 0 << -1 << 94;
    QTest::addRow("wrapping spinner inside the range") << 0 << 7 << true << 5 << -1 << 4;
}

void TestToolkitUpDown::step()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(bool, wrap);
    QFETCH(int, start);
    QFETCH(int, delta);
    QFETCH(int, next);

    // Declared before the spinner tied to it, so it is destroyed after the spinner.
    EditBox box;
    UpDown updown(Qt::Vertical, minimum, maximum, start);
    updown.setWrap(wrap);
    updown.setAssociate(&box);
    // Not a number, so the step has to start from the position. The word also marks the box: if it
    // is still there afterwards, nothing was written.
    box.setText(QStringLiteral("typed"));
    QSignalSpy clicked(&updown, &UpDown::clicked);
    QSignalSpy changed(&updown, &UpDown::positionChanged);

    updown.step(delta);
    QCOMPARE(updown.position(), next);
    // A step stopped at the end of the range is completely silent, with no signals and no text
    // written.
    if (next == start) {
        QVERIFY(clicked.isEmpty());
        QVERIFY(changed.isEmpty());
        QCOMPARE(box.text(), QStringLiteral("typed"));
    } else {
        QCOMPARE(clicked.size(), 1);
        // The argument gives the direction asked for, not how the number moved: wrapping from 94
        // up to 0 still reports true.
        QCOMPARE(clicked.at(0).at(0).toBool(), delta > 0);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(box.text(), QString::number(next));
    }
}

void TestToolkitUpDown::setPositionClamps_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("expected");

    QTest::addRow("below the minimum of 20 becomes 20") << 5 << 20;
    QTest::addRow("above the maximum becomes 255") << 300 << 255;
    QTest::addRow("inside the range is taken") << 100 << 100;
    QTest::addRow("the same position writes nothing") << 32 << 32;
}

// The range is 20 to 255 and the start is 32, so 5 is raised to 20 and 300 is lowered to 255.
void TestToolkitUpDown::setPositionClamps()
{
    QFETCH(int, value);
    QFETCH(int, expected);

    EditBox box;
    UpDown updown(Qt::Vertical, 20, 255, 32);
    updown.setAssociate(&box);
    box.setText(QStringLiteral("typed"));
    QSignalSpy clicked(&updown, &UpDown::clicked);
    QSignalSpy changed(&updown, &UpDown::positionChanged);

    updown.setPosition(value);
    QCOMPARE(updown.position(), expected);
    // Setting the position from code is not a click, even when the value changes.
    QVERIFY(clicked.isEmpty());
    // Judged by the limited value against the start of 32. Without a move, the word put in the box
    // must still be there.
    const bool moved = expected != 32;
    QCOMPARE(changed.size(), moved ? 1 : 0);
    QCOMPARE(box.text(), moved ? QString::number(expected) : QStringLiteral("typed"));
}

void TestToolkitUpDown::keysStep_data()
{
    QTest::addColumn<bool>("inBox");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("next");

    QTest::addRow("Up in the associated box") << true << int(Qt::Key_Up) << 6;
    QTest::addRow("Down in the associated box") << true << int(Qt::Key_Down) << 4;
    QTest::addRow("Right on a lone spinner") << false << int(Qt::Key_Right) << 6;
    QTest::addRow("Left on a lone spinner") << false << int(Qt::Key_Left) << 4;
    QTest::addRow("Up on a lone spinner") << false << int(Qt::Key_Up) << 6;
    QTest::addRow("Down on a lone spinner") << false << int(Qt::Key_Down) << 4;
}

// Each spinner starts at 5 in a range of 0 to 7, so one key press leads to 6 or 4 without touching
// a limit.
void TestToolkitUpDown::keysStep()
{
    QFETCH(bool, inBox);
    QFETCH(int, key);
    QFETCH(int, next);

    QWidget window;
    window.resize(200, 100);
    auto *box = new EditBox(&window);
    box->setGeometry(10, 10, 41, 21);
    auto *updown = new UpDown(inBox ? Qt::Vertical : Qt::Horizontal, 0, 7, 5, &window);
    updown->move(10, 50);
    // A lone spinner leaves the box untied, and the box must then still be empty at the end.
    if (inBox) {
        updown->setAssociate(box);
        box->setText(QStringLiteral("5"));
    }
    QVERIFY(showActive(window));
    // The cast gives both branches a common type, since a pointer to the box and one to the
    // spinner do not convert to each other.
    QWidget *target = inBox ? static_cast<QWidget *>(box) : updown;
    target->setFocus();
    QVERIFY(target->hasFocus());
    QSignalSpy clicked(updown, &UpDown::clicked);

    QTest::keyClick(target, Qt::Key(key));
    QCOMPARE(updown->position(), next);
    QCOMPARE(clicked.size(), 1);
    // Having started at 5, a result above it means an upward step, which the signal must report as
    // true.
    QCOMPARE(clicked.at(0).at(0).toBool(), next > 5);
    QCOMPARE(box->text(), inBox ? QString::number(next) : QString());
}

void TestToolkitUpDown::arrowButtonsStep_data()
{
    QTest::addColumn<Qt::Orientation>("orientation");
    QTest::addColumn<bool>("up");
    QTest::addRow("vertical up arrow") << Qt::Vertical << true;
    QTest::addRow("vertical down arrow") << Qt::Vertical << false;
    QTest::addRow("horizontal right arrow") << Qt::Horizontal << true;
    QTest::addRow("horizontal left arrow") << Qt::Horizontal << false;
}

// The spinner starts at 100, so a click gives 101 or 99. For a horizontal spinner the right arrow
// is the one that counts up.
void TestToolkitUpDown::arrowButtonsStep()
{
    QFETCH(Qt::Orientation, orientation);
    QFETCH(bool, up);

    QWidget window;
    window.resize(200, 100);
    auto *box = new EditBox(&window);
    box->setGeometry(10, 10, 41, 21);
    auto *updown = new UpDown(orientation, 0, 255, 100, &window);
    updown->resize(orientation == Qt::Vertical ? QSize(12, 21) : QSize(40, 21));
    updown->setAssociate(box);
    QVERIFY(showActive(window));
    box->setFocus();
    QSignalSpy clicked(updown, &UpDown::clicked);
    // Attached once the box has the focus, so it catches a loss caused by the click on the arrow.
    QSignalSpy lost(box, &EditBox::focusLost);

    QToolButton *arrow = up ? updown->upButton() : updown->downButton();
    QCOMPARE(arrow->arrowType(), orientation == Qt::Vertical
                                     ? (up ? Qt::UpArrow : Qt::DownArrow)
                                     : (up ? Qt::RightArrow : Qt::LeftArrow));
    QTest::mouseClick(arrow, Qt::LeftButton);
    const int next = up ? 101 : 99;
    QCOMPARE(updown->position(), next);
    QCOMPARE(box->text(), QString::number(next));
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(clicked.at(0).at(0).toBool(), up);
    // The box keeps the focus, so its range check does not run.
    QVERIFY(box->hasFocus());
    QVERIFY(lost.isEmpty());
}

// Tying moves the spinner to the box's right edge, x = 96 + 41 = 137, and gives it the box's top
// and height. The width of 12 is kept, while the height of 30 becomes 21. The page is not shown,
// so this has to happen without waiting for a layout.
void TestToolkitUpDown::sitsAtTheBoxRightEdge()
{
    QWidget page;
    auto *box = new EditBox(&page);
    box->setGeometry(96, 120, 41, 21);
    auto *updown = new UpDown(Qt::Vertical, 0, 255, 1, &page);
    updown->resize(12, 30);
    updown->setAssociate(box);
    QCOMPARE(updown->geometry(), QRect(137, 120, 12, 21));
    QCOMPARE(box->geometry(), QRect(96, 120, 41, 21));
}

// The widgets are created in tab order: box, tied spinner, lone spinner, box. Tab must pass over
// the tied one, whose box already takes the arrow keys, but stop at the lone one, which has no
// other way in from the keyboard.
void TestToolkitUpDown::tabSkipsAnAssociatedSpinner()
{
    QWidget window;
    window.resize(330, 300);
    auto *first = new EditBox(&window);
    first->setGeometry(96, 120, 41, 21);
    auto *attached = new UpDown(Qt::Vertical, 0, 255, 1, &window);
    attached->setAssociate(first);
    auto *lone = new UpDown(Qt::Horizontal, 0, 94, 0, &window);
    lone->setGeometry(49, 220, 40, 21);
    auto *last = new EditBox(&window);
    last->setGeometry(96, 250, 41, 21);
    QVERIFY(showActive(window));
    first->setFocus();

    QTest::keyClick(first, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), lone);
    QTest::keyClick(lone, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), last);
}

// The range is 0 to 255 and the position is 100 before each step. A typed number is first limited
// to the range and then stepped, so 300 counts as 255 and going down gives 254.
void TestToolkitUpDown::stepStartsFromTypedNumber_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("delta");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("clicked");

    QTest::addRow("50 typed, up gives 51")
        << QStringLiteral("50") << 1 << QStringLiteral("51") << true;
    // The step ends on the position the spinner already had, yet it still counts as a click and
    // rewrites the box, because it started from the typed 99.
    QTest::addRow("99 typed, up gives the old position")
        << QStringLiteral("99") << 1 << QStringLiteral("100") << true;
    // The limited value cannot go higher, so nothing is reported and the typed text is left as it
    // is.
    QTest::addRow("300 typed counts as 255, up stays")
        << QStringLiteral("300") << 1 << QStringLiteral("300") << false;
    QTest::addRow("300 typed counts as 255, down gives 254")
        << QStringLiteral("300") << -1 << QStringLiteral("254") << true;
    QTest::addRow("letters typed, the position steps")
        << QStringLiteral("ab") << -1 << QStringLiteral("99") << true;
}

void TestToolkitUpDown::stepStartsFromTypedNumber()
{
    QFETCH(QString, typed);
    QFETCH(int, delta);
    QFETCH(QString, shown);
    QFETCH(bool, clicked);

    QWidget window;
    auto *box = new EditBox(&window);
    box->setGeometry(96, 120, 41, 21);
    auto *spinner = new UpDown(Qt::Vertical, 0, 255, 100, &window);
    spinner->setAssociate(box);
    // Typed after the two are tied, so that tying cannot replace the text.
    box->setText(typed);
    QSignalSpy clicks(spinner, &UpDown::clicked);

    // The key is sent straight to the box, so the window is neither shown nor activated.
    QTest::keyClick(box, delta > 0 ? Qt::Key_Up : Qt::Key_Down);

    QCOMPARE(box->text(), shown);
    QCOMPARE(clicks.size(), clicked ? 1 : 0);
    // Without a step the box may still show 300, which lies outside the range and cannot be
    // compared with the position.
    if (clicked)
        QCOMPARE(spinner->position(), shown.toInt());
}

} // namespace kvl

QTEST_MAIN(kvl::TestToolkitUpDown)
#include "tst_toolkit_updown.moc"
