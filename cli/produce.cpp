#include "cli/produce.h"

#include "cli/downloadwire.h"
#include "cli/kvlctl.h"
#include "cli/productionlog.h"
#include "link/portassignment.h"
#include "link/serialdevices.h"
#include "link/serialport.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>

namespace kvl {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string deviceKey(const std::string &path)
{
    std::error_code error;
    const fs::path file = fs::canonical(path, error);
    return error ? std::string() : file.string();
}

std::string secondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

std::string unitCount(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " unit" : " units");
}

std::string jsonNumber(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string jsonOptional(const std::optional<std::string> &text)
{
    return text ? JsonString(*text) : std::string("null");
}

// One unit on one adapter, from its first try to its outcome.
struct UnitRun
{
    ProducePort port;
    std::optional<std::string> serial;
    std::string origin;
    UnitJob job;
    std::size_t total = 0;
    // Changed by the worker, under the station's lock.
    std::size_t bytes = 0;
    int attempt = 1;
    Clock::time_point started = Clock::now();
    double seconds = 0;
    bool finished = false;
    Outcome outcome;
    std::string outcomeText;
    std::thread worker;
};

class Station
{
public:
    Station(const ProduceSettings &settings, std::ostream &out, std::ostream &err, bool table)
        : m_settings(settings), m_out(out), m_err(err), m_table(table)
    {
    }

    int run()
    {
        const std::vector<ProducePort> atStart = PresentPorts(m_settings.root);
        std::set<std::string> named;
        for (const PortChoice &choice : m_settings.namedPorts)
            if (const std::string key = deviceKey(choice.device); !key.empty())
                named.insert(key);
        for (const ProducePort &port : atStart)
            if (!named.count(port.key))
                m_present.insert(port.key);
        const std::size_t left = m_present.size();
        note("waiting for adapters" +
             (left == 0 ? std::string()
                        : " (" + std::to_string(left) + (left == 1 ? " port" : " ports") +
                              " present at the start left alone)") +
             "; Ctrl+C ends.");
        event("{\"event\":\"waiting\",\"ignored\":" + std::to_string(m_present.size()) + "}");

        std::set<std::string> seenLastScan;
        while (m_settings.interrupts() == 0 && !(m_usedUp && running() == 0)) {
            std::set<std::string> seen;
            for (const ProducePort &port : scan()) {
                seen.insert(port.key);
                // Seen in two scans in a row: the device's node and its
                // rights have settled since it appeared.
                if (!m_present.count(port.key) && seenLastScan.count(port.key) && !m_usedUp) {
                    m_present.insert(port.key);
                    if (!busy(port.key))
                        start(port);
                }
            }
            for (auto it = m_present.begin(); it != m_present.end();)
                it = seen.count(*it) ? std::next(it) : m_present.erase(it);
            seenLastScan = seen;
            reap();
            draw();
            progressEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(m_settings.scanMilliseconds));
        }
        if (const std::size_t underWay = running(); underWay > 0)
            note("finishing " + unitCount(underWay) + " under way; Ctrl+C again cancels " +
                 (underWay == 1 ? "it." : "them."));
        while (running() > 0) {
            reap();
            draw();
            progressEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        reap();
        draw();
        return summary();
    }

private:
    // The ports now, the named ones among them as they are named.
    std::vector<ProducePort> scan() const
    {
        std::vector<ProducePort> ports = PresentPorts(m_settings.root);
        for (std::size_t i = 0; i < m_settings.namedPorts.size(); ++i) {
            const PortChoice &choice = m_settings.namedPorts[i];
            const std::string key = deviceKey(choice.device);
            if (key.empty())
                continue;
            const auto found = std::find_if(ports.begin(), ports.end(),
                                            [&](const ProducePort &p) { return p.key == key; });
            if (found == ports.end())
                ports.push_back({key, choice.device, choice.device, {}});
        }
        return ports;
    }

    // A unit under way on the port: a port that went and came back while its
    // unit is tried again is the same unit's, not a new one.
    bool busy(const std::string &key)
    {
        std::lock_guard lock(m_mutex);
        return std::any_of(m_runs.begin(), m_runs.end(), [&](const std::unique_ptr<UnitRun> &run) {
            return !run->finished && run->port.key == key;
        });
    }

    std::size_t running()
    {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(
            std::count_if(m_runs.begin(), m_runs.end(),
                          [](const std::unique_ptr<UnitRun> &run) { return !run->finished; }));
    }

    // The next unit that may be sent; refused units are told of and passed
    // over. None when the units are used up.
    std::optional<std::pair<Unit, UnitJob>> nextUnit()
    {
        while (const std::optional<Unit> unit = m_settings.unitAt(m_nextUnit)) {
            ++m_nextUnit;
            UnitJob job = m_settings.prepare(*unit);
            if (job.refusal.empty()) {
                // The last of a list: the station ends once the units under way are done.
                if (!m_settings.unitAt(m_nextUnit))
                    usedUp();
                return std::pair(*unit, std::move(job));
            }
            note(job.refusal);
            event("{\"event\":\"refused\",\"serial\":" + jsonOptional(unit->serial) +
                  ",\"reason\":" + JsonString(job.refusal) + "}");
        }
        usedUp();
        return std::nullopt;
    }

    void usedUp()
    {
        if (m_usedUp)
            return;
        m_usedUp = true;
        note("the units are used up; no more adapters are programmed.");
    }

    void start(const ProducePort &port)
    {
        auto next = nextUnit();
        if (!next)
            return;
        auto run = std::make_unique<UnitRun>();
        run->port = port;
        run->serial = next->first.serial;
        run->origin = next->first.origin;
        run->job = std::move(next->second);
        run->total = WireBytes(run->job.wire);
        UnitRun *unit = run.get();
        {
            std::lock_guard lock(m_mutex);
            m_runs.push_back(std::move(run));
        }
        line(*unit, "started");
        startEvent(*unit);
        unit->worker = std::thread([this, unit] { work(*unit); });
    }

    class Monitor : public OperationMonitor
    {
    public:
        Monitor(Station &station, UnitRun &unit) : m_station(station), m_unit(unit) {}

        void progress(const std::string &, int, int) override {}
        bool cancelRequested() override { return m_station.m_settings.interrupts() > 1; }
        void sent(std::size_t bytes) override
        {
            std::lock_guard lock(m_station.m_mutex);
            m_unit.bytes += bytes;
        }
        void opened(const std::string &device) override
        {
            if (m_device.empty())
                m_device = device;
        }
        const std::string &device() const { return m_device; }

    private:
        Station &m_station;
        UnitRun &m_unit;
        std::string m_device;
    };

    void work(UnitRun &unit)
    {
        const PortChoice choice{unit.port.path, m_settings.speedIndex};
        for (int attempt = 1;; ++attempt) {
            {
                std::lock_guard lock(m_mutex);
                unit.attempt = attempt;
                unit.bytes = 0;
            }
            Monitor monitor(*this, unit);
            const Clock::time_point started = Clock::now();
            const Outcome outcome = RunWire(unit.job.wire, choice, monitor);
            const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
            const std::string text = OutcomeMessage(outcome, DownloadCompleteMessage);
            log(unit, monitor.device().empty() ? ReachedDevice(unit.port.path) : monitor.device(),
                text, seconds);
            const bool again = !outcome && outcome.failure() != Failure::Cancelled &&
                               attempt <= m_settings.retries && m_settings.interrupts() < 2;
            if (again) {
                line(unit,
                     "try " + std::to_string(attempt) + " failed: " + text + " Trying again.");
                retryEvent(unit, text);
                pauseBeforeRetry();
                continue;
            }
            std::lock_guard lock(m_mutex);
            unit.outcome = outcome;
            unit.outcomeText = text;
            unit.seconds = std::chrono::duration<double>(Clock::now() - unit.started).count();
            unit.finished = true;
            return;
        }
    }

    void pauseBeforeRetry() const
    {
        const auto until =
            Clock::now() + std::chrono::milliseconds(m_settings.retryPauseMilliseconds);
        while (Clock::now() < until && m_settings.interrupts() < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    void log(const UnitRun &unit, const std::string &device, const std::string &outcome,
             double seconds)
    {
        ProductionLogEntry entry;
        entry.port = unit.port.name;
        entry.device = device;
        entry.byId = SerialById(device);
        entry.serial = unit.serial;
        entry.file = m_settings.file;
        entry.sha256 = unit.job.sha256;
        entry.operation = m_settings.operation;
        entry.outcome = outcome;
        {
            std::lock_guard lock(m_mutex);
            entry.bytes = static_cast<long long>(unit.bytes);
        }
        entry.seconds = seconds;
        if (!AppendLogLine(m_settings.logPath, LogLine(entry))) {
            std::lock_guard lock(m_mutex);
            m_logFailed = true;
        }
    }

    // The finished units' workers joined, and each one's outcome told once.
    void reap()
    {
        std::vector<UnitRun *> done;
        {
            std::lock_guard lock(m_mutex);
            for (const std::unique_ptr<UnitRun> &run : m_runs)
                if (run->finished && run->worker.joinable())
                    done.push_back(run.get());
        }
        for (UnitRun *unit : done) {
            unit->worker.join();
            line(*unit, unit->outcomeText + " (" + std::to_string(unit->bytes) + " bytes, " +
                            secondsText(unit->seconds) + ")");
            doneEvent(*unit);
        }
    }

    std::string unitName(const UnitRun &unit) const
    {
        return unit.serial ? "unit " + *unit.serial : std::string("unit");
    }

    // A line of its own for each step of a unit, where no table is drawn.
    void line(const UnitRun &unit, const std::string &what)
    {
        if (m_table)
            return;
        std::lock_guard lock(m_outputMutex);
        m_err << unit.port.name << ": " << unitName(unit) << ": " << what << '\n' << std::flush;
    }

    void note(const std::string &text)
    {
        std::lock_guard lock(m_outputMutex);
        clearTable();
        m_err << "kvlctl: " << text << '\n' << std::flush;
    }

    void event(const std::string &json)
    {
        if (!m_settings.json)
            return;
        std::lock_guard lock(m_outputMutex);
        m_out << json << '\n' << std::flush;
    }

    std::string unitMembers(const UnitRun &unit) const
    {
        return "\"port\":" + JsonString(unit.port.name) +
               ",\"device\":" + JsonString(unit.port.path) + ",\"by_id\":" +
               (unit.port.stableName.empty() ? std::string("null")
                                             : JsonString(unit.port.stableName)) +
               ",\"serial\":" + jsonOptional(unit.serial);
    }

    void startEvent(const UnitRun &unit)
    {
        event("{\"event\":\"start\"," + unitMembers(unit) +
              ",\"total\":" + std::to_string(unit.total) + "}");
    }

    // The bytes each unit under way has sent, every half second or so.
    void progressEvents()
    {
        if (!m_settings.json || Clock::now() - m_lastProgress < std::chrono::milliseconds(500))
            return;
        m_lastProgress = Clock::now();
        std::vector<std::string> events;
        {
            std::lock_guard lock(m_mutex);
            for (const std::unique_ptr<UnitRun> &run : m_runs)
                if (!run->finished)
                    events.push_back(
                        "{\"event\":\"progress\"," + unitMembers(*run) + ",\"attempt\":" +
                        std::to_string(run->attempt) + ",\"bytes\":" + std::to_string(run->bytes) +
                        ",\"total\":" + std::to_string(run->total) + ",\"seconds\":" +
                        jsonNumber(
                            std::chrono::duration<double>(Clock::now() - run->started).count()) +
                        "}");
        }
        for (const std::string &json : events)
            event(json);
    }

    void retryEvent(const UnitRun &unit, const std::string &outcome)
    {
        event("{\"event\":\"retry\"," + unitMembers(unit) + ",\"attempt\":" +
              std::to_string(unit.attempt) + ",\"outcome\":" + JsonString(outcome) + "}");
    }

    void doneEvent(const UnitRun &unit)
    {
        event("{\"event\":\"done\"," + unitMembers(unit) + ",\"outcome\":" +
              JsonString(unit.outcomeText) + ",\"complete\":" + (unit.outcome ? "true" : "false") +
              ",\"attempts\":" + std::to_string(unit.attempt) + ",\"bytes\":" +
              std::to_string(unit.bytes) + ",\"seconds\":" + jsonNumber(unit.seconds) + "}");
    }

    // The table: a line per port, its latest unit, rewritten in place.
    void draw()
    {
        if (!m_table)
            return;
        std::vector<std::array<std::string, 6>> rows;
        {
            std::lock_guard lock(m_mutex);
            std::map<std::string, const UnitRun *> latest;
            std::vector<std::string> order;
            for (const std::unique_ptr<UnitRun> &run : m_runs) {
                if (!latest.count(run->port.key))
                    order.push_back(run->port.key);
                latest[run->port.key] = run.get();
            }
            for (const std::string &key : order) {
                const UnitRun &unit = *latest[key];
                const double seconds =
                    unit.finished
                        ? unit.seconds
                        : std::chrono::duration<double>(Clock::now() - unit.started).count();
                std::string state;
                if (unit.finished)
                    state = unit.outcomeText;
                else
                    state = (unit.attempt > 1 ? "try " + std::to_string(unit.attempt) + ", "
                                              : std::string()) +
                            "sending";
                rows.push_back(
                    {unit.port.name, fs::path(unit.port.stableName).filename().string(),
                     unitName(unit),
                     std::to_string(unit.bytes) + "/" + std::to_string(unit.total) + " bytes",
                     secondsText(seconds), state});
            }
        }
        std::array<std::size_t, 6> widths{};
        for (const auto &row : rows)
            for (std::size_t k = 0; k < row.size(); ++k)
                widths[k] = std::max(widths[k], row[k].size());
        std::lock_guard lock(m_outputMutex);
        clearTable();
        for (const auto &row : rows) {
            std::string text;
            for (std::size_t k = 0; k < row.size(); ++k)
                text += k + 1 == row.size()
                            ? row[k]
                            : row[k] + std::string(widths[k] - row[k].size() + 2, ' ');
            m_err << text << '\n';
        }
        m_err << std::flush;
        m_drawnRows = rows.size();
    }

    // Takes the table off the terminal, so that a note goes above it; the
    // next draw puts it back. Called with the output locked.
    void clearTable()
    {
        if (!m_table || m_drawnRows == 0)
            return;
        m_err << "\x1b[" << m_drawnRows << "A\r\x1b[J";
        m_drawnRows = 0;
    }

    int summary()
    {
        std::vector<const UnitRun *> completed;
        std::vector<const UnitRun *> failed;
        for (const std::unique_ptr<UnitRun> &run : m_runs)
            (run->outcome ? completed : failed).push_back(run.get());
        const auto serials = [](const std::vector<const UnitRun *> &units, bool why) {
            std::string text;
            for (const UnitRun *unit : units)
                text += (text.empty() ? "" : ", ") +
                        (unit->serial ? *unit->serial : unit->port.name) +
                        (why ? " (" + unit->outcomeText + ")" : std::string());
            return text;
        };
        double seconds = 0;
        for (const UnitRun *unit : completed)
            seconds += unit->seconds;
        const double perUnit = completed.empty() ? 0 : seconds / double(completed.size());
        {
            std::lock_guard lock(m_outputMutex);
            m_drawnRows = 0;
            m_err << "kvlctl: " << unitCount(completed.size()) << " completed"
                  << (completed.empty() ? "" : ": " + serials(completed, false)) << '\n';
            m_err << "kvlctl: " << unitCount(failed.size()) << " failed"
                  << (failed.empty() ? "" : ": " + serials(failed, true)) << '\n';
            if (!completed.empty())
                m_err << "kvlctl: " << secondsText(perUnit) << " per completed unit\n";
            if (std::any_of(failed.begin(), failed.end(), [](const UnitRun *unit) {
                    return unit->outcome.failure() == Failure::PortUnavailable;
                }))
                m_err << "kvlctl: kvlctl doctor tells why a port cannot be opened\n";
            if (m_logFailed)
                m_err << "kvlctl: " << m_settings.logPath << ": the log could not be written\n";
            m_err << std::flush;
        }
        std::string completedJson;
        std::string failedJson;
        for (const UnitRun *unit : completed)
            completedJson += (completedJson.empty() ? "" : ",") + jsonOptional(unit->serial);
        for (const UnitRun *unit : failed)
            failedJson += (failedJson.empty() ? "" : ",") + jsonOptional(unit->serial);
        event("{\"event\":\"summary\",\"completed\":[" + completedJson + "],\"failed\":[" +
              failedJson + "],\"seconds_per_unit\":" + jsonNumber(perUnit) + "}");

        int status = ExitComplete;
        for (const UnitRun *unit : failed)
            status = std::max(status, ExitStatusOf(unit->outcome));
        return m_logFailed ? std::max<int>(status, ExitFileError) : status;
    }

    const ProduceSettings &m_settings;
    std::ostream &m_out;
    std::ostream &m_err;
    bool m_table;
    std::mutex m_mutex;
    std::mutex m_outputMutex;
    std::vector<std::unique_ptr<UnitRun>> m_runs;
    // Ports present now that are not to be programmed again until they go.
    std::set<std::string> m_present;
    std::size_t m_nextUnit = 0;
    bool m_usedUp = false;
    bool m_logFailed = false;
    std::size_t m_drawnRows = 0;
    Clock::time_point m_lastProgress;
};

} // namespace

std::vector<ProducePort> PresentPorts(const std::string &root)
{
    std::vector<ProducePort> ports;
    std::map<std::string, std::string> comOf;
    for (int com = FirstComNumber; com <= LastComNumber; ++com)
        if (ReadComLink(com).exists)
            if (const std::string key = deviceKey(ComLinkPath(com)); !key.empty())
                comOf.emplace(key, "COM" + std::to_string(com));
    for (const SerialDevice &device : FindSerialDevices(root)) {
        const std::string key = deviceKey(device.path);
        if (key.empty())
            continue;
        const auto com = comOf.find(key);
        ports.push_back(
            {key, com == comOf.end() ? device.path : com->second, device.path, device.stableName});
    }
    for (const auto &link : comOf) {
        const std::string &key = link.first;
        const std::string &com = link.second;
        if (std::none_of(ports.begin(), ports.end(),
                         [&](const ProducePort &port) { return port.key == key; }))
            ports.push_back({key, com, ComLinkPath(std::stoi(com.substr(3))), {}});
    }
    return ports;
}

int RunProduce(const ProduceSettings &settings, std::ostream &out, std::ostream &err,
               bool errIsTerminal)
{
    return Station(settings, out, err, errIsTerminal).run();
}

} // namespace kvl
