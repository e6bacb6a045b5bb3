#include "cli/productionlog.h"

#include "cli/jsonreader.h"
#include "link/protocol.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kvl {
namespace {

std::string utcNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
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
           ",\"bytes\":" + std::to_string(entry.bytes) + ",\"seconds\":" + seconds + "}\n";
}

bool IsCompleteOutcome(const std::string &outcome)
{
    // Every complete message starts so, the screens' one and the note of a
    // new terminal speed included.
    return outcome.rfind(ScreensCompleteMessage, 0) == 0;
}

int CompletedSerialLine(const std::string &path, const std::string &serial)
{
    std::ifstream log(path, std::ios::binary);
    // The serial as the log writes it and reads it back, so that bytes that
    // are no UTF-8 compare as they were written.
    const auto wanted = ParseJson(JsonString(serial));
    std::string line;
    for (int number = 1; std::getline(log, line); ++number) {
        const auto entry = ParseJson(line);
        if (!entry || entry->kind != JsonValue::Kind::Object)
            continue;
        const JsonValue *loggedSerial = nullptr;
        const JsonValue *outcome = nullptr;
        for (std::size_t i = 0; i < entry->names.size(); ++i) {
            if (entry->names[i] == "serial")
                loggedSerial = &entry->elements[i];
            else if (entry->names[i] == "outcome")
                outcome = &entry->elements[i];
        }
        if (loggedSerial && outcome && loggedSerial->kind == JsonValue::Kind::String &&
            outcome->kind == JsonValue::Kind::String && loggedSerial->bytes == wanted->bytes &&
            IsCompleteOutcome(outcome->text))
            return number;
    }
    return 0;
}

bool AppendLogLine(const std::string &path, const std::string &line)
{
#ifdef _WIN32
    const int fd =
        ::_open(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return false;
    const bool written = ::_write(fd, line.data(), static_cast<unsigned>(line.size())) ==
                         static_cast<int>(line.size());
    return ::_close(fd) == 0 && written;
#else
    // O_APPEND makes the one write land whole at the end, whoever else
    // appends; a log named through a link is followed like any output file.
    // Without O_NONBLOCK a FIFO that nobody reads would hold the open for good.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0)
        return false;
    ssize_t written;
    do
        written = ::write(fd, line.data(), line.size());
    while (written < 0 && errno == EINTR);
    return ::close(fd) == 0 && written == static_cast<ssize_t>(line.size());
#endif
}

std::string ReachedDevice(const std::string &path)
{
    std::error_code error;
    const std::filesystem::path reached = std::filesystem::canonical(path, error);
    return error ? path : reached.string();
}

std::optional<std::string> SerialById(const std::string &device, const std::string &folder)
{
#ifdef _WIN32
    (void)device, (void)folder;
    return std::nullopt;
#else
    struct stat target
    {
    };
    if (::stat(device.c_str(), &target) != 0 || !S_ISCHR(target.st_mode))
        return std::nullopt;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        struct stat candidate
        {
        };
        if (::stat(it->path().c_str(), &candidate) == 0 && S_ISCHR(candidate.st_mode) &&
            candidate.st_rdev == target.st_rdev)
            return it->path().string();
    }
    return std::nullopt;
#endif
}

} // namespace kvl
