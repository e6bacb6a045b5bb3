#pragma once

#include "emulator/virtualterminal.h"
#include "ui/toolkit/dialogs.h"
#include "vterm/stopsignals.h"

#include <QMainWindow>

#include <optional>

class QCheckBox;
class QGridLayout;
class QLabel;
class QListWidget;
class QSocketNotifier;
class QSpinBox;
class QTableView;
class QTimer;

namespace kvl {

class ByteLogModel;
class CharSetsView;
class LcdWidget;

// The virtual terminal's window: its display as the LCD shows it, its EEPROM
// beside it, and every byte it received below.
class TerminalWindow : public QMainWindow
{
public:
    explicit TerminalWindow(QWidget *parent = nullptr);
    ~TerminalWindow() override;

    // Serves COM comNumber from now on; when that fails the window says why
    // and keeps the port it had.
    void openPort(int comNumber);
    void setRealPace(bool on);

    // Writes what the terminal has stored as a configuration file; raises
    // EInOutError when that fails.
    void saveEeprom(const QString &path);

    // Takes what the line has brought, as the window does when bytes arrive.
    void serviceTerminal();

    const VirtualTerminal &terminal() const { return m_terminal; }
    LcdWidget *display() const { return m_display; }
    ByteLogModel *byteLog() const { return m_logModel; }

private:
    QWidget *buildPortBar();
    QWidget *buildEepromTabs();
    QWidget *buildLog();
    void buildMenu();
    void watchPort();
    void showLineSpeed();
    void refreshViews();
    void refreshEeprom();
    void showStoredScreen(int screen);
    void saveEepromAs();
    void clearLog();

    VirtualTerminal m_terminal;
    StopSignals m_stopSignals;
    FileDialog m_saveDialog;

    QSpinBox *m_comNumber = nullptr;
    QLabel *m_portStatus = nullptr;
    QLabel *m_lineSpeed = nullptr;
    QCheckBox *m_realPace = nullptr;
    LcdWidget *m_display = nullptr;
    QLabel *m_displayNote = nullptr;
    QLabel *m_settingsStored = nullptr;
    QGridLayout *m_settingsGrid = nullptr;
    QList<QLabel *> m_settingValues;
    QList<QLabel *> m_keys;
    QListWidget *m_storedScreens = nullptr;
    CharSetsView *m_charSets = nullptr;
    QTableView *m_logView = nullptr;
    ByteLogModel *m_logModel = nullptr;

    QSocketNotifier *m_portNotifier = nullptr;
    QTimer *m_paceTimer = nullptr;
    std::optional<TerminalEeprom> m_shownEeprom;
    // The stored screen on the display until the next byte, if one was picked.
    std::optional<int> m_shownScreen;
};

} // namespace kvl
