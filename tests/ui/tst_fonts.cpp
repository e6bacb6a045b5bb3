// The window's font: every tab caption shown whole with whichever sans serif
// the machine has. ctest runs this with only the DejaVu fonts (FONTCONFIG_FILE);
// the case of the machine's own fonts runs in a child without that setting.

#include "tests/ui/windowfixture.h"

#include <QFontInfo>
#include <QProcess>
#include <QTabBar>
#include <QTabWidget>

using namespace kvl;
using namespace kvl::test;

namespace {

// Only whether this variable is set matters here, not its value: the DejaVu cases need it set, and
// the case of the machine's own fonts removes it for its child.
const char *const FontConfigVariable = "FONTCONFIG_FILE";

// Empty when the caption's tab lies wholly inside the tab widget, else where it
// lies.
QString tabOutside(const QTabWidget *tabs, int index)
{
    const QTabBar *bar = tabs->tabBar();
    const QRect tab = bar->tabRect(index);
    // tabRect() answers in the bar's coordinates, so the corner is mapped before it can be
    // compared with the tab widget's rectangle.
    const QRect inTabs(bar->mapTo(tabs, tab.topLeft()), tab.size());
    // A tab can be cut off by the edge of the bar or by that of the tab widget, so it must lie
    // inside both.
    if (bar->rect().contains(tab) && tabs->rect().contains(inTabs))
        return QString();
    // right() is the last pixel inside the tab: one 50 wide that starts at x 10 is reported as 10
    // to 59.
    return QStringLiteral("tab at x %1 to %2, tab widget %3 wide")
        .arg(inTabs.left())
        .arg(inTabs.right())
        .arg(tabs->width());
}

} // namespace

class TestFonts : public QObject
{
    Q_OBJECT

private slots:
    void dejaVuAloneShowsCaptionWhole_data();
    void dejaVuAloneShowsCaptionWhole();
    void dejaVuAloneTakesLargestSizeThatFits();
    void machineFontsKeepLiberationSans();
};

void TestFonts::dejaVuAloneShowsCaptionWhole_data()
{
    QTest::addColumn<QString>("caption");
    for (const QString &caption :
         {QStringLiteral("General"), QStringLiteral("Settings"), QStringLiteral("Keys"),
          QStringLiteral("Screens"), QStringLiteral("Custom Chars")})
        QTest::addRow("%s", qPrintable(caption)) << caption;
}

void TestFonts::dejaVuAloneShowsCaptionWhole()
{
    QFETCH(QString, caption);
    QVERIFY2(qEnvironmentVariableIsSet(FontConfigVariable),
             "run through ctest, which limits the fonts to DejaVu");

    WindowFixture f;
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    const QTabWidget *tabs = f.child<QTabWidget>("PageControl1");
    // QFontInfo tells the font really used, while QFont would only repeat the one asked for.
    const QFontInfo shown(tabs->tabBar()->font());
    QVERIFY2(shown.family().startsWith(QStringLiteral("DejaVu Sans")), qPrintable(shown.family()));
    QCOMPARE(QFontInfo(f.window->font()).family(), shown.family());

    // Stays -1 when no tab has the caption, so a renamed tab fails below instead of being skipped.
    int index = -1;
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == caption)
            index = i;
    }
    QVERIFY(index >= 0);
    QCOMPARE(tabOutside(tabs, index), QString());
}

// Tests the size from both sides: the tab row fits at the size in use and no longer fits one pixel
// larger.
void TestFonts::dejaVuAloneTakesLargestSizeThatFits()
{
    WindowFixture f;
    const QTabWidget *tabs = f.child<QTabWidget>("PageControl1");
    QTabBar *bar = tabs->tabBar();
    const QFontInfo shown(f.window->font());
    QVERIFY2(shown.family().startsWith(QStringLiteral("DejaVu Sans")), qPrintable(shown.family()));
    QVERIFY(shown.pixelSize() >= 8);
    // 11 is the size expected with the machine's own fonts, so DejaVu must have been made smaller
    // to fit.
    QVERIFY(shown.pixelSize() < 11);
    QVERIFY2(bar->sizeHint().width() <= tabs->width(),
             qPrintable(QStringLiteral("tab row %1 wide, tab widget %2")
                            .arg(bar->sizeHint().width())
                            .arg(tabs->width())));

    QFont larger = f.window->font();
    larger.setPixelSize(shown.pixelSize() + 1);
    bar->setFont(larger);
    QVERIFY(bar->sizeHint().width() > tabs->width());
}

// Under ctest the function starts this same program again without the variable; the child finds it
// unset, passes over the first block and makes the real comparisons.
void TestFonts::machineFontsKeepLiberationSans()
{
    if (qEnvironmentVariableIsSet(FontConfigVariable)) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QString::fromLatin1(FontConfigVariable));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The function's name as argument limits the child to this one test.
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(QTest::currentTestFunction())});
        QVERIFY(child.waitForFinished(60000));
        // A QTest program exits with 0 only when nothing failed; otherwise the child's merged
        // output becomes the message here.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 child.readAll().constData());
        return;
    }

    WindowFixture f;
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    const QTabWidget *tabs = f.child<QTabWidget>("PageControl1");
    for (const QFontInfo &shown :
         {QFontInfo(f.window->font()), QFontInfo(tabs->tabBar()->font())}) {
        QCOMPARE(shown.family(), QStringLiteral("Liberation Sans"));
        QCOMPARE(shown.pixelSize(), 11);
    }
    for (int i = 0; i < tabs->count(); ++i)
        QCOMPARE(tabOutside(tabs, i), QString());
}

QTEST_MAIN(TestFonts)
#include "tst_fonts.moc"
