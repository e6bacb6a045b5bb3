/*
 * Runs a TerminalWindow on a port link in a test folder and checks what it shows, saves and
 * reports. init() opens a new window on COM4 for each test and cleanup() takes it down, so no test
 * builds on another. Where bytes are needed, the program's own senders run on a second thread in
 * Download, while the test thread keeps the event loop turning so that the window can read its
 * port. download() returns after the sender is done and the port has nothing waiting, and the
 * checks that follow rely on that.
 */
#include "document/configfile.h"
#include "link/protocol.h"
#include "tests/support/filehelpers.h"
#include "tests/support/portfolder.h"
#include "tests/support/tempdir.h"
#include "ui/toolkit/lcdwidget.h"
#include "vterm/bytelogmodel.h"
#include "vterm/terminalwindow.h"

#include <QAccessible>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QTest>

#include <atomic>
#include <thread>

#include <signal.h>
#include <sys/stat.h>

using namespace kvl;
using namespace kvl::test;

namespace {

constexpr int Com = 4;

// Pixels row by row, five cells from the left, '#' set.
std::array<std::int32_t, PixelCount> pixels(const std::array<const char *, CharHeight> &rows)
{
    std::array<std::int32_t, PixelCount> cells;
    // Pixel numbers start at the right-hand end of each row, so the drawing is stored mirrored:
    // with five cells a row, the '#' in column 1 of row 1 goes to index 5 * 1 + 5 - 1 - 1 = 8.
    for (int row = 0; row < CharHeight; ++row)
        for (int column = 0; column < CharWidth; ++column)
            cells[static_cast<std::size_t>(CharWidth * row + CharWidth - 1 - column)] =
                rows[static_cast<std::size_t>(row)][column] == '#' ? ColorBlack : ColorWhite;
    return cells;
}

const auto Arrow = pixels({"..#..", ".###.", "#.#.#", "..#..", "..#..", "..#..", "..#..", "....."});

// Screens 3 and 9, and character 1 of set 0, whose code the first line shows.
TConfigData sampleConfiguration()
{
    // The empty braces leave the stored flags at 0, so only what is filled in below counts as
    // stored; the test expects a list of exactly two screens.
    TConfigData record{};
    const auto store = [&](int index, const std::array<std::string, ScreenLineCount> &lines) {
        TScreenRec &screen = record.screens[index];
        screen.stored = 1;
        for (int line = 0; line < ScreenLineCount; ++line)
            screen.lines[line].assign(PadRight(ScreenLineWidth, lines[std::size_t(line)]));
    };
    store(3, {"Menu", "1 Start", "2 Stop", ""});
    // The hex escape ends at the blank, so the byte is 0x81, the code of character 1. It follows
    // the six characters of "Level " and stands in column 6, where cellDots(0, 6) looks for it.
    store(9, {std::string("Level \x81 up"), "", "", "Bottom line"});
    TCharRec &character = record.chars[0][1];
    character.stored = 1;
    std::copy(Arrow.begin(), Arrow.end(), character.pixels);
    return record;
}

// The utility's own downloads run beside the window, as from another program.
class Download
{
public:
    explicit Download(const TConfigData &record)
        : m_thread([this, record] {
              OperationMonitor monitor;
              const PortChoice port = ComPortChoice(Com - 1, 0);
              // Characters go before screens, so that screen 9 is the last thing logged and shown.
              // If the first download fails, the second is not tried and m_ok becomes false.
              m_ok = static_cast<bool>(SendCustomChars(record, port, monitor)) &&
                     static_cast<bool>(SendScreens(record, port, monitor));
              // Set last, so that ok() is final once done() is true.
              m_done = true;
          })
    {
    }
    // Also reached when the wait in download() times out and returns early; destroying a thread
    // that was not joined would end the process.
    ~Download() { m_thread.join(); }
    bool done() const { return m_done; }
    bool ok() const { return m_ok; }

private:
    // Both flags come before m_thread because members are initialised in this order and the thread
    // writes to them as soon as it starts.
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_ok{false};
    std::thread m_thread;
};

} // namespace

class TestTerminalWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void showsWhatTheDownloadsSent();
    void savedEepromOpensInTheUtility();
    void aRefusedPortIsExplainedAndTheOldOneKept();
    void aStopSignalClosesTheWindow();

private:
    void download(const TConfigData &record);

    // Declared before the window and so destroyed after it, the order that cleanup() follows too.
    std::unique_ptr<PortFolder> m_ports;
    std::unique_ptr<TerminalWindow> m_window;
};

void TestTerminalWindow::init()
{
    SetSleepFunction([](int) {});
    m_ports = std::make_unique<PortFolder>();
    m_ports->free(Com);
    m_window = std::make_unique<TerminalWindow>();
    m_window->openPort(Com);
    m_window->show();
    // When init() fails, Qt Test skips the test function, so the tests use terminal().port()
    // without checking it.
    QVERIFY(m_window->terminal().port());
}

void TestTerminalWindow::cleanup()
{
    m_window.reset();
    m_ports.reset();
    SetSleepFunction({});
}

void TestTerminalWindow::download(const TConfigData &record)
{
    Download download(record);
    QTRY_VERIFY_WITH_TIMEOUT(download.done(), 20000);
    QVERIFY(download.ok());
    // The window takes the bytes as they arrive, through its event loop.
    QTRY_COMPARE(m_window->terminal().port()->waiting(), std::size_t(0));
    // An empty queue tells only that the bytes were read; the extra 50 ms of event loop let the
    // window act on them.
    QTest::qWait(50);
}

void TestTerminalWindow::showsWhatTheDownloadsSent()
{
    const TConfigData record = sampleConfiguration();
    download(record);

    // The last screen sent is on the display, its custom character drawn from
    // the definition received.
    LcdWidget *display = m_window->display();
    QCOMPARE(display->lineText(0), QStringLiteral("Level ? up").leftJustified(ScreenLineWidth));
    QCOMPARE(display->lineText(3), QStringLiteral("Bottom line").leftJustified(ScreenLineWidth));
    const CharacterRows dots = display->cellDots(0, 6);
    // Only the five low bits are compared, one for each dot of a row.
    for (int row = 0; row < CharHeight; ++row)
        QCOMPARE(int(dots[std::size_t(row)]) & 0x1F,
                 int(RowByte(record.chars[0][1].pixels, row)) & 0x1F);

    // A screen reader walking the window's tree reads the same lines.
    QAccessibleInterface *found = nullptr;
    QList<QAccessibleInterface *> pending{QAccessible::queryAccessibleInterface(m_window.get())};
    while (!pending.isEmpty() && !found) {
        QAccessibleInterface *iface = pending.takeFirst();
        if (iface->text(QAccessible::Name) == QStringLiteral("Display"))
            found = iface;
        for (int i = 0; i < iface->childCount(); ++i)
            pending << iface->child(i);
    }
    QVERIFY(found);
    QCOMPARE(found->object(), display);
    QCOMPARE(found->text(QAccessible::Value), QStringLiteral("Level [char 1] up\n\n\nBottom line"));

    auto *screens = m_window->findChild<QListWidget *>(QStringLiteral("storedScreens"));
    QVERIFY(screens);
    QCOMPARE(screens->count(), 2);
    QCOMPARE(screens->item(0)->text(), QStringLiteral("3: Menu"));
    screens->setCurrentRow(0);
    QCOMPARE(display->lineText(1), QStringLiteral("1 Start").leftJustified(ScreenLineWidth));

    ByteLogModel *log = m_window->byteLog();
    QVERIFY(log->rowCount() > static_cast<int>(2 * ScreenCommandSize));
    QVERIFY(log->rowText(log->rowCount() - 1).endsWith(QStringLiteral("store screen 9")));
    QTest::mouseClick(m_window->findChild<QWidget *>(QStringLiteral("clearLog")), Qt::LeftButton);
    QCOMPARE(log->rowCount(), 0);
    // Clearing the log forgets nothing the terminal stored.
    QCOMPARE(screens->count(), 2);
}

void TestTerminalWindow::savedEepromOpensInTheUtility()
{
    const TConfigData record = sampleConfiguration();
    download(record);
    TempDir folder;
    const std::string path = folder / "eeprom.kvl";
    m_window->saveEeprom(QString::fromStdString(path));

    const Result<TConfigData> read = ReadConfigFile(path);
    QVERIFY(read);
    const TConfigData &saved = *read;
    // Goes through the unstored screens too, which must come back just as the record has them.
    for (int screen = 0; screen < ScreenCount; ++screen) {
        QCOMPARE(saved.screens[screen].stored, record.screens[screen].stored);
        for (int line = 0; line < ScreenLineCount; ++line)
            QCOMPARE(saved.screens[screen].lines[line].value(),
                     record.screens[screen].lines[line].value());
    }
    QCOMPARE(saved.chars[0][1].stored, std::uint8_t(1));
    QVERIFY(std::equal(std::begin(saved.chars[0][1].pixels), std::end(saved.chars[0][1].pixels),
                       std::begin(record.chars[0][1].pixels)));
}

void TestTerminalWindow::aRefusedPortIsExplainedAndTheOldOneKept()
{
    // COM2 holds the folder's own dangling link, which is not ours to replace.
    m_window->openPort(2);
    auto *status = m_window->findChild<QLabel *>(QStringLiteral("portStatus"));
    QVERIFY(status->text().startsWith(QStringLiteral("COM2 is in use: ")));
    QCOMPARE(m_window->terminal().port()->comNumber(), Com);
    QCOMPARE(m_window->findChild<QSpinBox *>(QStringLiteral("comNumber"))->value(), Com);
    QVERIFY(PathExists(m_ports->path(Com)));

    // A free number takes the terminal there, and the old link goes.
    m_ports->free(5);
    m_window->findChild<QSpinBox *>(QStringLiteral("comNumber"))->setValue(5);
    QCOMPARE(m_window->terminal().port()->comNumber(), 5);
    QVERIFY(PathExists(m_ports->path(5)));
    QVERIFY(!PathExists(m_ports->path(Com)));
}

void TestTerminalWindow::aStopSignalClosesTheWindow()
{
    ::raise(SIGTERM);
    // An uncaught SIGTERM would have ended the test program. The window closes from the event
    // loop, which this macro keeps running while it waits.
    QTRY_VERIFY(!m_window->isVisible());
    // Copied now, since the port goes away with the window.
    const std::string link = m_window->terminal().port()->linkPath();
    m_window.reset();
    QVERIFY(!PathExists(link));
}

QTEST_MAIN(TestTerminalWindow)
#include "tst_terminalwindow.moc"
