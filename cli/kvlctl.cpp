#include "kvlctl.h"

#include "configfile.h"
#include "configtext.h"
#include "errors.h"
#include "escapedtext.h"
#include "fields.h"
#include "productionlog.h"
#include "protocol.h"
#include "serialport.h"
#include "settingsvalues.h"
#include "settingswords.h"
#include "sha256.h"
#include "strtoint.h"
#include "textinput.h"
#include "version.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

namespace kvl {
namespace {

std::atomic<bool> interrupted{false};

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
    for (std::size_t i = 0; i < LineSpeeds.size(); ++i)
        words += (i == 0                       ? ""
                  : i + 1 == LineSpeeds.size() ? " or "
                                               : ", ") +
                 std::to_string(LineSpeeds[i]);
    return words;
}

const std::string PortHelp =
    "  --port P      " + ComNumberRange("COM") +
    " (through the ports folder, as the window finds\n"
    "                them) or a device path; download takes several at once\n"
    "  --speed S     " +
    lineSpeedsInWords() + " bit/s; " + std::to_string(LineSpeeds[0]) +
    " by default\n"
    "  --quiet       no progress and no line for a complete port\n"
    "  --log LOG     appends a line of JSON per port to LOG\n";

const std::string DownloadHelp = std::string("Usage: kvlctl download settings|screens|chars|all "
                                             "FILE --port P [--port P...] [--speed S]\n"
                                             "Sends what the window's Download menu sends, from "
                                             "the file;\nall sends the screens, the characters, "
                                             "then the settings.\n") +
                                 PortHelp;

const std::string PreviewScreenHelp =
    std::string("Usage: kvlctl preview-screen FILE N --port P [--speed S]\n"
                "Shows stored screen N (0 to 94) on the terminal without storing it.\n") +
    PortHelp;

const std::string PreviewCharHelp =
    std::string("Usage: kvlctl preview-char FILE SET CHAR --port P [--speed S]\n"
                "Defines stored character CHAR (0 to 7) of SET (0 to 7) on the terminal\n"
                "and shows it, without storing it.\n") +
    PortHelp;

struct UsageError
{
    std::string text;
};

struct FileError
{
    std::string text;
};

// Ctrl+C or SIGTERM while a command that writes a file was still reading:
// nothing is written.
struct Cancelled
{
};

// The arguments after the command: words in order, and the options.
struct Arguments
{
    std::vector<std::string> words;
    std::vector<std::string> ports;
    std::optional<std::string> speed;
    std::optional<std::string> output;
    std::optional<std::string> base;
    std::optional<std::string> log;
    std::string command;
    bool all = false;
    bool quiet = false;
    bool help = false;
};

Arguments parse(const std::vector<std::string> &arguments)
{
    Arguments parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        const auto value = [&](const std::string &option) -> std::string {
            if (argument.size() > option.size() &&
                argument.compare(0, option.size() + 1, option + "=") == 0)
                return argument.substr(option.size() + 1);
            if (i + 1 >= arguments.size())
                throw UsageError{option + " needs a value"};
            return arguments[++i];
        };
        const auto is = [&](const std::string &option) {
            return argument == option || argument.rfind(option + "=", 0) == 0;
        };
        if (argument == "--help")
            parsed.help = true;
        else if (argument == "--all")
            parsed.all = true;
        else if (argument == "--quiet")
            parsed.quiet = true;
        else if (is("--port"))
            parsed.ports.push_back(value("--port"));
        else if (is("--speed"))
            parsed.speed = value("--speed");
        else if (argument == "-o")
            parsed.output = value("-o");
        else if (is("--output"))
            parsed.output = value("--output");
        else if (is("--base"))
            parsed.base = value("--base");
        else if (is("--log"))
            parsed.log = value("--log");
        else if (argument.size() > 1 && argument[0] == '-')
            throw UsageError{"unknown option " + argument};
        else
            parsed.words.push_back(argument);
    }
    return parsed;
}

int speedIndex(const std::optional<std::string> &speed)
{
    if (!speed)
        return 0;
    for (std::size_t i = 0; i < LineSpeeds.size(); ++i)
        if (*speed == std::to_string(LineSpeeds[i]))
            return static_cast<int>(i);
    throw UsageError{"--speed must be " + lineSpeedsInWords() + ", not " + *speed};
}

PortChoice portChoice(const std::string &port, int speed)
{
    if (port.size() > 3 && port.compare(0, 3, "COM") == 0 &&
        std::all_of(port.begin() + 3, port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // std::stoi throws beyond int; no port has that many digits.
        const int number = port.size() <= 5 ? std::stoi(port.substr(3)) : 0;
        if (number < FirstComNumber || number > LastComNumber)
            throw UsageError{"the ports are " + ComNumberRange("COM") + ", not " + port};
        return ComPortChoice(number - FirstComNumber, speed);
    }
    return {port, speed};
}

int numberArgument(const std::string &text, const char *what, int last)
{
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || text.size() > 3 || std::stoi(text) > last)
        throw UsageError{std::string(what) + " must be 0 to " + std::to_string(last) + ", not " +
                         text};
    return std::stoi(text);
}

void expectWords(const Arguments &arguments, std::size_t count, const std::string &usage)
{
    if (arguments.words.size() != count)
        throw UsageError{usage};
}

// Reads the file without needing the right to write it; a refusal and the
// file's errors become a FileError.
TConfigData load(const std::string &path)
{
    TConfigData record{};
    bool loaded = false;
    try {
        loaded = ReadConfigFile(path, record);
    } catch (const EInOutError &error) {
        throw FileError{path + ": " + error.what()};
    }
    if (!loaded)
        throw FileError{path + ": " + NotKvlFileMessage};
    return record;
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
    bool read = false;
    try {
        read = ReadConfigFile(path, loaded.record, bytes);
    } catch (const EInOutError &error) {
        throw FileError{path + ": " + error.what()};
    }
    if (!read)
        throw FileError{path + ": " + NotKvlFileMessage};
    loaded.sha256 = Sha256Hex(bytes);
    return loaded;
}

int exitStatus(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Complete:
        return ExitComplete;
    case Outcome::PortUnavailable:
        return ExitPortUnavailable;
    case Outcome::WriteFailed:
    case Outcome::Cancelled:
        break;
    }
    return ExitWriteFailed;
}

// One line on the terminal for all ports, rewritten as each moves on.
class ProgressLine
{
public:
    ProgressLine(std::ostream &err, bool shown) : m_err(err), m_shown(shown) {}

    void show(const std::string &port, const std::string &what)
    {
        if (!m_shown)
            return;
        std::lock_guard lock(m_mutex);
        m_steps[port] = what;
        std::string line;
        for (const auto &[name, step] : m_steps)
            line += (line.empty() ? "" : "  ") + name + ": " + step;
        m_err << "\r\x1b[K" << line << std::flush;
    }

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

class PortMonitor : public OperationMonitor
{
public:
    PortMonitor(ProgressLine &line, std::string port) : m_line(line), m_port(std::move(port)) {}

    void progress(const std::string &what, int, int) override { m_line.show(m_port, what); }
    bool cancelRequested() override { return interrupted.load(); }
    void sent(std::size_t bytes) override { m_bytesSent += bytes; }
    void opened(const std::string &device) override
    {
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

using Operation = std::function<Outcome(const PortChoice &, OperationMonitor &)>;

// What the production log says of one port.
struct PortReport
{
    Outcome outcome = Outcome::Complete;
    std::string device;
    std::size_t bytesSent = 0;
    double seconds = 0;
};

std::string operationWords(const Arguments &arguments)
{
    std::string operation = arguments.command;
    for (const std::string &word : arguments.words)
        operation += " " + word;
    return operation;
}

const std::string &configurationPath(const Arguments &arguments)
{
    return arguments.words[arguments.command == "download" ? 1 : 0];
}

// A line per port; false when one could not be written. sha256 is empty when
// the file could not be read.
bool writeLog(const Arguments &arguments, const std::string &sha256,
              const std::vector<PortReport> &reports, const std::vector<std::string> &outcomes)
{
    bool written = true;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        ProductionLogEntry entry;
        entry.port = arguments.ports[i];
        entry.device = reports[i].device;
        entry.byId = SerialById(entry.device);
        entry.file = configurationPath(arguments);
        entry.sha256 = sha256;
        entry.operation = operationWords(arguments);
        entry.outcome = outcomes[i];
        entry.bytes = static_cast<long long>(reports[i].bytesSent);
        entry.seconds = reports[i].seconds;
        written = AppendLogLine(*arguments.log, LogLine(entry)) && written;
    }
    return written;
}

std::vector<PortChoice> portChoices(const Arguments &arguments)
{
    if (arguments.ports.empty())
        throw UsageError{"name at least one port with --port"};
    const int speed = speedIndex(arguments.speed);
    std::vector<PortChoice> ports;
    for (const std::string &port : arguments.ports)
        ports.push_back(portChoice(port, speed));
    return ports;
}

// A download refused before any port opened is logged too, with the reason as
// its outcome: a station's log then shows every attempt, not only those that
// reached a port.
template <typename Work>
int loggingRefusals(const Arguments &arguments, std::ostream &err, Work work)
{
    const std::vector<PortChoice> ports = portChoices(arguments);
    // Set by the work once it has read the file.
    std::string sha256;
    try {
        return work(sha256);
    } catch (const FileError &error) {
        if (!arguments.log)
            throw;
        std::vector<PortReport> reports(ports.size());
        for (std::size_t i = 0; i < ports.size(); ++i)
            reports[i].device = ReachedDevice(ports[i].device);
        if (!writeLog(arguments, sha256, reports,
                      std::vector<std::string>(ports.size(), error.text))) {
            err << "kvlctl: " << error.text << '\n';
            err << "kvlctl: " << *arguments.log << ": the log could not be written\n";
            return ExitFileError;
        }
        throw;
    }
}

// Runs the steps on every port at once, one thread each, and reports a line per
// port; the worst outcome gives the exit status. After settings that set
// another terminal speed (terminalSpeed) than the line's, a complete port's
// line says so: the terminal no longer reads that line as it is.
int runOnPorts(const Arguments &arguments, const std::string &sha256,
               const std::vector<Operation> &steps, const char *completeMessage, std::ostream &err,
               bool errIsTerminal, std::optional<int> terminalSpeed = std::nullopt)
{
    const std::vector<PortChoice> ports = portChoices(arguments);
    const int speed = ports.front().speedIndex;
    std::string complete = completeMessage;
    if (terminalSpeed && *terminalSpeed != speed)
        complete += " The terminal now listens at " +
                    std::to_string(LineSpeeds[static_cast<std::size_t>(*terminalSpeed)]) +
                    " bit/s.";

    ProgressLine line(err, errIsTerminal && !arguments.quiet);
    std::vector<PortReport> reports(ports.size());
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < ports.size(); ++i)
        workers.emplace_back([&, i] {
            PortMonitor monitor(line, arguments.ports[i]);
            PortReport &report = reports[i];
            const auto start = std::chrono::steady_clock::now();
            for (const Operation &step : steps)
                if ((report.outcome = step(ports[i], monitor)) != Outcome::Complete)
                    break;
            report.bytesSent = monitor.bytesSent();
            report.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // A port that never opened is named by where its path leads now.
            report.device =
                monitor.device().empty() ? ReachedDevice(ports[i].device) : monitor.device();
        });
    for (std::thread &worker : workers)
        worker.join();
    line.clear();

    int status = ExitComplete;
    std::vector<std::string> outcomes;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        outcomes.push_back(OutcomeMessage(reports[i].outcome, complete.c_str()));
        if (reports[i].outcome != Outcome::Complete || !arguments.quiet)
            err << arguments.ports[i] << ": " << outcomes.back() << '\n';
        status = std::max(status, exitStatus(reports[i].outcome));
    }
    if (arguments.log && !writeLog(arguments, sha256, reports, outcomes)) {
        err << "kvlctl: " << *arguments.log << ": the log could not be written\n";
        status = std::max<int>(status, ExitFileError);
    }
    return status;
}

// The terminal takes FF and ESC in a screen's text as commands: sent, such a
// screen overwrites others or is shifted. The bytes stay as the user made
// them, but nobody should send one by accident.
void warnOfCommandBytes(const TConfigData &record, std::ostream &err)
{
    for (int i = 0; i < ScreenCount; ++i) {
        if (record.screens[i].stored == 0)
            continue;
        for (int k = 0; k < ScreenLineCount; ++k)
            if (const std::string note = CommandByteNote(record.screens[i].lines[k].value());
                !note.empty())
                err << "kvlctl: warning: screen " << i << ", line " << k + 1 << " holds " << note
                    << ": the terminal takes it as a command, not as a character\n";
    }
}

int show(const Arguments &arguments, std::ostream &out)
{
    expectWords(arguments, 1, "show takes one FILE");
    out << ConfigurationText(load(arguments.words[0]), arguments.all) << std::flush;
    if (!out)
        throw FileError{"the text could not be written"};
    return ExitComplete;
}

// The settings block, refused before any port is opened when the terminal
// could not take it as the file holds it.
std::array<std::uint8_t, SettingsBlockSize> settingsBlock(const std::string &path,
                                                          const TConfigData &record)
{
    try {
        return SettingsBlock(SettingsFromRecord(record));
    } catch (const ETerminalSpeedError &error) {
        if (error.speedIndex() == -1)
            throw FileError{path + ": no terminal speed is selected; nothing was sent"};
        throw FileError{path + ": the terminal speed " + std::to_string(error.speedIndex()) +
                        " is none of 0 (9600), 1 (4800), 2 (2400) or 3 (1200 bit/s); nothing "
                        "was sent"};
    } catch (const EConvertError &) {
        for (const SettingWord &setting : SettingWords()) {
            if (setting.kind != SettingKind::Number)
                continue;
            const std::string text = (record.*setting.number).value();
            try {
                StrToInt(text);
            } catch (const EConvertError &) {
                throw FileError{path + ": the setting " + std::string(setting.name) + " is \"" +
                                EscapedText(text) + "\", not a number; nothing was sent"};
            }
        }
        throw;
    }
}

int download(const Arguments &arguments, std::ostream &err, bool errIsTerminal)
{
    expectWords(arguments, 2, "download takes WHAT (settings, screens, chars or all) and FILE");
    const std::string &what = arguments.words[0];
    if (what != "settings" && what != "screens" && what != "chars" && what != "all")
        throw UsageError{"download settings, screens, chars or all, not " + what};
    return loggingRefusals(arguments, err, [&](std::string &sha256) {
        const LoadedFile file = loadOnce(arguments.words[1]);
        sha256 = file.sha256;
        const TConfigData &record = file.record;

        std::vector<Operation> steps;
        const char *completeMessage = DownloadCompleteMessage;
        std::optional<int> terminalSpeed;
        if (what == "screens" || what == "all") {
            warnOfCommandBytes(record, err);
            steps.push_back([&record](const PortChoice &port, OperationMonitor &monitor) {
                return SendScreens(record, port, monitor);
            });
            if (what == "screens")
                completeMessage = ScreensCompleteMessage;
        }
        if (what == "chars" || what == "all")
            steps.push_back([&record](const PortChoice &port, OperationMonitor &monitor) {
                return SendCustomChars(record, port, monitor);
            });
        // Last, and checked before anything goes out: the terminal takes every
        // byte after the settings at the speed they set, and their write
        // protection would turn away the screens and characters.
        if (what == "settings" || what == "all") {
            const auto block = settingsBlock(arguments.words[1], record);
            steps.push_back([block](const PortChoice &port, OperationMonitor &monitor) {
                return SendSettings(block, port, monitor);
            });
            terminalSpeed = record.kvlBaudRate;
        }
        return runOnPorts(arguments, file.sha256, steps, completeMessage, err, errIsTerminal,
                          terminalSpeed);
    });
}

int previewScreen(const Arguments &arguments, std::ostream &err, bool errIsTerminal)
{
    expectWords(arguments, 2, "preview-screen takes FILE and N");
    const int index = numberArgument(arguments.words[1], "N", ScreenCount - 1);
    return loggingRefusals(arguments, err, [&](std::string &sha256) {
        const LoadedFile file = loadOnce(arguments.words[0]);
        sha256 = file.sha256;
        const TScreenRec &screen = file.record.screens[index];
        if (screen.stored == 0)
            throw FileError{arguments.words[0] + ": screen " + std::to_string(index) +
                            " is not stored"};
        std::array<std::string, ScreenLineCount> lines;
        for (int k = 0; k < ScreenLineCount; ++k) {
            lines[k] = screen.lines[k].value();
            if (const std::string note = CommandByteNote(lines[k]); !note.empty())
                err << "kvlctl: warning: screen " << index << ", line " << k + 1 << " holds "
                    << note << ": the terminal takes it as a command, not as a character\n";
        }
        return runOnPorts(arguments, file.sha256,
                          {[lines](const PortChoice &port, OperationMonitor &monitor) {
                              return SendScreenPreview(lines, port, monitor);
                          }},
                          DownloadCompleteMessage, err, errIsTerminal);
    });
}

int previewChar(const Arguments &arguments, std::ostream &err, bool errIsTerminal)
{
    expectWords(arguments, 3, "preview-char takes FILE, SET and CHAR");
    const int set = numberArgument(arguments.words[1], "SET", CharSetCount - 1);
    const int c = numberArgument(arguments.words[2], "CHAR", CharsPerSet - 1);
    return loggingRefusals(arguments, err, [&](std::string &sha256) {
        const LoadedFile file = loadOnce(arguments.words[0]);
        sha256 = file.sha256;
        const TCharRec &character = file.record.chars[set][c];
        if (character.stored == 0)
            throw FileError{arguments.words[0] + ": character " + std::to_string(c) + " of set " +
                            std::to_string(set) + " is not stored"};
        std::array<std::int32_t, PixelCount> pixels;
        std::copy(std::begin(character.pixels), std::end(character.pixels), pixels.begin());
        return runOnPorts(arguments, file.sha256,
                          {[c, pixels](const PortChoice &port, OperationMonitor &monitor) {
                              return SendCharacterPreview(c, pixels, port, monitor);
                          }},
                          DownloadCompleteMessage, err, errIsTerminal);
    });
}

std::string readText(const std::string &path)
{
    const std::string name = path == "-" ? std::string("<stdin>") : path;
    TextInput input =
        ReadTextInput(path, MaxConfigurationTextSize, [] { return interrupted.load(); });
    switch (input.status) {
    case TextInput::Status::Read:
        break;
    case TextInput::Status::Unreadable:
        throw FileError{name + ": " + input.error};
    case TextInput::Status::TooLarge:
        throw FileError{name + ": " + ETextTooLargeError(MaxConfigurationTextSize).what() +
                        "; nothing was written"};
    case TextInput::Status::Stopped:
        throw Cancelled{};
    }
    return std::move(input.text);
}

void save(const std::string &path, const TConfigData &record)
{
    try {
        WriteConfigFile(path, record);
    } catch (const EInOutError &error) {
        throw FileError{path + ": " + error.what()};
    }
}

int build(const Arguments &arguments, std::ostream &err)
{
    expectWords(arguments, 1, "build takes one TEXT (- for standard input)");
    if (!arguments.output)
        throw UsageError{"name the file to write with -o FILE"};
    const TConfigData base = arguments.base ? load(*arguments.base) : TConfigData{};
    const std::string &source = arguments.words[0];
    const std::string text = readText(source);
    TConfigData record;
    try {
        record = ConfigurationFromText(text, base);
    } catch (const ETextError &error) {
        throw FileError{(source == "-" ? std::string("<stdin>") : source) + ":" + error.what()};
    }
    warnOfCommandBytes(record, err);
    if (interrupted)
        throw Cancelled{};
    save(*arguments.output, record);
    return ExitComplete;
}

int set(const Arguments &arguments, std::ostream &err)
{
    if (arguments.words.size() < 2)
        throw UsageError{"set takes FILE and at least one NAME=VALUE"};
    const std::string &file = arguments.words[0];
    TConfigData record = load(file);
    try {
        for (std::size_t i = 1; i < arguments.words.size(); ++i)
            SetField(arguments.words[i], record);
    } catch (const EFieldError &error) {
        if (error.nameWrong())
            throw UsageError{error.what()};
        throw FileError{file + ": " + error.what()};
    }
    warnOfCommandBytes(record, err);
    save(arguments.output.value_or(file), record);
    return ExitComplete;
}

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
    static const std::vector<Command> table = {
        {"show", "FILE                  the configuration as text", ShowHelp,
         [](const Arguments &a, const Run &r) { return show(a, r.out); }},
        {"build", "TEXT -o FILE         a configuration file from its text", BuildHelp,
         [](const Arguments &a, const Run &r) { return build(a, r.err); }},
        {"set", "FILE NAME=VALUE...     changes named fields of a file", SetHelp,
         [](const Arguments &a, const Run &r) { return set(a, r.err); }},
        {"download", "WHAT FILE         WHAT: settings, screens, chars or all", DownloadHelp,
         [](const Arguments &a, const Run &r) { return download(a, r.err, r.errIsTerminal); }},
        {"preview-screen", "FILE N      shows stored screen N on the terminal", PreviewScreenHelp,
         [](const Arguments &a, const Run &r) { return previewScreen(a, r.err, r.errIsTerminal); }},
        {"preview-char", "FILE SET CHAR shows stored character CHAR of SET", PreviewCharHelp,
         [](const Arguments &a, const Run &r) { return previewChar(a, r.err, r.errIsTerminal); }},
    };
    return table;
}

std::string mainHelp()
{
    std::string text = MainHelpHead;
    for (const Command &command : commands())
        text += "  " + std::string(command.name) + " " + std::string(command.summary) + "\n";
    return text + MainHelpTail;
}

} // namespace

int RunKvlctl(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
              bool errIsTerminal)
{
    interrupted = false;
    const std::string command = arguments.empty() ? std::string() : arguments[0];
    try {
        if (command == "--version") {
            out << "kvlctl " << ProjectVersion << '\n';
            return ExitComplete;
        }
        if (command.empty() || command == "--help") {
            (command.empty() ? err : out) << mainHelp();
            return command.empty() ? ExitUsage : ExitComplete;
        }
        const auto &table = commands();
        const auto found = std::find_if(table.begin(), table.end(),
                                        [&](const Command &each) { return each.name == command; });
        if (found == table.end())
            throw UsageError{"unknown command " + command};
        Arguments parsed;
        try {
            parsed = parse({arguments.begin() + 1, arguments.end()});
            parsed.command = command;
        } catch (const UsageError &error) {
            err << "kvlctl: " << error.text << '\n' << found->help;
            return ExitUsage;
        }
        if (parsed.help) {
            out << found->help;
            return ExitComplete;
        }
        try {
            return found->handler(parsed, Run{out, err, errIsTerminal});
        } catch (const UsageError &error) {
            err << "kvlctl: " << error.text << '\n' << found->help;
            return ExitUsage;
        }
    } catch (const UsageError &error) {
        err << "kvlctl: " << error.text << "\nTry kvlctl --help.\n";
        return ExitUsage;
    } catch (const FileError &error) {
        err << "kvlctl: " << error.text << '\n';
        return ExitFileError;
    } catch (const Cancelled &) {
        err << "kvlctl: cancelled; nothing was written\n";
        return ExitWriteFailed;
    }
}

void RequestKvlctlCancel()
{
    interrupted = true;
}

} // namespace kvl
