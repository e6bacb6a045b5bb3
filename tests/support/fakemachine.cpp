#include "fakemachine.h"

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
                         const std::string &typeText)
{
    const fs::path tty = root() + "/sys/devices/" + deviceFolder + "/tty/" + name;
    fs::create_directories(tty);
    makeLink(tty / "device", "../..");
    if (!typeText.empty())
        writeText(tty / "type", typeText);
    makeLink(root() + "/sys/class/tty/" + name, "../../devices/" + deviceFolder + "/tty/" + name);
    std::ofstream(device(name)).flush();
    setAccess(name, 0666, 0);
}

void FakeMachine::addUsbDevice(const std::string &folder, const std::string &maker,
                               const std::string &product, const std::string &serial)
{
    const fs::path usb = root() + "/sys/devices/" + folder;
    writeText(usb / "idVendor", "0403");
    writeText(usb / "idProduct", "6001");
    if (!maker.empty())
        writeText(usb / "manufacturer", maker);
    if (!product.empty())
        writeText(usb / "product", product);
    if (!serial.empty())
        writeText(usb / "serial", serial);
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
    const std::string usb = "pci0000:00/usb1/1-" + std::to_string(number + 1);
    addUsbDevice(usb, maker, product, serial);
    addTty(name, usb + "/1-" + std::to_string(number + 1) + ":1.0/" + name, {});
    addByIdLink(byIdName, name);
}

void FakeMachine::addUsbModem(int number, const std::string &maker, const std::string &product,
                              const std::string &byIdName)
{
    const std::string name = "ttyACM" + std::to_string(number);
    const std::string usb = "pci0000:00/usb2/2-" + std::to_string(number + 1);
    addUsbDevice(usb, maker, product, {});
    addTty(name, usb + "/2-" + std::to_string(number + 1) + ":1.0", {});
    addByIdLink(byIdName, name);
}

void FakeMachine::remove(const std::string &name)
{
    std::error_code error;
    for (const fs::directory_entry &link :
         fs::directory_iterator(root() + "/dev/serial/by-id", error))
        if (fs::read_symlink(link.path()).filename() == name)
            fs::remove(link.path());
    fs::remove(device(name));
    const fs::path classLink = root() + "/sys/class/tty/" + name;
    const fs::path tty = fs::canonical(classLink);
    fs::remove(classLink);
    fs::remove_all(tty);
}

void FakeMachine::setAccess(const std::string &name, mode_t mode, gid_t group)
{
    if (::chmod(device(name).c_str(), mode) != 0 ||
        (::geteuid() == 0 && ::chown(device(name).c_str(), 0, group) != 0))
        throw std::runtime_error("cannot set the access of " + device(name));
}

} // namespace kvl::test
