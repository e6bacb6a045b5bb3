#pragma once

// kvlctl produce: a production station that programs each serial adapter as
// it is plugged in, several at once, each with its own unit, and tells how
// every unit went.

#include "cli/units.h"
#include "link/protocol.h"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kvl {

// A port that produce may program, as one scan of the machine finds it.
struct ProducePort
{
    // The device file that it leads to, which tells one port from another.
    std::string key;
    // How it is shown and logged: COMn where a link of the ports folder leads
    // to it, else the device's path.
    std::string name;
    // The path it is opened by.
    std::string path;
    // Its name under /dev/serial/by-id; empty when it has none.
    std::string stableName;
};

// The serial devices under root ("" for this machine) and the ports folder's
// COM links that lead to a device.
std::vector<ProducePort> PresentPorts(const std::string &root);

class ProductionLog;

// What a unit sends, or why it is refused (a value that its field refuses).
struct UnitJob
{
    Wire wire;
    std::string sha256;
    std::string refusal;
    // A refusal that every later unit would meet too (a counted serial that
    // no longer fits its field): no more units are taken.
    bool endsUnits = false;
};

struct ProduceSettings
{
    std::string root;
    // The ports named with --port: programmed when present at the start too.
    std::vector<PortChoice> namedPorts;
    int speedIndex = 0;
    int retries = 0;
    bool json = false;
    // The log, open: each unit's serial is claimed in it before the unit is
    // sent, and each try's line appended.
    ProductionLog *log = nullptr;
    // Sends a serial that the log records as completed or claimed.
    bool allowRepeat = false;
    std::string file;      // the base, as the log names it
    std::string operation; // "produce BASE", as the log names it
    // The unit of the index, none when the list of units is used up.
    std::function<std::optional<Unit>(std::size_t index)> unitAt;
    std::function<UnitJob(const Unit &unit)> prepare;
    // How many times Ctrl+C (or SIGTERM) came: the first ends the wait for
    // adapters, the second cancels the units under way.
    std::function<int()> interrupts;
    // The ports now and how a unit is sent: the machine's and RunWire when
    // not given (a benchmark gives its own).
    std::function<std::vector<ProducePort>()> ports;
    std::function<Outcome(const Wire &, const PortChoice &, OperationMonitor &)> send;
    // Between two looks at the machine's ports.
    int scanMilliseconds = 200;
    int retryPauseMilliseconds = 1000;
};

// Runs until interrupted or the units are used up and done; prints the
// progress (a table on a terminal, lines otherwise, JSON events on out with
// json) and the summary. Returns kvlctl's exit status: 0 when every unit
// completed, else the worst outcome of the failed ones.
int RunProduce(const ProduceSettings &settings, std::ostream &out, std::ostream &err,
               bool errIsTerminal);

} // namespace kvl
