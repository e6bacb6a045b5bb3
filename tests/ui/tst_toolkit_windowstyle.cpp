// The window's style: the menu bar's extension arrow is read from its picture
// only when it is drawn, and then looks as Fusion draws it.

#include "ui/toolkit/windowstyle.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTest>

#include <memory>

namespace kvl {
namespace {

// What this process has mapped. Reading any picture with Qt loads every image
// plugin, whose paths hold "/imageformats/".
QByteArray mappedFiles()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

} // namespace

class TestToolkitWindowStyle : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // First, while this process has read no picture yet.
    void buildingAMenuBarReadsNoPicture();
    void arrowsLookAsFusionDraws_data();
    void arrowsLookAsFusionDraws();
};

void TestToolkitWindowStyle::initTestCase()
{
    QApplication::setStyle(new WindowStyle);
}

void TestToolkitWindowStyle::buildingAMenuBarReadsNoPicture()
{
#ifndef Q_OS_LINUX
    QSKIP("reads the loaded libraries from /proc");
#endif
    const QByteArray before = mappedFiles();
    QVERIFY2(!before.isEmpty(), "/proc/self/maps could not be read");
    QVERIFY2(!before.contains("/imageformats/"),
             "the test process read a picture before the menu bar");
    QMainWindow window;
    window.menuBar()->addMenu(QStringLiteral("&File"));
    window.menuBar()->addMenu(QStringLiteral("&Edit"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!mappedFiles().contains("/imageformats/"));
}

void TestToolkitWindowStyle::arrowsLookAsFusionDraws_data()
{
    QTest::addColumn<QStyle::StandardPixmap>("arrow");
    QTest::addColumn<Qt::LayoutDirection>("direction");
    QTest::addRow("horizontal") << QStyle::SP_ToolBarHorizontalExtensionButton << Qt::LeftToRight;
    QTest::addRow("horizontal, right to left")
        << QStyle::SP_ToolBarHorizontalExtensionButton << Qt::RightToLeft;
    QTest::addRow("vertical") << QStyle::SP_ToolBarVerticalExtensionButton << Qt::LeftToRight;
}

void TestToolkitWindowStyle::arrowsLookAsFusionDraws()
{
    QFETCH(QStyle::StandardPixmap, arrow);
    QFETCH(Qt::LayoutDirection, direction);
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QStyleOption option;
    option.direction = direction;

    const QIcon expected = fusion->standardIcon(arrow, &option);
    const QIcon shown = QApplication::style()->standardIcon(arrow, &option);
    QVERIFY(!expected.isNull());
    QVERIFY(!shown.isNull());
    QCOMPARE(shown.availableSizes(), expected.availableSizes());
    QCOMPARE(shown.actualSize(QSize(16, 16)), expected.actualSize(QSize(16, 16)));
    QCOMPARE(shown.pixmap(16).toImage(), expected.pixmap(16).toImage());
}

} // namespace kvl

QTEST_MAIN(kvl::TestToolkitWindowStyle)
#include "tst_toolkit_windowstyle.moc"
