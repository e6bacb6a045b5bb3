/*
 * Walks the tty entries that sysfs lists under a root folder, keeps those with a device behind
 * them and turns each into a SerialDevice with a kind, a path and, for USB, the texts its device
 * folder holds. FindSerialDevices builds that list; ComPortReach searches it for what a COM number
 * leads to, and ComNumbersOf goes the other way, from a device to its numbers. Links and devices
 * are matched by their fully resolved paths, so two names for one device file count as equal.
 * Nothing is cached here: a list is a snapshot, while links and permissions are looked up again at
 * each call.
 */
#include "link/serialdevices.h"

#include "link/portassignment.h"
#include "link/serialport.h"
#include "link/systemfiles.h"
#include "link/virtualport.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <tuple>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvl {
namespace {

namespace fs = std::filesystem;

bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The number at the end of a name, so that ttyS10 comes after ttyS9: by its
// digits, which no integer need hold.
bool naturalLess(const std::string &a, const std::string &b)
{
    // The key is the text before the final digits, the digit count without leading zeros, those
    // digits, then the whole name. ttyS9 gives ("ttyS", 1, "9") and ttyS10 gives ("ttyS", 2,
    // "10"), so the shorter number comes first. ttyS0 strips down to no digits and precedes ttyS1;
    // the whole name separates ttyS1 from ttyS01.
    const auto parts = [](const std::string &name) {
        const std::size_t digits = name.find_last_not_of("0123456789") + 1;
        const std::size_t first = std::min(name.find_first_not_of('0', digits), name.size());
        return std::tuple(name.substr(0, digits), name.size() - first, name.substr(first), name);
    };
    return parts(a) < parts(b);
}

SerialDeviceKind kindOf(const std::string &name)
{
    if (startsWith(name, "ttyS"))
        return SerialDeviceKind::BuiltIn;
    if (startsWith(name, "ttyUSB"))
        return SerialDeviceKind::UsbAdapter;
    if (startsWith(name, "ttyACM"))
        return SerialDeviceKind::UsbModem;
    return SerialDeviceKind::Other;
}

void readUsbDescription(const fs::path &device, SerialDevice &serial)
{
    // Without a USB folder the three texts stay empty, and description() falls back to wording by
    // kind.
    if (const std::optional<fs::path> usb = UsbDeviceFolder(device)) {
        serial.maker = FirstLineOf(*usb / "manufacturer");
        serial.product = FirstLineOf(*usb / "product");
        serial.serialNumber = FirstLineOf(*usb / "serial");
    }
}

std::string stableNameOf(const fs::path &device, const fs::path &byId)
{
    std::error_code error;
    // With the error code, a missing by-id folder gives an empty loop instead of an exception. A
    // link that leads nowhere resolves to nothing and so equals no device.
    for (const fs::directory_entry &entry : fs::directory_iterator(byId, error))
        if (ResolvedPath(entry.path()) == device)
            return entry.path().string();
    return {};
}

} // namespace

std::string FirstLineOf(const std::filesystem::path &file)
{
    // Not a file stream: the window reads these while it starts, and setting
    // up the streams' locale would cost it more than the reading.
    const std::optional<std::string> text = ReadRegularFile(file.string(), AttributeLimit);
    // Without a newline, find gives npos and substr keeps the whole text.
    std::string line = text ? text->substr(0, text->find('\n')) : std::string();
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line;
}

std::optional<std::filesystem::path> ResolvedPath(const std::filesystem::path &path)
{
    std::error_code error;
    // canonical needs every part of the path to exist, so a dangling link ends in the error
    // branch.
    std::filesystem::path resolved = std::filesystem::canonical(path, error);
    if (error)
        return std::nullopt;
    return resolved;
}

std::optional<std::filesystem::path> UsbDeviceFolder(const std::filesystem::path &deviceFolder)
{
    std::filesystem::path folder = deviceFolder;
    // Looks at the folder itself first, then at up to five above it, and stops early at the root.
    // An adapter's port folder such as 1-2/1-2:1.0/ttyUSB0 reaches 1-2, which holds idVendor, on
    // the third look.
    for (int up = 0; up < 6 && folder.has_relative_path(); ++up, folder = folder.parent_path())
        if (std::filesystem::exists(folder / "idVendor"))
            return folder;
    return std::nullopt;
}

std::string SerialDevice::description() const
{
    std::string text;
    if (!maker.empty() || !product.empty())
        text = maker + (maker.empty() || product.empty() ? "" : " ") + product;
    else if (kind == SerialDeviceKind::BuiltIn)
        text = "built-in port";
    else if (kind == SerialDeviceKind::UsbAdapter)
        text = "USB serial adapter";
    else if (kind == SerialDeviceKind::UsbModem)
        text = "USB serial device";
    else
        text = "serial port";
    if (!serialNumber.empty())
        text += ", serial " + serialNumber;
    return text;
}

std::vector<SerialDevice> FindSerialDevices(const std::string &root)
{
    // Joined as strings because the path operator / would drop root in front of an absolute path.
    const fs::path classFolder = fs::path(root + "/sys/class/tty");
    const fs::path byId = fs::path(root + "/dev/serial/by-id");
    std::vector<SerialDevice> devices;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(classFolder, error)) {
        const std::string name = entry.path().filename().string();
        // Consoles, pseudo-terminals and the like have no device behind them.
        const auto device = ResolvedPath(entry.path() / "device");
        if (!device)
            continue;
        SerialDevice serial;
        serial.kind = kindOf(name);
        // The built-in driver lists every port it could have; only those
        // with a known UART type have hardware.
        if (serial.kind == SerialDeviceKind::BuiltIn) {
            const std::string type = FirstLineOf(entry.path() / "type");
            // A type that cannot be read comes back empty and counts as no hardware.
            if (type.empty() || type == "0")
                continue;
        }
        serial.path = root + "/dev/" + name;
        if (serial.kind == SerialDeviceKind::UsbAdapter ||
            serial.kind == SerialDeviceKind::UsbModem)
            readUsbDescription(*device, serial);
        // sysfs may list a port whose device file is absent; its stable name then stays empty and
        // linkTarget() gives the plain path.
        if (const auto file = ResolvedPath(serial.path))
            serial.stableName = stableNameOf(*file, byId);
        devices.push_back(std::move(serial));
    }
    std::sort(devices.begin(), devices.end(), [](const SerialDevice &a, const SerialDevice &b) {
        // Kinds sort by their order in the enum, so reordering SerialDeviceKind reorders the list.
        if (a.kind != b.kind)
            return a.kind < b.kind;
        return naturalLess(fs::path(a.path).filename().string(),
                           fs::path(b.path).filename().string());
    });
    return devices;
}

Result<void> MayOpen(const std::string &path)
{
    // AT_EACCESS checks with the effective user and group, which are what an open goes by, instead
    // of the real ones.
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0)
        return {};
    struct stat status;
    // owner is null when stat fails or the group has no entry. It points to storage that a later
    // group lookup may overwrite, so the name is copied into the message at once. Group 0 gets the
    // general message, so that nobody is told to join root's group.
    const group *owner = ::stat(path.c_str(), &status) == 0 ? ::getgrgid(status.st_gid) : nullptr;
    if (owner && status.st_gid != 0)
        return Problem{Failure::NoRight,
                       std::string("it belongs to the group ") + owner->gr_name +
                           ", which you are not in. Add yourself to it (sudo usermod -aG " +
                           owner->gr_name + " $USER) and log in again."};
    return Problem{Failure::NoRight, "its permissions do not let you read and write it."};
}

namespace {

// A link may lead somewhere relative to the ports folder, so it is followed
// from where it lies.
std::optional<fs::path> comPortFile(int comNumber, const ComLink &link, const std::string &root)
{
    // An existing link decides even when it leads nowhere: the built-in port does not step in for
    // it. Only the built-in path is taken under root.
    return ResolvedPath(link.exists ? ComLinkPath(comNumber) : root + BuiltInPortPath(comNumber));
}

} // namespace

std::vector<int> ComNumbersOf(const SerialDevice &device, const std::string &root)
{
    const auto file = ResolvedPath(device.path);
    std::vector<int> numbers;
    // Two empty optionals compare equal, so without the test of file a device that has gone would
    // match every number that reaches nothing.
    for (int com = FirstComNumber; com <= LastComNumber; ++com)
        if (file && comPortFile(com, ReadComLink(com), root) == file)
            numbers.push_back(com);
    return numbers;
}

std::string ComPortReach(int comNumber, const std::vector<SerialDevice> &devices,
                         const std::string &root)
{
    const std::string com = "COM" + std::to_string(comNumber);
    const ComLink link = ReadComLink(comNumber);
    std::string path;
    if (link.exists) {
        if (link.target.empty())
            return com + ": no device (" + ComLinkPath(comNumber) + " is not a link).";
        path = link.target;
    } else {
        path = root + BuiltInPortPath(comNumber);
    }

    const auto file = comPortFile(comNumber, link, root);
    const auto device = std::find_if(devices.begin(), devices.end(), [&](const SerialDevice &d) {
        return file && ResolvedPath(d.path) == file;
    });
    std::string text;
    // The order matters: a listed device wins over the virtual terminal, and that over any other
    // linked file. A built-in port whose file exists but which the list left out, for want of a
    // UART, falls to the last branch and reads "no device".
    if (device != devices.end())
        text = com + ": " + device->path + ": " + device->description() + ".";
    else if (file && link.exists && VirtualTerminalOn(comNumber))
        text = com + ": the virtual terminal, " + path + ".";
    else if (file && link.exists)
        text = com + ": " + path + ".";
    else
        return com + ": no device" + (link.exists ? " (" + path + " is not there)." : ".");

    // file holds a value here, since each branch that did not return required it.
    const Result<void> mayOpen = MayOpen(file->string());
    if (mayOpen)
        return text + "\nYou may open it.";
    return text + "\nYou may not open it: " + mayOpen.problem().message;
}

} // namespace kvl
