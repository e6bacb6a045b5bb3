/*
 * Fills a table with one row for each port and turns a choice in a row's COM menu into a change of
 * links. refresh reads the source, the running terminals and the findings and builds the rows
 * anew; it runs at the start, when the source signals a change and after a choice. comButton makes
 * the menu, whose entries lead through choose to assign or free and then back to refresh. The
 * dialog stores no COM numbers itself: they are asked for again whenever they are needed.
 */
#include "ui/serialportsdialog.h"

#include "link/portassignment.h"
#include "link/portdoctor.h"
#include "link/serialport.h"
#include "link/virtualport.h"
#include "ui/toolkit/dialogs.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace kvl {
namespace {

namespace fs = std::filesystem;

QString fromPath(const std::string &path)
{
    // Paths come as bytes, so they are decoded by Qt's rule for file names.
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// Makes a read-only cell, as the flags leave out editing. The tooltip repeats the text for a
// column too narrow to show it; callers may set another one. setItem then hands the item to the
// table, which owns it.
QTableWidgetItem *cell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setToolTip(text);
    return item;
}

// A mend goes on an indented line of its own: text "a" and mend "b" give "a", a line break, four
// spaces and "b". Without a mend the text stands alone.
QString describe(const PortFinding &finding)
{
    return QString::fromStdString(finding.text) +
           (finding.mend.empty() ? QString()
                                 : QStringLiteral("\n    ") + QString::fromStdString(finding.mend));
}

// Tells the findings about rights from the rest. One of them in a single row is enough for refresh
// to show the advice below the table.
bool aboutAccess(const PortFinding &finding)
{
    return finding.kind == FindingKind::NotInGroup ||
           finding.kind == FindingKind::GroupNeedsNewLogin ||
           finding.kind == FindingKind::ModeForbids;
}

} // namespace

// The source is held by reference, so it must outlive the dialog.
SerialPortsDialog::SerialPortsDialog(SerialDeviceSource &source, QWidget *parent)
    : QDialog(parent), m_source(source)
{
    setObjectName(QStringLiteral("serialPortsDialog"));
    setWindowTitle(ApplicationTitle());
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(
        QStringLiteral("The serial ports of this computer. Choose a COM number for a port to "
                       "reach it by that number on the General tab."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    // The five headings follow the order of the Column enum, whose values refresh uses as column
    // indexes; change both together.
    m_table = new QTableWidget(0, 5, this);
    m_table->setObjectName(QStringLiteral("serialDevices"));
    m_table->setAccessibleName(QStringLiteral("Serial ports"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Device"), QStringLiteral("Stable name"),
                                        QStringLiteral("Maker and product"), QStringLiteral("COM"),
                                        QStringLiteral("Access")});
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table);

    m_empty = new QLabel(QStringLiteral("No serial ports found."), this);
    m_empty->setObjectName(QStringLiteral("noSerialPorts"));
    layout->addWidget(m_empty);
    m_permission = new QLabel(this);
    m_permission->setObjectName(QStringLiteral("permissionHelp"));
    m_permission->setWordWrap(true);
    m_permission->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_permission);
    m_findings = new QLabel(this);
    m_findings->setObjectName(QStringLiteral("portFindings"));
    m_findings->setWordWrap(true);
    // Shown as it stands: by default the label would guess from the text whether it is markup.
    m_findings->setTextFormat(Qt::PlainText);
    m_findings->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_findings);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(&m_source, &SerialDeviceSource::changed, this, [this] { refresh(); });
    // The first fill, as the signal only tells of later changes. refresh uses the table and the
    // three labels, so it must come after they are made.
    refresh();
    resize(720, 320);
}

// Devices take the first rows and terminals the rest. With 2 devices and 1 terminal there are 3
// rows, and row 2 shows terminals[0], since 2 - 2 = 0. A row kept from the last run may have held
// the other kind, so each branch clears what that kind left in the COM column.
void SerialPortsDialog::refresh()
{
    const std::vector<SerialDevice> devices = m_source.devices();
    std::vector<VirtualTerminalLink> terminals;
    for (int com = FirstComNumber; com <= LastComNumber; ++com)
        if (std::optional<VirtualTerminalLink> terminal = VirtualTerminalOn(com))
            terminals.push_back(*terminal);
    // Rows that remain keep their old cells until setItem replaces them, which also deletes the
    // old item.
    m_table->setRowCount(static_cast<int>(devices.size() + terminals.size()));
    const DoctorSystem system = ThisSystem(m_source.root());
    QStringList details;
    bool forbidden = false;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const auto index = static_cast<std::size_t>(row);
        const bool isTerminal = index >= devices.size();
        const std::string path =
            isTerminal ? terminals[index - devices.size()].device : devices[index].path;
        m_table->setItem(row, DeviceColumn, cell(fromPath(path)));
        if (isTerminal) {
            // The terminal gives its number back when it ends; no other can be chosen for it.
            const VirtualTerminalLink &terminal = terminals[index - devices.size()];
            m_table->setItem(row, StableNameColumn, cell(QStringLiteral("–")));
            m_table->setItem(row, DescriptionColumn, cell(QStringLiteral("the virtual terminal")));
            // A device row leaves its button here, and it would cover the item set below.
            m_table->removeCellWidget(row, ComColumn);
            QTableWidgetItem *com = cell(QStringLiteral("COM%1").arg(terminal.comNumber));
            com->setToolTip(
                QStringLiteral("kvl-terminal holds COM%1 while it runs.").arg(terminal.comNumber));
            m_table->setItem(row, ComColumn, com);
        } else {
            const SerialDevice &device = devices[index];
            m_table->setItem(row, StableNameColumn,
                             cell(device.stableName.empty()
                                      ? QStringLiteral("–")
                                      : fromPath(fs::path(device.stableName).filename().string())));
            m_table->setItem(row, DescriptionColumn,
                             cell(QString::fromStdString(device.description())));
            // takeItem hands the item a terminal row left back to the caller, so it is deleted
            // here; when there was none, deleting null does nothing.
            delete m_table->takeItem(row, ComColumn);
            m_table->setCellWidget(row, ComColumn, comButton(device, row));
        }

        const std::vector<PortFinding> findings = DiagnoseDevice(path, system);
        // The first blocking finding gives the reason in the Access cell. Findings that do not
        // block leave it at "yes" and show only in the tooltip and in the text below the table.
        const auto blocking =
            std::find_if(findings.begin(), findings.end(),
                         [](const PortFinding &finding) { return finding.blocks; });
        // Gathered over the rows: once true it stays true, as the advice is shown once for the
        // whole table.
        forbidden = forbidden || std::any_of(findings.begin(), findings.end(), aboutAccess);
        QStringList described;
        for (const PortFinding &finding : findings)
            described << describe(finding);
        QTableWidgetItem *access =
            cell(blocking == findings.end()
                     ? QStringLiteral("yes")
                     : QStringLiteral("no: ") + QString::fromStdString(blocking->text));
        // Puts the full list of findings in place of the tooltip that cell made from the short
        // text.
        if (!described.isEmpty()) {
            access->setToolTip(described.join(QLatin1Char('\n')));
            details << fromPath(path) + QStringLiteral(":\n") + described.join(QLatin1Char('\n'));
        }
        m_table->setItem(row, AccessColumn, access);
    }
    m_empty->setVisible(devices.empty() && terminals.empty());
    m_findings->setVisible(!details.isEmpty());
    m_findings->setText(details.join(QLatin1Char('\n')));
    m_permission->setVisible(forbidden);
    m_permission->setText(
        QStringLiteral("You may not open the ports marked \"no\". Serial ports usually belong "
                       "to the group dialout: run  sudo usermod -aG dialout $USER  in a terminal, "
                       "then log out and in again. This utility never uses root rights itself."));
}

// A menu, so that a number is chosen once: a box would act on every entry that
// the arrow keys pass.
QToolButton *SerialPortsDialog::comButton(const SerialDevice &device, int row)
{
    // A device may have several numbers; the button shows the first. 0 stands for no number, here
    // and in the menu.
    const std::vector<int> numbers = ComNumbersOf(device, m_source.root());
    const int current = numbers.empty() ? 0 : numbers.front();
    auto *com = new QToolButton(m_table);
    com->setObjectName(QStringLiteral("com%1").arg(row));
    com->setAccessibleName(QStringLiteral("COM number of %1").arg(fromPath(device.path)));
    com->setPopupMode(QToolButton::InstantPopup);
    com->setText(current == 0 ? QStringLiteral("None") : QStringLiteral("COM%1").arg(current));
    // The button owns the menu, so both go together when refresh puts a new button in the cell.
    auto *menu = new QMenu(com);
    for (int number = 0; number <= LastComNumber; ++number) {
        QAction *action = menu->addAction(number == 0 ? QStringLiteral("None")
                                                      : QStringLiteral("COM%1").arg(number));
        // The handler connected below captures the device by value, because the vector that
        // refresh took it from is gone by the time an entry is chosen.
        action->setCheckable(true);
        action->setChecked(number == current);
        // Once the menu has closed, as the table's buttons are made anew.
        connect(
            action, &QAction::triggered, this, [this, device, number] { choose(device, number); },
            Qt::QueuedConnection);
    }
    com->setMenu(menu);
    return com;
}

// Refreshes even when the user declined or the change failed: the click has already toggled the
// checkable entry, and a new button shows the number the device really has.
void SerialPortsDialog::choose(const SerialDevice &device, int comNumber)
{
    if (comNumber == 0)
        free(device);
    else
        assign(device, comNumber);
    refresh();
}

// Links the number to the device, then frees the device's earlier links. Returns false before any
// of those is freed when the user refuses to replace a foreign link or an error box was shown.
bool SerialPortsDialog::assign(const SerialDevice &device, int comNumber)
{
    // Read before the new link is made, as these are the numbers to give up afterwards. For a
    // device moved from COM3 to COM5 this holds 3: COM5 is linked first and COM3 freed last, so a
    // failed assignment does not cost the device its old number.
    const std::vector<int> before = ComNumbersOf(device, m_source.root());
    const ComLink current = ReadComLink(comNumber);
    bool replaceForeign = false;
    // A foreign link is replaced only after a yes. The question is left out when the chosen number
    // is already the device's only one: with 5 chosen, a list of just 5 asks nothing, while 5 and
    // 7 does ask.
    if (current.exists && !current.own && !(before.size() == 1 && before.front() == comNumber)) {
        replaceForeign =
            confirm(QStringLiteral("COM%1 already leads to %2, through a link this utility did not "
                                   "make. Replace it?")
                        .arg(comNumber)
                        .arg(current.target.empty() ? fromPath(ComLinkPath(comNumber))
                                                    : fromPath(current.target)));
        if (!replaceForeign)
            return false;
    }
    // ForeignLink is the one failure that neither brings an error box nor ends the method here.
    if (const Result<void> assigned = AssignComPort(comNumber, device.linkTarget(), replaceForeign);
        !assigned && assigned.failure() != Failure::ForeignLink) {
        BuildErrorBox(QString::fromStdString(assigned.problem().message))->exec();
        return false;
    }
    // One COM number a device: the links this utility made to it before go.
    for (const int other : before)
        if (other != comNumber && ReadComLink(other).own)
            (void)FreeComPort(other, false);
    return true;
}

// Takes the device's links away one by one. A foreign link the user wants to keep is passed over
// and the result is still true; the first failure that brings an error box ends the loop and
// leaves the remaining links alone.
bool SerialPortsDialog::free(const SerialDevice &device)
{
    for (const int com : ComNumbersOf(device, m_source.root())) {
        const ComLink link = ReadComLink(com);
        if (!link.exists)
            continue; // the built-in number, which no link gives
        // The question comes up only for a foreign link, since && stops at one of our own. Both
        // paths go into a single arg call, so that a "%3" within the first path is not taken for
        // the place of the second.
        const bool removeForeign =
            !link.own &&
            confirm(QStringLiteral("COM%1 leads to %2 through a link this utility did not make "
                                   "(%3). Remove it?")
                        .arg(com)
                        .arg(fromPath(device.path), fromPath(link.target)));
        if (!link.own && !removeForeign)
            continue;
        if (const Result<void> freed = FreeComPort(com, removeForeign);
            !freed && freed.failure() != Failure::ForeignLink) {
            BuildErrorBox(QString::fromStdString(freed.problem().message))->exec();
            return false;
        }
    }
    return true;
}

// Blocks until the user answers. No is the default button, so pressing Enter at once changes
// nothing, and closing the box without a choice counts as No too.
bool SerialPortsDialog::confirm(const QString &question)
{
    QMessageBox box(QMessageBox::Question, ApplicationTitle(), question,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace kvl
