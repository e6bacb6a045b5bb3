/*
 * Builds a small tree of /sys, /dev and /proc under a temporary root out of plain files, folders
 * and links. The methods that add ports combine addUsbDevice, addTty and addByIdLink, which rest
 * on writeText and makeLink. A port's real folder lies in /sys/devices and is reached through its
 * link in /sys/class/tty. remove and setLatencyTimer follow that link, so both need a port added
 * before.
 */
#include "tests/support/fakemachine.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace kvl::test {
namespace {

namespace fs = std::filesystem;

void writeText(const fs::path &file, const std::string &text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << '\n';
}

// The target is stored as given: a relative one counts from the link's own folder, and it need not
// exist. A link name already taken throws.
void makeLink(const fs::path &link, const fs::path &target)
{
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
}

// An unprivileged user must find its way through the tree, as through / .
void openUp(const fs::path &root)
{
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// The major and minor number that Linux gives the port, as its dev file and
// the udev database name it.
std::string deviceNumber(const std::string &name)
{
    // Splits the name after its last non-digit: ttyS1 is "ttyS" and 1, giving 4:65, ttyUSB0 gives
    // 188:0, and other kinds get 166. A name without a number makes stoi throw.
    const std::size_t digits = name.find_last_not_of("0123456789") + 1;
    const int number = std::stoi(name.substr(digits));
    const std::string kind = name.substr(0, digits);
    if (kind == "ttyS")
        return "4:" + std::to_string(64 + number);
    return (kind == "ttyUSB" ? "188:" : "166:") + std::to_string(number);
}

} // namespace

FakeMachine::FakeMachine()
{
    openUp(root());
    for (const char *folder : {"/sys/class/tty", "/sys/devices", "/dev"})
        fs::create_directories(root() + folder);
    // What every machine has and no serial port is: consoles and the like.
    fs::create_directories(root() + "/sys/devices/virtual/tty/tty0");
    makeLink(root() + "/sys/class/tty/tty0", "../../devices/virtual/tty/tty0");
}

void FakeMachine::addTty(const std::string &name, const std::string &deviceFolder,
                         const std::string &typeText, const std::string &deviceTarget)
{
    const fs::path tty = root() + "/sys/devices/" + deviceFolder + "/tty/" + name;
    fs::create_directories(tty);
    // Leads from the tty's own folder up to deviceFolder, the device that carries the port.
    makeLink(tty / "device", "../..");
    if (!typeText.empty())
        writeText(tty / "type", typeText);
    writeText(tty / "dev", deviceNumber(name));
    // The empty file gets mode 0666 whatever the umask. A link is left alone, since chmod would
    // follow it and change the target.
    if (deviceTarget.empty()) {
        std::ofstream(device(name)).flush();
        setAccess(name, 0666, 0);
    } else {
        makeLink(device(name), deviceTarget);
    }
    // Last, as the port is announced once it is whole: a watcher that
    // finds it finds its device too.
    makeLink(root() + "/sys/class/tty/" + name, "../../devices/" + deviceFolder + "/tty/" + name);
}

void FakeMachine::addUsbDevice(const std::string &folder, const std::string &ids,
                               const std::string &maker, const std::string &product,
                               const std::string &serial)
{
    const fs::path usb = root() + "/sys/devices/" + folder;
    // "0403:6001" splits at fixed places: four characters, a colon, the rest. An empty string
    // below leaves its file out instead of writing an empty one.
    writeText(usb / "idVendor", ids.substr(0, 4));
    writeText(usb / "idProduct", ids.substr(5));
    if (!maker.empty())
        writeText(usb / "manufacturer", maker);
    if (!product.empty())
        writeText(usb / "product", product);
    if (!serial.empty())
        writeText(usb / "serial", serial);
    // Stays when its port goes, as when another driver takes the device.
    const fs::path bus = root() + "/sys/bus/usb/devices/" + usb.filename().string();
    // remove leaves this link, and makeLink would throw on it when the same device is plugged in
    // again.
    if (!fs::is_symlink(bus))
        makeLink(bus, "../../../devices/" + folder);
}

void FakeMachine::addByIdLink(const std::string &name, const std::string &tty)
{
    if (!name.empty())
        makeLink(byId(name), "../../" + tty);
}

void FakeMachine::addBuiltIn(int number, bool hardware)
{
    addTty("ttyS" + std::to_string(number), "platform/serial8250", hardware ? "4" : "0");
}

void FakeMachine::addUsbAdapter(int number, const std::string &maker, const std::string &product,
                                const std::string &serial, const std::string &byIdName)
{
    const std::string name = "ttyUSB" + std::to_string(number);
    // Number 0 sits at USB device 1-1, interface 1-1:1.0, with the tty in
    // .../1-1:1.0/ttyUSB0/tty/ttyUSB0. The extra ttyUSB0 level is what addUsbModem's ports lack.
    const std::string usb = "pci0000:00/usb1/1-" + std::to_string(number + 1);
    addUsbDevice(usb, "0403:6001", maker, product, serial);
    addTty(name, usb + "/1-" + std::to_string(number + 1) + ":1.0/" + name, {});
    addByIdLink(byIdName, name);
}

void FakeMachine::plugInAdapter(int number, const std::string &target, const std::string &byIdName)
{
    const std::string name = "ttyUSB" + std::to_string(number);
    const std::string usb = "pci0000:00/usb1/1-" + std::to_string(number + 1);
    addUsbDevice(usb, "0403:6001", "FTDI", "FT232R USB UART", "UNIT" + std::to_string(number));
    // Comes before addTty, unlike in addUsbAdapter, so the by-id link is there when the class link
    // announces the port; it dangles until the device file is made.
    addByIdLink(byIdName, name);
    addTty(name, usb + "/1-" + std::to_string(number + 1) + ":1.0/" + name, {}, target);
}

void FakeMachine::addUsbModem(int number, const std::string &maker, const std::string &product,
                              const std::string &byIdName)
{
    const std::string name = "ttyACM" + std::to_string(number);
    const std::string usb = "pci0000:00/usb2/2-" + std::to_string(number + 1);
    addUsbDevice(usb, "2341:0043", maker, product, {});
    addTty(name, usb + "/2-" + std::to_string(number + 1) + ":1.0", {});
    addByIdLink(byIdName, name);
}

void FakeMachine::remove(const std::string &name)
{
    std::error_code error;
    // With the error argument a missing by-id folder ends the loop at once instead of throwing.
    // Links are matched by the last part of their target, so "../../ttyUSB0" goes with ttyUSB0.
    for (const fs::directory_entry &link :
         fs::directory_iterator(root() + "/dev/serial/by-id", error))
        if (fs::read_symlink(link.path()).filename() == name)
            fs::remove(link.path());
    fs::remove(device(name));
    const fs::path classLink = root() + "/sys/class/tty/" + name;
    // Resolved while the class link still exists. Only the tty's own folder goes; the USB device's
    // files stay.
    const fs::path tty = fs::canonical(classLink);
    fs::remove(classLink);
    fs::remove_all(tty);
}

void FakeMachine::setAccess(const std::string &name, mode_t mode, gid_t group)
{
    // Only root may give a file away, so for other users group has no effect.
    if (::chmod(device(name).c_str(), mode) != 0 ||
        (::geteuid() == 0 && ::chown(device(name).c_str(), 0, group) != 0))
        throw std::runtime_error("cannot set the access of " + device(name));
}

void FakeMachine::writeFile(const std::string &path, const std::string &text)
{
    writeText(root() + path, text);
}

void FakeMachine::addLink(const std::string &path, const std::string &target)
{
    makeLink(root() + path, target);
}

void FakeMachine::addProcess(int pid, const std::string &comm,
                             const std::vector<std::string> &openFiles)
{
    const fs::path process = root() + "/proc/" + std::to_string(pid);
    writeText(process / "comm", comm);
    fs::create_directories(process / "fd");
    // Descriptors are numbered from 0 in the order given. Targets are not put under the root, so a
    // port of this machine must be given as device(name).
    for (std::size_t fd = 0; fd < openFiles.size(); ++fd)
        makeLink(process / "fd" / std::to_string(fd), openFiles[fd]);
}

void FakeMachine::setLatencyTimer(const std::string &name, int milliseconds)
{
    // Goes through the class link and its device link: for ttyUSB0 to
    // .../1-1:1.0/ttyUSB0/latency_timer.
    writeText(fs::canonical(root() + "/sys/class/tty/" + name + "/device") / "latency_timer",
              std::to_string(milliseconds));
}

} // namespace kvl::test
