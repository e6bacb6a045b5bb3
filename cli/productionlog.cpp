#include "cli/productionlog.h"

#include "cli/jsonreader.h"
#include "cli/productionlog_os.h"
#include "link/protocol.h"

#include "document/escapedtext.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

namespace kvl {
namespace {

std::string utcNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    const std::tm utc = logos::UtcTime(seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

constexpr std::size_t ReadChunk = 64 * 1024;
// Far beyond any line kvlctl writes; a longer one is no entry, and is not kept.
constexpr std::size_t MaxLineBytes = 1024 * 1024;
constexpr int MaxGluedTries = 64;
constexpr int LockPollMilliseconds = 5;
constexpr int LockWaitMilliseconds = 30000;

Problem notALog(const std::string &path, const std::string &kind)
{
    return {Failure::NoRight,
            path + ": " + kind + ", not a regular file; a log must be a regular file"};
}

// A UTF-8 byte order mark that an editor put at the start of the log.
std::string withoutByteOrderMark(const std::string &line, int number)
{
    return number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0 ? line.substr(3) : line;
}

} // namespace

std::string JsonString(const std::string &bytes)
{
    std::string json = "\"";
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '"' || byte == '\\') {
            json += {'\\', static_cast<char>(byte)};
            ++i;
        } else if (byte >= 0x20 && byte < 0x7F) {
            json += static_cast<char>(byte);
            ++i;
        } else if (const std::size_t length =
                       byte >= 0x80 ? Utf8SequenceLength(std::string_view(bytes).substr(i)) : 0) {
            json += bytes.substr(i, length);
            i += length;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            json += escaped;
            ++i;
        }
    }
    return json + "\"";
}

std::string LogLine(const ProductionLogEntry &entry)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", entry.seconds);
    return "{\"time\":" + JsonString(utcNow()) + ",\"port\":" + JsonString(entry.port) +
           ",\"device\":" + JsonString(entry.device) +
           ",\"by_id\":" + (entry.byId ? JsonString(*entry.byId) : std::string("null")) +
           ",\"serial\":" + (entry.serial ? JsonString(*entry.serial) : std::string("null")) +
           ",\"file\":" + JsonString(entry.file) + ",\"sha256\":" +
           (entry.sha256.empty() ? std::string("null") : JsonString(entry.sha256)) +
           ",\"operation\":" + JsonString(entry.operation) +
           ",\"outcome\":" + JsonString(entry.outcome) +
           ",\"bytes\":" + std::to_string(entry.bytes) + ",\"seconds\":" + seconds +
           ",\"complete\":" + (entry.complete ? "true" : "false") + ",\"claim\":" +
           (!entry.claim   ? "null"
            : *entry.claim ? "true"
                           : "false") +
           "}\n";
}

std::string ClaimLine(ProductionLogEntry entry, const std::string &portPath)
{
    entry.device = ReachedDevice(portPath);
    entry.byId = SerialById(entry.device);
    entry.outcome = "Serial claimed; the unit is being sent.";
    entry.claim = true;
    return LogLine(entry);
}

bool IsCompleteOutcome(const std::string &outcome)
{
    // Every complete message starts so, the screens' one and the note of a
    // new terminal speed included.
    return outcome.rfind(ScreensCompleteMessage, 0) == 0;
}

std::optional<std::string> NotALogFile(const std::string &path)
{
    return logos::KindAt(path);
}

Result<std::unique_ptr<ProductionLog>>
ProductionLog::Open(const std::string &path, std::function<void(const std::string &)> note)
{
    // Looked at before it is opened: opening a FIFO or a device waits for a
    // writer, reads without end, or wakes the device.
    if (const auto kind = NotALogFile(path))
        return notALog(path, *kind);
    const int fd = logos::OpenForAppend(path);
    if (fd < 0)
        return Problem{Failure::SystemRefused, path + ": " + std::strerror(errno)};
    // What was opened may have taken the path's place meanwhile.
    if (const auto kind = logos::KindOf(fd)) {
        logos::Close(fd);
        return notALog(path, *kind);
    }
    return std::unique_ptr<ProductionLog>(new ProductionLog(path, fd, std::move(note)));
}

ProductionLog::ProductionLog(std::string path, int fd,
                             std::function<void(const std::string &)> note)
    : m_path(std::move(path)), m_fd(fd), m_note(std::move(note))
{
}

ProductionLog::~ProductionLog()
{
    logos::Close(m_fd);
}

Result<void> ProductionLog::lock(const std::function<bool()> &stopped)
{
    m_lockTimedOut = false;
    for (int waited = 0;; waited += LockPollMilliseconds) {
        const logos::LockTry tried = logos::TryLock(m_fd);
        if (tried == logos::LockTry::Taken)
            return {};
        if (tried == logos::LockTry::Unsupported) {
            tellNoLock();
            return {};
        }
        if (stopped && stopped())
            return Problem{Failure::Cancelled,
                           m_path + ": the wait for the log's lock was stopped"};
        if (waited >= LockWaitMilliseconds)
            return lockTimeout();
        std::this_thread::sleep_for(std::chrono::milliseconds(LockPollMilliseconds));
    }
}

void ProductionLog::tellNoLock()
{
    // A file system that takes no lock still keeps the log; only stations
    // sharing it lose the guard.
    if (!m_lockTold && m_note)
        m_note(EscapedText(m_path) + ": the file system takes no lock; stations sharing this log "
                                     "may give a serial twice");
    m_lockTold = true;
}

Result<void> ProductionLog::lockTimeout()
{
    m_lockTimedOut = true;
    return Problem{Failure::SystemRefused, m_path +
                                               ": another program has held the log's lock for " +
                                               std::to_string(LockWaitMilliseconds / 1000) + " s"};
}

void ProductionLog::unlock()
{
    logos::Unlock(m_fd);
}

bool ProductionLog::readOn(const std::function<bool()> &stopped, bool wholeLinesOnly)
{
    const long long size = logos::Size(m_fd);
    if (size < m_offset) {
        // Cut short or replaced by a smaller one: read again from the start.
        m_offset = 0;
        m_lines = 0;
        m_partial.clear();
        m_overlong = false;
        m_partialTaken = 0;
        m_serials.clear();
    }
    std::vector<char> buffer(ReadChunk);
    while (m_offset < size) {
        if (stopped && stopped())
            return false;
        const long long got = logos::ReadAt(
            m_fd, buffer.data(),
            static_cast<std::size_t>(std::min<long long>(ReadChunk, size - m_offset)), m_offset);
        if (got <= 0)
            break;
        m_offset += got;
        std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
        for (std::size_t end; !bytes.empty(); bytes.remove_prefix(end + 1)) {
            end = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, end);
            if (m_partial.size() + piece.size() > MaxLineBytes)
                m_overlong = true;
            else if (!m_overlong)
                m_partial += piece;
            if (end == std::string_view::npos)
                break;
            ++m_lines;
            if (m_overlong)
                tellTorn(m_lines, true);
            else if (m_partial.size() > m_partialTaken)
                // Bytes after a last line read before: another program's
                // line glued to it.
                take(m_partial, m_lines);
            m_partial.clear();
            m_overlong = false;
            m_partialTaken = 0;
        }
    }
    // A last line without its end is read as it is: whole JSON is an entry
    // (a log edited by hand), anything else a line cut short, perhaps with
    // another program's line glued to it. The next append begins a line of
    // its own after it; what it holds then is read again only if it grew,
    // and an entry read twice in a row makes of its serial what it made.
    // Without the lock, it may be another program's line being written.
    if (!wholeLinesOnly && m_partial.size() > m_partialTaken) {
        take(m_partial, m_lines + 1);
        m_partialTaken = m_partial.size();
    }
    return true;
}

void ProductionLog::tellTorn(int number, bool overlong, bool glued)
{
    if (!m_tornTold && m_note)
        m_note(EscapedText(m_path) + " line " + std::to_string(number) +
               (overlong ? ": a line longer than any entry is passed over"
                         : std::string(": a line cut short (as a full disk or a stopped program "
                                       "leaves it) ") +
                               (glued ? "has an entry appended to it, which is read"
                                      : "is passed over")));
    m_tornTold = true;
}

void ProductionLog::take(const std::string &text, int number)
{
    const std::string line = withoutByteOrderMark(text, number);
    if (line.empty())
        return;
    const Result<JsonValue> entry = ParseJson(line);
    if (entry) {
        if (entry->kind == JsonValue::Kind::Object)
            takeEntry(*entry, number);
        return;
    }
    // Lines that are no JSON at all are an older program's; one that starts
    // as an entry and breaks off was cut short, or lost its line break, and
    // a line appended to it starts at a later {" (a quote within a string is
    // escaped, so none starts inside one). From each such start, the rest of
    // the line is an entry, or the piece up to the next start is.
    if (line[0] != '{')
        return;
    const std::string_view bytes(line);
    bool glued = false;
    std::size_t at = 0;
    for (int tries = 0; at != std::string::npos && tries < MaxGluedTries; ++tries) {
        const std::size_t next = line.find("{\"", at + 1);
        if (const Result<JsonValue> rest = ParseJson(bytes.substr(at));
            rest && rest->kind == JsonValue::Kind::Object) {
            takeEntry(*rest, number);
            glued = true;
            break;
        }
        if (next != std::string::npos)
            if (const Result<JsonValue> piece = ParseJson(bytes.substr(at, next - at));
                piece && piece->kind == JsonValue::Kind::Object) {
                takeEntry(*piece, number);
                glued = true;
            }
        at = next;
    }
    tellTorn(number, false, glued);
}

void ProductionLog::takeEntry(const JsonValue &entry, int number)
{
    const JsonValue *serial = nullptr;
    const JsonValue *outcome = nullptr;
    const JsonValue *complete = nullptr;
    const JsonValue *claim = nullptr;
    for (std::size_t i = 0; i < entry.names.size(); ++i) {
        const std::string &name = entry.names[i];
        const JsonValue *value = &entry.elements[i];
        if (name == "serial")
            serial = value;
        else if (name == "outcome")
            outcome = value;
        else if (name == "complete")
            complete = value;
        else if (name == "claim")
            claim = value;
    }
    if (!serial || serial->kind != JsonValue::Kind::String)
        return;
    const auto isBool = [](const JsonValue *value) {
        return value &&
               (value->kind == JsonValue::Kind::True || value->kind == JsonValue::Kind::False);
    };
    // An older kvlctl's line has no "complete": its outcome's words are all
    // it says, and a serial they call complete is taken as sent rather than
    // risk sending it twice.
    const bool completed = isBool(complete) ? complete->kind == JsonValue::Kind::True
                           : !complete && outcome && outcome->kind == JsonValue::Kind::String
                               ? IsCompleteOutcome(outcome->text)
                               : false;
    const auto found = m_serials.find(serial->bytes);
    if (completed) {
        if (found == m_serials.end())
            m_serials.emplace(serial->bytes, LoggedSerial{LoggedSerial::State::Completed, number});
        else if (found->second.state != LoggedSerial::State::Completed)
            found->second = {LoggedSerial::State::Completed, number};
    } else if (isBool(claim) && claim->kind == JsonValue::Kind::True) {
        if (found == m_serials.end())
            m_serials.emplace(serial->bytes, LoggedSerial{LoggedSerial::State::Claimed, number});
    } else if (isBool(claim) && found != m_serials.end() &&
               found->second.state == LoggedSerial::State::Claimed) {
        m_serials.erase(found);
    }
}

Result<void> ProductionLog::Locked(const std::function<std::string()> &work,
                                   const std::function<bool()> &stopped)
{
    std::lock_guard guard(m_mutex);
    // The log only grows: what it holds now is read before the lock is
    // taken, so that other stations wait for the lines appended since only.
    const Problem stop{Failure::Cancelled, m_path + ": the reading of the log was stopped"};
    if (!readOn(stopped, true))
        return stop;
    if (Result<void> locked = lock(stopped); !locked)
        return locked;
    if (!readOn(stopped)) {
        unlock();
        return stop;
    }
    const std::string lines = work();
    Result<void> appended = lines.empty() ? Result<void>() : appendLocked(lines);
    if (!lines.empty())
        readOn();
    unlock();
    return appended;
}

LoggedSerial ProductionLog::Serial(const std::string &serial) const
{
    // The serial as the log writes it and reads it back, so that bytes that
    // are no UTF-8 compare as they were written.
    const Result<JsonValue> logged = ParseJson(JsonString(serial));
    const auto found = logged ? m_serials.find(logged->bytes) : m_serials.end();
    return found == m_serials.end() ? LoggedSerial{} : found->second;
}

Result<void> ProductionLog::Append(const std::string &lines, const std::function<bool()> &stopped)
{
    std::lock_guard guard(m_mutex);
    if (Result<void> locked = lock(stopped); !locked)
        return locked;
    Result<void> appended = appendLocked(lines);
    unlock();
    return appended;
}

Result<void> ProductionLog::appendLocked(const std::string &lines)
{
    // The log may end in a line cut short: what follows starts a line of its own.
    std::string text = lines;
    if (const long long size = logos::Size(m_fd); size > 0) {
        char last = '\n';
        if (logos::ReadAt(m_fd, &last, 1, size - 1) == 1 && last != '\n')
            text.insert(0, 1, '\n');
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const long long wrote =
            logos::WriteSome(m_fd, text.data() + written, text.size() - written);
        if (wrote < 0)
            return Problem{Failure::SystemRefused, m_path + ": " + std::strerror(errno)};
        if (wrote == 0)
            return Problem{Failure::SystemRefused, m_path + ": the log took no more bytes"};
        written += static_cast<std::size_t>(wrote);
    }
    return {};
}

std::string UsedSerialReason(const std::string &serial, const LoggedSerial &logged,
                             const std::string &logPath)
{
    const std::string where =
        " (" + EscapedText(logPath) + " line " + std::to_string(logged.line) + ")";
    return "serial " + EscapedText(serial) +
           (logged.state == LoggedSerial::State::Completed
                ? " was completed already" + where
                : " is claimed" + where + " by a station that has not finished it");
}

std::string ShownMessage(std::string_view message)
{
    std::string shown;
    shown.reserve(message.size());
    for (std::size_t i = 0; i < message.size();) {
        const auto byte = static_cast<unsigned char>(message[i]);
        const std::size_t length = Utf8SequenceLength(message.substr(i));
        if (byte >= 0x80 && length > 1) {
            // A character a message shows on purpose stays; the invisible
            // ones and the C1 controls, which a terminal obeys, do not.
            const std::string_view character = message.substr(i, length);
            unsigned point = byte & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
            for (std::size_t k = 1; k < length; ++k)
                point = point << 6 | (static_cast<unsigned char>(character[k]) & 0x3Fu);
            const bool hidden = point < 0xA0 || (point >= 0x200B && point <= 0x200F) ||
                                (point >= 0x2028 && point <= 0x202E) ||
                                (point >= 0x2060 && point <= 0x206F) || point == 0xFEFF;
            shown += hidden ? EscapedText(character) : std::string(character);
            i += length;
            continue;
        }
        shown += byte == '\\' ? std::string(1, '\\') : EscapedText(message.substr(i, 1));
        ++i;
    }
    return shown;
}

bool AppendLogLine(const std::string &path, const std::string &line,
                   const std::function<bool()> &stopped)
{
    const auto log = ProductionLog::Open(path);
    return log && (*log)->Append(line, stopped);
}

std::string ReachedDevice(const std::string &path)
{
    std::error_code error;
    const std::filesystem::path reached = std::filesystem::canonical(path, error);
    return error ? path : reached.string();
}

std::optional<std::string> SerialById(const std::string &device, const std::string &folder)
{
    return logos::SerialById(device, folder);
}

} // namespace kvl
