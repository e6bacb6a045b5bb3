#include "kvlctl.h"

#include "configfile.h"
#include "configtext.h"
#include "errors.h"
#include "messages.h"
#include "protocol.h"
#include "settingsvalues.h"
#include "strtoint.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

namespace kvl {
namespace {

constexpr const char *Version = "kvlctl 1.0.0";

std::atomic<bool> interrupted{false};

const char *const MainHelp =
    "Usage: kvlctl COMMAND [OPTIONS] FILE...\n"
    "Shows and downloads KVL-57b configuration files (.kvl) without a window.\n"
    "\n"
    "Commands:\n"
    "  show FILE                  the configuration as text\n"
    "  download WHAT FILE         WHAT: settings, screens, chars or all\n"
    "  preview-screen FILE N      shows stored screen N on the terminal\n"
    "  preview-char FILE SET CHAR shows stored character CHAR of SET\n"
    "\n"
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

const char *const PortHelp =
    "  --port P      COM1 to COM8 (through the ports folder, as the window finds\n"
    "                them) or a device path; download takes several at once\n"
    "  --speed S     9600 (the default), 4800, 2400 or 1200 bit/s\n"
    "  --quiet       no progress and no line for a complete port\n";

const std::string DownloadHelp = std::string("Usage: kvlctl download settings|screens|chars|all "
                                             "FILE --port P [--port P...] [--speed S]\n"
                                             "Sends what the window's Download menu sends, from "
                                             "the file; all sends the screens, the characters,\n"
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

// The arguments after the command: words in order, and the options.
struct Arguments
{
    std::vector<std::string> words;
    std::vector<std::string> ports;
    std::optional<std::string> speed;
    bool all = false;
    bool quiet = false;
    bool help = false;
};

Arguments parse(const std::vector<std::string> &arguments)
{
    Arguments parsed;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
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
    throw UsageError{"--speed must be 9600, 4800, 2400 or 1200, not " + *speed};
}

PortChoice portChoice(const std::string &port, int speed)
{
    if (port.size() > 3 && port.compare(0, 3, "COM") == 0 &&
        std::all_of(port.begin() + 3, port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // std::stoi throws beyond int; no port has that many digits.
        const int number = port.size() <= 5 ? std::stoi(port.substr(3)) : 0;
        if (number < 1 || number > 8)
            throw UsageError{"the ports are COM1 to COM8, not " + port};
        return ComPortChoice(number - 1, speed);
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

// Reads the file without needing the right to write it; its messages and
// errors become a FileError.
TConfigData load(const std::string &path)
{
    std::string message;
    const MessageSink previous =
        SetMessageSink([&](const std::string &text, MessageKind) { message = text; });
    TConfigData record{};
    bool loaded = false;
    try {
        loaded = ReadConfigFile(path, record);
    } catch (const EInOutError &error) {
        message = error.what();
    }
    SetMessageSink(previous);
    if (!loaded)
        throw FileError{path + ": " + message};
    return record;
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

private:
    ProgressLine &m_line;
    std::string m_port;
};

using Operation = std::function<Outcome(const PortChoice &, OperationMonitor &)>;

// Runs the steps on every port at once, one thread each, and reports a line per
// port; the worst outcome gives the exit status. After settings that set
// another terminal speed (terminalSpeed) than the line's, a complete port's
// line says so: the terminal no longer reads that line as it is.
int runOnPorts(const Arguments &arguments, const std::vector<Operation> &steps,
               const char *completeMessage, std::ostream &err, bool errIsTerminal,
               std::optional<int> terminalSpeed = std::nullopt)
{
    if (arguments.ports.empty())
        throw UsageError{"name at least one port with --port"};
    const int speed = speedIndex(arguments.speed);
    std::string complete = completeMessage;
    if (terminalSpeed && *terminalSpeed != speed)
        complete += " The terminal now listens at " +
                    std::to_string(LineSpeeds[static_cast<std::size_t>(*terminalSpeed)]) +
                    " bit/s.";
    std::vector<PortChoice> ports;
    for (const std::string &port : arguments.ports)
        ports.push_back(portChoice(port, speed));

    ProgressLine line(err, errIsTerminal && !arguments.quiet);
    std::vector<Outcome> outcomes(ports.size(), Outcome::Complete);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < ports.size(); ++i)
        workers.emplace_back([&, i] {
            PortMonitor monitor(line, arguments.ports[i]);
            for (const Operation &step : steps)
                if ((outcomes[i] = step(ports[i], monitor)) != Outcome::Complete)
                    break;
        });
    for (std::thread &worker : workers)
        worker.join();
    line.clear();

    int status = ExitComplete;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (outcomes[i] != Outcome::Complete || !arguments.quiet)
            err << arguments.ports[i] << ": " << OutcomeMessage(outcomes[i], complete.c_str())
                << '\n';
        status = std::max(status, exitStatus(outcomes[i]));
    }
    return status;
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
    } catch (const EConvertError &error) {
        throw FileError{error.what()};
    }
}

int download(const Arguments &arguments, std::ostream &err, bool errIsTerminal)
{
    expectWords(arguments, 2, "download takes WHAT (settings, screens, chars or all) and FILE");
    const std::string &what = arguments.words[0];
    if (what != "settings" && what != "screens" && what != "chars" && what != "all")
        throw UsageError{"download settings, screens, chars or all, not " + what};
    const TConfigData record = load(arguments.words[1]);

    std::vector<Operation> steps;
    const char *completeMessage = DownloadCompleteMessage;
    std::optional<int> terminalSpeed;
    if (what == "screens" || what == "all") {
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
    return runOnPorts(arguments, steps, completeMessage, err, errIsTerminal, terminalSpeed);
}

int previewScreen(const Arguments &arguments, std::ostream &err, bool errIsTerminal)
{
    expectWords(arguments, 2, "preview-screen takes FILE and N");
    const int index = numberArgument(arguments.words[1], "N", ScreenCount - 1);
    const TConfigData record = load(arguments.words[0]);
    const TScreenRec &screen = record.screens[index];
    if (screen.stored == 0)
        throw FileError{"screen " + std::to_string(index) + " is not stored"};
    std::array<std::string, ScreenLineCount> lines;
    for (int k = 0; k < ScreenLineCount; ++k)
        lines[k] = screen.lines[k].value();
    return runOnPorts(arguments, {[lines](const PortChoice &port, OperationMonitor &monitor) {
                          return SendScreenPreview(lines, port, monitor);
                      }},
                      DownloadCompleteMessage, err, errIsTerminal);
}

int previewChar(const Arguments &arguments, std::ostream &err, bool errIsTerminal)
{
    expectWords(arguments, 3, "preview-char takes FILE, SET and CHAR");
    const int set = numberArgument(arguments.words[1], "SET", CharSetCount - 1);
    const int c = numberArgument(arguments.words[2], "CHAR", CharsPerSet - 1);
    const TConfigData record = load(arguments.words[0]);
    const TCharRec &character = record.chars[set][c];
    if (character.stored == 0)
        throw FileError{"character " + std::to_string(c) + " of set " + std::to_string(set) +
                        " is not stored"};
    std::array<std::int32_t, PixelCount> pixels;
    std::copy(std::begin(character.pixels), std::end(character.pixels), pixels.begin());
    return runOnPorts(arguments, {[c, pixels](const PortChoice &port, OperationMonitor &monitor) {
                          return SendCharacterPreview(c, pixels, port, monitor);
                      }},
                      DownloadCompleteMessage, err, errIsTerminal);
}

} // namespace

int RunKvlctl(const std::vector<std::string> &arguments, std::ostream &out, std::ostream &err,
              bool errIsTerminal)
{
    interrupted = false;
    const std::string command = arguments.empty() ? std::string() : arguments[0];
    try {
        if (command == "--version") {
            out << Version << '\n';
            return ExitComplete;
        }
        if (command.empty() || command == "--help") {
            (command.empty() ? err : out) << MainHelp;
            return command.empty() ? ExitUsage : ExitComplete;
        }
        const std::map<std::string, std::string> helps = {{"show", ShowHelp},
                                                          {"download", DownloadHelp},
                                                          {"preview-screen", PreviewScreenHelp},
                                                          {"preview-char", PreviewCharHelp}};
        const auto help = helps.find(command);
        if (help == helps.end())
            throw UsageError{"unknown command " + command};
        try {
            const Arguments parsed = parse(arguments);
            if (parsed.help) {
                out << help->second;
                return ExitComplete;
            }
            if (command == "show")
                return show(parsed, out);
            if (command == "download")
                return download(parsed, err, errIsTerminal);
            if (command == "preview-screen")
                return previewScreen(parsed, err, errIsTerminal);
            return previewChar(parsed, err, errIsTerminal);
        } catch (const UsageError &error) {
            err << "kvlctl: " << error.text << '\n' << help->second;
            return ExitUsage;
        }
    } catch (const UsageError &error) {
        err << "kvlctl: " << error.text << "\nTry kvlctl --help.\n";
        return ExitUsage;
    } catch (const FileError &error) {
        err << "kvlctl: " << error.text << '\n';
        return ExitFileError;
    }
}

void RequestKvlctlCancel()
{
    interrupted = true;
}

} // namespace kvl
