#pragma once

#include "tests/support/tempdir.h"

#include <string>
#include <vector>

#include <sys/types.h>

namespace kvl::test {

// A machine's serial devices as sysfs and /dev show them, in a temporary
// folder that stands for the root: the device files are plain files, so
// nothing can reach real hardware.
class FakeMachine
{
public:
    FakeMachine();

    const std::string &root() const { return m_root.path(); }

    // ttySn; the driver lists ports without hardware too, with UART type 0.
    void addBuiltIn(int number, bool hardware = true);
    // ttyUSBn, an FTDI adapter (0403:6001), with the USB device's strings and, when byId is given,
    // a link of that name in /dev/serial/by-id.
    void addUsbAdapter(int number, const std::string &maker, const std::string &product,
                       const std::string &serial, const std::string &byId);
    // ttyUSBn as addUsbAdapter makes it, its device file a link to target (a
    // pseudo-terminal standing in for the adapter's line), as it is plugged in.
    void plugInAdapter(int number, const std::string &target, const std::string &byId);
    // ttyACMn, a USB device's own serial interface (2341:0043).
    void addUsbModem(int number, const std::string &maker, const std::string &product,
                     const std::string &byId);
    // The device file, its by-id link and its sysfs entries, as on unplugging.
    void remove(const std::string &name);

    std::string device(const std::string &name) const { return root() + "/dev/" + name; }
    std::string byId(const std::string &name) const { return root() + "/dev/serial/by-id/" + name; }
    // The device file's permissions and group, as udev would set them.
    void setAccess(const std::string &name, mode_t mode, gid_t group);

    // A file under the root, such as /etc/group or a udev rule, with the
    // folders above it.
    void writeFile(const std::string &path, const std::string &text);
    // A link under the root, such as a udev rule masked by /dev/null.
    void addLink(const std::string &path, const std::string &target);
    // A process in /proc with its name and a descriptor for each file given.
    void addProcess(int pid, const std::string &comm, const std::vector<std::string> &openFiles);
    // The USB serial adapter's latency_timer, in its tty's device folder.
    void setLatencyTimer(const std::string &name, int milliseconds);

private:
    void addTty(const std::string &name, const std::string &deviceFolder,
                const std::string &typeText, const std::string &deviceTarget = {});
    // ids as vendor:product, "0403:6001".
    void addUsbDevice(const std::string &folder, const std::string &ids, const std::string &maker,
                      const std::string &product, const std::string &serial);
    void addByIdLink(const std::string &byId, const std::string &name);

    TempDir m_root;
};

// The by-id name of the sample machine's FTDI adapter.
inline const std::string SampleFtdiById = "usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0";

// A built-in port with hardware and one without, an FTDI adapter known by
// its by-id name and an ACM device.
struct SampleMachine : FakeMachine
{
    SampleMachine()
    {
        addBuiltIn(0);
        addBuiltIn(1, false);
        addUsbAdapter(0, "FTDI", "FT232R USB UART", "A10K3XYZ", SampleFtdiById);
        addUsbModem(0, "Arduino (www.arduino.cc)", "Uno R3", "usb-Arduino_Uno-if00");
    }
};

} // namespace kvl::test
