// The real Open and Save dialogs shown over the main window and driven by keys
// as a user drives them.

#include "tests/ui/windowfixture.h"

#include "tests/support/tmpfsmount.h"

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

#include <optional>

#include <unistd.h>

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

// A folder that the user running the test cannot write in: without the write
// permission for a user, a read-only mount for root, whom no permission stops.
struct UnwritableFolder
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("bin"));
    std::optional<TmpfsMount> mount;
    QString failure;

    UnwritableFolder()
    {
        QDir().mkpath(path);
        if (::geteuid() == 0) {
            mount.emplace(path.toStdString(), "size=64k");
            failure = QString::fromStdString(mount->failure());
            if (failure.isEmpty() && !mount->makeReadOnly())
                failure = QStringLiteral("the tmpfs could not be made read-only");
        } else {
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        }
    }
    ~UnwritableFolder()
    {
        mount.reset();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

// The program's folder as the window finds it, for as long as this lives.
struct ProgramFolderInPlace
{
    explicit ProgramFolderInPlace(const QString &folder) { SetProgramFolder(folder); }
    ~ProgramFolderInPlace() { SetProgramFolder(QString()); }
};

struct HomeInPlace
{
    QByteArray before = qgetenv("HOME");
    explicit HomeInPlace(const QString &home) { qputenv("HOME", QFile::encodeName(home)); }
    ~HomeInPlace() { qputenv("HOME", before); }
};

// The folder that the real dialog of the action shows when it comes up; the
// dialog is then closed.
QString shownFolder(QAction *action)
{
    QString folder;
    QTimer::singleShot(0, [&folder] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            folder = dialog->directory().absolutePath();
            dialog->reject();
        }
    });
    action->trigger();
    return folder;
}

} // namespace

class TestFileDialogs : public QObject
{
    Q_OBJECT

private slots:
    void completionListClosesWithDialog_data();
    void completionListClosesWithDialog();
    void dialogsStartWhereTheUserMayWrite_data();
    void dialogsStartWhereTheUserMayWrite();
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

void TestFileDialogs::dialogsStartWhereTheUserMayWrite_data()
{
    QTest::addColumn<bool>("programFolderWritable");
    QTest::addColumn<QString>("before"); // what the user did first
    QTest::addColumn<QString>("expected");

    QTest::addRow("a program folder the user may write in: there")
        << true << QString() << QStringLiteral("program");
    QTest::addRow("a program folder the user may write in, a file given at start: still there")
        << true << QStringLiteral("start") << QStringLiteral("program");
    QTest::addRow("an installed program, nothing opened yet: the home folder")
        << false << QString() << QStringLiteral("home");
    QTest::addRow("an installed program, a file opened: its folder")
        << false << QStringLiteral("open") << QStringLiteral("file");
    QTest::addRow("an installed program, a file saved: its folder")
        << false << QStringLiteral("save") << QStringLiteral("file");
    QTest::addRow("an installed program, a file given at start: its folder")
        << false << QStringLiteral("start") << QStringLiteral("file");
}

// Installed, the program's folder is one the user cannot write in (/usr/bin):
// the Open and Save dialogs start at home, then where the user's files are.
void TestFileDialogs::dialogsStartWhereTheUserMayWrite()
{
    QFETCH(bool, programFolderWritable);
    QFETCH(QString, before);
    QFETCH(QString, expected);

    QTemporaryDir home;
    QTemporaryDir work;
    QTemporaryDir writable;
    std::optional<UnwritableFolder> unwritable;
    QString program = writable.path();
    if (!programFolderWritable) {
        unwritable.emplace();
        if (!unwritable->failure.isEmpty())
            QSKIP(qPrintable(unwritable->failure));
        program = unwritable->path;
        QFile probe(program + QStringLiteral("/probe"));
        QVERIFY(!probe.open(QIODevice::WriteOnly));
    }
    const HomeInPlace inHome(home.path());
    const ProgramFolderInPlace inPlace(program);
    const QString path = work.filePath(QStringLiteral("unit.kvl"));
    QVERIFY(WriteRecordFile(path, StartupRecord()));

    WindowFixture f;
    QVERIFY(f.showActive());
    if (before == QStringLiteral("open")) {
        FileDialog::setNextAnswer(path);
        f.child<QAction>("Open1")->trigger();
    } else if (before == QStringLiteral("save")) {
        FileDialog::setNextAnswer(path);
        f.child<QAction>("Save1")->trigger();
    } else if (before == QStringLiteral("start")) {
        f.window->OpenStartupDocument({QStringLiteral("kvl-config"), path});
    }
    QCOMPARE(f.errors, std::vector<QString>{});

    const QString folder = expected == QStringLiteral("program") ? program
                           : expected == QStringLiteral("home")  ? home.path()
                                                                 : work.path();
    QCOMPARE(shownFolder(f.child<QAction>("Open1")), QDir(folder).absolutePath());
    QCOMPARE(shownFolder(f.child<QAction>("Save1")), QDir(folder).absolutePath());
}

QTEST_MAIN(TestFileDialogs)
#include "tst_filedialogs.moc"
