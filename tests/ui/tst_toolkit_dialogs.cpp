/*
 * Tests the message boxes, the error reporting around signal handlers and the file chooser. Boxes
 * are first examined unopened, then opened through ShowMessage, where a timer queued beforehand
 * inspects and closes them from inside the modal loop. Message sink, error handler, override
 * cursor and queued file answers are shared by the whole process, so the tests put back or use up
 * what they set. The chooser tests cover when its dialog is built, which folder it shows and who
 * deletes it.
 */
#include "ui/toolkit/dialogs.h"

#include "document/errors.h"
#include "ui/toolkit/messages.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace kvl {

class TestToolkitDialogs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void errorBoxText_data();
    void errorBoxText();
    void builtBoxes_data();
    void builtBoxes();
    void showMessageOpensModalBox();
    void boxShowsArrowDuringBusyCursor();
    void guardedHandlerReportsError_data();
    void guardedHandlerReportsError();
    void fileDialogModes_data();
    void fileDialogModes();
    void fileDialogTakesQueuedAnswers();
    void fileDialogBuiltOnFirstUse();
    void fileDialogDirectory_data();
    void fileDialogDirectory();
    void fileDialogOwnership_data();
    void fileDialogOwnership();
};

void TestToolkitDialogs::initTestCase()
{
    // Runs once before the other tests; the window titles they expect come from here.
    SetApplicationTitle(QStringLiteral("KVL Config Utility"));
}

void TestToolkitDialogs::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");
    QTest::addRow("letter gets a full stop") << QStringLiteral("abc") << QStringLiteral("abc.");
    QTest::addRow("full stop stays") << QStringLiteral("abc.") << QStringLiteral("abc.");
    // The last character decides. The rows lie around the full stop, code 46: 45 and 39 are left
    // alone, while 47 gets a full stop just as a letter does.
    QTest::addRow("'-' (45) stays") << QStringLiteral("a-") << QStringLiteral("a-");
    QTest::addRow("'/' (47) gets a full stop") << QStringLiteral("a/") << QStringLiteral("a/.");
    QTest::addRow("quote (39) stays") << QStringLiteral("'x'") << QStringLiteral("'x'");
    QTest::addRow("empty stays empty") << QString() << QString();
}

void TestToolkitDialogs::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, expected);
    QCOMPARE(ErrorBoxText(message), expected);
}

void TestToolkitDialogs::builtBoxes_data()
{
    QTest::addColumn<int>("kind"); // 0 message, 1 information message, 2 error
    QTest::addColumn<QString>("text");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QString>("shown");

    QTest::addRow("message box") << 0 << QStringLiteral("Download complete.") << QMessageBox::NoIcon
                                 << QStringLiteral("Download complete.");
    QTest::addRow("information box")
        << 1 << QStringLiteral("Download cancelled.") << QMessageBox::Information
        << QStringLiteral("Download cancelled.");
    // Given without a full stop and shown with one, so this row also ties the built error box to
    // the rule of ErrorBoxText.
    QTest::addRow("error box") << 2 << QStringLiteral("File access denied") << QMessageBox::Critical
                               << QStringLiteral("File access denied.");
}

void TestToolkitDialogs::builtBoxes()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QString, shown);

    // The box has no parent to delete it, so the unique pointer owns it; it is never shown, only
    // read.
    const std::unique_ptr<QMessageBox> box =
        kind == 2
            ? BuildErrorBox(text)
            : BuildMessageBox(text, kind == 1 ? MessageKind::Information : MessageKind::Plain);
    QCOMPARE(box->windowTitle(), QStringLiteral("KVL Config Utility"));
    QCOMPARE(box->icon(), icon);
    QCOMPARE(box->text(), shown);
    QCOMPARE(box->buttons().size(), 1);
    QCOMPARE(box->standardButton(box->buttons().at(0)), QMessageBox::Ok);
    QCOMPARE(box->parentWidget(), nullptr);
    // Without a parent, the box must block the whole application and not just one window.
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);
}

// Follows a message from ShowMessage through the installed sink to a visible box, and reads the
// box while it is open.
void TestToolkitDialogs::showMessageOpensModalBox()
{
    // The earlier sink is kept for putting back, and the empty one makes sure that the box comes
    // from InstallMessageBox.
    const MessageSink previous = SetMessageSink({});
    InstallMessageBox();

    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::Warning;
    bool found = false;
    // Must be queued before ShowMessage, which returns only when the box closes; the timer fires
    // in the event loop that the box runs.
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box) {
            found = true;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            // The click ends the modal loop, so title, text and icon have to be copied out first.
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            return;
        }
        // Never leave a box open that the test could not find.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *other = qobject_cast<QMessageBox *>(widget); other && other->isVisible())
                other->reject();
        }
    });
    // The bytes 0x93 and 0x94 must arrive as the curly quotes U+201C and U+201D, which shows that
    // the text is converted by the byte mapping and not read as UTF-8.
    ShowMessage("Not a valid KVL file: \x93x\x94");
    SetMessageSink(previous);

    // Checked first, since the copied values mean nothing if the timer found no box.
    QVERIFY(found);
    QCOMPARE(title, QStringLiteral("KVL Config Utility"));
    QCOMPARE(text, QStringLiteral("Not a valid KVL file: \u201Cx\u201D"));
    QCOMPARE(icon, QMessageBox::NoIcon);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

// Override cursors form a stack. The box has to put an arrow on top while it is open and take off
// just that one when it closes.
void TestToolkitDialogs::boxShowsArrowDuringBusyCursor()
{
    const MessageSink previous = SetMessageSink({});
    InstallMessageBox();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);

    // Starts as the wait cursor, so the test fails if the timer sees no override cursor or the box
    // leaves the busy one in place.
    Qt::CursorShape whileShown = Qt::WaitCursor;
    QTimer::singleShot(0, this, [&] {
        if (const QCursor *cursor = QGuiApplication::overrideCursor())
            whileShown = cursor->shape();
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->accept();
    });
    ShowMessage("Download complete.");
    SetMessageSink(previous);

    QCOMPARE(whileShown, Qt::ArrowCursor);
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // One restore must empty the stack; a cursor left over by the box would still be found by the
    // next line.
    QGuiApplication::restoreOverrideCursor();
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestToolkitDialogs::guardedHandlerReportsError_data()
{
    QTest::addColumn<bool>("takesArgument");
    QTest::addColumn<int>("code"); // 0: a conversion error
    QTest::addColumn<QString>("reported");

    QTest::addRow("conversion error, handler takes the argument")
        << true << 0 << QStringLiteral("'\u00E9' is not a valid integer value");
    QTest::addRow("conversion error, handler takes nothing")
        << false << 0 << QStringLiteral("'\u00E9' is not a valid integer value");
    QTest::addRow("input/output error")
        << false << InOutCode::AccessDenied << QStringLiteral("File access denied");
}

// An exception must not pass through Qt's signal delivery. Guarded has to catch it and give its
// text to the error handler, while the rest of the wrapped handler is skipped.
void TestToolkitDialogs::guardedHandlerReportsError()
{
    QFETCH(bool, takesArgument);
    QFETCH(int, code);
    QFETCH(QString, reported);

    QStringList errors;
    // Collects the texts as they are passed on, which is why none of the expected ones ends in a
    // full stop.
    const ErrorHandler previous =
        SetErrorHandler([&](const QString &message) { errors << message; });
    int reachedEnd = 0;
    // Throws on both paths, so the increments after the calls count only if execution wrongly goes
    // on.
    const auto fail = [&] {
        if (code)
            throw EInOutError(code);
        // The exception holds the single byte 0xE9, and the report must hold the character U+00E9.
        throw EConvertError("'\xE9' is not a valid integer value");
    };

    QPushButton button;
    // The clicked signal carries a bool, and Guarded has to wrap handlers that take it as well as
    // those that do not.
    if (takesArgument) {
        connect(&button, &QPushButton::clicked, Guarded([&](bool) {
            fail();
            ++reachedEnd;
        }));
    } else {
        connect(&button, &QPushButton::clicked, Guarded([&] {
            fail();
            ++reachedEnd;
        }));
    }
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));

    // The application goes on: a second click is handled and reported too.
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    // Put back ahead of the comparisons, because a failing QCOMPARE leaves the function and the
    // handler refers to the local list.
    SetErrorHandler(previous);

    QCOMPARE(errors, QStringList({reported, reported}));
    QCOMPARE(reachedEnd, 0);
}

void TestToolkitDialogs::fileDialogModes_data()
{
    QTest::addColumn<FileDialog::Mode>("mode");
    QTest::addColumn<QFileDialog::AcceptMode>("acceptMode");
    QTest::addColumn<QString>("title");

    // The empty title means that the title is not compared for this mode.
    QTest::addRow("open") << FileDialog::Mode::Open << QFileDialog::AcceptOpen << QString();
    QTest::addRow("save") << FileDialog::Mode::Save << QFileDialog::AcceptSave
                          << QStringLiteral("Save Configuration");
}

void TestToolkitDialogs::fileDialogModes()
{
    QFETCH(FileDialog::Mode, mode);
    QFETCH(QFileDialog::AcceptMode, acceptMode);
    QFETCH(QString, title);

    QWidget window;
    FileDialog chooser(mode, &window);
    QFileDialog *dialog = chooser.dialog();
    QCOMPARE(dialog->parentWidget(), &window);
    QCOMPARE(dialog->acceptMode(), acceptMode);
    // AnyFile accepts a name that does not exist yet, and is expected for opening as well as for
    // saving.
    QCOMPARE(dialog->fileMode(), QFileDialog::AnyFile);
    if (!title.isEmpty())
        QCOMPARE(dialog->windowTitle(), title);
    // Both spellings are listed so that files of either case show up where file names are case
    // sensitive.
    QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("KVL Configuration (*.KVL *.kvl)")});
    QCOMPARE(dialog->defaultSuffix(), QStringLiteral("kvl"));

    const QString folder = QDir::tempPath();
    chooser.setDirectory(folder);
    QCOMPARE(chooser.directory(), QDir(folder).absolutePath());
}

// Answers are queued through static calls and used up in order, one for each execute(). No value
// stands for a cancelled dialog, so the three calls give true, false and true.
void TestToolkitDialogs::fileDialogTakesQueuedAnswers()
{
    QWidget window;
    FileDialog chooser(FileDialog::Mode::Save, &window);
    FileDialog::setNextAnswer(QStringLiteral("/tmp/first.kvl"));
    FileDialog::setNextAnswer(std::nullopt);
    FileDialog::setNextAnswer(QStringLiteral("/tmp/second.KVL"));

    QVERIFY(chooser.execute());
    QCOMPARE(chooser.fileName(), QStringLiteral("/tmp/first.kvl"));
    QVERIFY(!chooser.execute());
    QVERIFY(chooser.execute());
    // The name is handed back as queued, with its upper-case suffix unchanged.
    QCOMPARE(chooser.fileName(), QStringLiteral("/tmp/second.KVL"));
    // Queued answers never build, let alone show, the dialog.
    QCOMPARE(window.findChild<QFileDialog *>(), nullptr);
}

// Setting the folder must not build the dialog; the first call of dialog() does, and later calls
// and execute() use that same object.
void TestToolkitDialogs::fileDialogBuiltOnFirstUse()
{
    QWidget window;
    FileDialog chooser(FileDialog::Mode::Open, &window);
    chooser.setDirectory(QDir::tempPath());
    QCOMPARE(window.findChild<QFileDialog *>(), nullptr);

    QFileDialog *dialog = chooser.dialog();
    QVERIFY(dialog);
    QCOMPARE(window.findChildren<QFileDialog *>(), QList<QFileDialog *>{dialog});
    // With Qt's own dialog the modal widget is the QFileDialog itself, which the timer below
    // relies on.
    QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
    QCOMPARE(chooser.dialog(), dialog);

    // The real dialog is the one that execute() shows.
    bool shown = false;
    QTimer::singleShot(0, this, [&] {
        shown = QApplication::activeModalWidget() == dialog;
        if (auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            modal->reject();
    });
    // No answer is queued here, so the real dialog opens; the timer rejects it and execute()
    // returns false.
    QVERIFY(!chooser.execute());
    QVERIFY(shown);
    QCOMPARE(window.findChildren<QFileDialog *>(), QList<QFileDialog *>{dialog});
}

void TestToolkitDialogs::fileDialogDirectory_data()
{
    // Paths below a fresh temporary folder holding the folders a/b and the file a/f.
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("shown");

    QTest::addRow("folder") << QStringLiteral("a/b") << QStringLiteral("a/b");
    QTest::addRow("trailing slash") << QStringLiteral("a/b/") << QStringLiteral("a/b");
    QTest::addRow("dot and dot-dot") << QStringLiteral("a/./b/../b") << QStringLiteral("a/b");
    // The @ is a mark for the test, which strips it and passes just "a", to be resolved against
    // the current folder.
    QTest::addRow("relative to the current folder") << QStringLiteral("@a") << QStringLiteral("a");
    // Neither missing nor deeper exists, so the path is shortened twice until a is reached.
    QTest::addRow("missing folder shows its nearest parent")
        << QStringLiteral("a/missing/deeper") << QStringLiteral("a");
    QTest::addRow("file shows its folder") << QStringLiteral("a/f") << QStringLiteral("a");
}

void TestToolkitDialogs::fileDialogDirectory()
{
    QFETCH(QString, set);
    QFETCH(QString, shown);

    QTemporaryDir temp;
    const QDir root(temp.path());
    QVERIFY(root.mkpath(QStringLiteral("a/b")));
    QVERIFY(QFile(root.filePath(QStringLiteral("a/f"))).open(QIODevice::WriteOnly));
    const QString previousCurrent = QDir::currentPath();
    // Makes the temporary folder the base of relative paths, so that "a" leads to the folder
    // created above.
    QVERIFY(QDir::setCurrent(temp.path()));
    const QString folder = set.startsWith(u'@') ? set.mid(1) : root.filePath(set);
    const QString expected = QDir::cleanPath(root.absoluteFilePath(shown));

    QWidget window;
    // Covers both orders: this chooser has its dialog before the folder is set, the other one only
    // afterwards.
    FileDialog early(FileDialog::Mode::Open, &window);
    early.dialog();
    early.setDirectory(folder);
    FileDialog late(FileDialog::Mode::Save, &window);
    late.setDirectory(folder);
    // Read while no dialog exists, so the chooser itself must already have resolved the path.
    const QString beforeBuilt = late.directory();
    late.dialog();
    // The current folder goes back before the comparisons and before the temporary folder is
    // removed.
    QDir::setCurrent(previousCurrent);

    QCOMPARE(beforeBuilt, expected);
    QCOMPARE(late.directory(), expected);
    QCOMPARE(late.dialog()->directory().absolutePath(), expected);
    QCOMPARE(early.directory(), expected);
}

void TestToolkitDialogs::fileDialogOwnership_data()
{
    QTest::addColumn<bool>("parented");
    QTest::addColumn<bool>("windowGoesFirst");

    QTest::addRow("window closes first") << true << true;
    QTest::addRow("chooser goes first") << true << false;
    QTest::addRow("no window") << false << false;
}

// The dialog has two possible deleters, its parent window and the chooser. Whichever goes first,
// the dialog must be deleted once and the survivor must stay usable.
void TestToolkitDialogs::fileDialogOwnership()
{
    QFETCH(bool, parented);
    QFETCH(bool, windowGoesFirst);

    auto window = std::make_unique<QWidget>();
    auto chooser =
        std::make_unique<FileDialog>(FileDialog::Mode::Save, parented ? window.get() : nullptr);
    chooser->setDirectory(QDir::tempPath());
    // A QPointer becomes null when its object is deleted, so it shows the moment without owning
    // anything.
    const QPointer<QFileDialog> dialog = chooser->dialog();
    QCOMPARE(dialog->parentWidget(), parented ? window.get() : nullptr);

    if (windowGoesFirst) {
        // The window takes its child dialog along; the chooser must still know its folder and
        // still take queued answers.
        window.reset();
        QVERIFY(dialog.isNull());
        QCOMPARE(chooser->directory(), QDir(QDir::tempPath()).absolutePath());
        FileDialog::setNextAnswer(QStringLiteral("/tmp/after.kvl"));
        QVERIFY(chooser->execute());
        QCOMPARE(chooser->fileName(), QStringLiteral("/tmp/after.kvl"));
    }
    // Deletes the dialog in the rows where it still exists, and must not touch it again where the
    // window already did.
    chooser.reset();
    QVERIFY(dialog.isNull());
}

} // namespace kvl

Q_DECLARE_METATYPE(kvl::FileDialog::Mode)

QTEST_MAIN(kvl::TestToolkitDialogs)
#include "tst_toolkit_dialogs.moc"
