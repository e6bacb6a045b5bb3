#pragma once

#include "ui/serialdevicesource.h"

#include <QDialog>

class QLabel;
class QTableWidget;
class QToolButton;

namespace kvl {

// Lists the machine's serial devices with the COM number each has, and gives
// a device a COM number, or takes it back, through a link in the ports folder.
// The virtual terminals running are listed after them, with the number each
// holds.
class SerialPortsDialog : public QDialog
{
public:
    enum Column { DeviceColumn, StableNameColumn, DescriptionColumn, ComColumn, AccessColumn };

    explicit SerialPortsDialog(SerialDeviceSource &source, QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }

private:
    void refresh();
    QToolButton *comButton(const SerialDevice &device, int row);
    void choose(const SerialDevice &device, int comNumber);
    bool assign(const SerialDevice &device, int comNumber);
    bool free(const SerialDevice &device);
    bool confirm(const QString &question);

    SerialDeviceSource &m_source;
    QTableWidget *m_table;
    QLabel *m_empty;
    QLabel *m_permission;
    // What stands in each port's way, with the commands that mend it.
    QLabel *m_findings;
};

} // namespace kvl
