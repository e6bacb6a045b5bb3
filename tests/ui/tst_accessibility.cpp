// What assistive tools and the keyboard alone find in the window and the
// ASCII Entry dialog: a name for every control, and the tab order of each page.

#include "tests/ui/windowfixture.h"

#include "ui/toolkit/dotgrid.h"
#include "ui/toolkit/shape.h"
#include "ui/toolkit/updown.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>

using namespace kvl;
using namespace kvl::test;

namespace {

// The test acts on the object name alone; the reason is there for whoever reads or extends the
// table.
struct Exception
{
    const char *objectName;
    const char *reason;
};

// Controls that may go without a name, and why.
const Exception Exceptions[] = {
    {"qt_menubar_ext_button",
     "Qt's button for menus that do not fit the menu bar: hidden, as two menus always fit, "
     "and assistive tools get the menus from the menu bar itself"},
};

bool isException(QAccessibleInterface *iface)
{
    // An interface need not have a QObject behind it, and one without can never be an exception.
    QObject *object = iface->object();
    return object &&
           std::any_of(std::begin(Exceptions), std::end(Exceptions),
                       [object](const Exception &exception) {
                           return object->objectName() == QLatin1String(exception.objectName);
                       });
}

// Something a user reaches: by the keyboard, by a click, or by an assistive
// tool's action. Focusing alone is not an action of its own.
bool isControl(QAccessibleInterface *iface)
{
    if (iface->state().focusable)
        return true;
    // These count as controls even when they take no keyboard focus, since a click still reaches
    // them.
    if (qobject_cast<QAbstractButton *>(iface->object()) || qobject_cast<Shape *>(iface->object()))
        return true;
    QAccessibleActionInterface *actions = iface->actionInterface();
    if (!actions)
        return false;
    // An interface that offers only the focus action ends up with an empty list and is no control.
    QStringList names = actions->actionNames();
    names.removeAll(QAccessibleActionInterface::setFocusAction());
    return !names.isEmpty();
}

// Builds a path for the failure message: the object names of the ancestors, outermost first, then
// the class and name of the object itself, as in "page/QPushButton storeScreen".
QString describe(QAccessibleInterface *iface)
{
    QObject *object = iface->object();
    QString path = object ? QString::fromLatin1(object->metaObject()->className()) +
                                QLatin1Char(' ') + object->objectName()
                          : QStringLiteral("(no object)");
    for (QObject *parent = object ? object->parent() : nullptr; parent; parent = parent->parent())
        path = parent->objectName() + QLatin1Char('/') + path;
    return path;
}

// Every interface below root, each once, with the parent that lists it.
void walkTree(QAccessibleInterface *root, QList<QAccessibleInterface *> &seen,
              QStringList &problems)
{
    // The root itself is not added to seen; the caller puts it there beforehand, so a child that
    // leads back to it is reported as well.
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface *child = root->child(i);
        if (!child)
            continue;
        // A repeated child is reported but not entered again, so the recursion ends even if the
        // tree has a cycle.
        if (seen.contains(child)) {
            problems << QStringLiteral("listed twice: ") + describe(child);
            continue;
        }
        seen << child;
        // The parents are compared by the objects behind them, not as interfaces, so two parents
        // that both lack an object pass as the same.
        QAccessibleInterface *parent = child->parent();
        if (!parent || parent->object() != root->object())
            problems << QStringLiteral("wrong parent: ") + describe(child);
        walkTree(child, seen, problems);
    }
}

// Returns an empty string when there is nothing to report, which everyControlHasAName strips from
// its list at the end. A name of blanks alone counts as missing.
QString nameProblem(QAccessibleInterface *iface)
{
    if (!isControl(iface) || isException(iface) ||
        !iface->text(QAccessible::Name).trimmed().isEmpty())
        return {};
    return QStringLiteral("no name: ") + describe(iface);
}

// The name of the control that has the focus: a radio button's is its group's.
QString focusName()
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return QStringLiteral("(none)");
    // A focused widget without an object name goes by its parent's, so moving between unnamed
    // buttons of one group would not change the result.
    if (focus->objectName().isEmpty() && focus->parentWidget())
        return focus->parentWidget()->objectName();
    return focus->objectName();
}

} // namespace

// Checks names, changes of state and tab order through Qt's accessibility interfaces and simulated
// keys. Each test function builds its own WindowFixture, and the data-driven ones do so for each
// row, so what one changes does not reach the next.
class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void everyControlHasAName();
    void controlNames_data();
    void controlNames();
    void changesReachAssistiveTools();
    void tabOrder_data();
    void tabOrder();
};

// Collects the problems of the window and the dialog in one list and fails once at the end, so
// that a single run shows them all.
void TestAccessibility::everyControlHasAName()
{
    WindowFixture f;
    QStringList problems;
    for (QWidget *top :
         {static_cast<QWidget *>(f.window.get()), static_cast<QWidget *>(f.dialog.get())}) {
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(top);
        // The list starts with the root so that the root's own name is checked along with those
        // below it.
        QList<QAccessibleInterface *> tree{root};
        walkTree(root, tree, problems);
        for (QAccessibleInterface *iface : tree)
            problems << nameProblem(iface);

        // Every widget, also where the tree would not lead: each control must
        // be found in the tree as well.
        for (QWidget *widget : top->findChildren<QWidget *>()) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
            QVERIFY2(iface, qPrintable(widget->objectName()));
            problems << nameProblem(iface);
            // A widget that is a window of its own is not required to be in this tree, though its
            // name is still checked.
            if (isControl(iface) && !isException(iface) && !widget->isWindow() &&
                !tree.contains(iface))
                problems << QStringLiteral("not in the tree: ") + describe(iface);
            // An exception holds only while its control is hidden. isHidden tells the widget's own
            // state, so one whose parent is merely not shown yet does not pass as hidden.
            if (isException(iface) && !widget->isHidden())
                problems << QStringLiteral("excepted but shown: ") + describe(iface);
        }
    }
    problems.removeAll(QString());
    // A widget in the tree is checked in both loops, so its problem would otherwise be listed
    // twice.
    problems.removeDuplicates();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

// An empty part means the control itself, "up" and "down" mean the buttons of a spinner, and
// "description" reads the control's description in place of its name.
void TestAccessibility::controlNames_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("name");

    // The row is labelled with control and part joined by a dot, as in "bellUD.up", or with the
    // control alone when the part is empty.
    auto row = [](const char *control, const char *part, const char *name) {
        QTest::addRow("%s%s%s", control, *part ? "." : "", part)
            << QString::fromLatin1(control) << QString::fromLatin1(part)
            << QString::fromLatin1(name);
    };
    // The number in an object name is a position, not the legend: it agrees with the keys of
    // InitialSettings, where entry 12 is "1" and entry 8 is "4".
    row("key12", "", "Key 1");
    row("key15", "", "Key A");
    row("key8", "", "Key 4");
    row("key0", "", "Key *");
    row("key2", "", "Key #");
    row("key3", "", "Key D");
    row("line1", "", "Line 1");
    row("line4", "", "Line 4");
    row("powerupDelay", "", "Powerup Delay");
    row("keyStrobeTime", "", "Key Strobe Time");
    row("bellUD", "up", "Increase Bell Length");
    row("bellUD", "down", "Decrease Bell Length");
    row("screenNumber", "", "Screen number");
    row("screenNumber", "up", "Next screen");
    row("screenNumber", "down", "Previous screen");
    row("charSetNumber", "up", "Next character set");
    row("charSetNumber", "down", "Previous character set");
    row("characterNumber", "up", "Next character");
    row("characterNumber", "down", "Previous character");
    row("drawingCharSet", "", "Character set of the drawing");
    row("drawingCharSet", "up", "Next character set of the drawing");
    row("screenDrawing", "", "Screen as the terminal shows it");
    row("dotGrid", "", "Character dots");
    // The dots count from 1, row by row, five to a row. For Shape8, 7 / 5 gives 1 and leaves 2,
    // hence row 2, dot 3; for Shape40, 39 / 5 gives 7 and leaves 4, hence row 8, dot 5.
    row("Shape1", "", "Row 1, dot 1");
    row("Shape8", "", "Row 2, dot 3");
    row("Shape40", "", "Row 8, dot 5");
    row("storeScreen", "description", "Stores the four lines as the screen shown");
    row("Preview", "description", "Shows the four lines on the terminal without storing them");
    row("storeCharacter", "description", "Stores the dots as the character shown");
    row("Button2", "description", "Shows the dots on the terminal without storing them");
    // The comparison is exact, so the space at the end is part of the expected name.
    row("Edit1", "", "Enter the ASCII value of the character to insert. ");
}

void TestAccessibility::controlNames()
{
    QFETCH(QString, control);
    QFETCH(QString, part);
    QFETCH(QString, name);

    WindowFixture f;
    QWidget *widget = f.find<QWidget>(control);
    // Controls of the ASCII Entry dialog, such as Edit1, are looked up here when the first search
    // finds nothing.
    if (!widget)
        widget = f.dialog->findChild<QWidget *>(control);
    QVERIFY(widget);
    // With an empty part a spinner stays the widget under test, so its own name is compared and
    // not that of a button.
    if (auto *spinner = qobject_cast<UpDown *>(widget); spinner && part == QLatin1String("up"))
        widget = spinner->upButton();
    else if (spinner && part == QLatin1String("down"))
        widget = spinner->downButton();

    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    const QAccessible::Text text =
        part == QLatin1String("description") ? QAccessible::Description : QAccessible::Name;
    QCOMPARE(iface->text(text), name);

    // A box named by its label has that label as its buddy.
    for (QLabel *label : widget->parentWidget()->findChildren<QLabel *>()) {
        // Only labels under the same parent whose text equals the name are held to this; where
        // there is none, nothing is checked.
        if (label->text() == name)
            QCOMPARE(label->buddy(), widget);
    }
}

// What a screen reader reads after a change: the selector's value, the status
// labels by their new captions, a dot's checked state; and what it can do.
void TestAccessibility::changesReachAssistiveTools()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    QAccessibleInterface *selector =
        QAccessible::queryAccessibleInterface(Child<UpDown>(w, "screenNumber"));
    QVERIFY(selector->valueInterface());
    // The value is set through the accessibility interface and then read from the window's editor
    // state, which proves that the change reaches the editor and not just the spinner.
    selector->valueInterface()->setCurrentValue(5);
    QCOMPARE(w->editorState().screen, 5);
    QCOMPARE(selector->text(QAccessible::Value), QStringLiteral("5"));
    QCOMPARE(QAccessible::queryAccessibleInterface(Child<QLabel>(w, "screenIndex"))
                 ->text(QAccessible::Name),
             QStringLiteral("Screen #5"));
    // One step up from the 5 set above.
    selector->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    QCOMPARE(w->editorState().screen, 6);

    QAccessibleInterface *store =
        QAccessible::queryAccessibleInterface(Child<QPushButton>(w, "storeScreen"));
    store->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Qt's press is an animated click: it comes a moment later.
    QTRY_COMPARE(QAccessible::queryAccessibleInterface(Child<QLabel>(w, "storedLabel"))
                     ->text(QAccessible::Name),
                 QStringLiteral("stored"));

    // The same toggle as a click: the colour, and the label.
    Shape *dot = f.find<Shape>(QStringLiteral("Shape8"));
    QAccessibleInterface *cell = QAccessible::queryAccessibleInterface(dot);
    QVERIFY(!cell->state().checked);
    // The caption is set by hand so that "not stored" below can only come from the toggle.
    Child<QLabel>(w, "charStoredLabel")->setText(QStringLiteral("stored"));
    cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QCOMPARE(dot->color(), ColorBlack);
    QVERIFY(cell->state().checked);
    QCOMPARE(QAccessible::queryAccessibleInterface(Child<QLabel>(w, "charStoredLabel"))
                 ->text(QAccessible::Name),
             QStringLiteral("not stored"));

    // A screen reader following the focus into the grid lands on its dot.
    QVERIFY(f.showActive());
    // The grid can take the focus only when its page is the one shown.
    ShowPage(w, "TabSheet5");
    Child<DotGrid>(w, "dotGrid")->setFocus(Qt::TabFocusReason);
    // With five dots to a row, Down from Shape1 leads to Shape6.
    QTest::keyClick(Child<DotGrid>(w, "dotGrid"), Qt::Key_Down);
    QAccessibleInterface *grid =
        QAccessible::queryAccessibleInterface(Child<DotGrid>(w, "dotGrid"));
    QCOMPARE(grid->focusChild(),
             QAccessible::queryAccessibleInterface(f.find<Shape>(QStringLiteral("Shape6"))));
    QVERIFY(grid->focusChild()->state().focused);
    // cell is still Shape8, which the focus has not reached, so the grid must not report the focus
    // for its other dots.
    QVERIFY(!cell->state().focused);
}

// page counts from 0, with -1 for the dialog. home is where the focus starts and returns to, and
// is therefore left out of order.
void TestAccessibility::tabOrder_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QStringList>("order");

    const QString tabs = QStringLiteral("qt_tabwidget_tabbar");
    QTest::addRow("General") << 0 << tabs << QStringList{"pcCommPort", "pcBaudRate", "serialPorts"};
    QTest::addRow("Settings") << 1 << tabs
                              << QStringList{"kvlBaudRate",  "cursor",          "powerupDelay",
                                             "bellLength",   "keyscanInterval", "keyBeepLength",
                                             "keyStrobeTime"};
    // The top row of the keypad is key12 to key15 and the bottom row key0 to key3, so the expected
    // order does not follow the numbers.
    QTest::addRow("Keys, the keypad row by row")
        << 2 << tabs
        << QStringList{"key12", "key13", "key14", "key15", "key8", "key9", "key10", "key11",
                       "key4",  "key5",  "key6",  "key7",  "key0", "key1", "key2",  "key3"};
    QTest::addRow("Screens") << 3 << tabs << QStringList{"line1",   "line2",         "line3",
                                                         "line4",   "screenNumber",  "storeScreen",
                                                         "Preview", "drawingCharSet"};
    QTest::addRow("Custom Chars, the grid last")
        << 4 << tabs
        << QStringList{"characterNumber", "storeCharacter", "Button2", "charSetNumber", "dotGrid"};
    // The dialog opens in Edit1, the last of its three.
    QTest::addRow("ASCII Entry") << -1 << "Edit1" << QStringList{"OKBtn", "CancelBtn"};
}

// From home (the page's tab, or where the dialog opens), Tab visits the
// controls in order and comes back; Shift+Tab visits them the other way round.
void TestAccessibility::tabOrder()
{
    QFETCH(int, page);
    QFETCH(QString, home);
    QFETCH(QStringList, order);

    WindowFixture f;
    QWidget *top = f.dialog.get();
    if (page >= 0) {
        // Page 0 is TabSheet1, and so on up to page 4, TabSheet5.
        ShowPage(f.window.get(), QStringLiteral("TabSheet%1").arg(page + 1));
        top = f.window.get();
    }
    top->show();
    top->activateWindow();
    // Key presses go to the application's focus widget, which is there only once the window is
    // active.
    QVERIFY(QTest::qWaitForWindowActive(top));
    top->findChild<QWidget *>(home)->setFocus(Qt::TabFocusReason);

    // The second pass needs no new setFocus, because the first must have ended at home.
    for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        QStringList visited;
        // A full round takes one press more than there are controls: the three of the General page
        // need four, the last of which returns home. The bound also ends the loop when the focus
        // never comes back; visited then has one entry too many and the comparison fails.
        for (int step = 0; step <= order.size(); ++step) {
            QTest::keyClick(QApplication::focusWidget(), key);
            // This is tested before the name is added, so home never appears in visited.
            if (focusName() == home)
                break;
            visited << focusName();
        }
        QStringList expected = order;
        if (key == Qt::Key_Backtab)
            std::reverse(expected.begin(), expected.end());
        QCOMPARE(visited, expected);
        QCOMPARE(focusName(), home);
    }
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
