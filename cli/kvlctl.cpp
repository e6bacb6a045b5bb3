/*
 * Runs one kvlctl command line: the command is looked up in a table, its options are parsed
 * against the list that the table gives it, and its handler does the work or throws. What a
 * handler throws becomes a message and an exit status in one place, RunKvlctl. Downloads and
 * previews name a job per port, read the configuration once, give each job its wire and then run a
 * thread per port, with a log line for each when a log is named. With a log, serials are claimed
 * after every unit has been checked and before a port is opened. A counter of interrupts is shared
 * by the port threads, the reading of text and the waits for the log.
 */
#include "cli/kvlctl.h"

#include "cli/downloadwire.h"
#include "cli/fields.h"
#include "cli/productionlog.h"
#include "cli/textinput.h"
#include "cli/units.h"
#include "document/configfile.h"
#include "document/configtext.h"
#include "document/errors.h"
#include "document/escapedtext.h"
#include "document/optionreader.h"
#include "document/settingsvalues.h"
#include "document/settingswords.h"
#include "document/sha256.h"
#include "document/strtoint.h"
#include "link/protocol.h"
#include "link/serialport.h"
#include "version.h"

#ifndef _WIN32
#include "cli/doctor.h"
#include "cli/produce.h"
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

namespace kvl {
namespace {

// Ctrl+C and SIGTERM as they come: the first stops a download, or ends
// produce's wait for adapters; the second stops produce's units too.
std::atomic<int> interruptCount{0};

// Polled from the port threads, while text is read and while the log's lock is awaited. It reads a
// count that only RunKvlctl puts back to 0, so once true it stays true for the rest of the
// command.
bool interrupted()
{
    return interruptCount.load() > 0;
}

// mainHelp puts one line per command between this text and MainHelpTail, so this one must end
// after the "Commands:" line and the tail must begin with the blank line that closes the list.
const char *const MainHelpHead = "Usage: kvlctl COMMAND [OPTIONS] FILE...\n"
                                 "Shows, builds, changes and downloads KVL-57b configuration "
                                 "files (.kvl)\nwithout a window.\n"
                                 "\n"
                                 "Commands:\n";
const char *const MainHelpTail = "\n"
                                 "Options:\n"
                                 "  --help     help for kvlctl or for a command\n"
                                 "  --version  the version\n"
                                 "\n"
                                 "Exit status: 0 complete, 1 usage, 2 file or conversion error,\n"
                                 "3 port unavailable, 4 write failed or cancelled.\n";

const char *const ShowHelp =
    "Usage: kvlctl show [--all] FILE\n"
    "Writes the configuration as text: the settings, the keys as the keypad,\n"
    "the stored screens and the stored characters as dot pictures.\n"
    "  --all  also the screens and characters that are not stored\n";

// "9600, 4800, 2400 or 1200"; the first is kvlctl's default.
std::string lineSpeedsInWords()
{
    std::string words;
    // The separator goes before each speed and is chosen by its place: none before the first, " or
    // " before the last, a comma otherwise. The test for the first comes first, so a list of one
    // speed would be that speed alone, and two would read "A or B".
    for (std::size_t i = 0; i < LineSpeeds.size(); ++i)
        words += (i == 0                       ? ""
                  : i + 1 == LineSpeeds.size() ? " or "
                                               : ", ") +
                 std::to_string(LineSpeeds[i]);
    return words;
}

// These help texts are put together when the program starts. Objects at namespace level in one
// source file are initialised in the order they are defined, so PortHelp and UnitHelp must stay
// above the texts that append them; moved below, they would be used before they are built.
const std::string PortHelp = "  --port P      " + ComNumberRange("COM") +
                             " (through the ports folder, as the window finds\n"
                             "                them) or a device path; several may be named\n"
                             "  --speed S     " +
                             lineSpeedsInWords() + " bit/s; " + std::to_string(LineSpeeds[0]) +
                             " by default\n"
                             "  --quiet       no progress and no line for a complete port\n"
                             "  --log LOG     appends a line of JSON per port to LOG\n";

const std::string NewHelp = "Usage: kvlctl new -o FILE\n"
                            "Writes the configuration a fresh window saves: its first settings\n"
                            "and key codes, nothing stored: kvlctl show of it is a text with\n"
                            "every setting, to change and build from.\n"
                            "  -o, --output FILE  the file to write\n";

const std::string UnitHelp =
    "  --stamp NAME=TEMPLATE  sets a field of kvlctl set in each unit's copy of\n"
    "                the file; {serial} in TEMPLATE is the unit's serial, {serial:6}\n"
    "                filled with blanks to 6 characters, {serial:06} with zeros;\n"
    "                {{ and }} are braces\n"
    "  --serial N    the first unit's serial; each next unit's is one more\n"
    "  --units CSV   the units from a CSV file: a header of serial and kvlctl\n"
    "                set's names, then a row a unit\n"
    "  --allow-repeat  sends a serial that the log records as completed, or as\n"
    "                claimed by a station that has not finished it\n";

const std::string DownloadHelp =
    std::string("Usage: kvlctl download settings|screens|chars|all FILE --port P [--port P...]\n"
                "       [--speed S] [--quiet] [--log LOG] [--stamp NAME=TEMPLATE]...\n"
                "       [--serial N | --units CSV] [--allow-repeat]\n"
                "Sends what the window's Download menu sends, from the file;\nall sends the "
                "screens, the characters, then the settings. With units, the\nfirst port "
                "gets the first unit, the second the next, and so on.\n") +
    PortHelp + UnitHelp;

const std::string ProduceHelp =
    std::string("Usage: kvlctl produce BASE --log LOG [--stamp NAME=TEMPLATE]...\n"
                "       [--serial N | --units CSV] [--allow-repeat] [--port P]... [--speed S]\n"
                "       [--retries N] [--json]\n"
                "Waits for serial adapters and downloads all of BASE, stamped for each\n"
                "unit, to each one as it is plugged in, several at once, until Ctrl+C or\n"
                "the list of units is used up. An adapter present at the start is left\n"
                "alone unless named with --port. Ctrl+C once waits for the units under\n"
                "way, twice cancels them; then a summary. Exit status 0 only when every\n"
                "unit completed.\n"
                "  --log LOG     appends a line of JSON per try of a unit to LOG\n"
                "  --port P      also programs P, a COM number or a device path, when\n"
                "                present at the start\n"
                "  --speed S     ") +
    lineSpeedsInWords() + " bit/s; " + std::to_string(LineSpeeds[0]) +
    " by default\n"
    "  --retries N   tries a failed unit again N times on the same adapter (0)\n"
    "  --json        one JSON event per line on standard output\n" +
    UnitHelp;

const std::string DoctorHelp =
    "Usage: kvlctl doctor [--port COMn]...\n"
    "Says for each COM number (all, or those named) what it reaches and what\n"
    "stands in the way of opening it: a missing device, its group and mode, a\n"
    "login that lacks a new group, another program holding it locked or for\n"
    "itself alone, brltty claiming the adapter, ModemManager probing it, and the\n"
    "adapter's latency timer; each with the command that mends it. Opens no port\n"
    "that no other program has open. Exit status 0 when nothing stands in the\n"
    "way, 3 otherwise.\n"
    "  --port COMn   looks at this COM number; several may be named\n";

const std::string PreviewScreenHelp =
    std::string("Usage: kvlctl preview-screen FILE N --port P [--speed S]\n"
                "Shows stored screen N (0 to 94) on the terminal without storing it.\n") +
    PortHelp;

const std::string PreviewCharHelp =
    std::string("Usage: kvlctl preview-char FILE SET CHAR --port P [--speed S]\n"
                "Defines stored character CHAR (0 to 7) of SET (0 to 7) on the terminal\n"
                "and shows it, without storing it.\n") +
    PortHelp;

// What kvlctl tells the user when a command cannot go on: what() is the
// message, and the error knows the exit status it ends with.
class KvlctlError : public KvlError
{
public:
    KvlctlError(const std::string &message, ExitStatus status) : KvlError(message), m_status(status)
    {
    }

    ExitStatus status() const { return m_status; }

private:
    ExitStatus m_status;
};

// A command line that does not say what to do; the command's help follows.
class UsageError : public KvlctlError
{
public:
    // RunKvlctl catches this type in two places: thrown by a handler, it is followed by that
    // command's help; thrown before a command is found, by a pointer to kvlctl --help.
    // loggingRefusals does not catch it, so a wrong command line leaves no line in the log.
    explicit UsageError(const std::string &message) : KvlctlError(message, ExitUsage) {}
};

// A file or a value that cannot be read or used.
class FileError : public KvlctlError
{
public:
    // This is the type that loggingRefusals writes to the log, so an error that a station's log
    // should show must reach it as a FileError. LogRefused derives from it and has to be caught
    // before it.
    explicit FileError(const std::string &message) : KvlctlError(message, ExitFileError) {}
};

// A log that may not be used: nothing is sent, and nothing is written to it.
class LogRefused : public FileError
{
public:
    using FileError::FileError;
};

// Ctrl+C or SIGTERM while a command that writes a file was still reading:
// nothing is written.
class Cancelled : public KvlctlError
{
public:
    // Not a FileError, so loggingRefusals lets it pass without a log line. The default words fit
    // commands that write a file; claimSerials and produce pass their own, which speak of sending.
    explicit Cancelled(const char *what = "cancelled; nothing was written")
        : KvlctlError(what, ExitWriteFailed)
    {
    }
};

// The arguments after the command: words in order, and the options.
struct Arguments
{
    // The meaning goes by position and command: download has WHAT then FILE, set has FILE then its
    // assignments. Handlers check the count before they index into it.
    std::vector<std::string> words;
    std::vector<std::string> ports;
    // The optional values are kept as typed and are checked only by the code that uses them, such
    // as speedIndex, retriesOf and unitPlan. An option left out is nullopt, which differs from one
    // given with an empty value.
    std::optional<std::string> speed;
    std::optional<std::string> output;
    std::optional<std::string> base;
    std::optional<std::string> log;
    std::vector<std::string> stamps;
    std::optional<std::string> serial;
    std::optional<std::string> units;
    std::optional<std::string> retries;
    std::string command;
    bool all = false;
    bool quiet = false;
    bool help = false;
    bool json = false;
    bool allowRepeat = false;
    // The folder that stands for the machine's root where devices are looked
    // for: "" for this machine.
    std::string root;
};

const KnownOption HelpOption{"--help"};
// The second member marks an option that takes a value and the third is its short form, as -o is
// for --output. The fourth is set for --port and --stamp, the options that may be given several
// times and are read with values().
const KnownOption PortOption{"--port", true, {}, true};
const KnownOption SpeedOption{"--speed", true};
const KnownOption QuietOption{"--quiet"};
const KnownOption LogOption{"--log", true};
const KnownOption OutputOption{"--output", true, "-o"};
const std::vector<KnownOption> PortOptions = {HelpOption, PortOption, SpeedOption, QuietOption,
                                              LogOption};
const std::vector<KnownOption> UnitOptions = {
    {"--stamp", true, {}, true}, {"--serial", true}, {"--units", true}, {"--allow-repeat"}};

// Takes the first list by value and returns that copy extended, so shared lists such as
// PortOptions stay as they are when a command's own list is made from them.
std::vector<KnownOption> joined(std::vector<KnownOption> first,
                                const std::vector<KnownOption> &more)
{
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

std::optional<std::string> optionalValue(const ReadOptions &read, std::string_view name)
{
    const std::string *value = read.value(name);
    return value ? std::optional(*value) : std::nullopt;
}

// Asks for every option name whatever the command takes, so one Arguments serves all handlers. The
// taken list decides what the command line may hold; a field whose option the command does not
// take relies on ReadOptions answering that it was not given.
Arguments parse(const std::vector<std::string> &arguments, const std::string &command,
                const std::vector<KnownOption> &taken)
{
    ReadOptions read(arguments, taken, command);
    Arguments parsed;
    parsed.command = command;
    parsed.words = read.words();
    parsed.ports = read.values("--port");
    parsed.stamps = read.values("--stamp");
    parsed.speed = optionalValue(read, "--speed");
    parsed.output = optionalValue(read, "--output");
    parsed.base = optionalValue(read, "--base");
    parsed.log = optionalValue(read, "--log");
    parsed.serial = optionalValue(read, "--serial");
    parsed.units = optionalValue(read, "--units");
    parsed.retries = optionalValue(read, "--retries");
    parsed.help = read.has("--help");
    parsed.all = read.has("--all");
    parsed.quiet = read.has("--quiet");
    parsed.json = read.has("--json");
    parsed.allowRepeat = read.has("--allow-repeat");
    // getenv gives a null pointer when the variable is not set, and a std::string must not be
    // assigned from one, hence the test. Only produce and doctor pass the root on.
    if (const char *root = std::getenv("KVLCTL_ROOT"))
        parsed.root = root;
    return parsed;
}

// Returns an index into LineSpeeds, not a speed: "4800" gives 1, and no --speed gives 0, the
// default. The text must match a speed exactly, so "04800" is refused although it is the same
// number.
int speedIndex(const std::optional<std::string> &speed)
{
    if (!speed)
        return 0;
    for (std::size_t i = 0; i < LineSpeeds.size(); ++i)
        if (*speed == std::to_string(LineSpeeds[i]))
            return static_cast<int>(i);
    throw UsageError("--speed must be " + lineSpeedsInWords() + ", not " + *speed);
}

// The number of COMn, 0 for a COM number of more digits than any port has;
// nothing for a word that names no COM number, such as a device's path.
std::optional<int> comNumberIn(const std::string &port)
{
    // "COM7" gives 7 and "COM12" gives 12, while "COM123" has six characters and gives 0 without
    // being converted. "COM" alone and "com7" do not fit the pattern, so they give nothing and
    // portChoice takes them as device paths.
    if (port.size() <= 3 || port.compare(0, 3, "COM") != 0 ||
        !std::all_of(port.begin() + 3, port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // std::stoi throws beyond int.
    return port.size() <= 5 ? std::stoi(port.substr(3)) : 0;
}

PortChoice portChoice(const std::string &port, int speed)
{
    const std::optional<int> number = comNumberIn(port);
    if (!number)
        return {port, speed};
    // A COM number with too many digits arrives here as 0 and is refused with the others outside
    // the range, instead of being tried as the path of a device.
    if (*number < FirstComNumber || *number > LastComNumber)
        throw UsageError("the ports are " + ComNumberRange("COM") + ", not " + port);
    // ComPortChoice counts ports from zero, so the first COM number becomes index 0.
    return ComPortChoice(*number - FirstComNumber, speed);
}

int numberArgument(const std::string &text, const char *what, int last)
{
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    // The order of the tests matters: std::stoi runs only on one to three digits, so it can
    // neither fail nor overflow. Zeros in front are accepted within that length: "007" is 7, but
    // "0007" is refused. The limit last is itself allowed.
    if (!digits || text.size() > 3 || std::stoi(text) > last)
        throw UsageError(std::string(what) + " must be 0 to " + std::to_string(last) + ", not " +
                         text);
    return std::stoi(text);
}

// Handlers call this before they touch arguments.words by index, which is what makes those
// accesses valid. The usage sentence becomes the error's message, and RunKvlctl prints the
// command's help below it.
void expectWords(const Arguments &arguments, std::size_t count, const std::string &usage)
{
    if (arguments.words.size() != count)
        throw UsageError(usage);
}

// Reads the file without needing the right to write it; a refusal and the
// file's errors become a FileError.
TConfigData load(const std::string &path, std::string *fileBytes = nullptr)
{
    // Reading can fail in two ways, by a Result that holds a problem and by an EInOutError. Both
    // become a FileError that begins with the path. The FileError thrown inside the try is not an
    // EInOutError, so the handler below does not catch it and the path is not put in front twice.
    try {
        const Result<TConfigData> read = ReadConfigFile(path, fileBytes);
        if (!read)
            throw FileError(path + ": " + read.problem().message);
        return *read;
    } catch (const EInOutError &error) {
        throw FileError(path + ": " + error.what());
    }
}

// The file read once: what is sent, and the hash the log gives of it, come
// from the same bytes whatever happens to the file meanwhile.
struct LoadedFile
{
    TConfigData record{};
    std::string sha256;
};

LoadedFile loadOnce(const std::string &path)
{
    LoadedFile loaded;
    std::string bytes;
    loaded.record = load(path, &bytes);
    // The hash is taken over the bytes as they were read, not over the record written out again,
    // so it matches the file on disk at that moment. A stamped unit gets a hash of its own in
    // stamped().
    loaded.sha256 = Sha256Hex(bytes);
    return loaded;
}

// One line on the terminal for all ports, rewritten as each moves on.
class ProgressLine
{
public:
    ProgressLine(std::ostream &err, bool shown) : m_err(err), m_shown(shown) {}

    // Called by the port threads at the same time. The lock covers both the map and the writing,
    // so no thread sees a half-changed map and two lines never mix on the terminal. m_shown is set
    // once by the constructor and can be read without the lock.
    void show(const std::string &port, const std::string &what)
    {
        if (!m_shown)
            return;
        std::lock_guard lock(m_mutex);
        m_steps[port] = what;
        std::string line;
        // The map is sorted by name, so a port keeps its place in the line whichever port moved
        // last. Two ports read as "COM1: step  COM2: step", with two blanks between them.
        for (const auto &[name, step] : m_steps)
            line += (line.empty() ? "" : "  ") + ShownMessage(name) + ": " + step;
        // The carriage return goes back to the first column and the escape sequence erases to the
        // end of the line, so a shorter line leaves nothing of a longer one behind. Without a
        // newline, the flush is what makes it appear.
        m_err << "\r\x1b[K" << line << std::flush;
    }

    // Takes no lock: runJobs calls it after every worker has been joined, when no thread can still
    // be in show(). It writes nothing when no step was ever shown.
    void clear()
    {
        if (m_shown && !m_steps.empty())
            m_err << "\r\x1b[K" << std::flush;
    }

private:
    std::ostream &m_err;
    bool m_shown;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_steps;
};

// Carries what happens on one port to the shared ProgressLine and gathers what the log needs of
// it. Each worker makes its own, so the byte count and the device need no lock; the line it refers
// to must outlive it, which runJobs ensures by joining the workers.
class PortMonitor : public OperationMonitor
{
public:
    PortMonitor(ProgressLine &line, std::string port) : m_line(line), m_port(std::move(port)) {}

    void progress(const std::string &what, int, int) override { m_line.show(m_port, what); }
    // One interrupt is enough to cancel, and since every monitor reads the same counter, it asks
    // all ports to stop together.
    bool cancelRequested() override { return interrupted(); }
    void sent(std::size_t bytes) override { m_bytesSent += bytes; }
    void opened(const std::string &device) override
    {
        // Only the first device is kept; a later open of the same port does not replace it.
        if (m_device.empty())
            m_device = device;
    }
    std::size_t bytesSent() const { return m_bytesSent; }
    // The device of the first open; empty when the port never opened.
    const std::string &device() const { return m_device; }

private:
    ProgressLine &m_line;
    std::string m_port;
    std::size_t m_bytesSent = 0;
    std::string m_device;
};

// What one port is sent: a unit, or the file as it is.
struct PortJob
{
    std::string name; // as given
    PortChoice choice;
    // Empty until the file has been read and checked. loggingRefusals hands out jobs with nothing
    // here, and the work fills it before runJobs.
    Wire wire;
    // First the hash of the file as read; for a unit it is then replaced by the hash of the
    // stamped copy, so the log names what that port was sent.
    std::string sha256;
    std::optional<std::string> serial;
};

// What the production log says of one port.
struct PortReport
{
    Outcome outcome;
    std::string device;
    std::size_t bytesSent = 0;
    double seconds = 0;
};

// Joins the command and its words with single blanks, such as "download all base.kvl". Options are
// left out, and a word that holds blanks is not quoted, so the text is for reading and cannot be
// split back reliably.
std::string operationWords(const Arguments &arguments)
{
    std::string operation = arguments.command;
    for (const std::string &word : arguments.words)
        operation += " " + word;
    return operation;
}

// download has WHAT before its file, the other commands that log have the file first. The result
// refers into arguments, and the word must exist, so the count of words is checked before this is
// called.
const std::string &configurationPath(const Arguments &arguments)
{
    return arguments.words[arguments.command == "download" ? 1 : 0];
}

// A line per port; false when one could not be written. Without an open
// log (one that could not be opened) each line is tried on its own.
bool writeLog(const Arguments &arguments, ProductionLog *log, const std::vector<PortJob> &jobs,
              const std::vector<PortReport> &reports, const std::vector<std::string> &outcomes,
              bool sent)
{
    // Another program's hold on the lock is waited out until a further
    // Ctrl+C; after the one that cancelled the download, briefly only.
    const int interrupts = interruptCount.load();
    // Set once for the whole call, so the two seconds are shared by all lines and not given to
    // each.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // With a count of 0 at the start, the wait has no time limit and ends at the first Ctrl+C.
    // With a count of 1, left by the interrupt that cancelled the download, it ends after the two
    // seconds or at the second Ctrl+C, whichever comes first.
    const std::function<bool()> stopped = [interrupts, until] {
        return interruptCount.load() > interrupts ||
               (interrupts > 0 && std::chrono::steady_clock::now() > until);
    };
    bool written = true;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        ProductionLogEntry entry;
        entry.port = jobs[i].name;
        entry.device = reports[i].device;
        entry.byId = SerialById(entry.device);
        entry.serial = jobs[i].serial;
        entry.file = configurationPath(arguments);
        entry.sha256 = jobs[i].sha256;
        entry.operation = operationWords(arguments);
        entry.outcome = outcomes[i];
        entry.bytes = static_cast<long long>(reports[i].bytesSent);
        entry.seconds = reports[i].seconds;
        // For a refusal the reports hold Outcomes that no port ever set, so sent must be false
        // there to keep such a line from counting as complete.
        entry.complete = sent && bool(reports[i].outcome);
        // The unit's last line lets its claim go; a refusal never claimed.
        if (sent && entry.serial)
            entry.claim = false;
        const std::string line = LogLine(entry);
        // The append stands before the && so that it runs even when an earlier line failed: each
        // port gets its try, and one failure still makes the result false.
        written = (log ? bool(log->Append(line, stopped))
                       : AppendLogLine(*arguments.log, line, stopped)) &&
                  written;
    }
    return written;
}

std::vector<PortChoice> portChoices(const Arguments &arguments)
{
    // This check is also what lets runJobs use jobs.front(). All ports get the one speed read
    // below, so the first job's speed stands for all.
    if (arguments.ports.empty())
        throw UsageError("name at least one port with --port");
    const int speed = speedIndex(arguments.speed);
    std::vector<PortChoice> ports;
    for (const std::string &port : arguments.ports)
        ports.push_back(portChoice(port, speed));
    return ports;
}

// A port's job before its file is read: named, with nothing to send yet.
std::vector<PortJob> namedJobs(const Arguments &arguments)
{
    const std::vector<PortChoice> ports = portChoices(arguments);
    std::vector<PortJob> jobs;
    // Job i belongs to port i as given on the command line. The reports, the outcomes and the
    // units use the same index, so the order of the jobs must not change later.
    for (std::size_t i = 0; i < ports.size(); ++i)
        jobs.push_back({arguments.ports[i], ports[i], {}, {}, {}});
    return jobs;
}

bool hasUnits(const Arguments &arguments);

// Why a log refused, in the words of one that refuses lines: the system's
// words follow its name.
std::string cannotBeWritten(const std::string &path, const std::string &message)
{
    // rfind from position 0 can match only at the start, so this tests for a prefix. With path
    // "p.log", the message "p.log: no space" is cut to "no space" and the result reads "p.log: the
    // log cannot be written (no space); nothing was sent".
    const std::string reason =
        message.rfind(path + ": ", 0) == 0 ? message.substr(path.size() + 2) : message;
    return path + ": the log cannot be written (" + reason + "); nothing was sent";
}

// The log of --log, open; none without --log. A log that is no regular file
// is refused before anything is sent; one that cannot be opened is refused
// too where serials are claimed in it (required), and otherwise left to the
// lines' own writes, which tell.
std::unique_ptr<ProductionLog> openLog(const Arguments &arguments, std::ostream &err, bool required)
{
    // A null result has two meanings: no --log, or a log that could not be opened and was not
    // required. Callers that must tell them apart look at arguments.log, as runJobs does; writeLog
    // then appends each line by path.
    if (!arguments.log)
        return nullptr;
    auto opened = ProductionLog::Open(*arguments.log, [&err](const std::string &note) {
        err << "kvlctl: " << ShownMessage(note) << '\n' << std::flush;
    });
    if (opened)
        return std::move(opened.value());
    // Refused whether or not the log is required, so this test must stand before the one for
    // required.
    if (opened.failure() == Failure::NoRight)
        throw LogRefused(opened.problem().message + "; nothing was sent");
    if (required)
        throw LogRefused(cannotBeWritten(*arguments.log, opened.problem().message));
    return nullptr;
}

// A download refused before any port opened is logged too, with the reason as
// its outcome: a station's log then shows every attempt, not only those that
// reached a port.
template <typename Work>
int loggingRefusals(const Arguments &arguments, std::ostream &err, Work work)
{
    // Filled in by the work as far as it got: the hash of what was read.
    std::vector<PortJob> jobs = namedJobs(arguments);
    // Done outside the try, so a LogRefused from opening goes straight to RunKvlctl and nothing is
    // written to that log. Only a download with units needs the log open, because only there are
    // serials claimed in it.
    const std::unique_ptr<ProductionLog> log =
        openLog(arguments, err, hasUnits(arguments) && arguments.command == "download");
    try {
        // The jobs are passed by reference: the hashes and serials that the work has filled in
        // when it throws are the ones that the refusal's log lines carry.
        return work(jobs, log.get());
    } catch (const LogRefused &) {
        // LogRefused is a FileError, so this handler must come first. Otherwise the refusal would
        // be written to the very log that was refused.
        throw;
    } catch (const FileError &error) {
        if (!arguments.log)
            throw;
        std::vector<PortReport> reports(jobs.size());
        for (std::size_t i = 0; i < jobs.size(); ++i)
            reports[i].device = ReachedDevice(jobs[i].choice.device);
        if (!writeLog(arguments, log.get(), jobs, reports,
                      std::vector<std::string>(jobs.size(), error.what()), false)) {
            // Both messages are printed here and the status is returned, not thrown: throwing the
            // error on would make RunKvlctl print the refusal a second time.
            err << "kvlctl: " << ShownMessage(error.what()) << '\n';
            err << "kvlctl: " << ShownMessage(*arguments.log) << ": the log could not be written\n";
            return ExitFileError;
        }
        throw;
    }
}

// Runs every port's job at once, one thread each, and reports a line per
// port; the worst outcome gives the exit status. After settings that set
// another terminal speed (terminalSpeed) than the line's, a complete port's
// line says so: the terminal no longer reads that line as it is.
int runJobs(const Arguments &arguments, ProductionLog *log, const std::vector<PortJob> &jobs,
            const char *completeMessage, std::ostream &err, bool errIsTerminal,
            std::optional<int> terminalSpeed = std::nullopt)
{
    const int speed = jobs.front().choice.speedIndex;
    std::string complete = completeMessage;
    // Both numbers are indices into LineSpeeds. With the line at index 0 (9600) and settings that
    // choose index 3 (1200), the message gains "The terminal now listens at 1200 bit/s."; with
    // equal indices it stays as it was.
    if (terminalSpeed && *terminalSpeed != speed)
        complete += " The terminal now listens at " +
                    std::to_string(LineSpeeds[static_cast<std::size_t>(*terminalSpeed)]) +
                    " bit/s.";

    ProgressLine line(err, errIsTerminal && !arguments.quiet);
    // Sized before any thread starts: each worker writes only its own element and the vector is
    // never resized, so the reports need no lock.
    std::vector<PortReport> reports(jobs.size());
    std::vector<std::thread> workers;
    // The index is captured by value because the loop changes it while the threads run; everything
    // else is captured by reference and stays alive until the joins below.
    for (std::size_t i = 0; i < jobs.size(); ++i)
        workers.emplace_back([&, i] {
            PortMonitor monitor(line, jobs[i].name);
            PortReport &report = reports[i];
            const auto start = std::chrono::steady_clock::now();
            report.outcome = RunWire(jobs[i].wire, jobs[i].choice, monitor);
            report.bytesSent = monitor.bytesSent();
            report.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // A port that never opened is named by where its path leads now.
            report.device =
                monitor.device().empty() ? ReachedDevice(jobs[i].choice.device) : monitor.device();
        });
    // All workers must have ended before the reports are read, the progress line is cleared and
    // this function's variables go away.
    for (std::thread &worker : workers)
        worker.join();
    line.clear();

    int status = ExitComplete;
    std::vector<std::string> outcomes;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        outcomes.push_back(OutcomeMessage(reports[i].outcome, complete.c_str()));
        // --quiet hides only the lines of complete ports; a failed port is always named.
        if (!reports[i].outcome || !arguments.quiet)
            err << ShownMessage(jobs[i].name) << ": " << outcomes.back() << '\n';
        // The greatest status wins: with one port unavailable (3) and another whose write failed
        // (4), the command ends with 4.
        status = std::max(status, ExitStatusOf(reports[i].outcome));
    }
    // Tests the option and not the log pointer, because the pointer is also null when the log
    // could not be opened. A lost log line turns a complete run into a file error, but does not
    // lower a status that is already worse.
    if (arguments.log && !writeLog(arguments, log, jobs, reports, outcomes, true)) {
        err << "kvlctl: " << ShownMessage(*arguments.log) << ": the log could not be written\n";
        status = std::max<int>(status, ExitFileError);
    }
    return status;
}

// The terminal takes FF and ESC in a screen's text as commands: sent, such a
// screen overwrites others or is shifted. The bytes stay as the user made
// them, but nobody should send one by accident.
void warnOfCommandBytes(const TConfigData &record, std::ostream &err)
{
    for (const std::string &warning : CommandByteWarnings(record))
        err << "kvlctl: warning: " << warning << '\n';
}

int show(const Arguments &arguments, std::ostream &out)
{
    expectWords(arguments, 1, "show takes one FILE");
    // The flush comes before the stream is tested, so that a failure which shows only when the
    // buffer is written out, such as a full disk, is still reported.
    out << ConfigurationText(load(arguments.words[0]), arguments.all) << std::flush;
    if (!out)
        throw FileError("the text could not be written");
    return ExitComplete;
}

std::string readText(const std::string &path);

// A stamp alone is enough, even one without {serial}: each port then gets a stamped copy, but
// there is no serial to claim. --allow-repeat alone does not count.
bool hasUnits(const Arguments &arguments)
{
    return !arguments.stamps.empty() || arguments.serial || arguments.units;
}

// The stamps and where units' serials come from, read and checked against
// each other; the units of a list are read from its file.
struct UnitPlan
{
    std::vector<Stamp> stamps;
    // At most one of firstSerial and list is set, since unitPlan refuses --serial together with
    // --units. With neither, every unit is made from the stamps alone.
    std::optional<long long> firstSerial;
    std::optional<std::vector<Unit>> list;
};

UnitPlan unitPlan(const Arguments &arguments)
{
    UnitPlan plan;
    try {
        // The same kind of error is sorted by where it came from: a serial or stamp that cannot be
        // read from the command line is a usage error, while a field whose name is right but whose
        // value is refused is a file error.
        plan.stamps = ReadStamps(arguments.stamps);
        if (arguments.serial && arguments.units)
            throw UsageError("give --serial or --units, not both");
        if (arguments.serial)
            plan.firstSerial = ReadFirstSerial(*arguments.serial);
    } catch (const EUnitError &error) {
        throw UsageError(error.what());
    } catch (const EFieldError &error) {
        if (error.nameWrong())
            throw UsageError(error.what());
        throw FileError(error.what());
    }
    // Stands outside the first try so that an EUnitError from the list becomes a FileError, not a
    // usage error. The stamps must be read by now, because the list is checked together with them.
    if (arguments.units) {
        const std::string text = readText(*arguments.units);
        try {
            plan.list = UnitsFromCsv(text, *arguments.units, plan.stamps);
        } catch (const EUnitError &error) {
            throw FileError(error.what());
        }
    }
    const bool serialGiven = plan.firstSerial || plan.list;
    // Checked last, when it is known whether a serial will exist. Without this, a template with
    // {serial} would have nothing to put there.
    if (!serialGiven && std::any_of(plan.stamps.begin(), plan.stamps.end(), UsesSerial))
        throw UsageError("a stamp takes {serial}: give --serial N or --units CSV");
    return plan;
}

// The unit of the index in the series: counted from the first serial, the
// list's row, or the stamps alone. None when the list is used up.
std::optional<Unit> unitAt(const UnitPlan &plan, std::size_t index)
{
    // Index 0 is the first serial itself: with --serial 41, index 2 is unit 43. Neither this
    // series nor the plain units below come to an end; only a list does.
    if (plan.firstSerial)
        return CountedUnit(*plan.firstSerial + static_cast<long long>(index), plan.stamps);
    if (plan.list)
        return index < plan.list->size() ? std::optional((*plan.list)[index]) : std::nullopt;
    return PlainUnit(plan.stamps);
}

// Why the unit may not be sent: its serial, as the log was read last,
// completed or claimed by another station; empty when it may, or a repeat is
// allowed.
std::string usedSerial(const Arguments &arguments, const ProductionLog &log, const Unit &unit,
                       bool claimedToo = true)
{
    if (!unit.serial || arguments.allowRepeat)
        return {};
    // Answers from what the log object last read, so callers ask inside Locked, where the answer
    // and what is done with it belong to one hold of the lock.
    const LoggedSerial logged = log.Serial(*unit.serial);
    // With claimedToo false a claimed serial passes as a free one does, and only a completed one
    // is refused. produce uses this for its first unit.
    if (logged.state == LoggedSerial::State::Free ||
        (!claimedToo && logged.state == LoggedSerial::State::Claimed))
        return {};
    // A counted unit's origin is its serial, which the message names anyway.
    const std::string where =
        unit.origin == "serial " + *unit.serial ? "" : EscapedText(unit.origin) + ": ";
    return where + UsedSerialReason(*unit.serial, logged, log.path()) +
           "; nothing was sent. --allow-repeat sends it again";
}

// Claims every job's serial in the log at once, before any is sent; refuses
// them all when one is completed or claimed already.
void claimSerials(const Arguments &arguments, ProductionLog &log, std::vector<PortJob> &jobs,
                  const std::vector<Unit> &units)
{
    std::string refusal;
    // Checking the serials and writing the claims happen in one callback under one lock, so that
    // another station cannot claim a serial between the two. The callback's result is the text to
    // append to the log.
    const Result<void> claimed = log.Locked(
        [&] {
            std::string lines;
            for (std::size_t i = 0; i < jobs.size(); ++i) {
                if (!units[i].serial)
                    continue;
                // An empty string gives up the lines gathered so far: when the second of three
                // units is refused, the first is not claimed either. The reason goes out through
                // refusal, which the callback captured by reference.
                if (refusal = usedSerial(arguments, log, units[i]); !refusal.empty())
                    return std::string();
                ProductionLogEntry entry;
                entry.port = jobs[i].name;
                entry.serial = units[i].serial;
                entry.file = configurationPath(arguments);
                entry.sha256 = jobs[i].sha256;
                entry.operation = operationWords(arguments);
                lines += ClaimLine(entry, jobs[i].choice.device);
            }
            return lines;
        },
        interrupted);
    // Looked at before the result of Locked, because a refused unit is no failure of the log: the
    // callback merely returned nothing to write.
    if (!refusal.empty())
        throw FileError(refusal);
    if (!claimed && claimed.failure() == Failure::Cancelled)
        throw Cancelled("cancelled; nothing was sent");
    // A lock that was not obtained in time is reported in the log's own words, since the log may
    // well be writable; other failures below are reported as a log that cannot be written.
    if (!claimed && log.lockTimedOut())
        throw LogRefused(claimed.problem().message + "; nothing was sent");
    if (!claimed)
        throw LogRefused(cannotBeWritten(log.path(), claimed.problem().message));
}

// The unit's copy of the base, its wire and the hash of its file's bytes.
struct StampedUnit
{
    TConfigData record;
    std::string sha256;
};

TConfigData stampedRecord(const TConfigData &base, const Unit &unit)
{
    try {
        return StampedRecord(base, unit);
    } catch (const EFieldError &error) {
        // A wrong field name is a mistake on the command line and shows the help; a value that
        // does not fit its field is a file error, which download also logs.
        if (error.nameWrong())
            throw UsageError(error.what());
        throw FileError(error.what());
    }
}

StampedUnit stamped(const TConfigData &base, const Unit &unit)
{
    const TConfigData record = stampedRecord(base, unit);
    // The hash is of the bytes that the stamped record would have as a file, so saving that copy
    // would give a file with the logged hash, though none is written here.
    return {record, Sha256Hex(FileBytesOfRecord(record))};
}

// Turns a refused download into a FileError. That is what gets it into the log through
// loggingRefusals, and what produce's prepare catches as a KvlctlError.
Wire downloadWire(const std::string &what, const TConfigData &record, const std::string &path)
{
    try {
        return DownloadWire(what, record, path);
    } catch (const EDownloadRefused &error) {
        throw FileError(error.what());
    }
}

int download(const Arguments &arguments, std::ostream &err, bool errIsTerminal)
{
    expectWords(arguments, 2, "download takes WHAT (settings, screens, chars or all) and FILE");
    const std::string &what = arguments.words[0];
    if (!IsDownloadWhat(what))
        throw UsageError("download settings, screens, chars or all, not " + what);
    const std::string &path = arguments.words[1];
    return loggingRefusals(arguments, err, [&](std::vector<PortJob> &jobs, ProductionLog *log) {
        const LoadedFile file = loadOnce(path);
        // Every job gets the file's hash before anything can be refused, so that the log line of a
        // later refusal names the file that was read.
        for (PortJob &job : jobs)
            job.sha256 = file.sha256;
        const bool units = hasUnits(arguments);
        std::vector<Unit> unitsOfJobs;
        const UnitPlan plan = units ? unitPlan(arguments) : UnitPlan{};
        // This makes the list exactly as long as the jobs, so that the dereference of unitAt in
        // the loop below finds a unit for every index.
        if (plan.list && plan.list->size() != jobs.size())
            throw FileError(*arguments.units + " holds " + std::to_string(plan.list->size()) +
                            " units for " + std::to_string(jobs.size()) +
                            " ports; a port takes a unit");
        // Every port's unit is stamped and checked before any port is opened.
        std::optional<int> terminalSpeed;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            // Starts from the file's record for each port, so one unit's stamps never carry over
            // into the next.
            TConfigData record = file.record;
            if (units) {
                const Unit unit = *unitAt(plan, i);
                unitsOfJobs.push_back(unit);
                const StampedUnit stamp = stamped(file.record, unit);
                record = stamp.record;
                jobs[i].sha256 = stamp.sha256;
                jobs[i].serial = unit.serial;
            }
            // Looks at the first job only, so that several ports do not repeat the same warnings,
            // and only when screens are among what is sent.
            if (i == 0 && (what == "screens" || what == "all"))
                warnOfCommandBytes(record, err);
            jobs[i].wire = downloadWire(what, record, path);
            terminalSpeed = TerminalSpeedAfter(what, record);
        }
        // Comes after the loop on purpose: a unit that cannot be stamped or sent is refused there,
        // before any serial has been claimed for it. Without an open log there is nothing to claim
        // in, and the units are sent without it.
        if (log && units)
            claimSerials(arguments, *log, jobs, unitsOfJobs);
        return runJobs(arguments, log, jobs,
                       what == "screens" ? ScreensCompleteMessage
                       : what == "all"   ? DownloadAllCompleteMessage
                                         : DownloadCompleteMessage,
                       err, errIsTerminal, terminalSpeed);
    });
}

int previewScreen(const Arguments &arguments, std::ostream &err, bool errIsTerminal)
{
    expectWords(arguments, 2, "preview-screen takes FILE and N");
    // The number is checked before the log is opened, and its limit keeps the access to
    // screens[index] in range.
    const int index = numberArgument(arguments.words[1], "N", ScreenCount - 1);
    return loggingRefusals(arguments, err, [&](std::vector<PortJob> &jobs, ProductionLog *log) {
        const LoadedFile file = loadOnce(arguments.words[0]);
        const TScreenRec &screen = file.record.screens[index];
        for (PortJob &job : jobs)
            job.sha256 = file.sha256;
        // Refused inside the work and after the hashes are set, so the attempt is logged with the
        // hash of the file.
        if (screen.stored == 0)
            throw FileError(arguments.words[0] + ": screen " + std::to_string(index) +
                            " is not stored");
        std::array<std::string, ScreenLineCount> lines;
        for (int k = 0; k < ScreenLineCount; ++k) {
            lines[k] = screen.lines[k].value();
            if (const std::string note = CommandByteNote(lines[k]); !note.empty())
                err << "kvlctl: warning: screen " << index << ", line " << k + 1 << " holds "
                    << note << ": the terminal takes it as a command, not as a character\n";
        }
        for (PortJob &job : jobs)
            job.wire = ScreenPreviewWire(lines);
        return runJobs(arguments, log, jobs, DownloadCompleteMessage, err, errIsTerminal);
    });
}

int previewChar(const Arguments &arguments, std::ostream &err, bool errIsTerminal)
{
    expectWords(arguments, 3, "preview-char takes FILE, SET and CHAR");
    const int set = numberArgument(arguments.words[1], "SET", CharSetCount - 1);
    const int c = numberArgument(arguments.words[2], "CHAR", CharsPerSet - 1);
    return loggingRefusals(arguments, err, [&](std::vector<PortJob> &jobs, ProductionLog *log) {
        const LoadedFile file = loadOnce(arguments.words[0]);
        for (PortJob &job : jobs)
            job.sha256 = file.sha256;
        const TCharRec &character = file.record.chars[set][c];
        if (character.stored == 0)
            throw FileError(arguments.words[0] + ": character " + std::to_string(c) + " of set " +
                            std::to_string(set) + " is not stored");
        std::array<std::int32_t, PixelCount> pixels;
        std::copy(std::begin(character.pixels), std::end(character.pixels), pixels.begin());
        // Only the character's number goes into the wire. The set just selects which stored pixels
        // are read from the file.
        for (PortJob &job : jobs)
            job.wire = CharacterPreviewWire(c, pixels);
        return runJobs(arguments, log, jobs, DownloadCompleteMessage, err, errIsTerminal);
    });
}

std::string readText(const std::string &path)
{
    const std::string name = path == "-" ? std::string("<stdin>") : path;
    // The size limit and the check for an interrupt hold for a list of units as well as for a
    // configuration text, since unitPlan reads its CSV through here. A path of - is named <stdin>
    // in the messages.
    TextInput input = ReadTextInput(path, MaxConfigurationTextSize, [] { return interrupted(); });
    switch (input.status) {
    case TextInput::Status::Read:
        break;
    case TextInput::Status::Unreadable:
        throw FileError(name + ": " + input.error);
    case TextInput::Status::TooLarge:
        throw FileError(name + ": " + ETextTooLargeError(MaxConfigurationTextSize).what() +
                        "; nothing was written");
    case TextInput::Status::Stopped:
        throw Cancelled();
    }
    return std::move(input.text);
}

void save(const std::string &path, const TConfigData &record)
{
    try {
        WriteConfigFile(path, record);
    } catch (const EInOutError &error) {
        throw FileError(path + ": " + error.what());
    }
}

int build(const Arguments &arguments, std::ostream &err)
{
    expectWords(arguments, 1, "build takes one TEXT (- for standard input)");
    if (!arguments.output)
        throw UsageError("name the file to write with -o FILE");
    // Without --base the text is laid over a record of zeros; with it, over the record from that
    // file, which supplies the bytes that the text does not describe.
    const TConfigData base = arguments.base ? load(*arguments.base) : TConfigData{};
    const std::string &source = arguments.words[0];
    const std::string text = readText(source);
    TConfigData record;
    try {
        record = ConfigurationFromText(text, base);
    } catch (const ETextError &error) {
        throw FileError((source == "-" ? std::string("<stdin>") : source) + ":" + error.what());
    }
    warnOfCommandBytes(record, err);
    // The last look before the file is written: a Ctrl+C that came after the text was read, during
    // the conversion, still leaves the output untouched.
    if (interrupted())
        throw Cancelled();
    save(*arguments.output, record);
    return ExitComplete;
}

int set(const Arguments &arguments, std::ostream &err)
{
    if (arguments.words.size() < 2)
        throw UsageError("set takes FILE and at least one NAME=VALUE");
    const std::string &file = arguments.words[0];
    TConfigData record = load(file);
    try {
        // The assignments are applied in order to a copy in memory. One that is refused ends the
        // command before save, so the file never holds only some of the changes.
        for (std::size_t i = 1; i < arguments.words.size(); ++i)
            SetField(arguments.words[i], record);
    } catch (const EFieldError &error) {
        if (error.nameWrong())
            throw UsageError(error.what());
        throw FileError(file + ": " + error.what());
    }
    warnOfCommandBytes(record, err);
    // Without -o the input file itself is written over.
    save(arguments.output.value_or(file), record);
    return ExitComplete;
}

int newFile(const Arguments &arguments)
{
    expectWords(arguments, 0, "new takes no FILE but -o FILE");
    if (!arguments.output)
        throw UsageError("name the file to write with -o FILE");
    save(*arguments.output, NewConfigurationRecord());
    return ExitComplete;
}

#ifndef _WIN32
int retriesOf(const Arguments &arguments)
{
    if (!arguments.retries)
        return 0;
    const std::string &text = *arguments.retries;
    // The length is limited to two digits before std::stoi runs, which gives the range 0 to 99 and
    // rules out an overflow.
    if (text.empty() || text.size() > 2 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw UsageError("--retries must be 0 to 99, not " + text);
    return std::stoi(text);
}

int produce(const Arguments &arguments, std::ostream &out, std::ostream &err, bool errIsTerminal)
{
    expectWords(arguments, 1, "produce takes one BASE file");
    if (!arguments.log)
        throw UsageError("name the production log with --log LOG");
    ProduceSettings settings;
    settings.speedIndex = speedIndex(arguments.speed);
    settings.retries = retriesOf(arguments);
    for (const std::string &port : arguments.ports)
        settings.namedPorts.push_back(portChoice(port, settings.speedIndex));
    // The log is required here, so a log that cannot be opened ends the command before the base is
    // read or an adapter is waited for. The pointer owns the log until RunProduce has returned.
    const std::unique_ptr<ProductionLog> log = openLog(arguments, err, true);
    const std::string &path = arguments.words[0];
    const LoadedFile base = loadOnce(path);
    const UnitPlan plan = unitPlan(arguments);
    // Every unit of a list is stamped before anything is sent, as download
    // stamps its units: a row refused in the middle of a shift would leave a
    // hole in the series, or a terminal with no unit of its own. Only its
    // stamping can refuse a row: a field is set only to what a download
    // sends, and every row sets the same fields, so the first unit's
    // download, checked below, stands for all of them.
    if (plan.list)
        for (const Unit &unit : *plan.list)
            stampedRecord(base.record, unit);
    // The first unit is stamped and its download checked before anything
    // waits for an adapter, so that a mistake shows at once.
    const Unit first = *unitAt(plan, 0);
    if (plan.firstSerial) {
        // A claimed one is passed over by the station, as another station's.
        std::string refusal;
        // The callback returns an empty string, so nothing is added to the log. The lock is held
        // only to look the first serial up; claiming is left to the run itself.
        const Result<void> read = log->Locked(
            [&] {
                refusal = usedSerial(arguments, *log, first, false);
                return std::string();
            },
            interrupted);
        if (!read && read.failure() == Failure::Cancelled)
            throw Cancelled("cancelled; nothing was sent");
        if (!read)
            throw LogRefused(read.problem().message + "; nothing was sent");
        if (!refusal.empty())
            throw FileError(refusal);
    }
    const StampedUnit firstStamped = stamped(base.record, first);
    warnOfCommandBytes(firstStamped.record, err);
    // The wire is thrown away; the call is made for its refusal alone. prepare builds the wire
    // again for each unit.
    downloadWire("all", firstStamped.record, path);

    settings.root = arguments.root;
    settings.json = arguments.json;
    settings.log = log.get();
    settings.allowRepeat = arguments.allowRepeat;
    settings.file = path;
    settings.operation = operationWords(arguments);
    // This function and prepare refer to local variables of produce, so they may be called only
    // until RunProduce returns.
    settings.unitAt = [&plan](std::size_t index) { return unitAt(plan, index); };
    // Reports a refusal in the job instead of throwing it, so that one unit that cannot be made
    // does not end the command through an exception while other units are under way.
    settings.prepare = [&](const Unit &unit) {
        UnitJob job;
        try {
            const StampedUnit stamp = stamped(base.record, unit);
            job.wire = downloadWire("all", stamp.record, path);
            job.sha256 = stamp.sha256;
        } catch (const KvlctlError &error) {
            job.refusal = error.what();
            // Counted serials only grow: one that no longer fits its field
            // fits no later one either.
            job.endsUnits = plan.firstSerial.has_value();
        }
        return job;
    };
    // Passes the count and not just whether there was an interrupt, because the first one waits
    // for the units under way and the second cancels them.
    settings.interrupts = [] { return interruptCount.load(); };
    return RunProduce(settings, out, err, errIsTerminal);
}

int doctor(const Arguments &arguments, std::ostream &out)
{
    expectWords(arguments, 0, "doctor takes no FILE, only --port COMn");
    std::vector<int> comNumbers;
    for (const std::string &port : arguments.ports) {
        // A device path, which portChoice would accept, names no COM number and becomes 0 here, so
        // it is refused along with numbers outside the range. With no --port the list stays empty,
        // which stands for all COM numbers.
        const int number = comNumberIn(port).value_or(0);
        if (number < FirstComNumber || number > LastComNumber)
            throw UsageError("doctor looks at the COM numbers " + ComNumberRange("COM") + ", not " +
                             EscapedText(port));
        comNumbers.push_back(number);
    }
    return RunDoctor(comNumbers, ThisSystem(arguments.root), out);
}
#endif

struct Run
{
    std::ostream &out;
    std::ostream &err;
    bool errIsTerminal;
};

struct Command
{
    std::string_view name;
    std::string_view summary;
    std::string help;
    // Used twice over: parse accepts only these options, so an option that a handler reads must be
    // listed here for its command.
    std::vector<KnownOption> options;
    std::function<int(const Arguments &, const Run &)> handler;
};

const std::string BuildHelp =
    "Usage: kvlctl build TEXT -o FILE [--base FILE]\n"
    "Writes the configuration file that TEXT (- for standard input) describes,\n"
    "in the form kvlctl show writes; what the text leaves out is empty and not\n"
    "stored. An error names the line and column of the text.\n"
    "  -o, --output FILE  the file to write\n"
    "  --base FILE        the bytes that no text carries (reserved bytes, and\n"
    "                     those after a text in its field) from FILE, not zero\n";

const std::string SetHelp =
    "Usage: kvlctl set FILE NAME=VALUE... [-o OUT]\n"
    "Changes named fields as the window would, and saves to FILE or OUT.\n"
    "  terminal-speed=9600|4800|2400|1200   cursor=off|underline|blinking\n"
    "  power-up-delay=N bell-length=N keyscan-interval=N key-beep-length=N\n"
    "  key-strobe-time=N (brought into the window's range)\n"
    "  backlight=yes|no  show-screen-0=yes|no  write-protect=yes|no\n"
    "  key.K=TEXT         K: 0 to 9, A to D, * or #; one byte, \\xNN escapes\n"
    "  screen.N.line.L=TEXT  stores screen N (0 to 94) with line L (1 to 4)\n"
    "  screen.N=unstored\n"
    "  char.S.C=ROWS      eight row bytes (90 88 ...) or a picture (#..../...)\n"
    "  char.S.C=unstored\n"
    "  -o, --output OUT   save to OUT instead of FILE\n";

const std::vector<Command> &commands()
{
    // Built at the first call, not at program start. On Windows, produce and doctor are not in the
    // table, so they are answered there as unknown commands and missing from the main help.
    static const std::vector<Command> table = {
        {"show",
         "FILE                  the configuration as text",
         ShowHelp,
         {HelpOption, {"--all"}},
         [](const Arguments &a, const Run &r) { return show(a, r.out); }},
        {"build",
         "TEXT -o FILE         a configuration file from its text",
         BuildHelp,
         {HelpOption, OutputOption, {"--base", true}},
         [](const Arguments &a, const Run &r) { return build(a, r.err); }},
        {"set",
         "FILE NAME=VALUE...     changes named fields of a file",
         SetHelp,
         {HelpOption, OutputOption},
         [](const Arguments &a, const Run &r) { return set(a, r.err); }},
        {"new",
         "-o FILE                the configuration of a fresh window",
         NewHelp,
         {HelpOption, OutputOption},
         [](const Arguments &a, const Run &) { return newFile(a); }},
        {"download", "WHAT FILE         WHAT: settings, screens, chars or all", DownloadHelp,
         joined(PortOptions, UnitOptions),
         [](const Arguments &a, const Run &r) { return download(a, r.err, r.errIsTerminal); }},
#ifndef _WIN32
        {"produce", "BASE --log LOG     programs each adapter as it is plugged in", ProduceHelp,
         joined({HelpOption, PortOption, SpeedOption, LogOption},
                joined(UnitOptions, {{"--retries", true}, {"--json"}})),
         [](const Arguments &a, const Run &r) {
             return produce(a, r.out, r.err, r.errIsTerminal);
         }},
        {"doctor",
         "[--port COMn]...    why a port cannot be opened, and the mends",
         DoctorHelp,
         {HelpOption, PortOption},
         [](const Arguments &a, const Run &r) { return doctor(a, r.out); }},
#endif
        {"preview-screen", "FILE N      shows stored screen N on the terminal", PreviewScreenHelp,
         PortOptions,
         [](const Arguments &a, const Run &r) { return previewScreen(a, r.err, r.errIsTerminal); }},
        {"preview-char", "FILE SET CHAR shows stored character CHAR of SET", PreviewCharHelp,
         PortOptions,
         [](const Arguments &a, const Run &r) { return previewChar(a, r.err, r.errIsTerminal); }},
    };
    return table;
}

std::string mainHelp()
{
    std::string text = MainHelpHead;
    // The blanks that line up the columns are part of each summary, so a changed command name or
    // summary needs its blanks counted again.
    for (const Command &command : commands())
        text += "  " + std::string(command.name) + " " + std::string(command.summary) + "\n";
    return text + MainHelpTail;
}

} // namespace

int RunKvlctl(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
              bool errIsTerminal)
{
    // Lets the function run more than once in a process: an interrupt from an earlier command does
    // not cancel this one. A request made before this line is lost.
    interruptCount = 0;
    const std::string command = arguments.empty() ? std::string() : arguments[0];
    try {
        if (command == "--version") {
            out << "kvlctl " << ProjectVersion << '\n';
            return ExitComplete;
        }
        // Both cases print the same text, but a call without a command is a mistake: its help goes
        // to the error stream with the usage status, while --help goes to standard output with 0.
        if (command.empty() || command == "--help") {
            (command.empty() ? err : out) << mainHelp();
            return command.empty() ? ExitUsage : ExitComplete;
        }
        const auto &table = commands();
        const auto found = std::find_if(table.begin(), table.end(),
                                        [&](const Command &each) { return each.name == command; });
        if (found == table.end())
            throw UsageError("unknown command " + command);
        Arguments parsed;
        try {
            // Parsing comes before the look at --help, so a command line with an unknown option is
            // refused even when --help is on it too.
            parsed = parse({arguments.begin() + 1, arguments.end()}, command, found->options);
        } catch (const EUsageError &error) {
            err << "kvlctl: " << error.what() << '\n' << found->help;
            return ExitUsage;
        }
        // Must come before the handler, which would otherwise complain of the words that someone
        // asking for help has left out.
        if (parsed.help) {
            out << found->help;
            return ExitComplete;
        }
        try {
            return found->handler(parsed, Run{out, err, errIsTerminal});
        } catch (const UsageError &error) {
            err << "kvlctl: " << error.what() << '\n' << found->help;
            return ExitUsage;
        }
    } catch (const UsageError &error) {
        // The handlers run from the most derived type to the base, and this order must be kept:
        // with KvlError first, every error would end with the file error status and KvlctlError's
        // own would be lost.
        err << "kvlctl: " << error.what() << "\nTry kvlctl --help.\n";
        return ExitUsage;
    } catch (const KvlctlError &error) {
        err << "kvlctl: " << ShownMessage(error.what()) << '\n';
        return error.status();
    } catch (const KvlError &error) {
        // The core's own words, where no command put them into its own.
        err << "kvlctl: " << ShownMessage(error.what()) << '\n';
        return ExitFileError;
    }
}

// A failure other than an unavailable port, a cancelled download included, counts as a failed
// write. runJobs takes the greatest of these over all ports.
int ExitStatusOf(const Outcome &outcome)
{
    if (outcome)
        return ExitComplete;
    return outcome.failure() == Failure::PortUnavailable ? ExitPortUnavailable : ExitWriteFailed;
}

// Only raises the counter and stops nothing by itself; the work ends where it next asks. Calls add
// up, so a second one can mean more than the first.
void RequestKvlctlCancel()
{
    ++interruptCount;
}

} // namespace kvl
