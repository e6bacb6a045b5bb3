#pragma once

// The machine's serial devices as the window sees them, kept up to date as
// devices come and go.

#include "link/serialdevices.h"

#include <QObject>

#include <string>
#include <vector>

class QFileSystemWatcher;
class QTimer;

namespace kvl {

// Where the window learns the machine's serial devices; tests give it a fake
// machine.
class SerialDeviceSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual std::vector<SerialDevice> devices() const = 0;
    // The folder the devices' paths start with: "" for this machine.
    virtual std::string root() const = 0;

signals:
    // A device came or went, or a COM link changed.
    void changed();
};

// The devices under root, watched for coming and going through the file
// system (/dev, /dev/serial/by-id and the ports folder): nothing polls the
// devices themselves.
class MachineSerialDevices : public SerialDeviceSource
{
    Q_OBJECT
public:
    explicit MachineSerialDevices(const std::string &root = {}, QObject *parent = nullptr);

    std::vector<SerialDevice> devices() const override { return m_devices; }
    std::string root() const override { return m_root; }

    // Looks again now, instead of after the moment a change is given to settle.
    void refresh();

private:
    void watch();

    std::string m_root;
    std::vector<SerialDevice> m_devices;
    QFileSystemWatcher *m_watcher;
    QTimer *m_settle;
};

} // namespace kvl
