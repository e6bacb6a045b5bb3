// The steps that the native core sends for a configuration file, as JSON, so
// that the page's tests compare the WebAssembly core's steps with them: the
// settings, the screens, the custom characters and all three, and the previews of
// the first stored screen and character. Strings hold bytes as char codes 0-255.

#include "document/configfile.h"
#include "document/editor.h"
#include "document/settingsvalues.h"
#include "link/protocol.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

using namespace kvl;

namespace {

std::string quoted(std::string_view bytes)
{
    std::string json = "\"";
    // The cast to unsigned matters where char is signed: byte E9 would otherwise be negative, and
    // %04X would print it as FFFFFFE9.
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            json += c;
        } else {
            // Room for the backslash, the u, four hex digits and the terminating null; a byte is
            // at most FF, so four digits are enough.
            char escape[7];
            std::snprintf(escape, sizeof escape, "\\u%04X", byte);
            json += escape;
        }
    }
    return json + "\"";
}

const char *kindName(WireStep::Kind kind)
{
    switch (kind) {
    case WireStep::Kind::Progress:
        return "Progress";
    case WireStep::Kind::Open:
        return "Open";
    case WireStep::Kind::Check:
        return "Check";
    case WireStep::Kind::Pause:
        return "Pause";
    case WireStep::Kind::Write:
        return "Write";
    case WireStep::Kind::Close:
        return "Close";
    }
    // Reached only by a value that matches no case. Without a default label, the compiler can warn
    // when a new kind has no name here.
    return "";
}

std::string json(const Wire &steps)
{
    std::string text = "[";
    for (const WireStep &step : steps) {
        // Only the opening bracket is there before the first step, so a longer text means a step
        // precedes this one and needs a comma. An empty wire gives [].
        if (text.size() > 1)
            text += ",\n  ";
        text += std::string("{\"kind\":\"") + kindName(step.kind) +
                "\",\"bytes\":" + quoted(step.bytes) +
                ",\"block\":" + (step.block ? "true" : "false") +
                ",\"milliseconds\":" + std::to_string(step.milliseconds) +
                ",\"text\":" + quoted(step.text) + ",\"done\":" + std::to_string(step.done) +
                ",\"total\":" + std::to_string(step.total) + "}";
    }
    return text + "]";
}

// Returns 0 both when screen 0 is stored and when none is, so the caller gets an index to preview
// either way.
int firstStoredScreen(const TConfigData &record)
{
    for (int i = 0; i < ScreenCount; ++i)
        if (record.screens[i].stored != 0)
            return i;
    return 0;
}

// Searches set by set, so character 5 of set 0 wins over character 2 of set 1. With nothing
// stored, it falls back to the first character of the first set.
std::pair<int, int> firstStoredCharacter(const TConfigData &record)
{
    for (int set = 0; set < CharSetCount; ++set)
        for (int c = 0; c < CharsPerSet; ++c)
            if (record.chars[set][c].stored != 0)
                return {set, c};
    return {0, 0};
}

} // namespace

// Exits with 1 for a wrong argument count and 2 for a file that can't be read; both messages go to
// stderr and leave stdout empty.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: web_native_wire FILE\n";
        return 1;
    }
    const kvl::Result<TConfigData> read = ReadConfigFile(argv[1]);
    if (!read) {
        std::cerr << read.problem().message << "\n";
        return 2;
    }
    // Refers into read, which must therefore live as long as record is used.
    const TConfigData &record = *read;
    const int screen = firstStoredScreen(record);
    const auto [set, character] = firstStoredCharacter(record);
    // Built once, so that the settings and the full download below carry the same block.
    const auto block = SettingsBlock(SettingsFromRecord(record));
    // The chosen indices are printed beside the previews, so a reader can tell which screen and
    // character they show.
    std::cout << "{\"settings\":" << json(SettingsWire(block))
              << ",\n\"screens\":" << json(ScreensWire(record))
              << ",\n\"chars\":" << json(CustomCharsWire(record))
              << ",\n\"all\":" << json(DownloadAllWire(record, block)) << ",\n\"screen\":" << screen
              << ",\n\"screenPreview\":"
              << json(ScreenPreviewWire(ScreenWorkingCopy(record, screen)))
              << ",\n\"charSet\":" << set << ",\n\"character\":" << character
              << ",\n\"characterPreview\":"
              << json(CharacterPreviewWire(character, CharacterWorkingCopy(record, set, character)))
              << "}\n";
    return 0;
}
