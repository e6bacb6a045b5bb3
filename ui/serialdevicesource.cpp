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
    watch();
    m_devices = FindSerialDevices(m_root);
}

void MachineSerialDevices::refresh()
{
    // Watched before the devices are read, so that no change falls between.
    watch();
    m_devices = FindSerialDevices(m_root);
    emit changed();
}

// /dev/serial/by-id and the ports folder come and go themselves: where one is
// missing, the nearest folder above it that exists is watched instead, and each
// look watches again, one level nearer, as the folders appear.
void MachineSerialDevices::watch()
{
    QStringList folders;
    for (const std::string &wanted :
         {m_root + "/dev", m_root + "/dev/serial/by-id", CommPortsFolder()}) {
        if (wanted.empty())
            continue;
        std::error_code error;
        fs::path folder = fs::path(wanted).lexically_normal();
        if (!folder.has_filename())
            folder = folder.parent_path();
        while (!fs::is_directory(folder, error) && folder.has_relative_path())
            folder = folder.parent_path();
        const QString name = QFile::decodeName(QByteArray::fromStdString(folder.string()));
        if (!folders.contains(name))
            folders << name;
    }
    const QStringList watched = m_watcher->directories();
    for (const QString &folder : folders)
        if (!watched.contains(folder))
            m_watcher->addPath(folder);
}

} // namespace kvl
