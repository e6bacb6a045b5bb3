/*
 * Shows a virtual terminal in a window and drives it from Qt's event loop. The port's notifier and
 * the pace timer both lead to serviceTerminal(), which lets the terminal take its bytes, arranges
 * the next wake-up and, when a byte was taken, redraws through refreshViews(). The EEPROM tabs are
 * refilled only when the EEPROM differs from the copy last shown. A picked stored screen replaces
 * the live display until the next byte. Changes the code itself makes to the controls are made
 * with their signals blocked, so that they do not call back into it.
 */
#include "vterm/terminalwindow.h"

#include "document/errors.h"
#include "document/settingswords.h"
#include "link/serialport.h"
#include "ui/toolkit/charset.h"
#include "ui/toolkit/lcdwidget.h"
#include "vterm/bytelogmodel.h"
#include "vterm/charsetsview.h"

#include <QCheckBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace kvl {
namespace {

constexpr int LineSpeedRefreshMs = 500;

QLabel *valueLabel(QWidget *parent)
{
    auto *label = new QLabel(QStringLiteral("–"), parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The key's byte, with its character when it is a printable one.
QString keyText(const std::string &key)
{
    // A key without a byte has to be caught here, as front() on an empty string is undefined.
    if (key.empty())
        return QStringLiteral("(none)");
    // Unsigned, so that a byte from 0x80 up stays positive for the range test and the hex digits.
    // Byte 0x41 gives 'A' with 41 below it, byte 0x0A only 0A.
    const auto byte = static_cast<unsigned char>(key.front());
    const QString hex = QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    if (byte < 0x20 || byte >= 0x7F)
        return hex;
    return QStringLiteral("'%1'\n%2").arg(QString(QLatin1Char(static_cast<char>(byte))), hex);
}

// Gives a stored screen the form of a live display, so that refreshViews() draws both the same
// way. Counted from 0, ScreenLineCount is one past the last line, which puts the cursor on none of
// them.
TerminalDisplay storedScreenDisplay(const StoredScreen &screen)
{
    TerminalDisplay display;
    display.lines = screen.lines;
    // A stored screen has no cursor of its own.
    display.cursorLine = ScreenLineCount;
    display.cursorColumn = 0;
    return display;
}

QString screenLineText(const DisplayLine &line)
{
    return FromBytes(std::string(line.begin(), line.end())).trimmed();
}

} // namespace

TerminalWindow::TerminalWindow(QWidget *parent)
    : QMainWindow(parent), m_saveDialog(FileDialog::Mode::Save, this)
{
    setObjectName(QStringLiteral("terminalWindow"));
    setWindowTitle(QStringLiteral("KVL-57b Virtual Terminal"));

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->addWidget(buildPortBar());

    auto *middle = new QHBoxLayout;
    auto *displayColumn = new QVBoxLayout;
    m_display = new LcdWidget(central);
    m_display->setObjectName(QStringLiteral("display"));
    displayColumn->addWidget(m_display);
    m_displayNote = new QLabel(central);
    m_displayNote->setObjectName(QStringLiteral("displayNote"));
    m_displayNote->setWordWrap(true);
    displayColumn->addWidget(m_displayNote);
    displayColumn->addStretch();
    middle->addLayout(displayColumn, 3);
    middle->addWidget(buildEepromTabs(), 2);
    layout->addLayout(middle);
    layout->addWidget(buildLog(), 1);
    setCentralWidget(central);
    buildMenu();
    // The first call creates the status bar; made here, it does not shift the layout when the
    // first message comes.
    statusBar();

    // Single-shot, because serviceTerminal() works out each wait anew and starts the timer again
    // when one is needed.
    m_paceTimer = new QTimer(this);
    m_paceTimer->setSingleShot(true);
    connect(m_paceTimer, &QTimer::timeout, this, [this] { serviceTerminal(); });
    auto *lineTimer = new QTimer(this);
    connect(lineTimer, &QTimer::timeout, this, [this] { showLineSpeed(); });
    // serviceTerminal() redraws only after a byte was taken, so this timer is what shows a changed
    // speed on a silent line.
    lineTimer->start(LineSpeedRefreshMs);
    // A stop signal closes the window the orderly way, so the link goes too.
    auto *stopNotifier =
        new QSocketNotifier(m_stopSignals.descriptor(), QSocketNotifier::Read, this);
    // Closing the last window makes QApplication quit; exec() then returns and main() destroys the
    // window along with its terminal.
    connect(stopNotifier, &QSocketNotifier::activated, this, [this] { close(); });

    // Has to come after all the build functions, as it writes to the widgets they create.
    refreshViews();
    showLineSpeed();
}

TerminalWindow::~TerminalWindow() = default;

QWidget *TerminalWindow::buildPortBar()
{
    auto *bar = new QWidget(this);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(QStringLiteral("&Port:"), bar);
    m_comNumber = new QSpinBox(bar);
    m_comNumber->setObjectName(QStringLiteral("comNumber"));
    m_comNumber->setPrefix(QStringLiteral("COM"));
    m_comNumber->setRange(FirstComNumber, LastComNumber);
    m_comNumber->setAccessibleName(QStringLiteral("COM number"));
    label->setBuddy(m_comNumber);
    // Connected after setRange(), which can move the box from its initial 0 and would otherwise
    // open a port while the window is still being built.
    connect(m_comNumber, &QSpinBox::valueChanged, this, [this](int number) { openPort(number); });
    m_portStatus = new QLabel(bar);
    m_portStatus->setObjectName(QStringLiteral("portStatus"));
    m_portStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_lineSpeed = new QLabel(bar);
    m_lineSpeed->setObjectName(QStringLiteral("lineSpeed"));
    m_realPace = new QCheckBox(QStringLiteral("&Real pace"), bar);
    m_realPace->setObjectName(QStringLiteral("realPace"));
    m_realPace->setToolTip(
        QStringLiteral("Take bytes only as fast as the line's speed lets them come, "
                       "so that downloads last as long as on a real terminal"));
    connect(m_realPace, &QCheckBox::toggled, this, [this](bool on) { setRealPace(on); });
    layout->addWidget(label);
    layout->addWidget(m_comNumber);
    layout->addWidget(m_portStatus, 1);
    layout->addWidget(m_lineSpeed);
    layout->addWidget(m_realPace);
    return bar;
}

QWidget *TerminalWindow::buildEepromTabs()
{
    auto *tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("eeprom"));
    tabs->setAccessibleName(QStringLiteral("EEPROM"));

    auto *settingsPage = new QWidget(tabs);
    auto *settingsLayout = new QVBoxLayout(settingsPage);
    m_settingsStored = new QLabel(settingsPage);
    m_settingsStored->setObjectName(QStringLiteral("settingsStored"));
    settingsLayout->addWidget(m_settingsStored);
    m_settingsGrid = new QGridLayout;
    int row = 0;
    // Only the names are used here, so default values will do. refreshEeprom() fills
    // m_settingValues by position and therefore relies on SettingsInWords() giving the same
    // settings in the same order for any values.
    for (const SettingInWords &setting : SettingsInWords(SettingsValues{})) {
        // Needs no parent yet: it gets settingsPage as its parent when the grid is added to that
        // page's layout.
        auto *name = new QLabel(QString::fromStdString(setting.name) + QLatin1Char(':'));
        auto *value = valueLabel(settingsPage);
        name->setBuddy(value);
        m_settingsGrid->addWidget(name, row, 0);
        m_settingsGrid->addWidget(value, row, 1);
        m_settingValues << value;
        ++row;
    }
    settingsLayout->addLayout(m_settingsGrid);
    auto *keypad = new QGroupBox(QStringLiteral("Keys"), settingsPage);
    auto *keyGrid = new QGridLayout(keypad);
    // Key 0 goes into the first cell of the bottom row, and key KeypadColumns starts the row above
    // it. A label's position in m_keys is its key's number, by which refreshEeprom() finds it.
    for (int key = 0; key < KeyCount; ++key) {
        auto *label = valueLabel(keypad);
        label->setObjectName(QStringLiteral("key%1").arg(key));
        label->setAccessibleName(QStringLiteral("Key %1").arg(key));
        label->setAlignment(Qt::AlignCenter);
        label->setFrameShape(QFrame::StyledPanel);
        label->setMinimumSize(48, 36);
        // The keypad's rows are counted from the bottom.
        keyGrid->addWidget(label, KeypadRows - 1 - key / KeypadColumns, key % KeypadColumns);
        m_keys << label;
    }
    settingsLayout->addWidget(keypad);
    settingsLayout->addStretch();
    tabs->addTab(settingsPage, QStringLiteral("&Settings"));

    auto *screensPage = new QWidget(tabs);
    auto *screensLayout = new QVBoxLayout(screensPage);
    auto *screensHint =
        new QLabel(QStringLiteral("Pick a stored screen to see it on the display."), screensPage);
    screensHint->setWordWrap(true);
    screensLayout->addWidget(screensHint);
    m_storedScreens = new QListWidget(screensPage);
    m_storedScreens->setObjectName(QStringLiteral("storedScreens"));
    m_storedScreens->setAccessibleName(QStringLiteral("Stored screens"));
    // The item is null when the list loses its current one. The screen's number comes from the
    // item's data, as the row differs from it once a screen that is not stored has been left out.
    const auto show = [this](QListWidgetItem *item) {
        if (item)
            showStoredScreen(item->data(Qt::UserRole).toInt());
    };
    // A click shows the screen again after bytes have replaced it.
    connect(m_storedScreens, &QListWidget::currentItemChanged, this, show);
    connect(m_storedScreens, &QListWidget::itemClicked, this, show);
    screensLayout->addWidget(m_storedScreens);
    tabs->addTab(screensPage, QStringLiteral("S&creens"));

    m_charSets = new CharSetsView(tabs);
    m_charSets->setObjectName(QStringLiteral("charSets"));
    tabs->addTab(m_charSets, QStringLiteral("C&haracters"));
    return tabs;
}

QWidget *TerminalWindow::buildLog()
{
    auto *box = new QGroupBox(QStringLiteral("Received bytes"), this);
    auto *layout = new QVBoxLayout(box);
    m_logModel = new ByteLogModel(m_terminal.session(), this);
    m_logView = new QTableView(box);
    m_logView->setObjectName(QStringLiteral("byteLog"));
    m_logView->setAccessibleName(QStringLiteral("Received bytes"));
    m_logView->setModel(m_logModel);
    m_logView->verticalHeader()->hide();
    m_logView->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    m_logView->horizontalHeader()->setStretchLastSection(true);
    m_logView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_logView->setColumnWidth(ByteLogModel::TimeColumn,
                              fontMetrics().horizontalAdvance(QStringLiteral("00:00:00.000")) + 16);
    m_logView->setColumnWidth(ByteLogModel::ByteColumn,
                              fontMetrics().horizontalAdvance(QStringLiteral("Byte")) + 16);
    m_logView->setMinimumHeight(160);
    layout->addWidget(m_logView);
    auto *clear = new QPushButton(QStringLiteral("C&lear"), box);
    clear->setObjectName(QStringLiteral("clearLog"));
    connect(clear, &QPushButton::clicked, this, [this] { clearLog(); });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(clear);
    layout->addLayout(buttons);
    return box;
}

void TerminalWindow::buildMenu()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction *save = file->addAction(QStringLiteral("&Save EEPROM as..."));
    save->setObjectName(QStringLiteral("saveEeprom"));
    save->setShortcut(QKeySequence::Save);
    // Saving can raise EInOutError, and Qt does not support exceptions that leave a slot, so this
    // one is wrapped.
    connect(save, &QAction::triggered, this, Guarded([this] { saveEepromAs(); }));
    file->addSeparator();
    QAction *exit = file->addAction(QStringLiteral("E&xit"));
    exit->setShortcut(QKeySequence::Quit);
    connect(exit, &QAction::triggered, this, [this] { close(); });
}

void TerminalWindow::openPort(int comNumber)
{
    try {
        m_terminal.openPort(comNumber);
        const VirtualPort &port = *m_terminal.port();
        m_portStatus->setStyleSheet({});
        // Both paths go in with one arg() call, so a percent sign and digit within the first is
        // not taken for a place marker.
        m_portStatus->setText(QStringLiteral("%1 → %2").arg(
            QString::fromStdString(port.linkPath()), QString::fromStdString(port.devicePath())));
    } catch (const EVirtualPortError &error) {
        m_portStatus->setStyleSheet(QStringLiteral("color: #a00000"));
        m_portStatus->setText(QString::fromStdString(error.what()));
    }
    {
        // Unblocked, setValue() would call openPort() again. If COM8 is served and COM9 fails, the
        // box returns to 8 while the status tells why 9 failed; with no port at all it keeps the
        // number asked for.
        const QSignalBlocker blocker(m_comNumber);
        m_comNumber->setValue(m_terminal.port() ? m_terminal.port()->comNumber() : comNumber);
    }
    // Needed after each attempt, as a newly opened port brings its own descriptor to watch.
    watchPort();
    showLineSpeed();
}

void TerminalWindow::watchPort()
{
    delete m_portNotifier;
    // serviceTerminal() tests this pointer, so it must not keep the deleted notifier when there is
    // no port.
    m_portNotifier = nullptr;
    if (const VirtualPort *port = m_terminal.port()) {
        m_portNotifier = new QSocketNotifier(port->descriptor(), QSocketNotifier::Read, this);
        connect(m_portNotifier, &QSocketNotifier::activated, this, [this] { serviceTerminal(); });
    }
}

void TerminalWindow::setRealPace(bool on)
{
    {
        // setChecked() would otherwise emit toggled and enter this method a second time.
        const QSignalBlocker blocker(m_realPace);
        m_realPace->setChecked(on);
    }
    m_terminal.setRealPace(on);
    // Served at once, so that a wait reckoned at the old pace is stopped or replaced. main() gets
    // here before a port is open, when there is no notifier yet.
    serviceTerminal();
}

void TerminalWindow::serviceTerminal()
{
    // Comparing this time before and after service() tells whether a byte was taken, since a
    // wake-up may bring none.
    const auto before = m_terminal.lastByteTime();
    const TerminalWake wake = m_terminal.service();
    // A read notifier keeps firing while bytes wait. When the pace holds them back it is switched
    // off, or the event loop would spin; the timer below then brings the next call.
    if (m_portNotifier)
        m_portNotifier->setEnabled(wake.onBytes);
    // Rounded up, so that the timer does not fire before the byte is due: 0.3 ms becomes 1 ms,
    // where cutting it off would give 0 and a busy loop.
    if (wake.after)
        m_paceTimer->start(std::chrono::ceil<std::chrono::milliseconds>(*wake.after));
    else
        m_paceTimer->stop();
    if (m_terminal.lastByteTime() == before)
        return;

    m_shownScreen.reset();
    refreshViews();
    QScrollBar *scroll = m_logView->verticalScrollBar();
    // Read before the model is refreshed, because new rows raise the maximum and a view at the end
    // would no longer look so. Someone who has scrolled up keeps their place.
    const bool following = scroll->value() == scroll->maximum();
    m_logModel->refresh();
    if (following)
        m_logView->scrollToBottom();
}

void TerminalWindow::showLineSpeed()
{
    const VirtualPort *port = m_terminal.port();
    const int line = port ? port->lineSpeed() : 0;
    const int terminal = m_terminal.session().terminalSpeed();
    // Tested first, as without a port the 0 in line is only a filler and would look like a
    // mismatch.
    if (!port) {
        m_lineSpeed->setText(QStringLiteral("No line"));
        m_lineSpeed->setStyleSheet({});
    } else if (line != terminal) {
        m_lineSpeed->setText(QStringLiteral("Line %1 bit/s: speed mismatch, the terminal takes %2")
                                 .arg(line)
                                 .arg(terminal));
        m_lineSpeed->setStyleSheet(QStringLiteral("color: #a00000"));
    } else {
        m_lineSpeed->setText(QStringLiteral("Line %1 bit/s").arg(line));
        m_lineSpeed->setStyleSheet({});
    }
}

void TerminalWindow::refreshViews()
{
    const TerminalModel &model = m_terminal.session().model();
    const TerminalEeprom &eeprom = model.eeprom();
    const TerminalDisplay display =
        m_shownScreen
            ? storedScreenDisplay(eeprom.screens[static_cast<std::size_t>(*m_shownScreen)])
            : model.display();
    // A stored screen is drawn with the character RAM of this moment too, so its custom characters
    // look as they would if it were shown now.
    m_display->setDisplay(display, model.characterRam().rows);
    // Until settings are stored the terminal behaves as an empty configuration says.
    m_display->setBacklight(eeprom.settingsStored && eeprom.settings.backlightOn);
    m_display->setCursorStyle(eeprom.settingsStored ? eeprom.settings.cursor : CursorOff);
    m_displayNote->setText(
        m_shownScreen ? QStringLiteral("Stored screen %1 is shown until the next byte comes.")
                            .arg(*m_shownScreen)
                      : QString());
    // Comparing spares rebuilding the tabs at each byte. The copy is unset at first, which makes
    // the first call fill them.
    if (!m_shownEeprom || *m_shownEeprom != eeprom)
        refreshEeprom();
    showLineSpeed();
}

void TerminalWindow::refreshEeprom()
{
    const TerminalEeprom &eeprom = m_terminal.session().model().eeprom();
    m_shownEeprom = eeprom;

    m_settingsStored->setText(eeprom.settingsStored ? QStringLiteral("Settings as stored:")
                                                    : QStringLiteral("No settings stored yet."));
    const SettingsValues values = SettingsFromTerminal(eeprom.settings);
    const auto words = SettingsInWords(values);
    for (qsizetype i = 0; i < m_settingValues.size(); ++i)
        m_settingValues[i]->setText(
            eeprom.settingsStored ? QString::fromStdString(words[static_cast<std::size_t>(i)].value)
                                  : QStringLiteral("–"));
    for (int key = 0; key < KeyCount; ++key)
        m_keys[key]->setText(eeprom.settingsStored
                                 ? keyText(values.keys[static_cast<std::size_t>(key)])
                                 : QStringLiteral("–"));

    // The selection is kept by screen number, as rows move: with screens 2 and 5 stored, 5 is in
    // row 1, and storing 3 pushes it to row 2. No screen has the number -1.
    const int current = m_storedScreens->currentItem()
                            ? m_storedScreens->currentItem()->data(Qt::UserRole).toInt()
                            : -1;
    // Clearing and reselecting would otherwise emit currentItemChanged, and showStoredScreen()
    // would put a stored screen on the display and enter refreshViews() again.
    const QSignalBlocker blocker(m_storedScreens);
    m_storedScreens->clear();
    for (int screen = 0; screen < ScreenCount; ++screen) {
        const StoredScreen &stored = eeprom.screens[static_cast<std::size_t>(screen)];
        if (!stored.stored)
            continue;
        // The stored text is inserted last, so a percent sign and digit in it stays as it is.
        auto *item = new QListWidgetItem(
            QStringLiteral("%1: %2").arg(screen).arg(screenLineText(stored.lines[0])),
            m_storedScreens);
        item->setData(Qt::UserRole, screen);
        if (screen == current)
            m_storedScreens->setCurrentItem(item);
    }
    m_charSets->setCharSets(eeprom.charSets);
}

void TerminalWindow::showStoredScreen(int screen)
{
    // The number indexes the EEPROM's screens unchecked in refreshViews(), so it must be one that
    // refreshEeprom() put into the list.
    m_shownScreen = screen;
    refreshViews();
}

void TerminalWindow::saveEepromAs()
{
    if (!m_saveDialog.execute())
        return;
    saveEeprom(m_saveDialog.fileName());
}

void TerminalWindow::saveEeprom(const QString &path)
{
    // encodeName() gives the path in the encoding the file system expects. If saving raises, the
    // message below is not shown.
    SaveEeprom(m_terminal.session().model().eeprom(), QFile::encodeName(path).toStdString());
    statusBar()->showMessage(QStringLiteral("EEPROM saved to %1").arg(path));
}

void TerminalWindow::clearLog()
{
    // The log is emptied before the model refreshes, so the table follows the session; display and
    // EEPROM stay untouched.
    m_terminal.session().clearLog();
    m_logModel->refresh();
}

} // namespace kvl
