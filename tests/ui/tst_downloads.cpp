// Downloads on a line that holds or slows the bytes: the write deadline, the
// progress dialog and its Cancel, closing the window during a download, and
// one operation at a time; Download, All as kvlctl sends it.

#include "tests/ui/windowfixture.h"

#include "link/protocol.h"
#include "link/serialport.h"
#include "tests/support/kvlctlrun.h"
#include "tests/support/openwatch.h"
#include "tests/support/portdeadline.h"
#include "tests/support/portfolder.h"
#include "tests/ui/portfixture.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace kvl;
using namespace kvl::test;

namespace {

// 1200 bit/s, ten bits to the byte.
constexpr int SlowBytesPerSecond = 120;
// A slow download that has not ended by then gets the line freed, so that it
// ends anyway and the test fails instead of hanging.
constexpr int GiveUpAfter = 10000; // milliseconds

// The far end of a slow line, holding it from the start. Once started, it
// keeps to bytesPerSecond as far as it can: every tick in which fewer bytes
// have come than the pace allows, it releases the line for a moment. However
// short the moment, a writer that has the processor may send a burst of some
// hundred bytes before the line is held again; the pace is then kept by
// skipping releases, but never for longer than the write deadline allows.
class SlowLine
{
public:
    SlowLine(PseudoTerminal &terminal, int bytesPerSecond)
        : m_terminal(terminal), m_bytesPerSecond(bytesPerSecond)
    {
        m_terminal.suspendOutput(true);
    }
    ~SlowLine() { stop(); }
    SlowLine(const SlowLine &) = delete;
    SlowLine &operator=(const SlowLine &) = delete;

    void start()
    {
        if (!m_thread.joinable() && !m_stopping)
            m_thread = std::thread([this] { pace(); });
    }
    // Ends the pacing with the line held.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    void release()
    {
        stop();
        m_terminal.suspendOutput(false);
    }

private:
    void pace()
    {
        constexpr auto Tick = std::chrono::milliseconds(100);
        constexpr auto ReleaseFor = std::chrono::microseconds(200);
        constexpr auto LongestHold = std::chrono::seconds(2);
        static_assert(LongestHold + Tick < WriteDeadline);
        const qsizetype share = m_bytesPerSecond / 10;
        const qsizetype mostOwed = m_bytesPerSecond * LongestHold.count();
        qsizetype allowed = m_terminal.received().size();
        qsizetype atRelease = -1;
        auto next = std::chrono::steady_clock::now();
        std::unique_lock lock(m_mutex);
        while (!m_wake.wait_until(lock, next, [this] { return m_stopping; })) {
            next += Tick;
            const qsizetype got = m_terminal.received().size();
            allowed = std::clamp(allowed + share, got - mostOwed, got + share);
            if (got >= allowed)
                continue;
            // Waiting on the processor keeps a writer that the release wakes
            // from taking it over before the line is held again. But when the
            // last release let nothing through, the writer is likely queued
            // behind this thread, and this time it gets the processor.
            const bool yield = got == atRelease;
            atRelease = got;
            m_terminal.suspendOutput(false);
            const auto until = std::chrono::steady_clock::now() + ReleaseFor;
            while (std::chrono::steady_clock::now() < until)
                if (yield)
                    std::this_thread::yield();
            m_terminal.suspendOutput(true);
        }
    }

    PseudoTerminal &m_terminal;
    const int m_bytesPerSecond;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

// Calls step every few milliseconds until it returns true. The timer runs in
// the event loop that the window's handler runs while its operation goes on.
class Poller
{
public:
    explicit Poller(std::function<bool()> step) : m_step(std::move(step))
    {
        // Stopped while step runs, so that an event loop inside step cannot
        // enter it again.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            m_timer.stop();
            if (!m_step())
                m_timer.start();
        });
        m_timer.start(10);
    }

private:
    std::function<bool()> m_step;
    QTimer m_timer;
};

// Opens a file, as File, Open does, whose screens 0 to count - 1 are stored,
// each with lines that name it, and returns what the Screens download sends
// for them.
QByteArray storeScreens(TConfig *w, int count)
{
    static QTemporaryDir dir;
    TConfigData record = StartupRecord();
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        TScreenRec &screen = record.screens[i];
        screen.stored = 1;
        bytes += '\x0c';
        for (int k = 0; k < ScreenLineCount; ++k) {
            const QByteArray line =
                QStringLiteral("screen %1 line %2").arg(i).arg(k + 1).toLatin1().leftJustified(20);
            screen.lines[k].assign(line.toStdString());
            bytes += line;
        }
        bytes += "\x1bX";
        bytes += char(0x40 + i);
    }
    const QString path = dir.filePath(QStringLiteral("screens.kvl"));
    if (!WriteRecordFile(path, record))
        return {};
    FileDialog::setNextAnswer(path);
    Child<QAction>(w, "Open1")->trigger();
    return bytes;
}

QByteArray initialSettingsBlock()
{
    const auto block = SettingsBlock(InitialSettings());
    return QByteArray(reinterpret_cast<const char *>(block.data()), qsizetype(block.size()));
}

QWidget *shownProgressDialog()
{
    QWidget *modal = QApplication::activeModalWidget();
    return modal != nullptr && modal->objectName() == QLatin1String("progressDialog") ? modal
                                                                                      : nullptr;
}

// k of the progress text "Screen n (k of 95)" while every screen is stored;
// 0 for any other text.
int screenStep(const QWidget *dialog)
{
    static const QRegularExpression pattern(
        QStringLiteral("^Screen (\\d+) \\((\\d+) of %1\\)$").arg(ScreenCount));
    const auto match =
        pattern.match(dialog->findChild<QLabel *>(QStringLiteral("progressLabel"))->text());
    if (!match.hasMatch() || match.captured(1).toInt() + 1 != match.captured(2).toInt())
        return 0;
    return match.captured(2).toInt();
}

// Counts the times a progress dialog is shown.
class ProgressShows : public QObject
{
public:
    ProgressShows() { qApp->installEventFilter(this); }
    ~ProgressShows() override { qApp->removeEventFilter(this); }

    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show &&
            watched->objectName() == QLatin1String("progressDialog"))
            ++count;
        return false;
    }
};

QWidgetList shownWindows()
{
    QWidgetList shown;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible())
            shown << widget;
    return shown;
}

enum class CancelWay { CancelButton, Escape, CloseBox };

void cancelBy(QWidget *dialog, CancelWay way)
{
    switch (way) {
    case CancelWay::CancelButton:
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("progressCancel")),
                          Qt::LeftButton);
        break;
    case CancelWay::Escape:
        QTest::keyClick(dialog, Qt::Key_Escape);
        break;
    case CancelWay::CloseBox:
        dialog->close();
        break;
    }
}

struct StoppedDownload
{
    int firstStep = 0;
    int stoppedAt = 0;
    QByteArray received;
    // 300 ms later, with the line released.
    QByteArray receivedLater;
};

// Download, Screens on a line held until the progress dialog is up and slow
// after that. Once the dialog has gone from its first screen to a later one,
// stop is called with the dialog.
StoppedDownload runSlowDownload(WindowFixture &f, PortFixture &port,
                                const std::function<void(QWidget *dialog)> &stop)
{
    StoppedDownload run;
    SlowLine line(port.terminal(), SlowBytesPerSecond);
    QElapsedTimer clock;
    clock.start();
    Poller poller([&] {
        if (clock.elapsed() > GiveUpAfter) {
            line.release();
            return true;
        }
        QWidget *dialog = shownProgressDialog();
        if (dialog == nullptr || run.stoppedAt > 0)
            return false;
        line.start();
        const int step = screenStep(dialog);
        if (run.firstStep == 0)
            run.firstStep = step;
        if (step > run.firstStep) {
            run.stoppedAt = step;
            stop(dialog);
        }
        return false;
    });

    f.child<QAction>("Screens1")->trigger();
    line.stop();
    // Bytes that the port took before the end may still be on their way; any
    // it still had to send would wait for the line.
    QTest::qWait(100);
    run.received = port.terminal().received();
    line.release();
    QTest::qWait(300);
    run.receivedLater = port.terminal().received();
    return run;
}

} // namespace

class TestDownloads : public QObject
{
    Q_OBJECT

private slots:
    void heldLineFailsWithinDeadline();
    void cancelStopsSlowDownload_data();
    void cancelStopsSlowDownload();
    void cancelOnHeldLineEndsAtOnce();
    void closingWindowCancelsDownload();
    void noSecondOperationWhileOneRuns_data();
    void noSecondOperationWhileOneRuns();
    void errorInTheOperationIsReported();
    void deviceWithoutLineIsUnavailable_data();
    void deviceWithoutLineIsUnavailable();
    void downloadAllSendsWhatKvlctlSends();
};

// The far end has sent XOFF before the download: it gives up at the port
// deadline, and the window goes on working once the line is free.
void TestDownloads::heldLineFailsWithinDeadline()
{
    const PortDeadlineFor portDeadline(std::chrono::milliseconds(300));
    const qint64 deadline = PortDeadline().count();
    PortFixture port;
    WindowFixture f;
    f.window->show();
    const QByteArray screens = storeScreens(f.window.get(), 3);
    OpenWatch watch(port.terminal().slavePath());
    port.terminal().holdLine();
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &giveUp,
                     [&port] { port.terminal().releaseLine(); });
    giveUp.start(int(deadline) + 2000);

    QElapsedTimer clock;
    clock.start();
    f.child<QAction>("Screens1")->trigger();
    const qint64 took = clock.elapsed();
    giveUp.stop();

    QCOMPARE(f.messages.messages, std::vector<std::string>{WriteFailedMessage});
    QVERIFY2(took >= deadline && took < deadline + 1000,
             qPrintable(QStringLiteral("ended after %1 ms").arg(took)));
    QCOMPARE(port.terminal().received(), QByteArray());
    QCOMPARE(watch.opens(), 1);
    QCOMPARE(watch.closes(), 1);
    QCOMPARE(shownWindows(), QWidgetList{f.window.get()});

    port.terminal().releaseLine();
    f.child<QAction>("Screens1")->trigger();
    QTRY_COMPARE(port.terminal().received(), screens);
    QCOMPARE(f.messages.messages,
             (std::vector<std::string>{WriteFailedMessage, ScreensCompleteMessage}));
}

void TestDownloads::cancelStopsSlowDownload_data()
{
    QTest::addColumn<CancelWay>("way");
    QTest::addRow("Cancel clicked") << CancelWay::CancelButton;
    QTest::addRow("Esc pressed") << CancelWay::Escape;
    QTest::addRow("progress dialog closed") << CancelWay::CloseBox;
}

void TestDownloads::cancelStopsSlowDownload()
{
    QFETCH(CancelWay, way);
    PortFixture port;
    WindowFixture f;
    f.window->show();
    const QByteArray all = storeScreens(f.window.get(), ScreenCount);
    OpenWatch watch(port.terminal().slavePath());

    const StoppedDownload run =
        runSlowDownload(f, port, [way](QWidget *dialog) { cancelBy(dialog, way); });

    QCOMPARE(run.firstStep, 1);
    QVERIFY2(run.stoppedAt > run.firstStep, "no progress from the first screen to a later one");
    QCOMPARE(run.receivedLater, run.received);
    QVERIFY(all.startsWith(run.received));
    QVERIFY(run.received.size() < all.size());
    QCOMPARE(f.messages.messages, std::vector<std::string>{CancelledMessage});
    QCOMPARE(f.messages.kinds, std::vector<MessageKind>{MessageKind::Information});
    QVERIFY(watch.opens() > 0);
    QVERIFY(!watch.isOpen());
    QCOMPARE(shownWindows(), QWidgetList{f.window.get()});
}

// Cancel while the far end holds the line: the download ends at once, not at
// the write deadline, and the byte that was waiting for the line stays unsent
// when the line frees a moment later.
void TestDownloads::cancelOnHeldLineEndsAtOnce()
{
    PortFixture port;
    WindowFixture f;
    f.window->show();
    storeScreens(f.window.get(), 3);
    OpenWatch watch(port.terminal().slavePath());
    port.terminal().holdLine();
    QElapsedTimer sinceCancel;
    QTimer release;
    release.setSingleShot(true);
    QObject::connect(&release, &QTimer::timeout, &release,
                     [&port] { port.terminal().releaseLine(); });
    Poller poller([&] {
        QWidget *dialog = shownProgressDialog();
        if (dialog == nullptr)
            return false;
        cancelBy(dialog, CancelWay::CancelButton);
        sinceCancel.start();
        release.start(1000);
        return true;
    });

    f.child<QAction>("Screens1")->trigger();
    const qint64 took = sinceCancel.isValid() ? sinceCancel.elapsed() : -1;
    release.stop();
    port.terminal().releaseLine();
    QTest::qWait(300);

    QVERIFY2(took >= 0 && took < 500,
             qPrintable(QStringLiteral("ended %1 ms after Cancel").arg(took)));
    QCOMPARE(port.terminal().received(), QByteArray());
    QCOMPARE(f.messages.messages, std::vector<std::string>{CancelledMessage});
    QCOMPARE(watch.opens(), 1);
    QVERIFY(!watch.isOpen());
}

// The window closes once the download it cancelled has ended, without a word.
void TestDownloads::closingWindowCancelsDownload()
{
    PortFixture port;
    WindowFixture f;
    f.window->show();
    const QByteArray all = storeScreens(f.window.get(), ScreenCount);
    OpenWatch watch(port.terminal().slavePath());

    const StoppedDownload run = runSlowDownload(f, port, [&f](QWidget *) { f.window->close(); });

    QCOMPARE(run.firstStep, 1);
    QVERIFY2(run.stoppedAt > run.firstStep, "no progress from the first screen to a later one");
    QVERIFY(f.window->isHidden());
    QVERIFY(shownWindows().isEmpty());
    QCOMPARE(f.messages.messages, std::vector<std::string>{});
    QCOMPARE(run.receivedLater, run.received);
    QVERIFY(all.startsWith(run.received));
    QVERIFY(run.received.size() < all.size());
    QVERIFY(watch.opens() > 0);
    QVERIFY(!watch.isOpen());
}

void TestDownloads::noSecondOperationWhileOneRuns_data()
{
    QTest::addColumn<bool>("dialogShown");
    QTest::addRow("while the progress dialog is up") << true;
    QTest::addRow("before the progress dialog appears") << false;
}

// While the Settings/Keys download waits for a held line, every other
// download and the preview are asked for; then the line is released.
void TestDownloads::noSecondOperationWhileOneRuns()
{
    QFETCH(bool, dialogShown);
    PortFixture port;
    WindowFixture f;
    TConfig *w = f.window.get();
    ShowPage(w, "TabSheet4");
    w->show();
    storeScreens(f.window.get(), 1);
    OpenWatch watch(port.terminal().slavePath());
    port.terminal().holdLine();
    bool asked = false;
    Poller poller([&] {
        if ((shownProgressDialog() != nullptr) != dialogShown)
            return false;
        asked = true;
        Child<QAction>(w, "Settings1")->trigger();
        Child<QAction>(w, "Screens1")->trigger();
        Child<QAction>(w, "CustomChars2")->trigger();
        QTest::mouseClick(Child<QPushButton>(w, "Preview"), Qt::LeftButton);
        port.terminal().releaseLine();
        return true;
    });

    Child<QAction>(w, "Settings1")->trigger();

    QVERIFY(asked);
    QCOMPARE(f.messages.messages, std::vector<std::string>{DownloadCompleteMessage});
    QTRY_COMPARE(port.terminal().received(), initialSettingsBlock());
    QCOMPARE(watch.opens(), 1);
    QCOMPARE(watch.closes(), 1);
}

// An error on the worker ends the operation there and is reported by the
// handler that started it, as an error on the window's own thread would be.
void TestDownloads::errorInTheOperationIsReported()
{
    PortFixture port;
    WindowFixture f;
    OpenWatch watch(port.terminal().slavePath());
    const SleepFunction previous =
        SetSleepFunction([](int) { throw std::runtime_error("the pause failed"); });

    f.child<QAction>("CustomChars2")->trigger();
    SetSleepFunction(previous);

    QCOMPARE(f.errors, std::vector<QString>{QStringLiteral("the pause failed")});
    QVERIFY(f.messages.messages.empty());
    QVERIFY(!watch.isOpen());
    QCOMPARE(watch.opens(), 1);
    QCOMPARE(port.terminal().received(), QByteArray());
}

void TestDownloads::deviceWithoutLineIsUnavailable_data()
{
    QTest::addColumn<QString>("control");
    QTest::addRow("Download, Settings") << QStringLiteral("Settings1");
    QTest::addRow("Download, Screens") << QStringLiteral("Screens1");
    QTest::addRow("Download, Custom Chars") << QStringLiteral("CustomChars2");
    QTest::addRow("Download, All") << QStringLiteral("All1");
    QTest::addRow("screen Preview") << QStringLiteral("Preview");
    QTest::addRow("character preview") << QStringLiteral("Button2");
}

// COM1 leads to /dev/null, which would take every byte: no port for the
// terminal, so the user is told to choose another.
void TestDownloads::deviceWithoutLineIsUnavailable()
{
    QFETCH(QString, control);
    PortFolder folder;
    folder.link(1, "/dev/null");
    WindowFixture f;
    storeScreens(f.window.get(), 1);

    if (auto *action = f.window->findChild<QAction *>(control))
        action->trigger();
    else
        QTest::mouseClick(f.find<QPushButton>(control), Qt::LeftButton);

    QCOMPARE(f.messages.messages, std::vector<std::string>{PortUnavailableMessage});
    QVERIFY(f.errors.empty());
}

// Download, All clicked in the menu, on a file whose settings and keys are not
// the window's first ones: the bytes are kvlctl's download all of the same
// file, in one operation with one progress dialog and one message.
void TestDownloads::downloadAllSendsWhatKvlctlSends()
{
    QTemporaryDir dir;
    TConfigData record = StartupRecord();
    record.kvlBaudRate = 2;
    record.cursor = 1;
    record.backlightOn = 1;
    record.bellLength.assign("77");
    record.keys[3].assign("Q");
    for (int i : {0, 40, ScreenCount - 1}) {
        record.screens[i].stored = 1;
        for (int k = 0; k < ScreenLineCount; ++k)
            record.screens[i].lines[k].assign(QStringLiteral("all %1 line %2")
                                                  .arg(i)
                                                  .arg(k + 1)
                                                  .toLatin1()
                                                  .leftJustified(20)
                                                  .toStdString());
    }
    for (auto [set, c] : {std::pair{0, 1}, std::pair{CharSetCount - 1, CharsPerSet - 1}}) {
        TCharRec &rec = record.chars[set][c];
        rec.stored = 1;
        for (int k = 0; k < PixelCount; ++k)
            rec.pixels[k] = (k * 7 + set) % 3 == 0 ? ColorBlack : ColorWhite;
    }
    const QString path = dir.filePath(QStringLiteral("all.kvl"));
    QVERIFY(WriteRecordFile(path, record));
    PortFixture port;
    WindowFixture f;
    QVERIFY(f.showActive());
    FileDialog::setNextAnswer(path);
    f.child<QAction>("Open1")->trigger();
    OpenWatch watch(port.terminal().slavePath());
    ProgressShows progress;

    QMenuBar *bar = f.window->menuBar();
    auto *menu = f.child<QMenu>("Download1");
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    QTRY_VERIFY(menu->isVisible());
    QTest::mouseClick(menu, Qt::LeftButton, {},
                      menu->actionGeometry(f.child<QAction>("All1")).center());

    QCOMPARE(f.messages.messages, std::vector<std::string>{DownloadAllCompleteMessage});
    QCOMPARE(progress.count, 1);
    QVERIFY(f.errors.empty());
    QCOMPARE(watch.opens(), 3 + 1 + 1);
    QVERIFY(!watch.isOpen());
    const QByteArray window = port.terminal().received();

    const Ended kvlctl = RunKvlctl({QStringLiteral("download"), QStringLiteral("all"), path,
                                    QStringLiteral("--port"), QStringLiteral("COM1")});
    QVERIFY2(kvlctl.normally && kvlctl.status == 0, kvlctl.err.constData());
    QCOMPARE(port.terminal().received().mid(window.size()), window);
    QCOMPARE(window.size(), 3 * qsizetype(ScreenCommandSize) +
                                2 * qsizetype(CharacterDefinitionSize + 3) +
                                qsizetype(SettingsBlockSize));
}

QTEST_MAIN(TestDownloads)
#include "tst_downloads.moc"
