#include "cli/produce.h"

#include "cli/downloadwire.h"
#include "cli/kvlctl.h"
#include "cli/productionlog.h"
#include "document/escapedtext.h"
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

// One unit on one adapter, from its first try to its outcome; kept while it
// is under way, then only what its port's row and the summary need.
struct UnitRun
{
    ProducePort port;
    std::optional<std::string> serial;
    UnitJob job;
    std::size_t total = 0;
    // Changed by the worker, under the station's lock.
    std::size_t bytes = 0;
    int attempt = 1;
    Clock::time_point started = Clock::now();
    double seconds = 0;
    bool finished = false;
    // Whether its last line is in the log.
    bool recorded = true;
    Outcome outcome;
    std::string outcomeText;
    std::thread worker;
};

using Row = std::array<std::string, 6>;

constexpr const char *NoLinesReason = "the log takes no lines";

class Station
{
public:
    Station(const ProduceSettings &settings, std::ostream &out, std::ostream &err, bool table)
        : m_settings(settings), m_out(out), m_err(err), m_table(table)
    {
    }

    int run()
    {
        const std::vector<ProducePort> atStart = scan();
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
            retryUnwritten(1);
            std::set<std::string> seen;
            for (const ProducePort &port : scan()) {
                seen.insert(port.key);
                // Seen in two scans in a row: the device's node and its
                // rights have settled since it appeared.
                if (!m_present.count(port.key) && seenLastScan.count(port.key) && !m_usedUp) {
                    // A port held while the log takes no lines is looked at
                    // again on the next scan.
                    if (busy(port.key) || start(port))
                        m_present.insert(port.key);
                }
            }
            for (auto it = m_present.begin(); it != m_present.end();)
                it = seen.count(*it) ? std::next(it) : m_present.erase(it);
            for (auto it = m_held.begin(); it != m_held.end();)
                it = seen.count(*it) ? std::next(it) : m_held.erase(it);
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
        retryUnwritten(2);
        draw();
        return summary();
    }

private:
    // The ports now, the named ones among them as they are named.
    std::vector<ProducePort> scan() const
    {
        if (m_settings.ports)
            return m_settings.ports();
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

    // The unit of the index with what it sends, stamped once however often
    // it is asked for; none when the units are used up.
    std::optional<std::pair<Unit, UnitJob>> &prepared(std::size_t index)
    {
        if (!m_prepared || m_preparedIndex != index) {
            m_prepared.reset();
            m_preparedIndex = index;
            if (const std::optional<Unit> unit = m_settings.unitAt(index))
                m_prepared.emplace(*unit, m_settings.prepare(*unit));
        }
        return m_prepared;
    }

    void refused(const Unit &unit, const std::string &reason, bool ends)
    {
        note(reason + (ends ? "; no more units are taken." : ""));
        event("{\"event\":\"refused\",\"serial\":" + jsonOptional(unit.serial) +
              ",\"reason\":" + JsonString(reason) + (ends ? ",\"ends\":true" : "") + "}");
    }

    // The units stop at a refusal that every later unit would meet too; the
    // station ends once the units under way are done.
    void endTaking(const Unit &unit, const std::string &reason)
    {
        if (m_endedBy.empty()) {
            m_endedBy = reason;
            refused(unit, reason, true);
        }
        m_usedUp = true;
    }

    ProductionLogEntry entryFor(const ProducePort &port, const std::optional<std::string> &serial,
                                const std::string &sha256) const
    {
        ProductionLogEntry entry;
        entry.port = port.name;
        entry.serial = serial;
        entry.file = m_settings.file;
        entry.sha256 = sha256;
        entry.operation = m_settings.operation;
        return entry;
    }

    // The next unit that may be sent, its serial claimed in the log for the
    // port; refused units, and serials that the log records as completed or
    // another station has claimed, are told of and passed over. None when the
    // units are used up, or while the log takes no lines (nothing is then
    // taken, and the port is looked at again).
    std::optional<std::pair<Unit, UnitJob>> nextUnit(const ProducePort &port)
    {
        m_heldReason = NoLinesReason;
        for (;;) {
            if (m_settings.interrupts() > 0)
                return std::nullopt;
            // A serial that the log records is passed over before it is
            // stamped: a long log may record many in a row.
            if (const std::optional<Unit> unit = m_settings.unitAt(m_nextUnit);
                unit && unit->serial && !m_settings.allowRepeat) {
                if (const LoggedSerial logged = m_settings.log->Serial(*unit->serial);
                    logged.state != LoggedSerial::State::Free) {
                    refused(*unit,
                            UsedSerialReason(*unit->serial, logged, m_settings.log->path()) +
                                "; passed over",
                            false);
                    ++m_nextUnit;
                    continue;
                }
            }
            auto &candidate = prepared(m_nextUnit);
            if (!candidate) {
                usedUp();
                return std::nullopt;
            }
            const Unit &unit = candidate->first;
            const UnitJob &job = candidate->second;
            if (!job.refusal.empty()) {
                if (job.endsUnits) {
                    endTaking(unit, job.refusal);
                    return std::nullopt;
                }
                refused(unit, job.refusal, false);
                ++m_nextUnit;
                continue;
            }
            std::string used;
            const Result<void> claimed = m_settings.log->Locked(
                [&] {
                    if (!unit.serial)
                        return std::string();
                    const LoggedSerial logged = m_settings.log->Serial(*unit.serial);
                    if (logged.state != LoggedSerial::State::Free && !m_settings.allowRepeat) {
                        used = UsedSerialReason(*unit.serial, logged, m_settings.log->path());
                        return std::string();
                    }
                    return ClaimLine(entryFor(port, unit.serial, job.sha256), port.path);
                },
                [this] { return m_settings.interrupts() > 0; });
            if (!claimed && claimed.failure() == Failure::Cancelled)
                return std::nullopt;
            if (!claimed) {
                m_heldReason = m_settings.log->lockTimedOut() ? "another program holds the log"
                                                              : "the log takes no lines";
                logFailing(claimed.problem().message);
                return std::nullopt;
            }
            if (unit.serial && used.empty()) {
                // The claim went in: the log takes lines, unless a unit's
                // line failed meanwhile and waits to be written.
                bool recovered;
                {
                    std::lock_guard lock(m_mutex);
                    recovered = m_unwritten.empty();
                    if (recovered)
                        m_logFailing = false;
                }
                if (recovered)
                    logRecovered();
            }
            if (!used.empty()) {
                refused(unit, used + "; passed over", false);
                ++m_nextUnit;
                continue;
            }
            std::pair<Unit, UnitJob> taken = std::move(*candidate);
            ++m_nextUnit;
            // The next unit is stamped now: a serial that no longer fits
            // shows while this one is under way, not at the next adapter.
            auto &next = prepared(m_nextUnit);
            if (!next)
                usedUp();
            else if (!next->second.refusal.empty() && next->second.endsUnits)
                endTaking(next->first, next->second.refusal);
            return taken;
        }
    }

    void usedUp()
    {
        if (m_usedUp)
            return;
        m_usedUp = true;
        note("the units are used up; no more adapters are programmed.");
    }

    // The log took no line: no unit is taken until it takes lines again.
    void logFailing(const std::string &why)
    {
        {
            std::lock_guard lock(m_mutex);
            m_logFailing = true;
        }
        tellLogFailing(why);
    }

    void tellLogFailing(const std::string &why)
    {
        if (m_logFailTold)
            return;
        m_logFailTold = true;
        note(why + "; no new unit is taken until the log takes lines again. Ctrl+C ends.");
        event("{\"event\":\"log\",\"writable\":false,\"reason\":" + JsonString(why) + "}");
    }

    // The lines that the log did not take, tried again in their order, one
    // at a time: a line is done with only once it got in whole, so that one
    // torn by a disk that filled again is written again, and none twice.
    // Once they are all in, units are taken again.
    void retryUnwritten(int stopAt)
    {
        std::lock_guard logLock(m_logMutex);
        for (bool wrote = false;; wrote = true) {
            std::string line;
            {
                std::lock_guard lock(m_mutex);
                if (m_unwritten.empty() && !wrote)
                    return;
                if (m_unwritten.empty())
                    break;
                line = m_unwritten.front();
            }
            // No worker adds a line meanwhile: each waits for the log's turn.
            const Result<void> appended = m_settings.log->Append(
                line, [this, stopAt] { return m_settings.interrupts() >= stopAt; });
            if (!appended) {
                if (appended.failure() != Failure::Cancelled)
                    tellLogFailing(appended.problem().message);
                return;
            }
            std::lock_guard lock(m_mutex);
            m_unwritten.erase(m_unwritten.begin());
        }
        {
            std::lock_guard lock(m_mutex);
            m_logFailing = false;
        }
        logRecovered();
    }

    void logRecovered()
    {
        if (!m_logFailTold)
            return;
        m_logFailTold = false;
        m_held.clear();
        note(m_settings.log->path() + ": the log takes lines again.");
        event("{\"event\":\"log\",\"writable\":true}");
    }

    // Whether the port was taken: false while the log takes no lines.
    bool start(const ProducePort &port)
    {
        bool unwritten;
        {
            std::lock_guard lock(m_mutex);
            unwritten = !m_unwritten.empty();
        }
        if (unwritten) {
            held(port);
            return false;
        }
        auto next = nextUnit(port);
        if (!next) {
            // A unit whose serial was claimed is sent whatever the log does
            // meanwhile; without one, the port waits while the log fails.
            bool failing;
            {
                std::lock_guard lock(m_mutex);
                failing = m_logFailing;
            }
            if (failing) {
                held(port);
                return false;
            }
            return true;
        }
        auto run = std::make_unique<UnitRun>();
        run->port = port;
        run->serial = next->first.serial;
        run->job = std::move(next->second);
        run->total = WireBytes(run->job.wire);
        UnitRun *unit = run.get();
        {
            std::lock_guard lock(m_mutex);
            m_runs.push_back(std::move(run));
            m_heldPorts.erase(port.key);
        }
        line(*unit, "started");
        startEvent(*unit);
        unit->worker = std::thread([this, unit] { work(*unit); });
        return true;
    }

    void held(const ProducePort &port)
    {
        if (!m_held.insert(port.key).second)
            return;
        const bool lockHeld = m_heldReason != NoLinesReason;
        {
            std::lock_guard lock(m_mutex);
            m_heldPorts[port.key] = lockHeld;
            m_rows[port.key] = {ShownMessage(port.name),
                                ShownMessage(fs::path(port.stableName).filename().string()),
                                "",
                                "",
                                "",
                                "held: " + m_heldReason};
            if (std::find(m_portOrder.begin(), m_portOrder.end(), port.key) == m_portOrder.end())
                m_portOrder.push_back(port.key);
        }
        if (!m_table) {
            std::lock_guard lock(m_outputMutex);
            m_err << ShownMessage(port.name) << ": held: " << m_heldReason << '\n' << std::flush;
        }
        event("{\"event\":\"held\",\"port\":" + JsonString(port.name) +
              ",\"device\":" + JsonString(port.path) + "}");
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
            const Outcome outcome = m_settings.send
                                        ? m_settings.send(unit.job.wire, choice, monitor)
                                        : RunWire(unit.job.wire, choice, monitor);
            const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
            const std::string text = OutcomeMessage(outcome, DownloadAllCompleteMessage);
            const bool again = !outcome && outcome.failure() != Failure::Cancelled &&
                               attempt <= m_settings.retries && m_settings.interrupts() < 2;
            const bool recorded = log(
                unit, monitor.device().empty() ? ReachedDevice(unit.port.path) : monitor.device(),
                text, seconds, bool(outcome), again);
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
            unit.recorded = recorded;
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

    // Whether the try's line is in the log; one that is not is kept, to be
    // written, in its order, once the log takes lines again.
    bool log(const UnitRun &unit, const std::string &device, const std::string &outcome,
             double seconds, bool complete, bool triedAgain)
    {
        ProductionLogEntry entry = entryFor(unit.port, unit.serial, unit.job.sha256);
        entry.device = device;
        entry.byId = SerialById(device);
        entry.outcome = outcome;
        entry.complete = complete;
        if (unit.serial)
            entry.claim = triedAgain;
        {
            std::lock_guard lock(m_mutex);
            entry.bytes = static_cast<long long>(unit.bytes);
        }
        entry.seconds = seconds;
        const std::string line = LogLine(entry);
        std::lock_guard logLock(m_logMutex);
        // Behind lines that wait to be written, a line waits too, in its order.
        bool queued;
        {
            std::lock_guard lock(m_mutex);
            queued = !m_unwritten.empty();
        }
        Result<void> appended =
            queued ? Result<void>(Problem{Failure::SystemRefused, {}})
                   : m_settings.log->Append(line, [this] { return m_settings.interrupts() > 1; });
        if (appended)
            return true;
        std::lock_guard lock(m_mutex);
        m_unwritten.push_back(line);
        m_logFailing = true;
        if (!appended.problem().message.empty())
            m_logProblem = appended.problem().message;
        return false;
    }

    // The finished units' workers joined, each one's outcome told once, and
    // all but its port's row and its place in the summary let go.
    void reap()
    {
        std::vector<std::unique_ptr<UnitRun>> done;
        std::string logProblem;
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_runs.begin(); it != m_runs.end();) {
                if ((*it)->finished) {
                    done.push_back(std::move(*it));
                    it = m_runs.erase(it);
                } else {
                    ++it;
                }
            }
            logProblem = m_logProblem;
        }
        for (const std::unique_ptr<UnitRun> &unit : done) {
            unit->worker.join();
            line(*unit, unit->outcomeText + " (" + std::to_string(unit->bytes) + " bytes, " +
                            secondsText(unit->seconds) + ")" +
                            (unit->recorded ? "" : " Not recorded in the log."));
            doneEvent(*unit);
            if (!unit->recorded)
                tellLogFailing(logProblem.empty() ? ShownMessage(m_settings.log->path()) +
                                                        ": a line could not be written"
                                                  : logProblem);
            remember(*unit);
        }
    }

    // What the summary and the table keep of a finished unit.
    void remember(const UnitRun &unit)
    {
        std::lock_guard lock(m_mutex);
        m_rows[unit.port.key] = rowOf(unit);
        if (std::find(m_portOrder.begin(), m_portOrder.end(), unit.port.key) == m_portOrder.end())
            m_portOrder.push_back(unit.port.key);
        const std::string name =
            unit.serial ? EscapedText(*unit.serial) : ShownMessage(unit.port.name);
        if (unit.outcome) {
            ++m_completed;
            m_completedSeconds += unit.seconds;
            m_completedText += (m_completedText.empty() ? "" : ", ") + name;
            m_completedJson += (m_completedJson.empty() ? "" : ",") + jsonOptional(unit.serial);
        } else {
            ++m_failed;
            m_failedText +=
                (m_failedText.empty() ? "" : ", ") + name + " (" + unit.outcomeText + ")";
            m_failedJson += (m_failedJson.empty() ? "" : ",") + jsonOptional(unit.serial);
            m_worst = std::max(m_worst, ExitStatusOf(unit.outcome));
            m_anyUnavailable =
                m_anyUnavailable || unit.outcome.failure() == Failure::PortUnavailable;
        }
    }

    std::string unitName(const UnitRun &unit) const
    {
        return unit.serial ? "unit " + EscapedText(*unit.serial) : std::string("unit");
    }

    // A line of its own for each step of a unit, where no table is drawn.
    void line(const UnitRun &unit, const std::string &what)
    {
        if (m_table)
            return;
        std::lock_guard lock(m_outputMutex);
        m_err << ShownMessage(unit.port.name) << ": " << unitName(unit) << ": " << what << '\n'
              << std::flush;
    }

    void note(const std::string &text)
    {
        std::lock_guard lock(m_outputMutex);
        clearTable();
        m_err << "kvlctl: " << ShownMessage(text) << '\n' << std::flush;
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
              ",\"recorded\":" + (unit.recorded ? "true" : "false") + ",\"attempts\":" +
              std::to_string(unit.attempt) + ",\"bytes\":" + std::to_string(unit.bytes) +
              ",\"seconds\":" + jsonNumber(unit.seconds) + "}");
    }

    // A port's row of the table. Called with the station locked.
    Row rowOf(const UnitRun &unit) const
    {
        const double seconds =
            unit.finished ? unit.seconds
                          : std::chrono::duration<double>(Clock::now() - unit.started).count();
        std::string state;
        if (unit.finished)
            state = unit.outcomeText + (unit.recorded ? "" : " Not recorded in the log.");
        else
            state =
                (unit.attempt > 1 ? "try " + std::to_string(unit.attempt) + ", " : std::string()) +
                "sending";
        return {ShownMessage(unit.port.name),
                ShownMessage(fs::path(unit.port.stableName).filename().string()),
                unitName(unit),
                std::to_string(unit.bytes) + "/" + std::to_string(unit.total) + " bytes",
                secondsText(seconds),
                state};
    }

    // The table: a line per port, its latest unit, rewritten in place.
    void draw()
    {
        if (!m_table)
            return;
        std::vector<Row> rows;
        {
            std::lock_guard lock(m_mutex);
            std::map<std::string, Row> latest = m_rows;
            std::vector<std::string> order = m_portOrder;
            for (const std::unique_ptr<UnitRun> &run : m_runs) {
                if (!latest.count(run->port.key))
                    order.push_back(run->port.key);
                latest[run->port.key] = rowOf(*run);
            }
            for (const std::string &key : order)
                rows.push_back(latest[key]);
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
        const double perUnit = m_completed == 0 ? 0 : m_completedSeconds / double(m_completed);
        bool unwritten;
        std::array<std::size_t, 2> held{};
        {
            std::lock_guard lock(m_mutex);
            unwritten = !m_unwritten.empty();
            for (const auto &port : m_heldPorts)
                ++held[port.second ? 1 : 0];
        }
        {
            std::lock_guard lock(m_outputMutex);
            m_drawnRows = 0;
            m_err << "kvlctl: " << unitCount(m_completed) << " completed"
                  << (m_completed == 0 ? "" : ": " + m_completedText) << '\n';
            m_err << "kvlctl: " << unitCount(m_failed) << " failed"
                  << (m_failed == 0 ? "" : ": " + m_failedText) << '\n';
            if (m_completed > 0)
                m_err << "kvlctl: " << secondsText(perUnit) << " per completed unit\n";
            if (m_anyUnavailable)
                m_err << "kvlctl: kvlctl doctor tells why a port cannot be opened\n";
            if (!m_endedBy.empty())
                m_err << "kvlctl: ended: " << ShownMessage(m_endedBy) << '\n';
            for (std::size_t k = 0; k < held.size(); ++k)
                if (held[k] > 0)
                    m_err << "kvlctl: " << held[k] << (held[k] == 1 ? " adapter" : " adapters")
                          << " held, not programmed: "
                          << (k == 1 ? "another program held the log" : "the log took no lines")
                          << '\n';
            if (unwritten)
                m_err << "kvlctl: " << ShownMessage(m_settings.log->path())
                      << ": the log could not be written\n";
            m_err << std::flush;
        }
        event("{\"event\":\"summary\",\"completed\":[" + m_completedJson + "],\"failed\":[" +
              m_failedJson + "],\"held\":" + std::to_string(held[0] + held[1]) +
              ",\"seconds_per_unit\":" + jsonNumber(perUnit) + "}");

        int status = m_worst;
        if (!m_endedBy.empty() || unwritten || held[0] + held[1] > 0)
            status = std::max<int>(status, ExitFileError);
        return status;
    }

    const ProduceSettings &m_settings;
    std::ostream &m_out;
    std::ostream &m_err;
    bool m_table;
    std::mutex m_mutex;
    std::mutex m_outputMutex;
    // Keeps the log's lines of the units in their order.
    std::mutex m_logMutex;
    // The units under way, and those finished but not yet told.
    std::vector<std::unique_ptr<UnitRun>> m_runs;
    // Each port's last finished unit, for the table.
    std::map<std::string, Row> m_rows;
    std::vector<std::string> m_portOrder;
    // Ports present now that are not to be programmed again until they go.
    std::set<std::string> m_present;
    // Ports waiting for the log, told of once, and why they wait.
    std::set<std::string> m_held;
    std::string m_heldReason = NoLinesReason;
    // Ports held and not programmed since, and whether another program's
    // lock on the log held them.
    std::map<std::string, bool> m_heldPorts;
    std::size_t m_nextUnit = 0;
    std::optional<std::pair<Unit, UnitJob>> m_prepared;
    std::size_t m_preparedIndex = 0;
    bool m_usedUp = false;
    std::string m_endedBy;
    // The log: whether it takes lines, and those it did not take.
    bool m_logFailing = false;
    bool m_logFailTold = false;
    std::string m_logProblem;
    std::vector<std::string> m_unwritten;
    // The summary.
    std::size_t m_completed = 0;
    std::size_t m_failed = 0;
    double m_completedSeconds = 0;
    std::string m_completedText;
    std::string m_failedText;
    std::string m_completedJson;
    std::string m_failedJson;
    int m_worst = ExitComplete;
    bool m_anyUnavailable = false;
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
