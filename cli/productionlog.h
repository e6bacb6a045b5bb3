#pragma once

// The production log: one line of JSON per port and operation, appended so
// that programs sharing a log never interleave their lines, and the memory of
// a production line: which serials were completed, and which a station has
// claimed for a unit under way.

#include "document/result.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kvl {

struct JsonValue;

struct ProductionLogEntry
{
    std::string port;                  // as given
    std::string device;                // the device it reached
    std::optional<std::string> byId;   // its stable name, when it has one
    std::optional<std::string> serial; // the unit's, when it has one
    std::string file;
    std::string sha256; // empty (null) when the file could not be read
    std::string operation;
    std::string outcome;
    long long bytes = 0;
    double seconds = 0;
    // Whether the unit completed: the reader trusts this, never the outcome's words.
    bool complete = false;
    // Whether the serial stays this station's after the line: true for its
    // claim before the unit is sent and for a failed try that is tried
    // again, false for a unit's last line, which lets the claim go; none
    // (null) where the line has no say, as for a refused download.
    std::optional<bool> claim;
};

// A JSON string: quotes, backslashes and control bytes escaped, and each byte
// that is not part of valid UTF-8 as \u00XX.
std::string JsonString(const std::string &bytes);

// The entry as one line of JSON, stamped with the time now (UTC).
std::string LogLine(const ProductionLogEntry &entry);

// The line that claims entry's serial for a unit about to be sent to the
// port that portPath opens: the entry's device and stable name are those the
// path leads to now, and its outcome says that the unit is being sent.
std::string ClaimLine(ProductionLogEntry entry, const std::string &portPath);

// Whether a logged outcome says that the download completed: how a line of
// an older kvlctl, which has no member "complete", is read.
bool IsCompleteOutcome(const std::string &outcome);

// What the log says of a serial.
struct LoggedSerial
{
    enum class State { Free, Claimed, Completed };
    State state = State::Free;
    // The line (from 1) that made it so.
    int line = 0;
};

// A log that may be shared by several programs and stations: read once, then
// followed as it grows; every append begins on a line of its own, and the
// reading and claiming of serials holds a lock on the file, so that two
// stations never take the same serial.
class ProductionLog
{
public:
    // Refuses (Failure::NoRight) a path that is anything but a regular file
    // or nothing, without opening it. The log is opened, and made when it is
    // missing, for reading and appending; a log that cannot be opened
    // (Failure::SystemRefused) is refused too, with the system's words.
    // note is told, once, of a torn line and of a file system that takes
    // no lock.
    static Result<std::unique_ptr<ProductionLog>>
    Open(const std::string &path, std::function<void(const std::string &)> note = {});
    ~ProductionLog();
    ProductionLog(const ProductionLog &) = delete;
    ProductionLog &operator=(const ProductionLog &) = delete;

    const std::string &path() const { return m_path; }

    // Read to its end, what was appended since the last read before the
    // lock on the log is taken and the rest under it: work looks at the
    // serials and gives back the lines to append (claims) before the lock
    // goes. The lines are appended with one write; a problem when they could
    // not be (the lines are then not appended, or torn). The reading and the
    // wait for the lock end (Failure::Cancelled) as soon as stopped says so,
    // as at Ctrl+C.
    Result<void> Locked(const std::function<std::string()> &work,
                        const std::function<bool()> &stopped = {});

    // As the log was read last, under Locked.
    LoggedSerial Serial(const std::string &serial) const;

    // Appends the line (or lines) under the lock, on a line of its own.
    Result<void> Append(const std::string &lines, const std::function<bool()> &stopped = {});

    // Whether the last wait for the lock ended because another program held
    // it all along, rather than the log refusing lines.
    bool lockTimedOut() const { return m_lockTimedOut; }

private:
    ProductionLog(std::string path, int fd, std::function<void(const std::string &)> note);
    Result<void> lock(const std::function<bool()> &stopped);
    void tellNoLock();
    Result<void> lockTimeout();
    void unlock();
    // Reads what was appended since the last read; false when stopped said
    // so between two chunks. With wholeLinesOnly, a last line without its
    // end waits for the next read.
    bool readOn(const std::function<bool()> &stopped = {}, bool wholeLinesOnly = false);
    void tellTorn(int number, bool overlong = false, bool glued = false);
    void take(const std::string &text, int number);
    void takeEntry(const JsonValue &entry, int number);
    Result<void> appendLocked(const std::string &lines);

    std::string m_path;
    int m_fd;
    std::function<void(const std::string &)> m_note;
    bool m_tornTold = false;
    bool m_lockTold = false;
    bool m_lockTimedOut = false;
    // How much of the last line, still without its end, was read as a line.
    std::size_t m_partialTaken = 0;
    std::recursive_mutex m_mutex;
    long long m_offset = 0;
    int m_lines = 0;
    std::string m_partial;
    bool m_overlong = false;
    std::unordered_map<std::string, LoggedSerial> m_serials;
};

// Whether path may be a log: a regular file or nothing. Names what it is
// otherwise ("a FIFO", "a character device"); nothing is opened.
std::optional<std::string> NotALogFile(const std::string &path);

// Why a serial that the log records may not be sent: "serial 1000 was
// completed already (LOG line 3)", or claimed by a station that has not
// finished its unit (another one, or one that was stopped).
std::string UsedSerialReason(const std::string &serial, const LoggedSerial &logged,
                             const std::string &logPath);

// A message as kvlctl prints it: every byte that is no printable ASCII as the
// text format writes it (\xNN), so that bytes from a file, a device or the
// command line never reach the terminal as they are; backslashes stay.
std::string ShownMessage(std::string_view message);

// Appends the line with a single write, under the log's lock and on a line
// of its own; false when it could not, or stopped ended the wait for the lock.
bool AppendLogLine(const std::string &path, const std::string &line,
                   const std::function<bool()> &stopped = {});

// The device a port's path leads to, links followed; the path itself when it
// leads nowhere.
std::string ReachedDevice(const std::string &path);

// The link in /dev/serial/by-id that leads to the same device, found by
// looking at the links alone: no device is opened.
std::optional<std::string> SerialById(const std::string &device,
                                      const std::string &folder = "/dev/serial/by-id");

} // namespace kvl
