/*
 * Turns the command line into a TerminalOptions and holds the usage text. ReadOptions splits the
 * arguments, the two helpers check the numbers, and the combination of options is checked last,
 * when all values are known. Mistakes found on the way leave as ETerminalUsageError, which main()
 * prints together with the usage.
 */
#include "vterm/options.h"

#include "document/optionreader.h"

#include "document/strtoint.h"
#include "link/serialport.h"
#include "link/virtualport.h"

#include <cmath>
#include <cstdlib>

namespace kvl {

const std::string TerminalUsage =
    "Usage: kvl-terminal [--com N] [--real-pace]\n"
    "       kvl-terminal --help | --version\n"
    "       kvl-terminal --headless [--com N] [--real-pace] [--save-eeprom FILE] [--idle SECONDS]\n"
    "A virtual KVL-57b terminal on COM N (" +
    ComNumberRange() + ", " + std::to_string(DefaultComNumber) +
    " by default) of the ports folder.\n"
    "  --real-pace         take bytes only as fast as the line's speed lets them come\n"
    "  --headless          run without a window until SIGTERM or SIGINT\n"
    "  --save-eeprom FILE  with --headless: write what the terminal has stored as a\n"
    "                      configuration file when it ends\n"
    "  --idle SECONDS      with --headless: end after this long without a byte\n"
    "                      (at most 604800, a week)\n"
    "  --help              this text\n"
    "  --version           the version\n";

namespace {

int comNumber(const std::string &text)
{
    int number = 0;
    try {
        number = StrToInt(text);
    } catch (const std::exception &) {
        // Text that is no number is left to the range check below, so both mistakes give one
        // message; this needs FirstComNumber to be above 0.
        number = 0;
    }
    if (number < FirstComNumber || number > LastComNumber)
        throw ETerminalUsageError("--com must be " + ComNumberRange() + ", not " + text);
    return number;
}

double seconds(const std::string &text)
{
    char *end = nullptr;
    // strtod leaves end at the first character it cannot use: "5s" stops at the s and is refused,
    // "1e3" passes as 1000. An empty text gives 0 and fails the test for a value above 0; 604800
    // is still taken, 604801 is not.
    const double value = std::strtod(text.c_str(), &end);
    // Bounded so that the wait, counted in the clock's nanoseconds, fits.
    if (*end != '\0' || !std::isfinite(value) || value <= 0 || value > LongestIdleSeconds)
        throw ETerminalUsageError("--idle must be a number of seconds above 0 and at most " +
                                  std::to_string(LongestIdleSeconds) + ", not " + text);
    return value;
}

} // namespace

TerminalOptions ParseTerminalOptions(const std::vector<std::string> &arguments)
{
    // The lambda lets read be const although its making is wrapped in a try, which turns the
    // reader's EUsageError into the type main() catches.
    const ReadOptions read = [&] {
        try {
            return ReadOptions(arguments,
                               {{"--headless"},
                                {"--real-pace"},
                                {"--com", true},
                                {"--save-eeprom", true},
                                {"--idle", true}},
                               "kvl-terminal");
        } catch (const EUsageError &error) {
            throw ETerminalUsageError(error.what());
        }
    }();
    if (!read.words().empty())
        throw ETerminalUsageError("kvl-terminal takes no argument " + read.words().front());
    TerminalOptions options;
    options.headless = read.has("--headless");
    options.realPace = read.has("--real-pace");
    if (const std::string *com = read.value("--com"))
        options.comNumber = comNumber(*com);
    if (const std::string *file = read.value("--save-eeprom"))
        options.saveEeprom = *file;
    if (const std::string *idle = read.value("--idle"))
        options.idleSeconds = seconds(*idle);
    // idleSeconds is tested for being set, saveEeprom for being non-empty, so an empty file name
    // counts as not given.
    if (!options.headless && (!options.saveEeprom.empty() || options.idleSeconds))
        throw ETerminalUsageError("--save-eeprom and --idle need --headless");
    return options;
}

} // namespace kvl
