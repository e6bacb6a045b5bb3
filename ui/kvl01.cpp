/*
 * Builds and runs the main window, in which the tabs' controls hold a working copy, ConfigData
 * holds the stored record, and the menu loads, saves and downloads. A change made by the user
 * reaches the history through recordStep, for one control, or through asStep, for a handler that
 * changes several; both record a whole EditorState, which undo and redo show again. Downloads copy
 * what they send and go through runOperation, which lets one run at a time. Four pages are built
 * late, so code that reads their controls from outside has to call buildHiddenPages first, as
 * editorState and settingsValues do.
 */
#include "ui/kvl01.h"

#include "document/configfile.h"
#include "document/configtext.h"
#include "document/editor.h"
#include "document/errors.h"
#include "document/kvlGlobals01.h"
#include "document/strtoint.h"
#include "emulator/terminalmodel.h"
#include "link/protocol.h"
#include "link/serialport.h"
#include "ui/fonts.h"
#include "ui/kvl01dlg.h"
#include "ui/toolkit/accessibility.h"
#include "ui/toolkit/charset.h"
#include "ui/toolkit/dotgrid.h"
#include "ui/toolkit/editbox.h"
#include "ui/toolkit/lcdwidget.h"
#include "ui/toolkit/messages.h"
#include "ui/toolkit/radiogroup.h"
#include "ui/toolkit/shape.h"
#include "ui/toolkit/updown.h"

#ifndef _WIN32
#include "link/serialdevices.h"
#include "ui/serialdevicesource.h"
#include "ui/serialportsdialog.h"
#endif

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <string_view>

namespace kvl {

// Points to the window constructed last and does not own it; null before the first window and
// after that one is destroyed.
TConfig *Config = nullptr;

namespace {

const QString MainCaption = QStringLiteral("KVL-57b Configuration Utility v1.0");
const QString StoredCaption = QStringLiteral("stored");
const QString NotStoredCaption = QStringLiteral("not stored");
// Set on a line box while it holds a command byte.
constexpr char CommandByteProperty[] = "commandByte";
const QString MarkedLineStyle =
    QStringLiteral("QLineEdit { border: 2px solid #c00000; background: #fff0f0; }");

// The Screens tab's drawing of the terminal's display lies below the
// controls that the page was designed with; the window grows by its room.
constexpr int ScreenDrawingRoom = 124;
constexpr QRect ScreenDrawingPlace(48, 272, 241, 81);
constexpr int ClientWidth = 352;
// 303 + 124 = 427 pixels. The tab widget takes 297 + 124 = 421 of them, and the constructor adds
// the menu bar's height on top, so a change of ScreenDrawingRoom moves all three together.
constexpr int ClientHeight = 303 + ScreenDrawingRoom;
constexpr QPoint FirstPosition(337, 161);

// The key's legend: its box's first text and, after "Key ", its name.
QLatin1String keyName(int index)
{
    // The length is passed along because a string_view need not end in a null byte. The result
    // refers to the text in KeyNames and copies nothing.
    const std::string_view name = KeyNames[static_cast<std::size_t>(index)];
    return QLatin1String(name.data(), static_cast<qsizetype>(name.size()));
}

// Returns the widget with its own type, so that a control can be made, named, placed and assigned
// to its member in one expression. The name is more than a label for tests: the text boxes pass
// their object name to recordStep as the merge key, so two boxes must not share one.
template <typename W>
W *place(W *widget, const QString &name, int left, int top, int width, int height)
{
    widget->setObjectName(name);
    widget->setGeometry(left, top, width, height);
    return widget;
}

// The height is exact for a label of one line but only a minimum for a wrapped one, which may grow
// downwards; leave room below it on the page.
QLabel *makeLabel(QWidget *page, const QString &name, const QString &caption, int left, int top,
                  int width, int height, bool wordWrap = false)
{
    auto *label = place(new QLabel(caption, page), name, left, top, width, height);
    label->setWordWrap(wordWrap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Our font is a little wider than the one the layout was drawn for: a
    // wrapped text may take one more line rather than lose its end.
    if (wordWrap)
        label->resize(width, std::max(height, label->heightForWidth(width)));
    return label;
}

QFrame *makeFrame(QWidget *page, const QString &name, int left, int top, int width, int height)
{
    auto *frame = place(new QFrame(page), name, left, top, width, height);
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    return frame;
}

// The page is made without a parent; addTab hands it to the tab widget, which owns it from then
// on. Tabs appear in the order of these calls.
QWidget *addPage(QTabWidget *pages, const QString &name, const QString &caption)
{
    auto *page = new QWidget;
    page->setObjectName(name);
    pages->addTab(page, caption);
    return page;
}

// File names are in the file system's encoding, not in the terminal's
// character set that the boxes use.
std::string fileSystemPath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// The window shows it is busy during an operation; the progress dialog and
// the message boxes restore the arrow for themselves while they are open.
class BusyCursor
{
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    // Override cursors form a stack, so each one set needs exactly one restore. The destructor
    // gives it even when the operation throws; a copy would restore twice.
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

} // namespace

// The Settings tab's numeric settings, one row each: the controls, where they
// sit and what they tell; row i edits NumericSettings[i], which gives its
// range and what it starts with.
struct NumericSettingRow
{
    // Pointers to members, not to controls: addNumericSetting writes the new controls through
    // them, and openFile, showEditorState and settingsValues reach the controls through them
    // later. Until the Settings page is built the members they name lead to no control.
    QLabel *TConfig::*label;
    EditBox *TConfig::*box;
    UpDown *TConfig::*spinner;
    void (TConfig::*change)();
    QLatin1String labelName;
    QLatin1String caption;
    QLatin1String boxName;
    QLatin1String spinnerName;
    QPoint at;
    QLatin1String hint;
    // The power-up delay is brought into range at every keystroke, the others
    // when the focus leaves them.
    bool checkWhileTyping;
};

namespace {

constexpr QLatin1String SecondsHint("time in units of 1 sec");
constexpr QLatin1String HalfMillisecondsHint("units of 0.5ms");

} // namespace

// Naming the controls, which are private, by member.
struct TConfig::Tables
{
    // What a screen reader says for the controls whose captions do not say it.
    struct SelectorNames
    {
        UpDown *TConfig::*selector;
        QLatin1String name;
        QLatin1String next;
        QLatin1String previous;
    };

    struct ButtonDescription
    {
        QPushButton *TConfig::*button;
        QLatin1String description;
    };

    // Declared without a length, which the definitions below supply. The static_assert and the
    // loops over these tables therefore have to stand after those definitions in the file.
    static const NumericSettingRow NumericSettingRows[];
    static const SelectorNames SelectorNameRows[];
    static const ButtonDescription ButtonDescriptions[];
};

// In tab order, which is also the order in which the terminal receives them.
const NumericSettingRow TConfig::Tables::NumericSettingRows[] = {
    {&TConfig::pdelay, &TConfig::powerupDelay, &TConfig::powerUD, &TConfig::powerupDelayChange,
     QLatin1String("pdelay"), QLatin1String("Powerup Delay"), QLatin1String("powerupDelay"),
     QLatin1String("powerUD"), QPoint(8, 120), SecondsHint, true},
    {&TConfig::Label4, &TConfig::bellLength, &TConfig::bellUD, &TConfig::bellLengthChange,
     QLatin1String("Label4"), QLatin1String("Bell Length"), QLatin1String("bellLength"),
     QLatin1String("bellUD"), QPoint(8, 144), HalfMillisecondsHint, false},
    {&TConfig::Label3, &TConfig::keyscanInterval, &TConfig::keyscanUD,
     &TConfig::keyscanIntervalChange, QLatin1String("Label3"), QLatin1String("Keyscan Interval"),
     QLatin1String("keyscanInterval"), QLatin1String("keyscanUD"), QPoint(176, 120),
     HalfMillisecondsHint, false},
    {&TConfig::Label6, &TConfig::keyBeepLength, &TConfig::keyBeepUD, &TConfig::keyBeepLengthChange,
     QLatin1String("Label6"), QLatin1String("Key Beep Length"), QLatin1String("keyBeepLength"),
     QLatin1String("keyBeepUD"), QPoint(176, 144), HalfMillisecondsHint, false},
    {&TConfig::Label7, &TConfig::keyStrobeTime, &TConfig::keyStrobeUD,
     &TConfig::keyStrobeTimeChange, QLatin1String("Label7"), QLatin1String("Key Strobe Time"),
     QLatin1String("keyStrobeTime"), QLatin1String("keyStrobeUD"), QPoint(176, 168),
     HalfMillisecondsHint, false},
};

// nameControls gives the first text to the selector itself, the next one to its up button and the
// last to its down button.
const TConfig::Tables::SelectorNames TConfig::Tables::SelectorNameRows[] = {
    {&TConfig::screenNumber, QLatin1String("Screen number"), QLatin1String("Next screen"),
     QLatin1String("Previous screen")},
    {&TConfig::charSetNumber, QLatin1String("Character set number"),
     QLatin1String("Next character set"), QLatin1String("Previous character set")},
    {&TConfig::characterNumber, QLatin1String("Character number"), QLatin1String("Next character"),
     QLatin1String("Previous character")},
    {&TConfig::drawingCharSet, QLatin1String("Character set of the drawing"),
     QLatin1String("Next character set of the drawing"),
     QLatin1String("Previous character set of the drawing")},
};

// Two pages use the same captions, "Store " and "Preview on KVL", so the descriptions tell what
// each button stores or shows.
const TConfig::Tables::ButtonDescription TConfig::Tables::ButtonDescriptions[] = {
    {&TConfig::storeScreen, QLatin1String("Stores the four lines as the screen shown")},
    {&TConfig::Preview, QLatin1String("Shows the four lines on the terminal without storing them")},
    {&TConfig::storeCharacter, QLatin1String("Stores the dots as the character shown")},
    {&TConfig::Button2, QLatin1String("Shows the dots on the terminal without storing them")},
};

TConfig::TConfig(QWidget *parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowCloseButtonHint),
      OpenDialog(FileDialog::Mode::Open, this), SaveDialog(FileDialog::Mode::Save, this)
{
    Config = this;
    InstallAccessibleFactory();
    setObjectName(QStringLiteral("Config"));
    setWindowTitle(MainCaption);
    setFont(WindowFont());

    buildMenu();

    PageControl1 = new QTabWidget;
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    // Without scroll buttons and without shortened captions the tab row cannot make itself
    // narrower, so a wide font has to be dealt with by FitWindowFont below.
    PageControl1->setUsesScrollButtons(false);
    PageControl1->setElideMode(Qt::ElideNone);
    auto *client = new QWidget;
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(ClientWidth, ClientHeight);
    PageControl1->setParent(client);
    PageControl1->setGeometry(8, 0, 337, 297 + ScreenDrawingRoom);
    setCentralWidget(client);

    buildGeneralPage();
    TabSheet2 = addPage(PageControl1, QStringLiteral("TabSheet2"), QStringLiteral("Settings"));
    TabSheet3 = addPage(PageControl1, QStringLiteral("TabSheet3"), QStringLiteral("Keys"));
    TabSheet4 = addPage(PageControl1, QStringLiteral("TabSheet4"), QStringLiteral("Screens"));
    TabSheet5 = addPage(PageControl1, QStringLiteral("TabSheet5"), QStringLiteral("Custom Chars"));
    PageControl1->setAccessibleName(QStringLiteral("Pages"));
    for (int i = 0; i < PageControl1->count(); ++i)
        PageControl1->widget(i)->setAccessibleName(PageControl1->tabText(i));
    // Runs after all five tabs are added, since the width of the whole row decides the font size.
    // The pages may still be empty, as only the captions count here.
    FitWindowFont(this, PageControl1);
    PageControl1->setCurrentWidget(TabSheet1);

    // Measured at its first, small width, the menu bar would find that its
    // three menus do not fit, and keep the button for menus left over.
    menuBar()->resize(ClientWidth, menuBar()->height());
    setFixedSize(ClientWidth, ClientHeight + menuBar()->sizeHint().height());
    move(FirstPosition);

    FormCreate();

    // Connected after the tabs were added and the General tab was chosen, because both can emit
    // currentChanged, and that would build the hidden pages during start-up.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] {
        buildHiddenPages();
        showClipboardActions();
    });
    // No signal has asked for these two yet. With the General tab in front, both pairs of
    // clipboard actions are hidden; without a history, Undo and Redo are disabled and show their
    // plain names.
    showClipboardActions();
    showEditState();
}

// The window comes up sooner and smaller with only the General tab's controls;
// the other four pages, and the history that needs their state, are built once
// one of them is shown or their state is asked for. They hold only their
// initial values until then, so that the history's first state is the same.
void TConfig::buildHiddenPages()
{
    if (m_pagesBuilt)
        return;
    // Set before the building, not after it: editorState() further down calls this function again,
    // itself and through settingsValues(), and has to find the work marked as done.
    m_pagesBuilt = true;
    // The order matters. nameControls reaches into all four pages, the history's first state is
    // read from their controls, and until the history exists recordStep ignores the changes that
    // building brings about.
    buildSettingsPage();
    buildKeysPage();
    buildScreensPage();
    buildCustomCharsPage();
    nameControls();
    // A page already on the screen, the one whose tab was chosen, does not
    // show the controls added to it by itself; the others show them with it.
    if (QWidget *page = PageControl1->currentWidget(); page->isVisible()) {
        // Only direct children are needed, since showing a control shows what lies inside it. A
        // control that was shown or hidden on purpose is passed over, so commandCodeWarning,
        // hidden by buildScreensPage, stays hidden.
        for (QWidget *control : page->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (!control->testAttribute(Qt::WA_WState_ExplicitShowHide))
                control->show();
    }
    // Files each cell under its pixel number, which counts from the right: Shape1, at the top
    // left, has tag 4 and becomes PixelCells[4]. This has to be done before editorState() below,
    // which reads the colours through this array.
    for (Shape *cell : TabSheet5->findChildren<Shape *>())
        PixelCells[cell->tag()] = cell;
    m_history.emplace(editorState());
    showEditState();
}

TConfig::~TConfig()
{
    // A window constructed later may have taken the pointer over, and then it is left alone.
    if (Config == this)
        Config = nullptr;
}

void TConfig::buildMenu()
{
    File1 = menuBar()->addMenu(QStringLiteral("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    Open1 = File1->addAction(QStringLiteral("&Open"));
    Open1->setObjectName(QStringLiteral("Open1"));
    Save1 = File1->addAction(QStringLiteral("&Save"));
    Save1->setObjectName(QStringLiteral("Save1"));
    Exit1 = File1->addAction(QStringLiteral("E&xit"));
    Exit1->setObjectName(QStringLiteral("Exit1"));

    // Called at this point because addMenu appends, which puts Edit between File and Download.
    buildEditMenu();

    Download1 = menuBar()->addMenu(QStringLiteral("&Download"));
    Download1->setObjectName(QStringLiteral("Download1"));
    Settings1 = Download1->addAction(QStringLiteral("&Settings/Keys"));
    Settings1->setObjectName(QStringLiteral("Settings1"));
    Screens1 = Download1->addAction(QStringLiteral("Sc&reens"));
    Screens1->setObjectName(QStringLiteral("Screens1"));
    CustomChars2 = Download1->addAction(QStringLiteral("C&ustom Chars"));
    CustomChars2->setObjectName(QStringLiteral("CustomChars2"));
    All1 = Download1->addAction(QStringLiteral("&All"));
    All1->setObjectName(QStringLiteral("All1"));

    // Handlers can throw, for example when StrToInt meets a text that is no number, and an
    // exception must not pass out of a slot into Qt's event loop. That is why each one is wrapped
    // in Guarded before it is connected; do the same for a new action.
    connect(Open1, &QAction::triggered, this, Guarded([this] { Open1Click(); }));
    connect(Save1, &QAction::triggered, this, Guarded([this] { Save1Click(); }));
    connect(Exit1, &QAction::triggered, this, Guarded([this] { Exit1Click(); }));
    connect(Settings1, &QAction::triggered, this, Guarded([this] { Settings1Click(); }));
    connect(Screens1, &QAction::triggered, this, Guarded([this] { Screens1Click(); }));
    connect(CustomChars2, &QAction::triggered, this, Guarded([this] { CustomChars2Click(); }));
    connect(All1, &QAction::triggered, this, Guarded([this] { All1Click(); }));
}

void TConfig::buildEditMenu()
{
    EditMenu = menuBar()->addMenu(QStringLiteral("&Edit"));
    EditMenu->setObjectName(QStringLiteral("EditMenu"));
    const auto add = [this](const QString &name, const QString &caption,
                            const QList<QKeySequence> &keys, void (TConfig::*handler)()) {
        QAction *action = EditMenu->addAction(caption);
        action->setObjectName(name);
        action->setShortcuts(keys);
        connect(action, &QAction::triggered, this,
                Guarded([this, handler] { (this->*handler)(); }));
        return action;
    };
    Undo1 = add(QStringLiteral("Undo1"), QStringLiteral("&Undo"),
                {QKeySequence(Qt::ControlModifier | Qt::Key_Z)}, &TConfig::Undo1Click);
    Redo1 = add(QStringLiteral("Redo1"), QStringLiteral("&Redo"),
                {QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Z),
                 QKeySequence(Qt::ControlModifier | Qt::Key_Y)},
                &TConfig::Redo1Click);
    EditMenu->addSeparator();
    // A text box that has the focus keeps Ctrl+C and Ctrl+V for its own text.
    const QKeySequence copy(Qt::ControlModifier | Qt::Key_C);
    const QKeySequence paste(Qt::ControlModifier | Qt::Key_V);
    // Copy Screen and Copy Character share Ctrl+C, and the two paste actions share Ctrl+V. This
    // works only because showClipboardActions enables at most one of each pair; with both enabled,
    // Qt would find the key ambiguous and trigger neither.
    CopyScreen1 = add(QStringLiteral("CopyScreen1"), QStringLiteral("&Copy Screen"), {copy},
                      &TConfig::CopyScreen1Click);
    PasteScreen1 = add(QStringLiteral("PasteScreen1"), QStringLiteral("&Paste Screen"), {paste},
                       &TConfig::PasteScreen1Click);
    CopyCharacter1 = add(QStringLiteral("CopyCharacter1"), QStringLiteral("&Copy Character"),
                         {copy}, &TConfig::CopyCharacter1Click);
    PasteCharacter1 = add(QStringLiteral("PasteCharacter1"), QStringLiteral("&Paste Character"),
                          {paste}, &TConfig::PasteCharacter1Click);
}

void TConfig::buildGeneralPage()
{
    TabSheet1 = addPage(PageControl1, QStringLiteral("TabSheet1"), QStringLiteral("General"));
    Label1 = makeLabel(TabSheet1, QStringLiteral("Label1"),
                       QStringLiteral("Set the PC comm port and serial baud rate for downloading. "
                                      "Make sure the baud rate matches that of the KVL-57b."),
                       16, 8, 283, 26, true);
    // runOperation passes the index of the chosen button to ComPortChoice, not its caption, and
    // does the same for the baud rate. The order of the captions in both groups is therefore part
    // of their meaning: index 0 is port 1 here and 9600 below.
    pcCommPort =
        place(new RadioGroup(QStringLiteral("Comm port"),
                             {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                              QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"),
                              QStringLiteral("7"), QStringLiteral("8")},
                             4, TabSheet1),
              QStringLiteral("pcCommPort"), 16, 60, 297, 65);
    pcCommPort->setItemIndex(0);
    pcBaudRate = place(new RadioGroup(QStringLiteral("Baud rate"),
                                      {QStringLiteral("9600"), QStringLiteral("4800"),
                                       QStringLiteral("2400"), QStringLiteral("1200")},
                                      4, TabSheet1),
                       QStringLiteral("pcBaudRate"), 16, 144, 297, 57);
    pcBaudRate->setItemIndex(0);
#ifndef _WIN32
    serialPorts = place(new QPushButton(QStringLiteral("Serial Ports..."), TabSheet1),
                        QStringLiteral("serialPorts"), 16, 216, 105, 25);
    serialPorts->setToolTip(QStringLiteral("See the serial ports of this computer and give "
                                           "each a COM number"));
    connect(serialPorts, &QPushButton::clicked, this, Guarded([this] { serialPortsClick(); }));
#endif
}

#ifndef _WIN32
// The source must not be null, as it is used at once. The former source is deleted only if this
// window is its parent, which is so for the one that serialDeviceSource() makes; a source with
// another parent or none stays with its owner.
void TConfig::setSerialDeviceSource(SerialDeviceSource *source)
{
    if (m_serialDevices && m_serialDevices->parent() == this)
        delete m_serialDevices;
    m_serialDevices = source;
    connect(m_serialDevices, &SerialDeviceSource::changed, this, [this] { showComPortReach(); });
    showComPortReach();
}

// Looking for the devices waits until the window is up, as nobody needs the
// tool tips before.
SerialDeviceSource *TConfig::serialDeviceSource()
{
    // A source that was set from outside is kept. Otherwise one is made with this window as its
    // parent, which also marks it as one that setSerialDeviceSource may delete. Going through that
    // function connects the signal and fills the tool tips too.
    if (!m_serialDevices)
        setSerialDeviceSource(new MachineSerialDevices({}, this));
    return m_serialDevices;
}

void TConfig::showComPortReach()
{
    const std::vector<SerialDevice> devices = m_serialDevices->devices();
    // Eight is the number of buttons that buildGeneralPage puts into pcCommPort, so the two have
    // to change together. The device list was read once above, so all the tool tips describe the
    // same moment.
    for (int index = 0; index < 8; ++index)
        pcCommPort->button(index)->setToolTip(QString::fromStdString(
            ComPortReach(CommPortNumber(index), devices, m_serialDevices->root())));
}

void TConfig::serialPortsClick()
{
    SerialPortsDialog dialog(*serialDeviceSource(), this);
    dialog.exec();
    // The dialog can give a device another COM number while no device comes or goes, so the tool
    // tips are renewed here without waiting for the source's signal.
    showComPortReach();
}
#endif

void TConfig::buildSettingsPage()
{
    Label2 = makeLabel(TabSheet2, QStringLiteral("Label2"),
                       QStringLiteral("Choose settings to be stored in KVL-57b EEPROM. "), 8, 8,
                       313, 25, true);
    kvlBaudRate = place(new RadioGroup(QStringLiteral("Baud rate"),
                                       {QStringLiteral("9600"), QStringLiteral("4800"),
                                        QStringLiteral("2400"), QStringLiteral("1200")},
                                       4, TabSheet2),
                        QStringLiteral("kvlBaudRate"), 8, 32, 313, 33);
    kvlBaudRate->setItemIndex(0);
    cursor = place(new RadioGroup(QStringLiteral("Cursor"),
                                  {QStringLiteral("Off"), QStringLiteral("Underline"),
                                   QStringLiteral("Blinking")},
                                  3, TabSheet2),
                   QStringLiteral("cursor"), 8, 72, 313, 33);
    cursor->setItemIndex(CursorOff);

    // Row i and NumericSettings[i] belong together by position alone. The assertion catches a row
    // added to one table only, but not two tables in a different order.
    static_assert(std::size(Tables::NumericSettingRows) == NumericSettingCount);
    // Created in tab order: the five boxes follow the two groups.
    for (std::size_t i = 0; i < NumericSettingCount; ++i)
        addNumericSetting(Tables::NumericSettingRows[i], NumericSettings[i]);

    Panel1 = makeFrame(TabSheet2, QStringLiteral("Panel1"), 8, 200, 313, 57);
    auto makeCheckBox = [this](const QString &name, const QString &caption, int left, int top,
                               int width) {
        auto *box = place(new QCheckBox(caption, TabSheet2), name, left, top, width, 25);
        // Takes these boxes out of the Tab order: a click gives them the focus, the Tab key does
        // not.
        box->setFocusPolicy(Qt::ClickFocus);
        return box;
    };
    backlightOn = makeCheckBox(QStringLiteral("backlightOn"),
                               QStringLiteral("Backlight on at startup"), 16, 208, 153);
    showScreen = makeCheckBox(QStringLiteral("showScreen"),
                              QStringLiteral("Show screen 0 at startup"), 16, 226, 153);
    writeProtect = makeCheckBox(QStringLiteral("writeProtect"),
                                QStringLiteral("Write-protect EEPROM"), 176, 208, 137);

    // Connected after the groups got their initial choice. No merge key is passed, unlike for the
    // text boxes, so each choice or tick becomes an undo step of its own.
    connect(kvlBaudRate, &RadioGroup::itemIndexChanged, this,
            [this] { recordStep(QStringLiteral("Change Baud Rate")); });
    connect(cursor, &RadioGroup::itemIndexChanged, this,
            [this] { recordStep(QStringLiteral("Change Cursor")); });
    for (QCheckBox *box : {backlightOn, showScreen, writeProtect})
        connect(box, &QCheckBox::toggled, this,
                [this, box] { recordStep(QStringLiteral("Change ") + box->text()); });
}

void TConfig::addNumericSetting(const NumericSettingRow &row, const NumericSettingField &field)
{
    const QPoint at = row.at;
    const QString hint(row.hint);
    const QString initial = QString::fromLatin1(field.initial);
    auto *label =
        makeLabel(TabSheet2, QString(row.labelName), QString(row.caption), at.x(), at.y(), 86, 13);
    auto *box = place(new EditBox(TabSheet2), QString(row.boxName), at.x() + 88, at.y(), 41, 21);
    box->setMaxLength(NumericSettingWidth);
    // Set before any signal of the box is connected, so the initial text causes neither a range
    // check nor an undo step.
    box->setText(initial);
    box->setToolTip(hint);
    auto *spinner =
        new UpDown(Qt::Vertical, field.minimum, NumericSettingMaximum, initial.toInt(), TabSheet2);
    spinner->setObjectName(QString(row.spinnerName));
    spinner->setAssociate(box);
    spinner->setToolTip(hint);
    label->setBuddy(box);
    // The members are filled before the signals are connected, because the range handlers and
    // settingsValues() find the controls through them.
    this->*row.label = label;
    this->*row.box = box;
    this->*row.spinner = spinner;

    const auto change = Guarded([this, handler = row.change] { (this->*handler)(); });
    // checkRange may call setText, which brings the signal back here. The inner call finds the
    // limit itself, which is in range, changes no text and ends, so the nesting stops after one
    // level. These rows are checked again below when the focus leaves.
    if (row.checkWhileTyping)
        connect(box, &QLineEdit::textChanged, this, change);
    connect(box, &EditBox::focusLost, this, change);
    // Typing and the arrows in one setting are one step until the focus
    // leaves it, the range brought about then included.
    connect(box, &QLineEdit::textChanged, this, [this, box, caption = QString(row.caption)] {
        recordStep(QStringLiteral("Change ") + caption, box->objectName());
    });
    // Slots run in the order in which they were connected, so this one comes after the range
    // check. The corrected text thus still joins the step that the typing opened, and only then is
    // that step closed.
    connect(box, &EditBox::focusLost, this, [this] {
        if (m_history)
            m_history->endMerge();
    });
}

void TConfig::buildKeysPage()
{
    Label9 = makeLabel(TabSheet3, QStringLiteral("Label9"),
                       QStringLiteral("Set the byte to be returned by each key. To enter a "
                                      "non-standard character by ASCII code, right click on the "
                                      "text box. "),
                       8, 8, 313, 41, true);

    // Key numbers run along the bottom row first, the tab order from the top
    // row down, so the boxes are created top row first.
    for (int row = 0; row < KeypadRows; ++row) {
        for (int column = 0; column < KeypadColumns; ++column) {
            // Row 0 is drawn at the top but gets the highest numbers, from (KeypadRows - 1) *
            // KeypadColumns upwards; the last row drawn starts at key 0. m_keys is filled by this
            // number, so the order of creation does not show there.
            const int index = (KeypadRows - 1 - row) * KeypadColumns + column;
            auto *box = place(new EditBox(TabSheet3), QStringLiteral("key%1").arg(index),
                              64 + 56 * column, 60 + 40 * row, 33, 23);
            box->setFont(FixedFont());
            box->setMaxLength(1);
            box->setText(keyName(index));
            connect(box, &EditBox::mousePressed, this,
                    Guarded([this, box](Qt::MouseButton button) { line1MouseDown(box, button); }));
            // The object name, such as key3, is the merge key: repeated typing in one key's box is
            // a single undo step until the box loses the focus, and typing in another box starts a
            // new one.
            connect(box, &QLineEdit::textChanged, this, [this, box, index] {
                recordStep(QStringLiteral("Typing in Key ") + keyName(index), box->objectName());
            });
            connect(box, &EditBox::focusLost, this, [this] {
                if (m_history)
                    m_history->endMerge();
            });
            m_keys[index] = box;
        }
    }
}

void TConfig::buildScreensPage()
{
    Label11 =
        makeLabel(TabSheet4, QStringLiteral("Label11"),
                  QStringLiteral("Set text screens to be stored in KVL-57b EEPROM. To enter a "
                                 "non-standard character by ASCII code, right-click the text "
                                 "box. "),
                  16, 8, 297, 41, true);

    const int tops[4] = {64, 93, 123, 152};
    for (int k = 0; k < 4; ++k) {
        auto *box = place(new EditBox(TabSheet4), QStringLiteral("line%1").arg(k + 1), 48, tops[k],
                          241, 23);
        box->setFont(FixedFont());
        box->setMaxLength(ScreenLineWidth);
        box->setBlanksGiveWay(true);
        // Set before the signals below are connected. line1Change writes to storedLabel, which is
        // made only further down, so a connected box must not change its text during this loop.
        box->setText(QStringLiteral("Line %1").arg(k + 1));
        // Connected before the recordStep slot below, and slots run in that order: editorState
        // reads storedLabel, which must already say "not stored" when the step is recorded.
        connect(box, &QLineEdit::textChanged, this, Guarded([this] { line1Change(); }));
        connect(box, &QLineEdit::textChanged, this, Guarded([this] { showCommandBytes(); }));
        connect(box, &EditBox::mousePressed, this,
                Guarded([this, box](Qt::MouseButton button) { line1MouseDown(box, button); }));
        connect(box, &QLineEdit::textChanged, this, [this, box, k] {
            recordStep(QStringLiteral("Typing in Line %1").arg(k + 1), box->objectName());
        });
        connect(box, &EditBox::focusLost, this, [this] {
            if (m_history)
                m_history->endMerge();
        });
        m_lines[k] = box;
    }
    // The named members and m_lines point to the same four boxes; neither is a copy.
    line1 = m_lines[0];
    line2 = m_lines[1];
    line3 = m_lines[2];
    line4 = m_lines[3];

    screenNumber = new UpDown(Qt::Horizontal, 0, ScreenCount - 1, 0, TabSheet4);
    place(screenNumber, QStringLiteral("screenNumber"), 49, 220, 40, 21);
    screenNumber->setWrap(true);
    connect(screenNumber, &UpDown::clicked, this, Guarded([this] { screenNumberClick(); }));

    storeScreen = place(new QPushButton(QStringLiteral("Store "), TabSheet4),
                        QStringLiteral("storeScreen"), 48, 184, 105, 25);
    Preview = place(new QPushButton(QStringLiteral("Preview on KVL"), TabSheet4),
                    QStringLiteral("Preview"), 184, 184, 105, 25);
    connect(storeScreen, &QPushButton::clicked, this, Guarded([this] { storeScreenClick(); }));
    connect(Preview, &QPushButton::clicked, this, Guarded([this] { PreviewClick(); }));

    screenIndex = makeLabel(TabSheet4, QStringLiteral("screenIndex"), QStringLiteral("Screen #0"),
                            101, 216, 76, 13);
    // The caption doubles as the flag: editorState compares it with StoredCaption to learn whether
    // the screen shown is stored. Set it to one of the two constants, as any other wording would
    // count as not stored.
    storedLabel =
        makeLabel(TabSheet4, QStringLiteral("storedLabel"), NotStoredCaption, 101, 232, 68, 13);

    commandCodeWarning =
        makeLabel(TabSheet4, QStringLiteral("commandCodeWarning"), QString(), 16, 248, 297, 17);
    commandCodeWarning->setStyleSheet(QStringLiteral("QLabel { color: #c00000; }"));
    commandCodeWarning->hide();

    screenDrawing = new LcdWidget(TabSheet4);
    screenDrawing->setObjectName(QStringLiteral("screenDrawing"));
    screenDrawing->setGeometry(ScreenDrawingPlace);
    // In the column of the screen selector, below the drawing.
    const int selectorTop = ScreenDrawingPlace.bottom() + 9;
    // QRect::bottom() is top + height - 1, here 272 + 81 - 1 = 352, so the selector starts at 352
    // + 9 = 361 and its label at 365.
    drawingCharSet = new UpDown(Qt::Horizontal, 0, CharSetCount - 1, 0, TabSheet4);
    place(drawingCharSet, QStringLiteral("drawingCharSet"), 49, selectorTop, 40, 21);
    drawingCharSet->setWrap(true);
    drawingCharSetLabel =
        makeLabel(TabSheet4, QStringLiteral("drawingCharSetLabel"),
                  QStringLiteral("Chars of set 0"), 101, selectorTop + 4, 120, 13);
    // Changes the drawing only. The set chosen here is not part of EditorState, so it makes no
    // undo step and undo does not bring it back.
    connect(drawingCharSet, &UpDown::positionChanged, this, [this](int set) {
        drawingCharSetLabel->setText(QStringLiteral("Chars of set %1").arg(set));
        showScreenDrawing();
    });
    // A loop of its own, after the drawing and its set selector exist, because showScreenDrawing
    // uses both. The call that follows draws the initial lines, for which no signal came.
    for (EditBox *box : m_lines)
        connect(box, &QLineEdit::textChanged, this, [this] { showScreenDrawing(); });
    showScreenDrawing();
}

// The terminal is given the chosen set's stored characters as the Custom
// Chars download sends them, then what Preview sends, so that a command byte
// in a line has the effect it will have there.
void TConfig::showScreenDrawing()
{
    // A new terminal for each drawing, so that characters, text or command effects of the previous
    // one cannot linger.
    TerminalModel terminal;
    const int set = drawingCharSet->position();
    for (int c = 0; c < CharsPerSet; ++c) {
        // Only stored characters are sent. Dots being edited on the Custom Chars tab show up in
        // the drawing once they are stored, for which storeCharacterClick draws again.
        if (const TCharRec &rec = ConfigData.chars[set][c]; rec.stored != 0) {
            const auto definition = CharacterDefinition(c, rec.pixels);
            terminal.feed(std::string_view(reinterpret_cast<const char *>(definition.data()),
                                           definition.size()));
        }
    }
    std::array<std::string, ScreenLineCount> lines;
    for (int k = 0; k < ScreenLineCount; ++k)
        lines[static_cast<std::size_t>(k)] = m_lines[k]->bytes();
    // Uses the text in the boxes, stored or not, and feeds no more than ScreenTextSize bytes of
    // it.
    terminal.feed(ScreenText(lines).substr(0, ScreenTextSize));
    screenDrawing->setDisplay(terminal.display(), terminal.characterRam().rows);
}

void TConfig::buildCustomCharsPage()
{
    Bevel1 = makeFrame(TabSheet5, QStringLiteral("Bevel1"), 8, 8, 137, 209);
    Bevel2 = makeFrame(TabSheet5, QStringLiteral("Bevel2"), 160, 32, 153, 121);

    // Pixel numbers count each row from the right, the cells' names from the left.
    QList<Shape *> cells;
    for (int row = 0; row < CharHeight; ++row) {
        for (int column = 0; column < CharWidth; ++column) {
            // The tag counts the row from the right and the name from the left. With five cells a
            // row, row 1, column 0 has tag 5 * 1 + 4 = 9 but is called Shape6.
            auto *cell = new Shape(CharWidth * row + (CharWidth - 1 - column), TabSheet5);
            // Cells are 25 pixels wide but only 24 apart, so neighbours overlap by one pixel and
            // share a border line.
            place(cell, QStringLiteral("Shape%1").arg(CharWidth * row + column + 1),
                  16 + 24 * column, 16 + 24 * row, 25, 25);
            cell->setColor(ColorWhite);
            connect(cell, &Shape::mousePressed, this,
                    Guarded([this, cell] { Shape5MouseDown(cell); }));
            cells.append(cell);
        }
    }

    // Created in tab order.
    characterNumber = new UpDown(Qt::Horizontal, 0, CharsPerSet - 1, 0, TabSheet5);
    place(characterNumber, QStringLiteral("characterNumber"), 169, 64, 48, 17);
    characterNumber->setWrap(true);
    storeCharacter = place(new QPushButton(QStringLiteral("Store "), TabSheet5),
                           QStringLiteral("storeCharacter"), 168, 120, 137, 25);
    Button2 = place(new QPushButton(QStringLiteral("Preview on KVL"), TabSheet5),
                    QStringLiteral("Button2"), 188, 176, 97, 25);
    charSetNumber = new UpDown(Qt::Horizontal, 0, CharSetCount - 1, 0, TabSheet5);
    place(charSetNumber, QStringLiteral("charSetNumber"), 169, 40, 48, 17);
    charSetNumber->setWrap(true);
    // The grid comes last, so that the selectors and buttons keep their order.
    dotGrid = new DotGrid(cells, CharWidth, TabSheet5);
    dotGrid->setObjectName(QStringLiteral("dotGrid"));
    // The keyboard's way to the handler that a mouse press on a cell reaches above, so both make
    // the same undo step.
    connect(dotGrid, &DotGrid::toggleRequested, this,
            Guarded([this](Shape *cell) { Shape5MouseDown(cell); }));

    charSet = makeLabel(TabSheet5, QStringLiteral("charSet"), QStringLiteral("Char Set #0"), 229,
                        40, 76, 13);
    character = makeLabel(TabSheet5, QStringLiteral("character"), QStringLiteral("Character #0"),
                          229, 64, 76, 13);
    charCode = makeLabel(TabSheet5, QStringLiteral("charCode"),
                         QStringLiteral("ASCII %1").arg(CustomCharCodeBase), 229, 80, 68, 13);
    charStoredLabel =
        makeLabel(TabSheet5, QStringLiteral("charStoredLabel"), NotStoredCaption, 229, 96, 68, 13);

    connect(charSetNumber, &UpDown::clicked, this, Guarded([this] { charSetNumberClick(); }));
    connect(characterNumber, &UpDown::clicked, this, Guarded([this] { characterNumberClick(); }));
    connect(storeCharacter, &QPushButton::clicked, this,
            Guarded([this] { storeCharacterClick(); }));
    connect(Button2, &QPushButton::clicked, this, Guarded([this] { Button2Click(); }));
}

// Names and descriptions for assistive tools. The status labels keep their
// captions as names, so that Qt reports every change of them.
void TConfig::nameControls()
{
    for (const NumericSettingRow &row : Tables::NumericSettingRows) {
        UpDown *spinner = this->*row.spinner;
        spinner->setAccessibleName(QString(row.caption));
        spinner->upButton()->setAccessibleName(QStringLiteral("Increase ") + row.caption);
        spinner->downButton()->setAccessibleName(QStringLiteral("Decrease ") + row.caption);
    }
    for (int i = 0; i < KeyCount; ++i)
        m_keys[i]->setAccessibleName(QStringLiteral("Key ") + keyName(i));
    for (int k = 0; k < ScreenLineCount; ++k)
        m_lines[k]->setAccessibleName(QStringLiteral("Line %1").arg(k + 1));
    for (const Tables::SelectorNames &row : Tables::SelectorNameRows) {
        UpDown *selector = this->*row.selector;
        selector->setAccessibleName(QString(row.name));
        selector->upButton()->setAccessibleName(QString(row.next));
        selector->downButton()->setAccessibleName(QString(row.previous));
    }
    for (const Tables::ButtonDescription &row : Tables::ButtonDescriptions)
        (this->*row.button)->setAccessibleDescription(QString(row.description));
    screenDrawing->setAccessibleName(QStringLiteral("Screen as the terminal shows it"));
    dotGrid->setAccessibleName(QStringLiteral("Character dots"));
    dotGrid->setAccessibleDescription(
        QStringLiteral("Arrow keys move between the dots, Space sets or clears one"));
}

// The dialogs start in the program's folder where the user keeps files beside
// it (a build folder, a folder that holds the program and its files). An
// installed program's folder, /usr/bin say, takes no file of the user's: the
// dialogs start at home there, then where the files opened or saved are.
void TConfig::FormCreate()
{
    const QString program = ProgramFolder();
    m_dialogsFollowFiles = !FolderWritable(program);
    const QString folder = m_dialogsFollowFiles ? QDir::homePath() : program;
    SaveDialog.setDirectory(folder);
    OpenDialog.setDirectory(folder);
}

void TConfig::followFile(const QString &path)
{
    // Set by FormCreate when the program's own folder cannot be written to. In a writable folder
    // this function leaves the dialogs where they are.
    if (!m_dialogsFollowFiles)
        return;
    const QString folder = QFileInfo(path).absolutePath();
    SaveDialog.setDirectory(folder);
    OpenDialog.setDirectory(folder);
}

// Brings the box's value into the spinner's range, converting the text afresh
// at each step so that an error at the first step changes nothing.
void TConfig::checkRange(EditBox *box, UpDown *spinner)
{
    if (StrToInt(box->bytes()) > spinner->maximum())
        box->setText(QString::number(spinner->maximum()));
    if (StrToInt(box->bytes()) < spinner->minimum())
        box->setText(QString::number(spinner->minimum()));
    // Reached only when the text is a number: StrToInt has thrown earlier for an empty box or for
    // letters, and then the spinner keeps its old position.
    spinner->setPosition(StrToInt(box->bytes()));
}

void TConfig::powerupDelayChange()
{
    checkRange(powerupDelay, powerUD);
}
void TConfig::bellLengthChange()
{
    checkRange(bellLength, bellUD);
}
void TConfig::keyscanIntervalChange()
{
    checkRange(keyscanInterval, keyscanUD);
}
void TConfig::keyBeepLengthChange()
{
    checkRange(keyBeepLength, keyBeepUD);
}
void TConfig::keyStrobeTimeChange()
{
    checkRange(keyStrobeTime, keyStrobeUD);
}

// Sets the spinner and makes sure its box shows the value even when the
// position did not move, so that the window shows what the record holds.
void TConfig::showSpinnerValue(UpDown *spinner, int value)
{
    spinner->setPosition(value);
    // The text is made from the spinner's position and not from value, so box and arrows agree
    // even if the spinner has held the value to its range.
    const QString text = QString::number(spinner->position());
    if (spinner->associate()->text() != text)
        spinner->associate()->setText(text);
}

void TConfig::OpenFile(const QString &path)
{
    // The load changes many controls but makes one undo step, named after the file without its
    // folder. The signals of the single controls record nothing meanwhile, because asStep has
    // raised m_stepDepth.
    asStep(QStringLiteral("Open ") + QFileInfo(path).fileName(), [this, &path] { openFile(path); });
}

void TConfig::openFile(const QString &path)
{
    // Has to come before anything is changed: if the pages are built only now, the history starts
    // with the state before the file, and opening it can be undone.
    buildHiddenPages();
    const Result<TConfigData> loaded = LoadConfigFile(fileSystemPath(path));
    if (!loaded) {
        ShowMessage(loaded.problem().message);
        return;
    }
    const TConfigData &record = *loaded;

    // Every stored number is converted before anything is taken or shown, so
    // that a file holding a text that is not a number leaves record and
    // window as they were.
    const SettingsValues values = SettingsFromRecord(record);
    const std::array<std::int32_t, NumericSettingCount> numbers = NumericSettingNumbers(values);
    ConfigData = record;

    kvlBaudRate->setItemIndex(values.kvlBaudRate);
    cursor->setItemIndex(values.cursor);
    for (std::size_t i = 0; i < numbers.size(); ++i)
        showSpinnerValue(this->*Tables::NumericSettingRows[i].spinner, numbers[i]);
    backlightOn->setChecked(values.backlightOn);
    showScreen->setChecked(values.showScreen);
    writeProtect->setChecked(values.writeProtect);
    for (int i = 0; i < KeyCount; ++i)
        m_keys[i]->setBytes(values.keys[i]);

    // The screen and the character chosen stay the same across an opened file; both panels are
    // filled anew from the new record.
    RefreshScreenPanel();
    RefreshCharPanel();
    // Lines that change redraw the display by themselves, but the new record may bring other
    // characters while the lines shown stay the same.
    showScreenDrawing();
    followFile(path);
}

void TConfig::OpenStartupDocument(const QStringList &arguments)
{
    // The first element is the program itself, so a document is opened when exactly one is named.
    // With none, or with several, the window keeps its initial values.
    if (arguments.size() != 2)
        return;
    Guarded([this, path = arguments.at(1)] { OpenFile(path); })();
}

void TConfig::Open1Click()
{
    if (!OpenDialog.execute())
        return;
    OpenFile(OpenDialog.fileName());
}

void TConfig::Save1Click()
{
    // A setting box left empty or holding letters would be saved into a file
    // that can never be opened again; refuse it as the download does.
    NumericSettingNumbers(settingsValues());
    // Brings the settings and keys from the controls into ConfigData. Screens and characters are
    // not collected: lines or dots changed since the last Store are not in the file. This happens
    // before the dialog, so the record has the settings even if the user cancels there.
    CollectSettings();
    if (!SaveDialog.execute())
        return;
    WriteConfigFile(fileSystemPath(SaveDialog.fileName()), ConfigData);
    followFile(SaveDialog.fileName());
}

void TConfig::Exit1Click()
{
    QCoreApplication::quit();
}

void TConfig::Settings1Click()
{
    // runOperation asks this too, but SettingsBlock would come first and could report a problem;
    // during an operation the menu item is meant to do nothing at all.
    if (m_operations.isRunning())
        return;
    // A terminal speed that the block cannot carry, or a number that does not
    // convert, is reported before the port is opened.
    const auto block = SettingsBlock(settingsValues());
    runOperation([block](const PortChoice &port,
                         OperationMonitor &monitor) { return SendSettings(block, port, monitor); },
                 DownloadCompleteMessage);
}

void TConfig::Screens1Click()
{
    // Sends the screens as they are stored in ConfigData, not the lines being typed. The capture
    // copies the record, so editing during the download cannot change what is sent.
    runOperation(
        [record = ConfigData](const PortChoice &port, OperationMonitor &monitor) {
            return SendScreens(record, port, monitor);
        },
        ScreensCompleteMessage);
}

void TConfig::CustomChars2Click()
{
    runOperation(
        [record = ConfigData](const PortChoice &port, OperationMonitor &monitor) {
            return SendCustomChars(record, port, monitor);
        },
        DownloadCompleteMessage);
}

// The screens and characters of the record and the settings and keys shown,
// as the three downloads take them, in one operation.
void TConfig::All1Click()
{
    if (m_operations.isRunning())
        return;
    const auto block = SettingsBlock(settingsValues());
    runOperation(
        [record = ConfigData, block](const PortChoice &port, OperationMonitor &monitor) {
            return RunWire(DownloadAllWire(record, block), port, monitor);
        },
        DownloadAllCompleteMessage);
}

// The job gets its own copy of what it sends, and the port that the General
// tab names now; the window stays alive until it has ended.
void TConfig::runOperation(
    const std::function<Outcome(const PortChoice &port, OperationMonitor &)> &job,
    const char *completeMessage)
{
    if (m_operations.isRunning())
        return;
    const PortChoice port = ComPortChoice(pcCommPort->itemIndex(), pcBaudRate->itemIndex());
    // Only a starting value, replaced by what run() returns; it is declared outside the block
    // because the messages below need it.
    Outcome outcome = CancelledProblem();
    {
        // The block ends before any message is shown, so the wait cursor is gone by the time
        // ShowMessage opens its box.
        BusyCursor busy;
        // Capturing by reference is enough, as run() returns the outcome and so ends before job
        // and port go out of scope. Events are handled meanwhile: closeEvent can be called during
        // this line, and other menu items can be chosen, which is why isRunning() is asked above.
        outcome = m_operations.run([&](OperationMonitor &monitor) { return job(port, monitor); });
    }
    // close() is queued and not called directly, so that this function and the handler that called
    // it return first. closeEvent then finds no operation running and lets the window close.
    if (m_closeWhenIdle) {
        // The user closed the window during the operation: it was cancelled
        // for that, and the window goes without a word.
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    if (!outcome && outcome.failure() == Failure::Cancelled)
        ShowMessage(CancelledMessage, MessageKind::Information);
    else
        ShowMessage(OutcomeMessage(outcome, completeMessage));
}

void TConfig::closeEvent(QCloseEvent *event)
{
    if (m_operations.isRunning()) {
        // The flag is set before the cancelling, so that runOperation finds it however soon the
        // operation ends. The event is refused for now; runOperation asks for the closing again
        // when it is done.
        m_closeWhenIdle = true;
        m_operations.cancel();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void TConfig::line1MouseDown(EditBox *sender, Qt::MouseButton button)
{
    if (button != Qt::RightButton)
        return;
    // Made at the first right-click and kept for the later ones, for the line boxes and the key
    // boxes alike.
    if (!m_insertSpecial)
        m_insertSpecial = std::make_unique<TInsertSpecial>();
    // The dialog's result is not looked at. The text in Edit1 alone decides, and an empty one
    // leaves the box as it was.
    m_insertSpecial->exec();
    const std::string text = ToBytes(m_insertSpecial->Edit1->text());
    if (text.empty())
        return;
    // A text that is no number throws here, before the box is touched and before a step is begun.
    // The cast keeps the low eight bits: 65 becomes 'A' and 129 the byte 0x81.
    const auto code = static_cast<std::uint8_t>(StrToInt(text));
    // Code 0 ends a text where it stands: the selection goes, nothing comes in.
    asStep(QStringLiteral("ASCII Entry in ") + sender->accessibleName(), [sender, code] {
        sender->replaceSelection(code == 0 ? QString() : QString(CharFromByte(code)));
    });
}

void TConfig::screenNumberClick()
{
    // CurrentScreen has to be set before RefreshScreenPanel, which reads the record through it.
    // Lines typed but not stored are replaced by those of the record; as typing is recorded in the
    // history, Undo brings them back.
    asStep(QStringLiteral("Choose Screen %1").arg(screenNumber->position()), [this] {
        CurrentScreen = screenNumber->position();
        RefreshScreenPanel();
    });
}

void TConfig::storeScreenClick()
{
    asStep(QStringLiteral("Store Screen %1").arg(CurrentScreen), [this] {
        ScreenLines lines;
        for (int k = 0; k < ScreenLineCount; ++k)
            lines[static_cast<std::size_t>(k)] = m_lines[k]->bytes();
        // Changes ConfigData in memory only. The lines reach the terminal with a Screens or All
        // download and a file with Save.
        StoreScreenLines(ConfigData, CurrentScreen, lines);
        storedLabel->setText(StoredCaption);
    });
}

void TConfig::line1Change()
{
    // Runs at any change of a line's text, even one that leads back to the stored text. Code that
    // fills the boxes from a stored screen must therefore set this label afterwards.
    storedLabel->setText(NotStoredCaption);
}

// FF or ESC in a line box is sent as it stands and taken by the terminal as
// the start of a command, so the window shows it before anyone sends it. The
// page has room for one short line; the whole of it is in the tool tips.
void TConfig::showCommandBytes()
{
    QString warning;
    QString explanation;
    for (int k = 0; k < ScreenLineCount; ++k) {
        EditBox *box = m_lines[k];
        const QString note = QString::fromStdString(CommandByteNote(box->bytes()));
        const bool marked = !note.isEmpty();
        const QString lineExplanation =
            marked ? QStringLiteral("Line %1 holds %2: the terminal takes it as a command, not "
                                    "as a character.")
                         .arg(k + 1)
                         .arg(note)
                   : QString();
        // This runs for all four boxes at each keystroke in any of them, and setting a style sheet
        // makes Qt restyle the box. The property remembers the mark, so the style is touched only
        // when it changes.
        if (box->property(CommandByteProperty).toBool() != marked) {
            box->setProperty(CommandByteProperty, marked);
            box->setStyleSheet(marked ? MarkedLineStyle : QString());
        }
        box->setToolTip(lineExplanation);
        if (marked && warning.isEmpty()) {
            warning = QStringLiteral("Line %1: %2 would start a command.").arg(k + 1).arg(note);
            explanation = lineExplanation;
        }
    }
    commandCodeWarning->setText(warning);
    commandCodeWarning->setToolTip(explanation);
    commandCodeWarning->setAccessibleDescription(explanation);
    commandCodeWarning->setVisible(!warning.isEmpty());
}

void TConfig::PreviewClick()
{
    // Takes the lines from the boxes and leaves ConfigData alone, so a preview neither needs nor
    // causes a Store. The job gets its own copy of them.
    std::array<std::string, ScreenLineCount> lines;
    for (int k = 0; k < ScreenLineCount; ++k)
        lines[k] = m_lines[k]->bytes();
    runOperation(
        [lines](const PortChoice &port, OperationMonitor &monitor) {
            return SendScreenPreview(lines, port, monitor);
        },
        DownloadCompleteMessage);
}

void TConfig::Shape5MouseDown(Shape *sender)
{
    // Read before the change, since both the step's name and the new colour depend on it. A white
    // cell is set to black; a cell of any other colour is cleared to white.
    const bool set = sender->color() == ColorWhite;
    asStep(set ? QStringLiteral("Set Dot") : QStringLiteral("Clear Dot"), [this, sender, set] {
        sender->setColor(set ? ColorBlack : ColorWhite);
        charStoredLabel->setText(NotStoredCaption);
    });
}

void TConfig::charSetNumberClick()
{
    asStep(QStringLiteral("Choose Character Set %1").arg(charSetNumber->position()), [this] {
        charSet->setText(QStringLiteral("Char Set #%1").arg(charSetNumber->position()));
        RefreshCharPanel();
    });
}

void TConfig::characterNumberClick()
{
    asStep(QStringLiteral("Choose Character %1").arg(characterNumber->position()), [this] {
        character->setText(QStringLiteral("Character #%1").arg(characterNumber->position()));
        // The code follows from the place in the set alone: character 1 shows 129, the byte 0x81,
        // whichever set is chosen.
        charCode->setText(
            QStringLiteral("ASCII %1").arg(CustomCharCodeBase + characterNumber->position()));
        RefreshCharPanel();
    });
}

void TConfig::storeCharacterClick()
{
    asStep(QStringLiteral("Store Character %1 of Set %2")
               .arg(characterNumber->position())
               .arg(charSetNumber->position()),
           [this] {
               StoreCharacter();
               charStoredLabel->setText(StoredCaption);
               // The display on the Screens tab is drawn with the stored characters, so the
               // character just stored may appear there.
               showScreenDrawing();
           });
}

void TConfig::Button2Click()
{
    // The dots and the character number are copied at the click, so later editing does not touch
    // the job. The dots come from the cells and need not be stored first.
    runOperation(
        [character = characterNumber->position(),
         colors = cellColors()](const PortChoice &port, OperationMonitor &monitor) {
            return SendCharacterPreview(character, colors, port, monitor);
        },
        DownloadCompleteMessage);
}

void TConfig::recordStep(const QString &name, const QString &mergeKey)
{
    // Three cases record nothing: before buildHiddenPages has started the history; inside asStep,
    // which records one step at its end; and while showEditorState fills the controls, since an
    // undo would otherwise be recorded as a new change.
    if (!m_history || m_stepDepth > 0 || m_showingState)
        return;
    m_history->record(editorState(), name.toStdString(), mergeKey.toStdString());
    showEditState();
}

void TConfig::asStep(const QString &name, const std::function<void()> &body)
{
    // A counter and not a flag, so that one asStep may run inside another: the inner one still
    // finds the depth above zero at its end, and only the outermost records a step.
    struct Depth
    {
        int &depth;
        explicit Depth(int &value) : depth(++value) {}
        ~Depth() { --depth; }
    };
    {
        // The block ends before recordStep is called, which would otherwise find the depth still
        // raised and do nothing. If the body throws, the destructor lowers the depth all the same
        // and no step is recorded.
        const Depth inStep(m_stepDepth);
        body();
    }
    recordStep(name);
}

void TConfig::showEditState()
{
    // An ampersand in a file's name is no access letter.
    const auto caption = [](const char *verb, const std::string &name) {
        QString text = QString::fromLatin1(verb);
        // A step named "Open a&b.kvl" gives "&Undo Open a&&b.kvl", in which only the U is an
        // access letter. With no step to undo or redo, the verb stands alone.
        if (!name.empty())
            text += u' ' + QString::fromStdString(name).replace(u'&', QStringLiteral("&&"));
        return text;
    };
    Undo1->setText(caption("&Undo", m_history ? m_history->undoName() : std::string()));
    Undo1->setEnabled(m_history && m_history->canUndo());
    Redo1->setText(caption("&Redo", m_history ? m_history->redoName() : std::string()));
    Redo1->setEnabled(m_history && m_history->canRedo());
}

// Copy and paste of a screen on the Screens tab, of a character on the Custom
// Chars tab; hidden actions take no shortcut, so Ctrl+C means the one shown.
void TConfig::showClipboardActions()
{
    // On the General, Settings and Keys tabs both are false, and all four actions are hidden and
    // disabled.
    const bool screens = PageControl1->currentWidget() == TabSheet4;
    const bool chars = PageControl1->currentWidget() == TabSheet5;
    for (QAction *action : {CopyScreen1, PasteScreen1}) {
        action->setVisible(screens);
        action->setEnabled(screens);
    }
    for (QAction *action : {CopyCharacter1, PasteCharacter1}) {
        action->setVisible(chars);
        action->setEnabled(chars);
    }
}

EditorState TConfig::editorState() const
{
    // A const call may still build the pages the first time. The cast is valid as long as the
    // window object itself was not created const.
    const_cast<TConfig *>(this)->buildHiddenPages();
    // The state holds the record as well as the controls, so undo takes back a Store or an opened
    // file and not only what was typed.
    EditorState state;
    state.record = ConfigData;
    state.settings = settingsValues();
    state.screen = CurrentScreen;
    for (int k = 0; k < ScreenLineCount; ++k)
        state.lines[static_cast<std::size_t>(k)] = m_lines[k]->bytes();
    state.screenShownStored = storedLabel->text() == StoredCaption;
    state.charSet = charSetNumber->position();
    state.character = characterNumber->position();
    state.pixels = cellColors();
    state.characterShownStored = charStoredLabel->text() == StoredCaption;
    return state;
}

void TConfig::showEditorState(const EditorState &state)
{
    // Filling the controls sends the same signals as a user's change, and this flag keeps
    // recordStep quiet meanwhile. It is cleared by hand at the end, so no exception may leave this
    // function in between; that is one more reason for the catch around StrToInt below.
    m_showingState = true;
    ConfigData = state.record;
    const SettingsValues &values = state.settings;
    kvlBaudRate->setItemIndex(values.kvlBaudRate);
    cursor->setItemIndex(values.cursor);
    // The spinner goes first and the box last. Moving the spinner can rewrite the text, for
    // example "07" as "7", and the setBytes at the end of the round puts the recorded text back
    // exactly.
    for (std::size_t i = 0; i < NumericSettingCount; ++i) {
        const std::string &text = values.*NumericSettings[i].value;
        // The arrows stand where the text says, when it is a number; the box
        // shows the text as it was, number or not.
        try {
            (this->*Tables::NumericSettingRows[i].spinner)->setPosition(StrToInt(text));
        } catch (const EConvertError &) {
        }
        (this->*Tables::NumericSettingRows[i].box)->setBytes(text);
    }
    backlightOn->setChecked(values.backlightOn);
    showScreen->setChecked(values.showScreen);
    writeProtect->setChecked(values.writeProtect);
    for (int i = 0; i < KeyCount; ++i)
        m_keys[i]->setBytes(values.keys[static_cast<std::size_t>(i)]);

    // CurrentScreen and the selector are set together, as RefreshScreenPanel uses both and expects
    // them to agree.
    CurrentScreen = state.screen;
    screenNumber->setPosition(state.screen);
    screenIndex->setText(QStringLiteral("Screen #%1").arg(state.screen));
    for (int k = 0; k < ScreenLineCount; ++k)
        m_lines[k]->setBytes(state.lines[static_cast<std::size_t>(k)]);
    // Has to follow the lines above: filling them runs line1Change, which writes "not stored"
    // whatever the state says.
    storedLabel->setText(state.screenShownStored ? StoredCaption : NotStoredCaption);

    charSetNumber->setPosition(state.charSet);
    characterNumber->setPosition(state.character);
    charSet->setText(QStringLiteral("Char Set #%1").arg(state.charSet));
    character->setText(QStringLiteral("Character #%1").arg(state.character));
    charCode->setText(QStringLiteral("ASCII %1").arg(CustomCharCodeBase + state.character));
    for (int i = 0; i < PixelCount; ++i)
        PixelCells[i]->setColor(state.pixels[static_cast<std::size_t>(i)]);
    charStoredLabel->setText(state.characterShownStored ? StoredCaption : NotStoredCaption);
    // Drawn once more at the end because the record's characters may differ while the lines are
    // the same, in which case no line has asked for a drawing.
    showScreenDrawing();
    m_showingState = false;
}

void TConfig::Undo1Click()
{
    // The menu action is disabled in these cases; the check here covers calls that do not come
    // from the menu.
    if (!m_history || !m_history->canUndo())
        return;
    showEditorState(m_history->undo());
    showEditState();
}

void TConfig::Redo1Click()
{
    if (!m_history || !m_history->canRedo())
        return;
    showEditorState(m_history->redo());
    showEditState();
}

void TConfig::CopyScreen1Click()
{
    // The action is visible only on a page that is built, so this matters for a direct call. What
    // is copied are the lines in the boxes, stored or not.
    buildHiddenPages();
    ScreenLines lines;
    for (int k = 0; k < ScreenLineCount; ++k)
        lines[static_cast<std::size_t>(k)] = m_lines[k]->bytes();
    // This form of ScreenText, which takes the screen number, makes the text that
    // PasteScreen1Click reads back; the form without a number makes what the terminal is sent.
    QGuiApplication::clipboard()->setText(QString::fromStdString(ScreenText(CurrentScreen, lines)));
}

void TConfig::PasteScreen1Click()
{
    buildHiddenPages();
    ScreenLines lines;
    try {
        // The whole text is read before the step begins, so a clipboard without a screen changes
        // no box and leaves no step in the history.
        lines = ScreenLinesFromText(QGuiApplication::clipboard()->text().toStdString());
    } catch (const ETextError &error) {
        ShowMessage(std::string("The clipboard holds no screen to paste (") + error.what() + ").");
        return;
    }
    // Into the working copy only: Store stores it, as for typing.
    asStep(QStringLiteral("Paste Screen"), [this, &lines] {
        for (int k = 0; k < ScreenLineCount; ++k)
            m_lines[k]->setBytes(lines[static_cast<std::size_t>(k)]);
    });
}

void TConfig::CopyCharacter1Click()
{
    buildHiddenPages();
    QGuiApplication::clipboard()->setText(QString::fromStdString(
        CharacterText(charSetNumber->position(), characterNumber->position(), cellColors())));
}

void TConfig::PasteCharacter1Click()
{
    buildHiddenPages();
    CharacterPixels pixels;
    try {
        // Read into a separate array first, so that a text that fails halfway leaves the cells as
        // they were and makes no step.
        pixels = CharacterPixelsFromText(QGuiApplication::clipboard()->text().toStdString());
    } catch (const ETextError &error) {
        ShowMessage(std::string("The clipboard holds no character to paste (") + error.what() +
                    ").");
        return;
    }
    asStep(QStringLiteral("Paste Character"), [this, &pixels] {
        for (int i = 0; i < PixelCount; ++i)
            PixelCells[i]->setColor(pixels[static_cast<std::size_t>(i)]);
        // Has to be set by hand: colouring a cell from code does not pass through Shape5MouseDown,
        // whereas pasted lines mark their screen through line1Change.
        charStoredLabel->setText(NotStoredCaption);
    });
}

SettingsValues TConfig::settingsValues() const
{
    const_cast<TConfig *>(this)->buildHiddenPages();
    SettingsValues values;
    for (int i = 0; i < KeyCount; ++i)
        values.keys[i] = m_keys[i]->bytes();
    values.kvlBaudRate = kvlBaudRate->itemIndex();
    values.cursor = cursor->itemIndex();
    values.backlightOn = backlightOn->isChecked();
    values.showScreen = showScreen->isChecked();
    values.writeProtect = writeProtect->isChecked();
    // The texts are taken as they stand, even empty or with letters, so that the history can show
    // them again. Converting them, and refusing a bad one, is left to SettingsBlock and
    // NumericSettingNumbers.
    for (std::size_t i = 0; i < NumericSettingCount; ++i)
        values.*NumericSettings[i].value = (this->*Tables::NumericSettingRows[i].box)->bytes();
    return values;
}

void TConfig::CollectSettings()
{
    StoreSettings(settingsValues(), ConfigData);
}

void TConfig::RefreshScreenPanel()
{
    // The caption comes from the selector, the lines below from CurrentScreen. Both must name the
    // same screen, which screenNumberClick sees to before it calls this.
    screenIndex->setText(QStringLiteral("Screen #%1").arg(screenNumber->position()));
    const ScreenLines lines = ScreenWorkingCopy(ConfigData, CurrentScreen);
    for (int k = 0; k < ScreenLineCount; ++k)
        m_lines[k]->setBytes(lines[static_cast<std::size_t>(k)]);
    // Comes after the boxes are filled, because each changed line has just set this label to "not
    // stored" through line1Change.
    storedLabel->setText(ConfigData.screens[CurrentScreen].stored != 0 ? StoredCaption
                                                                       : NotStoredCaption);
}

void TConfig::RefreshCharPanel()
{
    // Set and character are read from the selectors themselves; there is no separate variable for
    // them as CurrentScreen is for the screens. Dots that were not stored are overwritten here.
    const int set = charSetNumber->position();
    const int c = characterNumber->position();
    const CharacterPixels pixels = CharacterWorkingCopy(ConfigData, set, c);
    for (int i = 0; i < PixelCount; ++i)
        PixelCells[i]->setColor(pixels[static_cast<std::size_t>(i)]);
    charStoredLabel->setText(ConfigData.chars[set][c].stored == 1 ? StoredCaption
                                                                  : NotStoredCaption);
}

void TConfig::StoreCharacter()
{
    StoreCharacterPixels(ConfigData, charSetNumber->position(), characterNumber->position(),
                         cellColors());
}

// The colours come in the order of the pixel numbers, as a character's pixels in the record do, so
// the result can be stored, sent or copied without reordering. The cells must exist, so
// buildHiddenPages has to have run.
std::array<std::int32_t, PixelCount> TConfig::cellColors() const
{
    std::array<std::int32_t, PixelCount> colors{};
    for (int i = 0; i < PixelCount; ++i)
        colors[static_cast<std::size_t>(i)] = PixelCells[static_cast<std::size_t>(i)]->color();
    return colors;
}

} // namespace kvl
