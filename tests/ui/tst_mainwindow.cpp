// The main window: start-up state, range handling of the numeric settings,
// File, Open and Save, and the Settings/Keys download from the window.

#include "tests/ui/windowfixture.h"

#include "tests/support/openwatch.h"
#include "tests/ui/portfixture.h"

#include "ui/toolkit/lcdwidget.h"
#include "ui/toolkit/radiogroup.h"
#include "ui/toolkit/shape.h"
#include "ui/toolkit/updown.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstring>

using namespace kvl;
using namespace kvl::test;

namespace {

// Creates nothing; it gives the same path on every call, so a test can write the file, offer it to
// a dialog and look for it afterwards.
QString initialFilePath(const QTemporaryDir &dir)
{
    return dir.filePath(QStringLiteral("a.kvl"));
}

// Sends real keys, so the box reacts as it does to a user, and leaves the focus in the box: tests
// that need the box to be left press Tab themselves.
void typeInto(EditBox *box, const QString &text)
{
    box->setFocus(Qt::TabFocusReason);
    box->selectAll();
    // An empty text has no keys to send and would leave the old text standing, so the selected
    // text is deleted instead.
    if (text.isEmpty())
        QTest::keyClick(box, Qt::Key_Delete);
    else
        QTest::keyClicks(box, text);
}

} // namespace

// The tests act on the window through its controls and menu actions and queue the answers of the
// file dialogs beforehand. They then compare three things that can differ: what the controls show,
// what the window's record holds, and what reached the file or the port.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void startupState_data();
    void startupState();
    void windowFrameAndPages();
    void windowsKeepTheirOwnRecords();
    void menusAndAccessLetters();

    void rangeHandlingWhenLeft_data();
    void rangeHandlingWhenLeft();
    void powerupDelayHandledWhileTyping();
    void emptiedPowerupDelayReportsAtOnce();

    void openAppliesRecordToWindow();
    void openKeepsGeneralTab();
    void openWithBadNumberChangesNothing();
    void openOfInvalidFileChangesNothing();
    void saveCancelledCollectsButWritesNothing();
    void saveRefusesSettingThatIsNotANumber();
    void saveOfStartupWindowWritesItsSettings();
    void pagesNeverShownSaveTheirStartupState();
    void fileNamesBeyondTheTerminalCharacterSet();

    void exitEndsAtOnceWithoutSaving();

    void downloadSendsValueTypedAndNotLeft();
    void downloadReadsGeneralTabAtThatMoment();
    void downloadWithoutTerminalSpeedIsRefused_data();
    void downloadWithoutTerminalSpeedIsRefused();
};

void TestMainWindow::startupState_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected");

    // Takes the value as a QVariant, so texts, numbers and check marks share one column and one
    // test function.
    auto row = [](const char *name, const char *property, const QVariant &expected) {
        QTest::addRow("%s.%s", name, property)
            << QString::fromLatin1(name) << QString::fromLatin1(property) << expected;
    };
    row("Label1", "text",
        QStringLiteral("Set the PC comm port and serial baud rate for downloading. Make sure the "
                       "baud rate matches that of the KVL-57b."));
    row("pcCommPort", "title", QStringLiteral("Comm port"));
    row("pcCommPort", "itemIndex", 0);
    row("pcBaudRate", "title", QStringLiteral("Baud rate"));
    row("pcBaudRate", "itemIndex", 0);
    row("Label2", "text", QStringLiteral("Choose settings to be stored in KVL-57b EEPROM. "));
    row("kvlBaudRate", "title", QStringLiteral("Baud rate"));
    row("kvlBaudRate", "itemIndex", 0);
    row("cursor", "title", QStringLiteral("Cursor"));
    row("cursor", "itemIndex", 0);
    row("pdelay", "text", QStringLiteral("Powerup Delay"));
    row("Label4", "text", QStringLiteral("Bell Length"));
    row("Label3", "text", QStringLiteral("Keyscan Interval"));
    row("Label6", "text", QStringLiteral("Key Beep Length"));
    row("Label7", "text", QStringLiteral("Key Strobe Time"));
    row("powerupDelay", "text", QStringLiteral("1"));
    row("bellLength", "text", QStringLiteral("100"));
    row("keyscanInterval", "text", QStringLiteral("32"));
    row("keyBeepLength", "text", QStringLiteral("50"));
    row("keyStrobeTime", "text", QStringLiteral("100"));
    row("powerupDelay", "toolTip", QStringLiteral("time in units of 1 sec"));
    row("bellLength", "toolTip", QStringLiteral("units of 0.5ms"));
    row("keyStrobeTime", "toolTip", QStringLiteral("units of 0.5ms"));
    row("powerupDelay", "maxLength", 3);
    // Each spinner must start at the number its box shows, here 1 for the text "1".
    row("powerUD", "position", 1);
    row("bellUD", "position", 100);
    row("keyscanUD", "position", 32);
    row("keyBeepUD", "position", 50);
    row("keyStrobeUD", "position", 100);
    row("backlightOn", "text", QStringLiteral("Backlight on at startup"));
    row("backlightOn", "checked", false);
    row("showScreen", "text", QStringLiteral("Show screen 0 at startup"));
    row("showScreen", "checked", false);
    row("writeProtect", "text", QStringLiteral("Write-protect EEPROM"));
    row("writeProtect", "checked", false);
}

void TestMainWindow::startupState()
{
    QFETCH(QString, name);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);

    WindowFixture f;
    QObject *control = f.find<QObject>(name);
    QVERIFY2(control, qPrintable(name));
    // A property that the control lacks reads as an invalid QVariant, so a wrong name in a row
    // fails here as a wrong value does.
    QCOMPARE(control->property(property.toLatin1().constData()), expected);
}

void TestMainWindow::windowFrameAndPages()
{
    WindowFixture f;
    TConfig *w = f.window.get();
    // Building the window also sets the global Config to it.
    QCOMPARE(Config, w);
    QCOMPARE(w->windowTitle(), QStringLiteral("KVL-57b Configuration Utility v1.0"));
    // The designed 352 x 303, and below it the room of the Screens tab's drawing.
    QCOMPARE(w->centralWidget()->size(), QSize(352, 303 + 124));
    // Equal limits mean that the window cannot be resized.
    QCOMPARE(w->minimumSize(), w->maximumSize());
    QCOMPARE(w->pos(), QPoint(337, 161));
    QVERIFY(!(w->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(w->windowFlags() & Qt::WindowCloseButtonHint);
    // The type bits are compared as a whole, because Qt::Dialog and other types contain the
    // Qt::Window bit and a test of that bit alone would accept them.
    QCOMPARE(w->windowFlags() & Qt::WindowType_Mask, Qt::Window);

    const QStringList captions = {QStringLiteral("General"), QStringLiteral("Settings"),
                                  QStringLiteral("Keys"), QStringLiteral("Screens"),
                                  QStringLiteral("Custom Chars")};
    QTabWidget *pages = f.find<QTabWidget>(QStringLiteral("PageControl1"));
    QCOMPARE(pages->count(), captions.size());
    for (int i = 0; i < pages->count(); ++i) {
        QCOMPARE(pages->tabText(i), captions[i]);
        // Sheet names count from 1 and pages from 0, so Keys, page 2, is TabSheet3.
        QCOMPARE(pages->widget(i)->objectName(), QStringLiteral("TabSheet%1").arg(i + 1));
    }
    QCOMPARE(pages->currentIndex(), 0);
    QCOMPARE(pages->geometry(), QRect(8, 0, 337, 297 + 124));

    // Every dot has its grid cell, each under its own tag.
    std::vector<int> cells(PixelCount, 0);
    for (const Shape *cell : w->findChildren<Shape *>()) {
        // Checked before the tag serves as an index, which would otherwise reach outside the
        // vector.
        QVERIFY(cell->tag() >= 0 && cell->tag() < PixelCount);
        ++cells[std::size_t(cell->tag())];
    }
    // A tag used twice would count 2 and a missing one 0, so comparing with all ones finds both.
    QCOMPARE(cells, std::vector<int>(PixelCount, 1));
}

// A screen stored in one window, or a dot drawn there, is nowhere in another.
void TestMainWindow::windowsKeepTheirOwnRecords()
{
    WindowFixture f;
    TConfig other;
    ShowEveryPage(&other);
    QTest::mouseClick(other.findChild<Shape *>(QStringLiteral("Shape1")), Qt::LeftButton);
    QTest::mouseClick(Child<QPushButton>(&other, "storeScreen"), Qt::LeftButton);

    // Stores a character in the first window while the dot is drawn only in the other one; a
    // shared drawing would put a black pixel into this character.
    QTest::mouseClick(f.child<QPushButton>("storeCharacter"), Qt::LeftButton);
    QCOMPARE(Record(&other).screens[0].stored, std::uint8_t(1));
    QCOMPARE(Record(f.window.get()).screens[0].stored, std::uint8_t(0));
    QCOMPARE(Record(f.window.get()).chars[0][0].stored, std::uint8_t(1));
    // One copy is kept so that both ends of the range below belong to the same array.
    const TConfigData record = Record(f.window.get());
    QCOMPARE(std::count(std::begin(record.chars[0][0].pixels), std::end(record.chars[0][0].pixels),
                        ColorBlack),
             0);
    // The dot clicked as Shape1 is the one in row and column 0.
    QCOMPARE(other.editorState().pixels[PixelIndex(0, 0)], ColorBlack);
    QCOMPARE(f.window->editorState().pixels[PixelIndex(0, 0)], ColorWhite);
}

void TestMainWindow::menusAndAccessLetters()
{
    WindowFixture f;
    const QList<QAction *> menus = f.window->menuBar()->actions();
    QCOMPARE(menus.size(), 3);
    QCOMPARE(menus[0]->text(), QStringLiteral("&File"));
    QCOMPARE(menus[1]->text(), QStringLiteral("&Edit"));
    QCOMPARE(menus[2]->text(), QStringLiteral("&Download"));

    const QStringList fileItems = {QStringLiteral("&Open"), QStringLiteral("&Save"),
                                   QStringLiteral("E&xit")};
    const QStringList downloadItems = {QStringLiteral("&Settings/Keys"), QStringLiteral("Sc&reens"),
                                       QStringLiteral("C&ustom Chars"), QStringLiteral("&All")};
    // Joins each caption with its shortcut, so one list checks both: &Undo with Ctrl+Z gives
    // "&UndoCtrl+Z". A separator gives an empty string.
    auto texts = [](QMenu *menu) {
        QStringList list;
        for (QAction *action : menu->actions())
            list << action->text() + action->shortcut().toString();
        return list;
    };
    QCOMPARE(texts(f.child<QMenu>("File1")), fileItems);
    // As a fresh window shows it, on the General tab: nothing to undo yet, and
    // copy and paste belong to the Screens and Custom Chars tabs.
    const QStringList editItems = {QStringLiteral("&UndoCtrl+Z"),
                                   QStringLiteral("&RedoCtrl+Shift+Z"),
                                   QString(),
                                   QStringLiteral("&Copy ScreenCtrl+C"),
                                   QStringLiteral("&Paste ScreenCtrl+V"),
                                   QStringLiteral("&Copy CharacterCtrl+C"),
                                   QStringLiteral("&Paste CharacterCtrl+V")};
    QCOMPARE(texts(f.child<QMenu>("EditMenu")), editItems);
    QVERIFY(!f.child<QAction>("Undo1")->isEnabled() && !f.child<QAction>("Redo1")->isEnabled());
    // Redo has a second shortcut that the menu text does not show. value(1) gives an empty
    // sequence if it is missing, so the comparison fails instead of reading past the end.
    QCOMPARE(f.child<QAction>("Redo1")->shortcuts().value(1),
             QKeySequence(QStringLiteral("Ctrl+Y")));
    QCOMPARE(texts(f.child<QMenu>("Download1")), downloadItems);
}

void TestMainWindow::rangeHandlingWhenLeft_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("spinner");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("error");

    const QString none;
    // For numbers out of range, the box and its spinner both take the nearest limit: 300 becomes
    // 255 and -5 becomes 0.
    QTest::addRow("bell 300 becomes 255") << "bellLength"
                                          << "bellUD"
                                          << "300"
                                          << "255" << 255 << none;
    QTest::addRow("bell -5 becomes 0") << "bellLength"
                                       << "bellUD"
                                       << "-5"
                                       << "0" << 0 << none;
    QTest::addRow("bell 7 stays") << "bellLength"
                                  << "bellUD"
                                  << "7"
                                  << "7" << 7 << none;
    // The keyscan interval has a lower limit of 20, where the bell length and key strobe time go
    // down to 0.
    QTest::addRow("keyscan 5 becomes 20") << "keyscanInterval"
                                          << "keyscanUD"
                                          << "5"
                                          << "20" << 20 << none;
    QTest::addRow("key beep 256 becomes 255") << "keyBeepLength"
                                              << "keyBeepUD"
                                              << "256"
                                              << "255" << 255 << none;
    QTest::addRow("key strobe 0 stays") << "keyStrobeTime"
                                        << "keyStrobeUD"
                                        << "0"
                                        << "0" << 0 << none;
    // The box is rewritten from the number read, so the leading blank disappears.
    QTest::addRow("blank before digits accepted") << "bellLength"
                                                  << "bellUD"
                                                  << " 42"
                                                  << "42" << 42 << none;
    // Text that is no number stays in the box for the user to correct, while the spinner keeps its
    // starting 100.
    QTest::addRow("letter reports and changes nothing")
        << "bellLength"
        << "bellUD"
        << "1a"
        << "1a" << 100 << "'1a' is not a valid integer value";
    QTest::addRow("inner blank reports and changes nothing")
        << "keyBeepLength"
        << "keyBeepUD"
        << "1 2"
        << "1 2" << 50 << "'1 2' is not a valid integer value";
    QTest::addRow("empty box reports and stays empty")
        << "bellLength"
        << "bellUD"
        << ""
        << "" << 100 << "'' is not a valid integer value";
}

void TestMainWindow::rangeHandlingWhenLeft()
{
    QFETCH(QString, box);
    QFETCH(QString, spinner);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, position);
    QFETCH(QString, error);

    WindowFixture f;
    // The page must be shown and the window active, or Tab would not move the focus and the box
    // would never be left.
    ShowPage(f.window.get(), "TabSheet2");
    QVERIFY(f.showActive());
    auto *edit = f.find<EditBox>(box);
    auto *updown = f.find<UpDown>(spinner);

    typeInto(edit, typed);
    QVERIFY(f.errors.empty()); // nothing happens until the box is left
    QTest::keyClick(edit, Qt::Key_Tab);
    // Makes sure that the box was really left; otherwise the row that expects 7 to stay would pass
    // without any check having run.
    QVERIFY(!edit->hasFocus());

    QCOMPARE(edit->text(), shown);
    QCOMPARE(updown->position(), position);
    if (error.isEmpty()) {
        QVERIFY(f.errors.empty());
    } else {
        // Leaving the box must report once, not once for the box and again for its spinner.
        QCOMPARE(f.errors.size(), std::size_t(1));
        QCOMPARE(f.errors.front(), error);
    }
}

// Unlike the other numeric boxes, this one is checked at each key: 9 and 99 pass, the third 9
// makes 999, and that becomes 255 at once.
void TestMainWindow::powerupDelayHandledWhileTyping()
{
    WindowFixture f;
    ShowPage(f.window.get(), "TabSheet2");
    QVERIFY(f.showActive());
    EditBox *box = f.child<EditBox>("powerupDelay");
    box->setFocus(Qt::TabFocusReason);
    box->selectAll();

    QTest::keyClick(box, Qt::Key_9);
    QTest::keyClick(box, Qt::Key_9);
    QCOMPARE(box->text(), QStringLiteral("99"));
    QCOMPARE(f.child<UpDown>("powerUD")->position(), 99);
    QTest::keyClick(box, Qt::Key_9);
    QCOMPARE(box->text(), QStringLiteral("255"));
    QCOMPARE(f.child<UpDown>("powerUD")->position(), 255);
    // The focus has not moved, so the change to 255 cannot come from leaving the box.
    QVERIFY(box->hasFocus());
    QVERIFY(f.errors.empty());
}

void TestMainWindow::emptiedPowerupDelayReportsAtOnce()
{
    WindowFixture f;
    ShowPage(f.window.get(), "TabSheet2");
    QVERIFY(f.showActive());
    EditBox *box = f.child<EditBox>("powerupDelay");
    box->setFocus(Qt::TabFocusReason);
    // Moves the cursor behind the starting "1" and drops the selection, so Backspace removes that
    // one character and empties the box.
    box->end(false);
    QTest::keyClick(box, Qt::Key_Backspace);

    QCOMPARE(box->text(), QString());
    QCOMPARE(f.errors.size(), std::size_t(1));
    QCOMPARE(f.errors.front(), QStringLiteral("'' is not a valid integer value"));
    // The spinner keeps the last valid number.
    QCOMPARE(f.child<UpDown>("powerUD")->position(), 1);
}

// Opening keeps the file's values in the record as they are, while the controls show them brought
// into range. Only the next save reads the controls back, so the record changes there: bell length
// 999 is shown as 255 and then stored as 255.
void TestMainWindow::openAppliesRecordToWindow()
{
    QTemporaryDir dir;
    TConfigData record = StartupRecord();
    record.kvlBaudRate = 7;
    record.cursor = -5;
    record.bellLength.assign("999");
    record.keyscanInterval.assign("5");
    record.showScreen = 2;
    // Longer than the one character a key box accepts from the keyboard; opening and saving must
    // still keep all three.
    record.keys[3].assign("xyz");
    QVERIFY(WriteRecordFile(initialFilePath(dir), record));

    WindowFixture f;
    FileDialog::setNextAnswer(initialFilePath(dir));
    f.child<QAction>("Open1")->trigger();

    QVERIFY(f.errors.empty());
    // Still the values from the file, even those the controls cannot show.
    QCOMPARE(RecordBytes(Record(f.window.get())), RecordBytes(record));
    QCOMPARE(f.child<RadioGroup>("kvlBaudRate")->itemIndex(), 3); // "1200"
    // -5 matches no item, so none is selected.
    QCOMPARE(f.child<RadioGroup>("cursor")->itemIndex(), -1);
    QCOMPARE(f.child<EditBox>("bellLength")->text(), QStringLiteral("255"));
    QCOMPARE(f.child<UpDown>("bellUD")->position(), 255);
    QCOMPARE(f.child<EditBox>("keyscanInterval")->text(), QStringLiteral("20"));
    QVERIFY(f.child<QCheckBox>("showScreen")->isChecked());
    QVERIFY(!f.child<QCheckBox>("backlightOn")->isChecked());
    QCOMPARE(KeyBox(f.window.get(), 3)->text(), QStringLiteral("xyz"));

    // The window's values are what the next save stores.
    const QString saved = dir.filePath(QStringLiteral("b.kvl"));
    FileDialog::setNextAnswer(saved);
    f.child<QAction>("Save1")->trigger();
    QVERIFY(f.errors.empty());
    // The save stores what the controls show: no selection is -1, not the file's -5.
    QCOMPARE(Record(f.window.get()).cursor, -1);
    QCOMPARE(Record(f.window.get()).kvlBaudRate, 3);
    QCOMPARE(Record(f.window.get()).bellLength.value(), std::string("255"));
    // The file's 2 counted as checked, and a checked box is stored as 1.
    QCOMPARE(Record(f.window.get()).showScreen, std::uint8_t(1));
    QCOMPARE(Record(f.window.get()).keys[3].value(), std::string("xyz"));
    // The file holds exactly the record that the window has after collecting its controls.
    QCOMPARE(FileContent(saved), RecordBytes(Record(f.window.get())));
}

void TestMainWindow::openKeepsGeneralTab()
{
    QTemporaryDir dir;
    QVERIFY(WriteRecordFile(initialFilePath(dir), StartupRecord()));
    WindowFixture f;
    // Both groups start at item 0, so other items are chosen to make a reset by Open visible.
    QTest::mouseClick(f.child<RadioGroup>("pcCommPort")->button(5), Qt::LeftButton);
    QTest::mouseClick(f.child<RadioGroup>("pcBaudRate")->button(2), Qt::LeftButton);

    FileDialog::setNextAnswer(initialFilePath(dir));
    f.child<QAction>("Open1")->trigger();

    QCOMPARE(f.child<RadioGroup>("pcCommPort")->itemIndex(), 5);
    QCOMPARE(f.child<RadioGroup>("pcBaudRate")->itemIndex(), 2);
}

// A single unreadable number refuses the whole file. The speed and the screen in it are valid and
// must not be taken over either.
void TestMainWindow::openWithBadNumberChangesNothing()
{
    QTemporaryDir dir;
    TConfigData record = StartupRecord();
    record.kvlBaudRate = 2;
    // An empty text is no number, and this is what makes the open fail.
    record.powerupDelay.assign("");
    record.screens[0].stored = 1;
    record.screens[0].lines[0].assign("from the file       ");
    QVERIFY(WriteRecordFile(initialFilePath(dir), record));

    WindowFixture f;
    // Makes the window's record differ from a fresh one, so a record that was reset would be
    // noticed as well as one replaced by the file's.
    QTest::mouseClick(f.child<QPushButton>("storeCharacter"), Qt::LeftButton);
    QCOMPARE(Record(f.window.get()).chars[0][0].stored, std::uint8_t(1));
    const QByteArray before = RecordBytes(Record(f.window.get()));
    // Set after the record was copied and not stored, so it is checked in its box below: the
    // refused open must leave typed text alone too.
    f.child<EditBox>("line1")->setText(QStringLiteral("unsaved"));

    FileDialog::setNextAnswer(initialFilePath(dir));
    f.child<QAction>("Open1")->trigger();

    QCOMPARE(f.errors.size(), std::size_t(1));
    QCOMPARE(f.errors.front(), QStringLiteral("'' is not a valid integer value"));
    QCOMPARE(RecordBytes(Record(f.window.get())), before);
    QCOMPARE(f.child<RadioGroup>("kvlBaudRate")->itemIndex(), 0);
    QCOMPARE(f.child<EditBox>("powerupDelay")->text(), QStringLiteral("1"));
    QCOMPARE(f.child<EditBox>("line1")->text(), QStringLiteral("unsaved"));
}

// The two failures are told in different ways: a file with wrong content by a message, a missing
// file by an error. Each list must hold its one entry and nothing else.
void TestMainWindow::openOfInvalidFileChangesNothing()
{
    QTemporaryDir dir;
    const QString shortFile = dir.filePath(QStringLiteral("short.kvl"));
    {
        // The block closes the file, which writes out its buffer before the window reads it.
        QFile file(shortFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(100, '\1'));
    }
    WindowFixture f;
    // Typed but not yet in the record, so both the record and the box can show whether a failed
    // open changed anything.
    f.child<EditBox>("bellLength")->setText(QStringLiteral("77"));
    const QByteArray before = RecordBytes(Record(f.window.get()));

    FileDialog::setNextAnswer(shortFile);
    f.child<QAction>("Open1")->trigger();
    FileDialog::setNextAnswer(dir.filePath(QStringLiteral("missing.kvl")));
    f.child<QAction>("Open1")->trigger();

    QCOMPARE(f.messages.messages,
             std::vector<std::string>{"Not a valid KVL file. Please select another file."});
    QCOMPARE(f.errors, std::vector<QString>{QStringLiteral("File not found")});
    QCOMPARE(RecordBytes(Record(f.window.get())), before);
    QCOMPARE(f.child<EditBox>("bellLength")->text(), QStringLiteral("77"));
}

// The settings go from the controls into the record before the dialog is shown, so they stay there
// even when the user cancels it.
void TestMainWindow::saveCancelledCollectsButWritesNothing()
{
    QTemporaryDir dir;
    WindowFixture f;
    f.child<EditBox>("bellLength")->setText(QStringLiteral("5"));
    QTest::mouseClick(f.child<QCheckBox>("writeProtect"), Qt::LeftButton);

    // No value stands for a dialog that the user cancels.
    FileDialog::setNextAnswer(std::nullopt);
    f.child<QAction>("Save1")->trigger();

    QVERIFY(f.errors.empty());
    QCOMPARE(Record(f.window.get()).bellLength.value(), std::string("5"));
    QCOMPARE(Record(f.window.get()).writeProtect, std::uint8_t(1));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The numbers are checked before anything is collected: one bad box leaves the whole record as it
// was, the valid write-protect setting included.
void TestMainWindow::saveRefusesSettingThatIsNotANumber()
{
    QTemporaryDir dir;
    WindowFixture f;
    f.child<EditBox>("keyBeepLength")->setText(QStringLiteral("x1"));
    QTest::mouseClick(f.child<QCheckBox>("writeProtect"), Qt::LeftButton);
    const QByteArray before = RecordBytes(Record(f.window.get()));

    // Were the dialog shown, it would take this answer and write the file.
    FileDialog::setNextAnswer(initialFilePath(dir));
    f.child<QAction>("Save1")->trigger();

    QCOMPARE(f.errors, std::vector<QString>{QStringLiteral("'x1' is not a valid integer value")});
    QCOMPARE(RecordBytes(Record(f.window.get())), before);
    QVERIFY(!QFile::exists(initialFilePath(dir)));
    // The answer is still queued: the save dialog was never shown.
    FileDialog leftover(FileDialog::Mode::Save, nullptr);
    // execute() succeeds only if it finds the answer still waiting; a save dialog shown before
    // would have used it up.
    QVERIFY(leftover.execute());
}

void TestMainWindow::saveOfStartupWindowWritesItsSettings()
{
    QTemporaryDir dir;
    WindowFixture f;
    FileDialog::setNextAnswer(initialFilePath(dir));
    f.child<QAction>("Save1")->trigger();

    QVERIFY(f.errors.empty());
    // Compares with a record built apart from the window, so the window's starting values and the
    // file's layout are both checked.
    QCOMPARE(FileContent(initialFilePath(dir)), RecordBytes(StartupRecord()));
}

// The pages not shown yet hold their initial values, which File, Save writes
// and the first page shown then shows; there is nothing to undo.
void TestMainWindow::pagesNeverShownSaveTheirStartupState()
{
    QTemporaryDir dir;
    // Built directly, without the fixture, and saved before any page is chosen.
    TConfig window;
    FileDialog::setNextAnswer(initialFilePath(dir));
    Child<QAction>(&window, "Save1")->trigger();
    QCOMPARE(FileContent(initialFilePath(dir)), RecordBytes(StartupRecord()));
    QVERIFY(!Child<QAction>(&window, "Undo1")->isEnabled());

    // Chosen on a window on the screen, the page shows its controls at once.
    TConfig unshown;
    QVERIFY(!Child<QAction>(&unshown, "Undo1")->isEnabled());
    unshown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&unshown));
    ShowPage(&unshown, "TabSheet4");
    QVERIFY(Child<EditBox>(&unshown, "line1")->isVisible());
    QVERIFY(Child<LcdWidget>(&unshown, "screenDrawing")->isVisible());
    QVERIFY(!Child<QLabel>(&unshown, "commandCodeWarning")->isVisible());
    QCOMPARE(Child<EditBox>(&unshown, "line1")->text(), QStringLiteral("Line 1"));
    QCOMPARE(Child<QAction>(&unshown, "CopyScreen1")->isVisible(), true);
    // One typed character gives Undo something to take back. It reaches the box only because the
    // page was shown first.
    QTest::keyClicks(Child<EditBox>(&unshown, "line1"), QStringLiteral("!"));
    QCOMPARE(Child<QAction>(&unshown, "Undo1")->text(), QStringLiteral("&Undo Typing in Line 1"));
    Child<QAction>(&unshown, "Undo1")->trigger();
    QCOMPARE(Child<EditBox>(&unshown, "line1")->text(), QStringLiteral("Line 1"));
    // Showing the page, typing and undoing must leave every setting at its starting value.
    QCOMPARE(unshown.editorState().settings, InitialSettings());
}

// The boxes use the terminal's single-byte character set; file names do not.
void TestMainWindow::fileNamesBeyondTheTerminalCharacterSet()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Документы"));
    // The folder must exist first, since QFile does not create missing folders when it writes a
    // file.
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/Müller €.kvl");
    {
        WindowFixture f;
        f.child<EditBox>("bellLength")->setText(QStringLiteral("12"));
        FileDialog::setNextAnswer(path);
        f.child<QAction>("Save1")->trigger();
        QVERIFY(f.errors.empty());
    }
    // Reads the name back from the disk, where a lost or replaced character would show; the window
    // alone might translate it wrongly in both directions and still find its file.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("Müller €.kvl")});

    WindowFixture f;
    FileDialog::setNextAnswer(path);
    f.child<QAction>("Open1")->trigger();
    QVERIFY(f.errors.empty());
    QCOMPARE(f.child<EditBox>("bellLength")->text(), QStringLiteral("12"));
    // Another value, so that the 12 seen below can only come from opening the file again.
    f.child<EditBox>("bellLength")->setText(QStringLiteral("34"));
    // The list is that of a command line: the program's name first, then the file to open.
    f.window->OpenStartupDocument({QStringLiteral("kvl-config"), path});
    QVERIFY(f.errors.empty());
    QCOMPARE(f.child<EditBox>("bellLength")->text(), QStringLiteral("12"));
}

void TestMainWindow::exitEndsAtOnceWithoutSaving()
{
    QTemporaryDir dir;
    WindowFixture f;
    f.window->show();
    f.child<EditBox>("bellLength")->setText(QStringLiteral("7"));
    // Queued before exec(), which returns only when the loop ends, so the action has to run from
    // inside it.
    QTimer::singleShot(0, f.child<QAction>("Exit1"), &QAction::trigger);
    // Should the loop not end, this ends it and the comparison below fails.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(5000);

    // 0 is the normal end; the guard ends the loop with 1.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(f.messages.messages.empty());
    QVERIFY(f.errors.empty());
    // The 7 never reached the record: leaving collects no controls, and a record that was never
    // collected holds an empty text.
    QCOMPARE(Record(f.window.get()).bellLength.length, std::uint8_t(0));
}

// The download takes the text as it stands in the box. 300 has not been cut to 255 because the box
// was not left, and its low byte goes out: 300 - 256 = 44, which is 0x2c.
void TestMainWindow::downloadSendsValueTypedAndNotLeft()
{
    PortFixture port;
    WindowFixture f;
    ShowPage(f.window.get(), "TabSheet2");
    QVERIFY(f.showActive());
    typeInto(f.child<EditBox>("bellLength"), QStringLiteral("300"));

    // Through the menu, as the user chooses it: Alt+D, then S.
    QTest::keyClick(f.window.get(), Qt::Key_D, Qt::AltModifier);
    // The menu may open only after events have run, so the test waits for it before sending the
    // next key.
    QTRY_VERIFY(QApplication::activePopupWidget());
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_S);

    // The window's own focus widget: the offscreen platform hands the
    // activation to the closed menu once events run during the download.
    QCOMPARE(f.window->focusWidget(), f.child<EditBox>("bellLength"));
    QCOMPARE(f.child<EditBox>("bellLength")->text(), QStringLiteral("300"));
    // The window's initial block, with the bell length's low byte of 300.
    const std::string expected =
        "\x1b\x57*0#D789C456B123A\x80\x01\x2c\x20\x32\x64" + std::string(10, 'x');
    // After the two leading bytes and the 16 keys come the flags 0x80, the powerup delay 1, the
    // bell length 0x2c, the keyscan interval 0x20 (32), the key beep 0x32 (50) and the key strobe
    // 0x64 (100). Ten x bytes fill the block up to 34.
    QCOMPARE(port.received(), expected);
    QCOMPARE(f.messages.messages, std::vector<std::string>{"Download complete."});
    QVERIFY(f.errors.empty());
}

// The port is read from the General tab at each download, so choosing another one after a failure
// works at once, in the same window.
void TestMainWindow::downloadReadsGeneralTabAtThatMoment()
{
    PortFixture port; // COM1 only; COM2's link leads nowhere
    WindowFixture f;
    QTest::mouseClick(f.child<RadioGroup>("pcCommPort")->button(1), Qt::LeftButton);
    f.child<QAction>("Settings1")->trigger();
    QTest::mouseClick(f.child<RadioGroup>("pcCommPort")->button(0), Qt::LeftButton);
    f.child<QAction>("Settings1")->trigger();

    QCOMPARE(f.messages.messages,
             (std::vector<std::string>{"Comm port unavailable. Please select another.",
                                       "Download complete."}));
    // The length of one block: the failed first download left nothing to be sent later.
    QCOMPARE(port.received().size(), std::size_t(34));
}

// A file may hold no terminal speed, and the window then selects none; the
// block would carry the flags 0x7F, write protection among them.
void TestMainWindow::downloadWithoutTerminalSpeedIsRefused_data()
{
    QTest::addColumn<QString>("action");
    QTest::addRow("Download, Settings/Keys") << QStringLiteral("Settings1");
    // All also sends screens, so the speed must be checked before the first of them, not when the
    // settings' turn comes.
    QTest::addRow("Download, All: not even the screens go first") << QStringLiteral("All1");
}

void TestMainWindow::downloadWithoutTerminalSpeedIsRefused()
{
    QFETCH(QString, action);
    QTemporaryDir dir;
    TConfigData record = StartupRecord();
    record.kvlBaudRate = -1;
    // Gives Download, All a screen to send, or the row for it would prove nothing about the order.
    record.screens[0].stored = 1;
    QVERIFY(WriteRecordFile(initialFilePath(dir), record));
    PortFixture port;
    // Needs the path of the port's terminal, so it comes after the port, and before the window so
    // that it counts every opening by it.
    OpenWatch watch(port.terminal().slavePath());
    WindowFixture f;
    FileDialog::setNextAnswer(initialFilePath(dir));
    f.child<QAction>("Open1")->trigger();
    // Makes sure that the file was opened and left no speed selected, the state this test is
    // about.
    QCOMPARE(f.child<RadioGroup>("kvlBaudRate")->itemIndex(), -1);

    Child<QAction>(f.window.get(), action)->trigger();

    QCOMPARE(f.errors, std::vector<QString>{QStringLiteral(
                           "Select the terminal's speed on the Settings tab before downloading "
                           "the settings.")});
    QVERIFY(f.messages.messages.empty());
    // Stronger than the empty reception below: the port was not even opened, so the terminal
    // cannot have been disturbed.
    QCOMPARE(watch.opens(), 0);
    QCOMPARE(port.received(), std::string());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
