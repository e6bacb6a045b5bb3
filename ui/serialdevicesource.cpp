#include "ui/serialdevicesource.h"

#include "link/serialport.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QTimer>

#include <filesystem>

namespace kvl {
namespace {

namespace fs = std::filesystem;

// Several events come for one plug-in; the list is read once they are over.
constexpr int SettleMs = 300;

} // namespace

MachineSerialDevices::MachineSerialDevices(const std::string &root, QObject *parent)
    : SerialDeviceSource(parent), m_root(root), m_watcher(new QFileSystemWatcher(this)),
      m_settle(new QTimer(this))
{
    m_settle->setSingleShot(true);
    m_settle->setInterval(SettleMs);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_settle,
            qOverload<>(&QTimer::start));
    connect(m_settle, &QTimer::timeout, this, &MachineSerialDevices::refresh);
    m_devices = FindSerialDevices(m_root);
    watch();
}

void MachineSerialDevices::refresh()
{
    m_devices = FindSerialDevices(m_root);
    watch();
    emit changed();
}

// /dev/serial/by-id and the ports folder come and go themselves, so the
// folders above them are watched too.
void MachineSerialDevices::watch()
{
    const std::string ports = CommPortsFolder();
    QStringList folders;
    for (const std::string &folder :
         {m_root + "/dev", m_root + "/dev/serial", m_root + "/dev/serial/by-id", ports,
          fs::path(ports).parent_path().parent_path().string()})
        if (!folder.empty() && fs::is_directory(folder))
            folders << QFile::decodeName(QByteArray::fromStdString(folder));
    const QStringList watched = m_watcher->directories();
    for (const QString &folder : folders)
        if (!watched.contains(folder))
            m_watcher->addPath(folder);
}

} // namespace kvl
