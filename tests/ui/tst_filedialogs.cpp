// The real Open and Save dialogs shown over the main window and driven by keys
// as a user drives them.

#include "tests/ui/windowfixture.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

using namespace kvl;
using namespace kvl::test;

namespace {

QWidget *visiblePopup(QFileDialog *dialog)
{
    for (QCompleter *completer : dialog->findChildren<QCompleter *>()) {
        if (completer->popup()->isVisible())
            return completer->popup();
    }
    return nullptr;
}

// The dialog reads a folder in the background; a user types once its files
// are listed, and only then does the list of matching names come up.
int listedFiles(QFileDialog *dialog, const QString &folder)
{
    const auto *files = dialog->findChild<QFileSystemModel *>();
    return files ? files->rowCount(files->index(folder)) : -1;
}

QWidgetList visibleTopLevels()
{
    QWidgetList visible;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible())
            visible << widget;
    }
    return visible;
}

} // namespace

class TestFileDialogs : public QObject
{
    Q_OBJECT

private slots:
    void completionListClosesWithDialog_data();
    void completionListClosesWithDialog();
};

void TestFileDialogs::completionListClosesWithDialog_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enter"); // else the close box
    QTest::addColumn<QString>("chosen");

    QTest::addRow("open: whole name, Enter")
        << false << QStringLiteral("alpha-two.kvl") << true << QStringLiteral("alpha-two.kvl");
    QTest::addRow("save: new name sharing the start, Enter")
        << true << QStringLiteral("alpha-t") << true << QStringLiteral("alpha-t.kvl");
    QTest::addRow("open: start of a name, close box")
        << false << QStringLiteral("alpha-t") << false << QString();
    QTest::addRow("save: start of a name, close box")
        << true << QStringLiteral("alpha-t") << false << QString();
}

void TestFileDialogs::completionListClosesWithDialog()
{
    QFETCH(bool, save);
    QFETCH(QString, typed);
    QFETCH(bool, enter);
    QFETCH(QString, chosen);

    QTemporaryDir dir;
    for (const QString &name : {QStringLiteral("alpha-one.kvl"), QStringLiteral("alpha-two.kvl"),
                                QStringLiteral("alpha-three.kvl")})
        QVERIFY(WriteRecordFile(dir.filePath(name), StartupRecord()));

    WindowFixture f;
    QVERIFY(f.showActive());

    bool listShown = false;
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        // The user goes to the folder first.
        if (dialog)
            dialog->setDirectory(dir.path());
        if (dialog && QTest::qWaitForWindowActive(dialog) &&
            QTest::qWaitFor([&] { return listedFiles(dialog, dir.path()) == 3; })) {
            // Keys go to the window, which hands them to the list once it is up.
            for (const QChar c : typed)
                QTest::keyClick(dialog->windowHandle(), char(c.unicode()));
            listShown = QTest::qWaitFor([dialog] { return visiblePopup(dialog) != nullptr; });
            if (enter)
                QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
            else
                dialog->close();
        }
        // Never leave the loop of a dialog that the test did not close.
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *shown = qobject_cast<QFileDialog *>(top); shown && shown->isVisible())
                shown->reject();
        }
    });
    (save ? f.child<QAction>("Save1") : f.child<QAction>("Open1"))->trigger();

    QVERIFY(listShown);
    QCOMPARE(f.errors, std::vector<QString>{});
    // The file chosen is the one opened or written, and none when the dialog
    // was closed.
    if (save && !chosen.isEmpty())
        QCOMPARE(FileContent(dir.filePath(chosen)), RecordBytes(StartupRecord()));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), save && !chosen.isEmpty() ? 4 : 3);
    auto *undo = f.child<QAction>("Undo1");
    QCOMPARE(undo->isEnabled(), !save && !chosen.isEmpty());
    if (!save && !chosen.isEmpty())
        QCOMPARE(undo->text(), QStringLiteral("&Undo Open ") + chosen);

    QCOMPARE(visibleTopLevels(), QWidgetList{f.window.get()});
    // The next click goes to the window.
    QTabBar *tabs = f.child<QTabWidget>("PageControl1")->tabBar();
    const int keysIndex =
        f.child<QTabWidget>("PageControl1")->indexOf(f.child<QWidget>("TabSheet3"));
    const QPoint keysTab = tabs->mapTo(f.window.get(), tabs->tabRect(keysIndex).center());
    QTest::mouseClick(f.window->windowHandle(), Qt::LeftButton, {}, keysTab);
    QCOMPARE(f.child<QTabWidget>("PageControl1")->currentWidget(), f.child<QWidget>("TabSheet3"));
}

QTEST_MAIN(TestFileDialogs)
#include "tst_filedialogs.moc"
