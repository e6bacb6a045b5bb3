// The Keys tab and the ASCII Entry dialog.

#include "tests/ui/windowfixture.h"

#include "tests/ui/portfixture.h"

#include "ui/toolkit/charset.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

using namespace kvl;
using namespace kvl::test;

namespace {

// Answers the ASCII Entry dialog once it is shown modally: sets its number
// (unless null) and presses OK or Cancel. Records what the dialog offered.
struct DialogAnswer
{
    QString offered;
    bool shown = false;
};

// Call it before the click that opens the dialog: that click returns only once the dialog is
// closed, so nothing after it could answer. The answer is held by reference and must outlive the
// timer.
void answerDialog(DialogAnswer &answer, const QString &number, bool ok)
{
    QTimer::singleShot(0, [&answer, number, ok] {
        auto *dialog = qobject_cast<TInsertSpecial *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        answer.shown = true;
        answer.offered = dialog->Edit1->text();
        // Null and empty differ here: QString() leaves the number the dialog offers, while an
        // empty string that is not null would clear it.
        if (!number.isNull())
            dialog->Edit1->setText(number);
        QTest::mouseClick(ok ? dialog->OKBtn : dialog->CancelBtn, Qt::LeftButton);
    });
}

// Returns after a dialog opened by the click has been closed, so callers can read the recorded
// answer on the next line.
void rightClick(QWidget *box)
{
    QTest::mouseClick(box, Qt::RightButton, {}, QPoint(5, 5));
}

} // namespace

// Each test builds its own window, so the number the dialog remembers starts at 128 every time.
// Dialog tests queue an answer first and then click a key box; the last two tests follow the key
// bytes through a file and out of the port.
class TestKeys : public QObject
{
    Q_OBJECT

private slots:
    void keypadLayoutAndTabOrder_data();
    void keypadLayoutAndTabOrder();
    void startupTextsAndBoxes();

    void dialogKeepsNumberInRange_data();
    void dialogKeepsNumberInRange();
    void dialogLooksAsDescribed();

    void insertReplacesSelectedCharacter();
    void insertionByCode_data();
    void insertionByCode();
    void cancelInsertsNothingAndEmptiesDialog();
    void escapeCountsAsCancel();
    void otherButtonsOpenNothing_data();
    void otherButtonsOpenNothing();

    void unusualCodesSurviveSaveAndOpen();
    void everyCodeTravelsByteForByte_data();
    void everyCodeTravelsByteForByte();
};

void TestKeys::keypadLayoutAndTabOrder_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("tabOrder");

    const int lefts[4] = {64, 120, 176, 232};
    const int tops[4] = {60, 100, 140, 180};
    // Keys are numbered from the bottom row up, but tab order runs from the top down. Key 5 has
    // row 3 - 5 / 4 = 2 and column 1, so it lies at 120, 140 and is number 2 * 4 + 1 = 9 in tab
    // order.
    for (int i = 0; i < 16; ++i) {
        const int row = 3 - i / 4;
        const int column = i % 4;
        QTest::addRow("key%d", i) << i << lefts[column] << tops[row] << row * 4 + column;
    }
}

void TestKeys::keypadLayoutAndTabOrder()
{
    QFETCH(int, index);
    QFETCH(int, left);
    QFETCH(int, top);
    QFETCH(int, tabOrder);

    WindowFixture f;
    ShowPage(f.window.get(), "TabSheet3");
    // Focus and the Tab key work only in the active window.
    QVERIFY(f.showActive());
    EditBox *box = f.find<EditBox>(QStringLiteral("key%1").arg(index));
    QCOMPARE(box, KeyBox(f.window.get(), index));
    QCOMPARE(box->geometry(), QRect(left, top, 33, 23));

    // Tab order counts from key12, the top-left key.
    EditBox *first = KeyBox(f.window.get(), 12);
    first->setFocus(Qt::TabFocusReason);
    // Each Tab goes to the widget that has the focus by then, not to the first box again. For
    // key12 the count is 0 and no key is sent.
    for (int step = 0; step < tabOrder; ++step)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), box);
    // Reached by the keyboard, the whole text is selected.
    QCOMPARE(box->selectedText(), box->text());
}

void TestKeys::startupTextsAndBoxes()
{
    WindowFixture f;
    const SettingsValues initial = InitialSettings();
    for (int i = 0; i < KeyCount; ++i) {
        QCOMPARE(KeyBox(f.window.get(), i)->bytes(), initial.keys[i]);
        QCOMPARE(KeyBox(f.window.get(), i)->maxLength(), 1);
        QVERIFY(KeyBox(f.window.get(), i)->font().fixedPitch());
    }
    QCOMPARE(f.child<QLabel>("Label9")->text(),
             QStringLiteral("Set the byte to be returned by each key. To enter a non-standard "
                            "character by ASCII code, right click on the text box. "));
    // The dialog exists from the start, hidden, with 128 already in its box.
    QVERIFY(f.dialog->isHidden());
    QCOMPARE(f.dialog->Edit1->text(), QStringLiteral("128"));
}

void TestKeys::dialogKeepsNumberInRange_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("pasted");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("errors");

    // The number is checked after every change: 3 and 30 pass, and 300 is cut to 255.
    QTest::addRow("typed 300 becomes 255") << "300" << false << "255" << 0;
    QTest::addRow("pasted -5 becomes 0") << "-5" << true << "0" << 0;
    // Typed, the minus stands alone for one step and is no number, which gives the one error; -5
    // then becomes 0. Pasted, the minus never stands alone.
    QTest::addRow("typed -5 reports the lone minus, then 0") << "-5" << false << "0" << 1;
    QTest::addRow("typed 255 stays") << "255" << false << "255" << 0;
    QTest::addRow("typed 0 stays") << "0" << false << "0" << 0;
    // The dollar form is accepted as a number and its text is kept as entered; typed, the dollar
    // alone gives one error first.
    QTest::addRow("pasted $41 stays") << "$41" << true << "$41" << 0;
    QTest::addRow("typed $41 reports the lone dollar") << "$41" << false << "$41" << 1;
    // A number too large to be read is reported and left in the box, not cut to 255 as 300 is.
    QTest::addRow("pasted number past 32 bits reports and stays")
        << "99999999999" << true << "99999999999" << 1;
}

void TestKeys::dialogKeepsNumberInRange()
{
    QFETCH(QString, text);
    QFETCH(bool, pasted);
    QFETCH(QString, shown);
    QFETCH(int, errors);

    WindowFixture f;
    QLineEdit *edit = f.dialog->Edit1;
    // Emptying the box this way must report nothing, or the rows that expect no error would fail.
    edit->clear();
    // Pasting changes the text once, typing once for each character, and this decides how many
    // errors are reported.
    if (pasted) {
        QApplication::clipboard()->setText(text);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    } else {
        QTest::keyClicks(edit, text);
    }
    QCOMPARE(edit->text(), shown);
    QCOMPARE(int(f.errors.size()), errors);
}

void TestKeys::dialogLooksAsDescribed()
{
    WindowFixture f;
    TInsertSpecial *d = f.dialog.get();
    QCOMPARE(d->windowTitle(), QStringLiteral("ASCII Entry"));
    QCOMPARE(d->size(), QSize(160, 120));
    // Without a close box, the user leaves through OK, Cancel or the Escape key.
    QVERIFY(!(d->windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(d->OKBtn->isDefault());
    QCOMPARE(d->OKBtn->text(), QStringLiteral("OK"));
    QCOMPARE(d->CancelBtn->text(), QStringLiteral("Cancel"));
    QCOMPARE(d->Label1->text(),
             QStringLiteral("Enter the ASCII value of the character to insert. "));
    QCOMPARE(d->Edit1->geometry(), QRect(48, 48, 65, 21));
    QCOMPARE(d->OKBtn->nextInFocusChain(), d->CancelBtn);
}

void TestKeys::insertReplacesSelectedCharacter()
{
    WindowFixture f;
    ShowPage(f.window.get(), "TabSheet3");
    QVERIFY(f.showActive());
    EditBox *key5 = KeyBox(f.window.get(), 5);
    // Focus by Tab selects the text. The selection matters because a key box holds one character:
    // without it the box is full and takes no other.
    key5->setFocus(Qt::TabFocusReason);
    QCOMPARE(key5->selectedText(), QStringLiteral("8"));

    DialogAnswer answer;
    answerDialog(answer, QStringLiteral("65"), true);
    rightClick(key5);
    QVERIFY(answer.shown);
    QCOMPARE(answer.offered, QStringLiteral("128"));
    // 65 is the ASCII code of A, which takes the place of the selected 8.
    QCOMPARE(key5->text(), QStringLiteral("A"));

    // The next right-click offers the same code again.
    DialogAnswer again;
    // Changes nothing and presses Cancel; this dialog is opened only to see which number it
    // offers.
    answerDialog(again, QString(), false);
    rightClick(KeyBox(f.window.get(), 0));
    QCOMPARE(again.offered, QStringLiteral("65"));
    QVERIFY(f.errors.empty());
}

void TestKeys::insertionByCode_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QByteArray>("result");

    // A null number leaves the dialog's own, 128 before its first use.
    QTest::addRow("full box without selection keeps its character")
        << 5 << "8" << false << "65" << QByteArray("8");
    // The box has room, so no selection is needed; the result is the single byte 0x80.
    QTest::addRow("empty box takes code 128")
        << 0 << "" << false << QString() << QByteArray("\x80");
    // Code 0 puts nothing in the place of the selected character, so the box ends up empty.
    QTest::addRow("code 0 removes the selection") << 2 << "#" << true << "0" << QByteArray();
}

void TestKeys::insertionByCode()
{
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(bool, selected);
    QFETCH(QString, number);
    QFETCH(QByteArray, result);

    WindowFixture f;
    EditBox *box = KeyBox(f.window.get(), key);
    box->setText(text);
    // Set in both cases, so that the row alone decides and not what setText() left behind.
    if (selected)
        box->selectAll();
    else
        box->deselect();
    DialogAnswer answer;
    answerDialog(answer, number, true);
    rightClick(box);
    QVERIFY(answer.shown);
    // Compares bytes and not text, because the byte is what the terminal is sent.
    QCOMPARE(QByteArray::fromStdString(box->bytes()), result);
}

// Cancel leaves the dialog's number empty, so the next right-click offers nothing, and OK on that
// empty number neither inserts nor reports an error.
void TestKeys::cancelInsertsNothingAndEmptiesDialog()
{
    WindowFixture f;
    EditBox *key7 = KeyBox(f.window.get(), 7);
    key7->selectAll();
    DialogAnswer cancelled;
    // Had Cancel inserted it, code 66 would have turned the C into a B.
    answerDialog(cancelled, QStringLiteral("66"), false);
    rightClick(key7);
    QCOMPARE(key7->text(), QStringLiteral("C"));

    DialogAnswer next;
    answerDialog(next, QString(), true);
    key7->selectAll();
    rightClick(key7);
    QCOMPARE(next.offered, QString());
    QCOMPARE(key7->text(), QStringLiteral("C"));
    QVERIFY(f.errors.empty());
}

void TestKeys::escapeCountsAsCancel()
{
    WindowFixture f;
    EditBox *key7 = KeyBox(f.window.get(), 7);
    key7->selectAll();
    // The window keeps its dialog, so it can be looked at after it closed.
    QPointer<TInsertSpecial> shown;
    QTimer::singleShot(0, [&shown] {
        shown = qobject_cast<TInsertSpecial *>(QApplication::activeModalWidget());
        if (shown)
            QTest::keyClick(shown->Edit1, Qt::Key_Escape);
    });
    rightClick(key7);
    // The pointer is null when no dialog came up and also when it was destroyed on closing, so
    // this line covers both before the dialog is read.
    QVERIFY(shown);
    QCOMPARE(key7->text(), QStringLiteral("C"));
    QCOMPARE(shown->Edit1->text(), QString());
}

void TestKeys::otherButtonsOpenNothing_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addRow("left") << Qt::LeftButton;
    QTest::addRow("middle") << Qt::MiddleButton;
}

void TestKeys::otherButtonsOpenNothing()
{
    QFETCH(Qt::MouseButton, button);
    WindowFixture f;
    DialogAnswer answer;
    // Queued even though no dialog is expected: should one open, it is answered and the test fails
    // instead of hanging in the dialog.
    answerDialog(answer, QStringLiteral("65"), true);
    QTest::mouseClick(KeyBox(f.window.get(), 1), button, {}, QPoint(5, 5));
    QTest::qWait(20); // let the answering timer run: it must find no dialog
    QVERIFY(!answer.shown);
    QCOMPARE(KeyBox(f.window.get(), 1)->text(), QStringLiteral("0"));
}

void TestKeys::unusualCodesSurviveSaveAndOpen()
{
    // One code for each of the 16 keys. Zero cannot be among them, as it would end the string
    // literal early.
    const std::string codes = "\x01\x1b\x7f\x80\x81\x8d\x9d\xa0\xff\x09\x0a\x0d\x8f\x90\xc4\xfe";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("keys.kvl"));
    {
        WindowFixture f;
        for (int i = 0; i < 16; ++i)
            KeyBox(f.window.get(), i)->setBytes(codes.substr(i, 1));
        FileDialog::setNextAnswer(path);
        f.child<QAction>("Save1")->trigger();
        QVERIFY(f.errors.empty());
    }
    // The first window is gone by now, so this one can have the codes only from the file.
    WindowFixture f;
    FileDialog::setNextAnswer(path);
    f.child<QAction>("Open1")->trigger();
    QVERIFY(f.errors.empty());
    for (int i = 0; i < 16; ++i) {
        QCOMPARE(Record(f.window.get()).keys[i].value(), codes.substr(i, 1));
        QCOMPARE(KeyBox(f.window.get(), i)->bytes(), codes.substr(i, 1));
    }

    PortFixture port;
    f.child<QAction>("Settings1")->trigger();
    const std::string block = port.received();
    // The block is 34 bytes long: two leading bytes, the 16 keys in the order of their index, then
    // 16 more bytes.
    QCOMPARE(block.size(), std::size_t(34));
    QCOMPARE(block.substr(2, 16), codes);
}

void TestKeys::everyCodeTravelsByteForByte_data()
{
    QTest::addColumn<int>("first");
    // Sixteen rows of 16 codes: 1 to 16, 17 to 32, and so on. The last starts at 241 and has only
    // 15 codes, up to 255.
    for (int first = 1; first < 256; first += 16)
        QTest::addRow("codes %d to %d", first, std::min(first + 15, 255)) << first;
}

// Each code goes in as the insertion puts it, then through Save, Open into a
// fresh window, and the Settings/Keys download.
void TestKeys::everyCodeTravelsByteForByte()
{
    QFETCH(int, first);
    std::string codes;
    // In the last row 241 + 15 = 256 does not fit into a byte, so an x fills the last key.
    for (int i = 0; i < 16; ++i)
        codes += char(first + i <= 255 ? first + i : 'x');

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("codes.kvl"));
    {
        WindowFixture f;
        for (int i = 0; i < 16; ++i) {
            // The old character must be selected, or the full box would refuse the new one.
            KeyBox(f.window.get(), i)->selectAll();
            KeyBox(f.window.get(), i)
                ->replaceSelection(CharFromByte(static_cast<unsigned char>(codes[i])));
        }
        FileDialog::setNextAnswer(path);
        f.child<QAction>("Save1")->trigger();
        QVERIFY(f.errors.empty());
    }
    WindowFixture f;
    FileDialog::setNextAnswer(path);
    f.child<QAction>("Open1")->trigger();
    PortFixture port;
    f.child<QAction>("Settings1")->trigger();
    QVERIFY(f.errors.empty());
    QCOMPARE(port.received().substr(2, 16), codes);
}

QTEST_MAIN(TestKeys)
#include "tst_keys.moc"
