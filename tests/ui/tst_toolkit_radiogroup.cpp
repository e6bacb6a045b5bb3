/*
 * Tests a titled group of radio buttons: where the items are placed, how a selection is limited
 * and reported, and how the keyboard moves through it. Each test builds its own group and reads
 * the result from the item index, the buttons themselves and a spy on the change signal. Tests
 * that need real positions, clicks or focus show the window and wait for it first.
 */
#include "ui/toolkit/radiogroup.h"

#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

namespace kvl {
namespace {

// Labels start at 1 while item indexes start at 0, so the item at index 5 reads 6.
QStringList numbers(int count)
{
    QStringList items;
    for (int i = 1; i <= count; ++i)
        items << QString::number(i);
    return items;
}

// Gives -1, 0 or 1, so two positions can be compared by direction without fixing the distance in
// pixels.
int sign(int value)
{
    return (value > 0) - (value < 0);
}

} // namespace

class TestToolkitRadioGroup : public QObject
{
    Q_OBJECT
private slots:
    void itemsFillColumnByColumn_data();
    void itemsFillColumnByColumn();
    void setItemIndexClamps_data();
    void setItemIndexClamps();
    void clickSelectsItem();
    void groupIsOneTabStop();
};

// The rows needed are the count divided by the columns, rounded up, and each column is filled
// before the next begins. Five items in 2 columns need 3 rows, so item 3 is in column 3 / 3 = 1,
// row 3 % 3 = 0. Five items in 3 columns need 2 rows, so item 4 is in column 2, row 0.
void TestToolkitRadioGroup::itemsFillColumnByColumn_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("row");

    QTest::addRow("8 in 4 columns: item 0 heads column 0") << 8 << 4 << 0 << 0 << 0;
    QTest::addRow("8 in 4 columns: item 1 under item 0") << 8 << 4 << 1 << 0 << 1;
    QTest::addRow("8 in 4 columns: item 2 heads column 1") << 8 << 4 << 2 << 1 << 0;
    QTest::addRow("8 in 4 columns: item 7 ends column 3") << 8 << 4 << 7 << 3 << 1;
    QTest::addRow("4 in 4 columns: one row") << 4 << 4 << 3 << 3 << 0;
    QTest::addRow("3 in 3 columns: item 2 in column 2") << 3 << 3 << 2 << 2 << 0;
    QTest::addRow("5 in 2 columns: item 2 ends column 0") << 5 << 2 << 2 << 0 << 2;
    QTest::addRow("5 in 2 columns: item 3 heads column 1") << 5 << 2 << 3 << 1 << 0;
    QTest::addRow("5 in 3 columns: item 4 heads column 2") << 5 << 3 << 4 << 2 << 0;
}

void TestToolkitRadioGroup::itemsFillColumnByColumn()
{
    QFETCH(int, count);
    QFETCH(int, columns);
    QFETCH(int, index);
    QFETCH(int, column);
    QFETCH(int, row);

    RadioGroup group(QStringLiteral("Comm port"), numbers(count), columns);
    group.resize(297, 120);
    group.show();
    // Button positions are read below, so the group must have been shown and laid out by then.
    QVERIFY(QTest::qWaitForWindowExposed(&group));
    QCOMPARE(group.columnOf(index), column);
    QCOMPARE(group.rowOf(index), row);

    // The buttons stand where their column and row say, inside the frame.
    const QRect placed = group.button(index)->geometry();
    QVERIFY(group.rect().contains(placed));
    // The height of one text line at the top has to stay free of buttons.
    QVERIFY(placed.top() >= group.fontMetrics().height());
    for (int other = 0; other < count; ++other) {
        const QRect there = group.button(other)->geometry();
        // Buttons in the same column must share their left edge, and a higher column must lie
        // further right. With 5 items in 2 columns, item 3 against item 2 gives 1 across and -1
        // down, since it is one column on and two rows up.
        QCOMPARE(sign(placed.x() - there.x()), sign(column - group.columnOf(other)));
        QCOMPARE(sign(placed.y() - there.y()), sign(row - group.rowOf(other)));
    }
}

// The group in this test has four items, so valid results run from -1, meaning no selection, to 3.
void TestToolkitRadioGroup::setItemIndexClamps_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("expected");

    QTest::addRow("-5 selects nothing") << 0 << -5 << -1;
    QTest::addRow("-1 selects nothing") << 2 << -1 << -1;
    QTest::addRow("-5 with nothing selected stays") << -1 << -5 << -1;
    QTest::addRow("1 selects item 1") << 0 << 1 << 1;
    QTest::addRow("count + 3 selects the last item") << 0 << 7 << 3;
    QTest::addRow("last item stays") << 3 << 99 << 3;
}

void TestToolkitRadioGroup::setItemIndexClamps()
{
    QFETCH(int, start);
    QFETCH(int, set);
    QFETCH(int, expected);

    RadioGroup group(QStringLiteral("Baud rate"),
                     {QStringLiteral("9600"), QStringLiteral("4800"), QStringLiteral("2400"),
                      QStringLiteral("1200")},
                     4);
    // Set before the spy is attached, so that this first change is not counted.
    group.setItemIndex(start);
    QCOMPARE(group.itemIndex(), start);
    QSignalSpy changed(&group, &RadioGroup::itemIndexChanged);

    group.setItemIndex(set);
    QCOMPARE(group.itemIndex(), expected);
    // Exactly the expected button is checked. When -1 is expected, none may be.
    for (int i = 0; i < group.count(); ++i)
        QCOMPARE(group.button(i)->isChecked(), i == expected);
    // The signal depends on the limited value, not on the one passed in: 99 with item 3 selected
    // ends at 3 again and reports nothing.
    if (expected == start) {
        QVERIFY(changed.isEmpty());
    } else {
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), expected);
    }
}

void TestToolkitRadioGroup::clickSelectsItem()
{
    RadioGroup group(QStringLiteral("Comm port"), numbers(8), 4);
    group.resize(297, 65);
    group.show();
    QVERIFY(QTest::qWaitForWindowExposed(&group));
    QSignalSpy changed(&group, &RadioGroup::itemIndexChanged);

    QTest::mouseClick(group.button(5), Qt::LeftButton);
    QCOMPARE(group.itemIndex(), 5);
    // The click must give a single report carrying the new index.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toInt(), 5);
}

// The fields before and after the group are created in that order around it, and Qt's tab order
// follows creation. Moving a constructor call would change what the test checks.
void TestToolkitRadioGroup::groupIsOneTabStop()
{
    QWidget window;
    window.resize(330, 200);
    auto *before = new QLineEdit(&window);
    before->setGeometry(16, 8, 100, 21);
    auto *group = new RadioGroup(QStringLiteral("Comm port"), numbers(8), 4, &window);
    group->setGeometry(16, 60, 297, 65);
    auto *after = new QLineEdit(&window);
    after->setGeometry(16, 144, 100, 21);
    group->setItemIndex(2);
    window.show();
    window.activateWindow();
    // Keyboard focus is settled only in an active window, so this wait has to come before setFocus
    // and the focus checks.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    before->setFocus();

    QTest::keyClick(before, Qt::Key_Tab);
    // Tab enters at the selected button, not at the first one.
    QCOMPARE(QApplication::focusWidget(), group->button(2));
    QSignalSpy changed(group, &RadioGroup::itemIndexChanged);
    // With two rows to a column, item 3 is right below item 2. The arrow key moves selection and
    // focus together.
    QTest::keyClick(group->button(2), Qt::Key_Down);
    QCOMPARE(group->itemIndex(), 3);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(QApplication::focusWidget(), group->button(3));
    // Tab leaves the group at once although items 4 to 7 follow. Going back returns to the item
    // selected last.
    QTest::keyClick(group->button(3), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), after);
    QTest::keyClick(after, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), group->button(3));
}

} // namespace kvl

QTEST_MAIN(kvl::TestToolkitRadioGroup)
#include "tst_toolkit_radiogroup.moc"
