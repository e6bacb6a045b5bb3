#pragma once

#include "document/editor.h"
#include "document/settingsvalues.h"
#include "ui/operationrunner.h"
#include "ui/toolkit/dialogs.h"

#include <QMainWindow>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;

namespace kvl {

class DotGrid;
class EditBox;
class LcdWidget;
class RadioGroup;
class SerialDeviceSource;
class Shape;
class TInsertSpecial;
class UpDown;
struct NumericSettingRow;

// The main window. The settings and key codes live in its controls; the
// screen and character editors are working copies that only their Store
// buttons put into ConfigData.
class TConfig : public QMainWindow
{
    Q_OBJECT
public:
    explicit TConfig(QWidget *parent = nullptr);
    ~TConfig() override;

    // Opens the file that the desktop handed over as the one argument after
    // the program's name; any other arguments are ignored. Errors are reported.
    void OpenStartupDocument(const QStringList &arguments);

#ifndef _WIN32
    // Where the window learns the serial devices for the COM numbers' tool
    // tips and the Serial Ports dialog; the machine's own unless a test gives
    // another before the window is shown.
    void setSerialDeviceSource(SerialDeviceSource *source);
    SerialDeviceSource *serialDeviceSource();
#endif

    // What the window shows and the record holds, as one value: what Undo
    // and Redo go between. Its controls are found by their objectName; the
    // record and the working copies show nowhere else whole.
    EditorState editorState() const;

protected:
    // Closing during an operation cancels it first; the window closes once it
    // has ended.
    void closeEvent(QCloseEvent *event) override;

private:
    // The tables of controls that the window builds and names, by member.
    struct Tables;

    // Opens a configuration file into the record and the window, as File, Open
    // does once a file has been chosen.
    void OpenFile(const QString &path);

    // The window made to show a state, the record included.
    void showEditorState(const EditorState &state);

    // What the Settings and Keys tabs show: what the Settings/Keys download
    // sends and what File, Save keeps.
    SettingsValues settingsValues() const;

    // The record that File, Open reads and File, Save writes; the settings
    // and keys join it when it is saved.
    TConfigData ConfigData{};
    // The screen that the Screens tab edits.
    std::int32_t CurrentScreen = 0;
    // The 40 grid cells of the character editor, by tag.
    std::array<Shape *, PixelCount> PixelCells{};

    QMenu *File1;
    QAction *Open1;
    QAction *Save1;
    QAction *Exit1;
    QMenu *EditMenu;
    QAction *Undo1;
    QAction *Redo1;
    QAction *CopyScreen1;
    QAction *PasteScreen1;
    QAction *CopyCharacter1;
    QAction *PasteCharacter1;
    QMenu *Download1;
    QAction *Settings1;
    QAction *Screens1;
    QAction *CustomChars2;
    QAction *All1;

    QTabWidget *PageControl1;
    QWidget *TabSheet1;
    QWidget *TabSheet2;
    QWidget *TabSheet3;
    QWidget *TabSheet4;
    QWidget *TabSheet5;

    // General
    QLabel *Label1;
    RadioGroup *pcCommPort;
    RadioGroup *pcBaudRate;
    QPushButton *serialPorts = nullptr; // not on Windows, which names its ports itself

    // Settings
    QLabel *Label2;
    RadioGroup *kvlBaudRate;
    RadioGroup *cursor;
    QLabel *pdelay;
    EditBox *powerupDelay;
    UpDown *powerUD;
    QLabel *Label4;
    EditBox *bellLength;
    UpDown *bellUD;
    QLabel *Label3;
    EditBox *keyscanInterval;
    UpDown *keyscanUD;
    QLabel *Label6;
    EditBox *keyBeepLength;
    UpDown *keyBeepUD;
    QLabel *Label7;
    EditBox *keyStrobeTime;
    UpDown *keyStrobeUD;
    QFrame *Panel1;
    QCheckBox *backlightOn;
    QCheckBox *showScreen;
    QCheckBox *writeProtect;

    // Keys
    QLabel *Label9;

    // Screens
    QLabel *Label11;
    EditBox *line1;
    EditBox *line2;
    EditBox *line3;
    EditBox *line4;
    QPushButton *storeScreen;
    QPushButton *Preview;
    UpDown *screenNumber;
    QLabel *screenIndex;
    QLabel *storedLabel;
    // Shown while a line box holds FF or ESC, which the terminal would take
    // as a command; the box is marked as well.
    QLabel *commandCodeWarning;
    // The four lines as the terminal shows them, codes 128 to 135 drawn as
    // the stored characters of the set the selector beside it chooses; the
    // choice is a way of looking, not an edit.
    LcdWidget *screenDrawing;
    UpDown *drawingCharSet;
    QLabel *drawingCharSetLabel;

    // Custom Chars
    QFrame *Bevel1;
    QFrame *Bevel2;
    UpDown *charSetNumber;
    QLabel *charSet;
    UpDown *characterNumber;
    QLabel *character;
    QLabel *charCode;
    QLabel *charStoredLabel;
    QPushButton *storeCharacter;
    QPushButton *Button2;
    // The keyboard's way into the grid of Shape1 to Shape40.
    DotGrid *dotGrid;

    FileDialog OpenDialog;
    FileDialog SaveDialog;

    void FormCreate();
    void powerupDelayChange();
    void bellLengthChange();
    void keyscanIntervalChange();
    void keyBeepLengthChange();
    void keyStrobeTimeChange();
    void Open1Click();
    void Save1Click();
    void Exit1Click();
    void Undo1Click();
    void Redo1Click();
    void CopyScreen1Click();
    void PasteScreen1Click();
    void CopyCharacter1Click();
    void PasteCharacter1Click();
    void Settings1Click();
    void Screens1Click();
    void CustomChars2Click();
    void All1Click();
    void line1MouseDown(EditBox *sender, Qt::MouseButton button);
    void screenNumberClick();
    void storeScreenClick();
    void line1Change();
    void PreviewClick();
    void Shape5MouseDown(Shape *sender);
    void charSetNumberClick();
    void characterNumberClick();
    void storeCharacterClick();
    void Button2Click();

    void openFile(const QString &path);
    // Where the program's folder is no place for the user's files, the
    // dialogs start next in the folder of the file just opened or saved.
    void followFile(const QString &path);
    void buildMenu();
    void buildEditMenu();
    // Records the window's state as a step of the user's, unless the step is
    // part of a larger one being made or the window is showing a state.
    void recordStep(const QString &name, const QString &mergeKey = {});
    // Runs body as one step: the changes it makes to the controls are recorded
    // once, under name, when it has ended without an error.
    void asStep(const QString &name, const std::function<void()> &body);
    void showEditState();
    void showClipboardActions();
#ifndef _WIN32
    void showComPortReach();
    void serialPortsClick();
#endif
    void buildGeneralPage();
    void buildHiddenPages();
    void buildSettingsPage();
    void buildKeysPage();
    void buildScreensPage();
    void buildCustomCharsPage();
    void addNumericSetting(const NumericSettingRow &row, const NumericSettingField &field);
    void nameControls();
    void runOperation(const std::function<Outcome(const PortChoice &port, OperationMonitor &)> &job,
                      const char *completeMessage);
    void checkRange(EditBox *box, UpDown *spinner);
    void showCommandBytes();
    void showScreenDrawing();
    void showSpinnerValue(UpDown *spinner, int value);
    void CollectSettings();
    void RefreshScreenPanel();
    void RefreshCharPanel();
    void StoreCharacter();
    std::array<std::int32_t, PixelCount> cellColors() const;

    bool m_pagesBuilt = false;
    std::optional<EditHistory> m_history;
    int m_stepDepth = 0;
    bool m_showingState = false;
    std::array<EditBox *, KeyCount> m_keys{};
    OperationRunner m_operations{this};
    bool m_closeWhenIdle = false;
    bool m_dialogsFollowFiles = false;
    SerialDeviceSource *m_serialDevices = nullptr;
    std::array<EditBox *, 4> m_lines{};
    // Built at the first right-click on a text, since few sessions ask for
    // it, and then kept, so that it offers the number entered last.
    std::unique_ptr<TInsertSpecial> m_insertSpecial;
};

extern TConfig *Config;

} // namespace kvl
