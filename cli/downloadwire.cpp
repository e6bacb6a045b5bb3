/*
 * Builds the steps of a download and describes them before they are sent. DownloadWire picks the
 * steps by the word given, and settingsBlock first converts the settings, turning conversion
 * errors into EDownloadRefused with the file's name in front. WireBytes, TerminalSpeedAfter and
 * CommandByteWarnings only inspect a wire or a record.
 */
#include "cli/downloadwire.h"

#include "document/escapedtext.h"
#include "document/settingsvalues.h"
#include "document/settingswords.h"
#include "document/strtoint.h"

namespace kvl {
namespace {

std::array<std::uint8_t, SettingsBlockSize> settingsBlock(const std::string &path,
                                                          const TConfigData &record)
{
    try {
        return SettingsBlock(SettingsFromRecord(record));
    } catch (const ETerminalSpeedError &error) {
        // An index of -1 means that no speed is chosen, so it gets its own message instead of
        // being listed as a wrong number.
        if (error.speedIndex() == -1)
            throw EDownloadRefused(path + ": no terminal speed is selected; nothing was sent");
        throw EDownloadRefused(path + ": the terminal speed " + std::to_string(error.speedIndex()) +
                               " is none of 0 (9600), 1 (4800), 2 (2400) or 3 (1200 bit/s); "
                               "nothing was sent");
    } catch (const EConvertError &) {
        // The conversion error is not asked which setting caused it. Each number setting is
        // therefore converted again in table order, and the first that fails is named.
        for (const SettingWord &setting : SettingWords()) {
            if (setting.kind != SettingKind::Number)
                continue;
            const std::string text = (record.*setting.number).value();
            try {
                StrToInt(text);
            } catch (const EConvertError &) {
                throw EDownloadRefused(path + ": the setting " + std::string(setting.name) +
                                       " is \"" + EscapedText(text) +
                                       "\", not a number; nothing was sent");
            }
        }
        // Every number converted, so the cause lies elsewhere and the first error goes on
        // unchanged.
        throw;
    }
}

bool sendsSettings(const std::string &what)
{
    return what == "settings" || what == "all";
}

} // namespace

bool IsDownloadWhat(const std::string &what)
{
    return what == "settings" || what == "screens" || what == "chars" || what == "all";
}

Wire DownloadWire(const std::string &what, const TConfigData &record, const std::string &path)
{
    // Screens and characters are answered before the settings are converted, so a bad setting does
    // not stop them.
    if (what == "screens")
        return ScreensWire(record);
    if (what == "chars")
        return CustomCharsWire(record);
    // An unknown word gives an empty wire and no error; IsDownloadWhat tells the known words.
    if (!sendsSettings(what))
        return {};
    const auto block = settingsBlock(path, record);
    return what == "all" ? DownloadAllWire(record, block) : SettingsWire(block);
}

std::size_t WireBytes(const Wire &wire)
{
    std::size_t bytes = 0;
    // Steps of other kinds add nothing to the count.
    for (const WireStep &step : wire)
        if (step.kind == WireStep::Kind::Write)
            bytes += step.bytes.size();
    return bytes;
}

std::optional<int> TerminalSpeedAfter(const std::string &what, const TConfigData &record)
{
    if (!sendsSettings(what))
        return std::nullopt;
    return record.kvlBaudRate;
}

std::vector<std::string> CommandByteWarnings(const TConfigData &record)
{
    std::vector<std::string> warnings;
    for (int i = 0; i < ScreenCount; ++i) {
        if (record.screens[i].stored == 0)
            continue;
        // Lines are counted from 1 in the message and screens from 0, as in the field names of
        // set.
        for (int k = 0; k < ScreenLineCount; ++k)
            if (const std::string note = CommandByteNote(record.screens[i].lines[k].value());
                !note.empty())
                warnings.push_back("screen " + std::to_string(i) + ", line " +
                                   std::to_string(k + 1) + " holds " + note +
                                   ": the terminal takes it as a command, not as a character");
    }
    return warnings;
}

} // namespace kvl
