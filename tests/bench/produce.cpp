// What a shift of produce costs: 10,000 units of a full base (every screen
// and character stored), stamped with their serials, claimed and logged in a
// log that holds 250,000 lines of earlier shifts, sent to adapters that come
// and go as fast as the station takes them (the sending itself left out).
// Prints the heap in use and the resident memory every 1,000 units, which a
// station that keeps only what its summary needs holds flat, and the time
// per unit, which a station that follows its log instead of reading it again
// per unit holds short. Not a test.

#include "cli/produce.h"
#include "cli/downloadwire.h"
#include "cli/productionlog.h"
#include "cli/units.h"
#include "document/configfile.h"
#include "document/settingsvalues.h"
#include "document/sha256.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

using namespace kvl;

namespace {

constexpr std::size_t Units = 10000;
constexpr std::size_t EarlierLines = 250000;
constexpr std::size_t Step = 1000;
constexpr int Ports = 8;

using Clock = std::chrono::steady_clock;

TConfigData fullBase()
{
    TConfigData record = NewConfigurationRecord();
    for (TScreenRec &screen : record.screens) {
        screen.stored = 1;
        for (int line = 0; line < ScreenLineCount; ++line)
            screen.lines[line].assign(std::string(ScreenLineWidth, 'a' + char(line)));
    }
    for (auto &set : record.chars)
        for (TCharRec &character : set) {
            character.stored = 1;
            for (int i = 0; i < PixelCount; ++i)
                character.pixels[i] = i % 2 == 0 ? ColorBlack : ColorWhite;
        }
    return record;
}

double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / 1e6;
}

double heapMegabytes()
{
    return double(::mallinfo2().uordblks) / 1e6;
}

} // namespace

int main()
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("kvl-bench-produce-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string logPath = (folder / "production.jsonl").string();
    {
        std::ofstream log(logPath, std::ios::binary);
        for (std::size_t i = 0; i < EarlierLines; ++i) {
            ProductionLogEntry entry;
            entry.port = "COM" + std::to_string(i % 8 + 1);
            entry.device = "/dev/ttyUSB" + std::to_string(i % 8);
            entry.serial = "E-" + std::to_string(i);
            entry.file = "base.kvl";
            entry.sha256 = std::string(64, 'a');
            entry.operation = "produce base.kvl";
            entry.outcome = "Download complete.";
            entry.complete = true;
            entry.claim = false;
            log << LogLine(entry);
        }
    }

    const TConfigData base = fullBase();
    const std::vector<Stamp> stamps = {ReadStamp("screen.0.line.4=SN {serial:06}")};
    auto opened = ProductionLog::Open(logPath);
    if (!opened) {
        std::cerr << opened.problem().message << '\n';
        return 1;
    }
    const std::unique_ptr<ProductionLog> log = std::move(opened.value());

    std::atomic<std::size_t> sent{0};
    std::mutex measures;
    std::vector<std::string> lines;
    const Clock::time_point started = Clock::now();
    Clock::time_point firstDone;
    int scans = 0;

    ProduceSettings settings;
    settings.log = log.get();
    settings.file = "base.kvl";
    settings.operation = "produce base.kvl";
    settings.scanMilliseconds = 0;
    settings.unitAt = [&](std::size_t index) -> std::optional<Unit> {
        if (index >= Units)
            return std::nullopt;
        return CountedUnit(static_cast<long long>(index) + 1, stamps);
    };
    settings.prepare = [&](const Unit &unit) {
        UnitJob job;
        const TConfigData record = StampedRecord(base, unit);
        job.wire = DownloadWire("all", record, "base.kvl");
        job.sha256 = Sha256Hex(FileBytesOfRecord(record));
        return job;
    };
    // Each adapter goes for one look in three and comes back: taken again
    // as soon as its unit is done.
    settings.ports = [&] {
        ++scans;
        std::vector<ProducePort> ports;
        for (int k = 0; k < Ports; ++k)
            if ((scans + k) % 3 != 0) {
                const std::string name = "/bench/ttyUSB" + std::to_string(k);
                ports.push_back({name, name, name, {}});
            }
        return ports;
    };
    settings.send = [&](const Wire &wire, const PortChoice &, OperationMonitor &monitor) {
        monitor.sent(WireBytes(wire));
        const std::size_t done = ++sent;
        if (done == 1 || done % Step == 0) {
            std::lock_guard lock(measures);
            if (done == 1)
                firstDone = Clock::now();
            char text[160];
            std::snprintf(text, sizeof text, "%6zu units: heap in use %7.2f MB, resident %7.2f MB",
                          done, heapMegabytes(), residentMegabytes());
            lines.emplace_back(text);
        }
        return Outcome{};
    };
    settings.interrupts = [] { return 0; };

    std::ostream quiet(nullptr);
    const int status = RunProduce(settings, quiet, quiet, false);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    std::cout << "produce: " << Units << " units of a full base ("
              << WireBytes(DownloadWire("all", base, "base.kvl")) << " bytes each) on " << Ports
              << " adapters, a log of " << EarlierLines << " earlier lines\n";
    for (const std::string &line : lines)
        std::cout << "  " << line << '\n';
    std::printf("  the first unit sent after %.2f s (the log read once)\n",
                std::chrono::duration<double>(firstDone - started).count());
    std::printf("  %.2f ms per unit over the shift, %.1f s in all; exit status %d\n",
                seconds * 1000 / double(Units), seconds, status);
    std::filesystem::remove_all(folder);
    return status == 0 && sent == Units ? 0 : 1;
}
