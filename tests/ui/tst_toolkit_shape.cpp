/*
 * Tests a coloured cell that reports mouse presses and paints a fill inside a fixed border.
 * Presses are sent through a real window and counted with a spy. Colours are set directly, then
 * checked in the stored value, the change signal and the pixels of a grabbed image.
 */
#include "ui/toolkit/shape.h"

#include <QSignalSpy>
#include <QTest>

namespace kvl {

class TestToolkitShape : public QObject
{
    Q_OBJECT
private slots:
    void everyPressIsReported_data();
    void everyPressIsReported();
    void colorKeptAndPainted_data();
    void colorKeptAndPainted();
};

// Qt delivers the second press of a double-click as a double-click event. An expected count of 2
// means that the cell must report this one as well.
void TestToolkitShape::everyPressIsReported_data()
{
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<int>("presses");

    QTest::addRow("left click") << false << Qt::LeftButton << 1;
    QTest::addRow("right click") << false << Qt::RightButton << 1;
    QTest::addRow("middle click") << false << Qt::MiddleButton << 1;
    QTest::addRow("left double-click is two presses") << true << Qt::LeftButton << 2;
    QTest::addRow("right double-click is two presses") << true << Qt::RightButton << 2;
}

void TestToolkitShape::everyPressIsReported()
{
    QFETCH(bool, doubleClick);
    QFETCH(Qt::MouseButton, button);
    QFETCH(int, presses);

    QWidget page;
    page.resize(150, 220);
    auto *cell = new Shape(4, &page);
    cell->setGeometry(16, 16, 25, 25);
    page.show();
    // The window handle used below exists once the page has been shown.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QSignalSpy pressed(cell, &Shape::mousePressed);

    // Through the window, where the platform's double-clicks are made.
    QWindow *window = page.windowHandle();
    // Window events need page coordinates: the centre (12, 12) of the cell plus its offset (16,
    // 16) gives (28, 28).
    const QPoint at = cell->mapTo(&page, cell->rect().center());
    if (doubleClick)
        QTest::mouseDClick(window, button, {}, at);
    else
        QTest::mouseClick(window, button, {}, at);

    QCOMPARE(pressed.size(), presses);
    for (const QList<QVariant> &arguments : pressed)
        QCOMPARE(arguments.at(0).value<Qt::MouseButton>(), button);
}

// Red is in the low byte, green in the second and blue in the third, so 0x00123456 is red 0x56,
// green 0x34 and blue 0x12. The column is 64 bits wide so that 0xFFFFFFFF fits as a positive
// number.
void TestToolkitShape::colorKeptAndPainted_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QColor>("fill");

    QTest::addRow("black") << qint64(0x00000000) << QColor(0, 0, 0);
    QTest::addRow("red in the low byte") << qint64(0x000000FF) << QColor(255, 0, 0);
    QTest::addRow("blue in the third byte") << qint64(0x00FF0000) << QColor(0, 0, 255);
    QTest::addRow("0x00123456") << qint64(0x00123456) << QColor(0x56, 0x34, 0x12);
    QTest::addRow("high byte set is kept, not drawn")
        << qint64(0x01FFFFFF) << QColor(255, 255, 255);
    QTest::addRow("all bits set") << qint64(0xFFFFFFFF) << QColor(255, 255, 255);
}

void TestToolkitShape::colorKeptAndPainted()
{
    QFETCH(qint64, value);
    QFETCH(QColor, fill);
    // Goes through the unsigned type to keep the 32-bit pattern: 0xFFFFFFFF becomes -1.
    const auto color = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));

    Shape cell(0);
    cell.resize(25, 25);
    // A colour that no row uses, so the next call is a real change even for black. The spy is
    // attached afterwards and does not count this one.
    cell.setColor(0x00ABCDEF);
    QSignalSpy changed(&cell, &Shape::colorChanged);

    cell.setColor(color);
    // The stored value keeps its high byte, although the painted fill ignores it.
    QCOMPARE(cell.color(), color);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).value<std::int32_t>(), color);

    const QImage image = cell.grab().toImage();
    QCOMPARE(image.pixelColor(12, 12), fill);
    // The fill reaches to one pixel from the edge. The outermost corners keep the border colour
    // whatever the fill.
    QCOMPARE(image.pixelColor(1, 1), fill);
    QCOMPARE(image.pixelColor(0, 0), QColor(0x3A, 0x6E, 0xA5));
    QCOMPARE(image.pixelColor(24, 24), QColor(0x3A, 0x6E, 0xA5));
}

} // namespace kvl

QTEST_MAIN(kvl::TestToolkitShape)
#include "tst_toolkit_shape.moc"
