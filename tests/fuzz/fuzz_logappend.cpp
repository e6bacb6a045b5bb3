// The production log's append: whatever a log holds already (a line cut
// short, a byte order mark, an older program's lines, bytes that are no
// UTF-8), what is appended begins on a line of its own, lands byte for byte,
// and reads back as what it says: a claim claims the serial at its line, a
// completed unit's line completes it. A station that follows the log as it
// grows reads of the serial what a fresh read does, also where another
// program appends bytes of its own without a line break in between.
//
// The input's first byte chooses the lines appended (bit 0: a try that is
// tried again, bit 1: a unit completed, else one that failed; bit 2: before
// each, the log's first bytes appended again as another program would);
// the rest is the log as it was.

#include "cli/productionlog.h"
#include "tests/fuzz/fuzzcheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

constexpr const char *Target = "fuzz.logappend";

// A serial that no log a fuzzer makes is likely to hold; where the log holds
// it all the same, only the bytes are checked.
const std::string Serial = "\x01-append-\xFF";

const std::string &logPath()
{
    static const std::string path = [] {
        char name[] = "/tmp/kvl-fuzz-logappend-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0)
            kvl::FuzzFinding(Target, "no temporary file");
        ::close(fd);
        return std::string(name);
    }();
    return path;
}

std::string shown(const std::string &bytes)
{
    return kvl::JsonString(bytes);
}

bool writeWhole(const std::string &path, std::string_view bytes)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

std::string readWhole(const std::string &path)
{
    std::string bytes;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, got);
    std::fclose(file);
    return bytes;
}

// The serial as a log read afresh holds it, with every torn line told.
kvl::LoggedSerial readBack(int &notes)
{
    auto log = kvl::ProductionLog::Open(logPath(), [&notes](const std::string &) { ++notes; });
    if (!log)
        kvl::FuzzFinding(Target, "the log cannot be opened: " + log.problem().message);
    if (!(*log)->Locked([] { return std::string(); }))
        kvl::FuzzFinding(Target, "the log cannot be read");
    return (*log)->Serial(Serial);
}

kvl::ProductionLogEntry entry(const std::string &outcome, bool complete, std::optional<bool> claim)
{
    kvl::ProductionLogEntry entry;
    entry.port = "COM1";
    entry.device = "/dev/pts/3";
    entry.serial = Serial;
    entry.file = "base.kvl";
    entry.operation = "produce base.kvl";
    entry.outcome = outcome;
    entry.complete = complete;
    entry.claim = claim;
    return entry;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned choice = data[0];
    const std::string before(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (!writeWhole(logPath(), before))
        kvl::FuzzFinding(Target, "the log cannot be written");
    int notes = 0;
    const bool free = readBack(notes).state == kvl::LoggedSerial::State::Free;

    std::vector<std::pair<std::string, kvl::LoggedSerial::State>> lines;
    lines.emplace_back(kvl::LogLine(entry("Serial claimed.", false, true)),
                       kvl::LoggedSerial::State::Claimed);
    if (choice & 1)
        lines.emplace_back(kvl::LogLine(entry("Comm port write failed.", false, true)),
                           kvl::LoggedSerial::State::Claimed);
    if (choice & 2)
        lines.emplace_back(kvl::LogLine(entry("Download complete.", true, false)),
                           kvl::LoggedSerial::State::Completed);
    else
        lines.emplace_back(kvl::LogLine(entry("Download complete.csv:2: refused", false, false)),
                           kvl::LoggedSerial::State::Free);

    std::string expected = before;
    const bool foreign = (choice & 4) != 0;
    const std::string foreignBytes = before.substr(0, 64);
    int claimedAt = 0;
    auto follower = kvl::ProductionLog::Open(logPath());
    auto log = kvl::ProductionLog::Open(logPath());
    if (!follower || !log)
        kvl::FuzzFinding(Target, "the log cannot be opened");
    if (!(*follower)->Locked([] { return std::string(); }))
        kvl::FuzzFinding(Target, "the log cannot be read");
    for (const auto &[text, state] : lines) {
        if (foreign && !foreignBytes.empty()) {
            std::FILE *file = std::fopen(logPath().c_str(), "ab");
            if (!file || std::fwrite(foreignBytes.data(), 1, foreignBytes.size(), file) !=
                             foreignBytes.size())
                kvl::FuzzFinding(Target, "the log cannot be appended to");
            std::fclose(file);
            expected += foreignBytes;
            if (!(*follower)->Locked([] { return std::string(); }))
                kvl::FuzzFinding(Target, "the log cannot be read");
        }
        if (!expected.empty() && expected.back() != '\n')
            expected += '\n';
        expected += text;
        const int number = static_cast<int>(std::count(expected.begin(), expected.end(), '\n'));
        if (!(*log)->Append(text))
            kvl::FuzzFinding(Target, "the line was not appended");
        const std::string now = readWhole(logPath());
        if (now != expected)
            kvl::FuzzFinding(Target, "the log holds " + shown(now) + ", not " + shown(expected));
        int readNotes = 0;
        const kvl::LoggedSerial read = readBack(readNotes);
        if (readNotes > 1)
            kvl::FuzzFinding(Target, "a torn line is told more than once");
        if (!(*follower)->Locked([] { return std::string(); }))
            kvl::FuzzFinding(Target, "the log cannot be read");
        const kvl::LoggedSerial followed = (*follower)->Serial(Serial);
        if (followed.state != read.state || followed.line != read.line)
            kvl::FuzzFinding(Target,
                             "following the log gives state " +
                                 std::to_string(static_cast<int>(followed.state)) + " at line " +
                                 std::to_string(followed.line) + ", a fresh read state " +
                                 std::to_string(static_cast<int>(read.state)) + " at line " +
                                 std::to_string(read.line) + ", in " + shown(now));
        if (!free || foreign)
            continue;
        if (state == kvl::LoggedSerial::State::Claimed && claimedAt == 0)
            claimedAt = number;
        const int line = state == kvl::LoggedSerial::State::Claimed     ? claimedAt
                         : state == kvl::LoggedSerial::State::Completed ? number
                                                                        : 0;
        if (read.state != state || read.line != line)
            kvl::FuzzFinding(Target, "after the line " + std::to_string(number) + " " +
                                         shown(text) + " the serial is read as state " +
                                         std::to_string(static_cast<int>(read.state)) +
                                         " at line " + std::to_string(read.line) + ", in " +
                                         shown(now));
    }
    // Made again by the next input; none is left behind when the run ends.
    std::remove(logPath().c_str());
    return 0;
}
