#pragma once

// The serial devices of the machine, found in sysfs without opening any, and
// what each COM number reaches.

#include "document/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kvl {

enum class SerialDeviceKind { BuiltIn, UsbAdapter, UsbModem, Other };

struct SerialDevice
{
    // The device file, such as /dev/ttyUSB0 (under the machine's root).
    std::string path;
    // Its name under /dev/serial/by-id, which stays with the adapter
    // whatever the order it was plugged in; empty when it has none.
    std::string stableName;
    SerialDeviceKind kind = SerialDeviceKind::Other;
    std::string maker;
    std::string product;
    std::string serialNumber;

    // "FTDI FT232R USB UART, serial A10K3XYZ", "built-in port", ...
    std::string description() const;
    // The path a COM link should lead to: the stable name where there is one.
    const std::string &linkTarget() const { return stableName.empty() ? path : stableName; }
};

// The first line of a small text file, as sysfs and /proc keep them, without
// the blanks after it; empty when it cannot be read.
std::string FirstLineOf(const std::filesystem::path &file);
// Where path leads with every link followed; nothing when it leads nowhere.
std::optional<std::filesystem::path> ResolvedPath(const std::filesystem::path &path);

// The USB device a port's device folder belongs to: the first folder above it
// that names a vendor; nothing for a port that is no USB device's.
std::optional<std::filesystem::path> UsbDeviceFolder(const std::filesystem::path &deviceFolder);

// The serial devices under root ("" for this machine): built-in ports with
// hardware behind them, USB adapters, USB modems (ACM) and other serial
// drivers' ports, in that order.
std::vector<SerialDevice> FindSerialDevices(const std::string &root);

// Whether this user may open the device for reading and writing; when not
// (Failure::NoRight), why not and how to get the right, in words.
Result<void> MayOpen(const std::string &path);

// The COM numbers that reach the device: through their links in the ports
// folder, or as the built-in port that no link replaces.
std::vector<int> ComNumbersOf(const SerialDevice &device, const std::string &root);

// What COM comNumber reaches, in words for a tool tip: the device, what it
// is and whether this user may open it, or that there is no device.
std::string ComPortReach(int comNumber, const std::vector<SerialDevice> &devices,
                         const std::string &root);

} // namespace kvl
