#pragma once

// The production log: one line of JSON per port and operation, appended so
// that programs sharing a log never interleave their lines.

#include <optional>
#include <string>

namespace kvl {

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
};

// A JSON string: quotes, backslashes and control bytes escaped, and each byte
// that is not part of valid UTF-8 as \u00XX.
std::string JsonString(const std::string &bytes);

// The entry as one line of JSON, stamped with the time now (UTC).
std::string LogLine(const ProductionLogEntry &entry);

// Whether a logged outcome says that the download completed.
bool IsCompleteOutcome(const std::string &outcome);

// The number of the first line of the log (from 1) that records serial as
// completed; 0 when none does or there is no log. Lines that are not a log
// entry are passed over, as the log may be shared with older programs.
int CompletedSerialLine(const std::string &path, const std::string &serial);

// Appends the line with a single write; false when it could not.
bool AppendLogLine(const std::string &path, const std::string &line);

// The device a port's path leads to, links followed; the path itself when it
// leads nowhere.
std::string ReachedDevice(const std::string &path);

// The link in /dev/serial/by-id that leads to the same device, found by
// looking at the links alone: no device is opened.
std::optional<std::string> SerialById(const std::string &device,
                                      const std::string &folder = "/dev/serial/by-id");

} // namespace kvl
