// The core as the page sees it: each name is the core's own, and each
// function calls the core's, so that no rule is written again here.
//
// Bytes cross as JavaScript strings whose char codes are the bytes, 0 to 255
// (the build sets EMBIND_STD_STRING_IS_UTF8=0); a Uint8Array is taken as well.
// A record is such a string of ConfigDataSize bytes: the bytes of its file.

#include "document/configfile.h"
#include "document/configtext.h"
#include "document/editor.h"
#include "document/errors.h"
#include "document/kvlGlobals01.h"
#include "document/settingsvalues.h"
#include "document/strtoint.h"
#include "emulator/lcdfont.h"
#include "emulator/terminalmodel.h"
#include "link/protocol.h"
#include "link/serialport.h"

#include <emscripten.h>
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using emscripten::val;

namespace kvl {
namespace {

// Thrown from JavaScript, so that the page catches an Error with the core's
// message; its name tells the kind, and a text error carries its place.
// clang-format off
EM_JS(void, throwJsError,
      (const char *name, const char *message, std::size_t length, int line, int column, int code), {
    var text = "";
    for (var i = 0; i < length; ++i)
        text += String.fromCharCode(HEAPU8[message + i]);
    var kind = "";
    for (var at = name; HEAPU8[at]; ++at)
        kind += String.fromCharCode(HEAPU8[at]);
    var error = kind === "RangeError" ? new RangeError(text) : new Error(text);
    error.name = kind;
    if (line > 0) {
        error.line = line;
        error.column = column;
    }
    if (code !== 0)
        error.code = code;
    throw error;
});
// clang-format on

// The window tells this in a plain message, not as an error: the page can
// tell it by its name.
class NotKvlFile : public KvlError
{
public:
    NotKvlFile() : KvlError(NotKvlFileMessage) {}
};

struct CoreError
{
    const char *name = "Error";
    std::string message;
    int line = 0;
    int column = 0;
    int code = 0;
};

CoreError &lastError()
{
    static CoreError error;
    return error;
}

// Called in a handler: the exception being handled, as the page will see it.
void rememberError()
{
    CoreError &error = lastError();
    error = CoreError();
    try {
        throw;
    } catch (const ETextError &e) {
        error = {"TextError", e.what(), e.line(), e.column(), 0};
    } catch (const EInOutError &e) {
        error = {"InOutError", e.what(), 0, 0, e.code()};
    } catch (const EConvertError &e) {
        error = {"ConvertError", e.what()};
    } catch (const ETerminalSpeedError &e) {
        error = {"TerminalSpeedError", e.what()};
    } catch (const ETextTooLargeError &e) {
        error = {"TextTooLargeError", e.what()};
    } catch (const NotKvlFile &e) {
        error = {"NotKvlFileError", e.what()};
    } catch (const KvlError &e) {
        error = {"KvlError", e.what()};
    } catch (const std::logic_error &e) {
        // An index outside the record, a record of the wrong size: the
        // page's mistake, not the user's.
        error = {"RangeError", e.what()};
    } catch (const std::exception &e) {
        error = {"Error", e.what()};
    } catch (...) {
        error = {"Error", "unknown exception"};
    }
}

// Outside every handler, so that no exception of ours stays caught: the
// JavaScript throw unwinds the module's stack without C++'s help.
[[noreturn]] void throwRememberedError()
{
    const CoreError &error = lastError();
    throwJsError(error.name, error.message.data(), error.message.size(), error.line, error.column,
                 error.code);
    std::abort();
}

template <auto Function> struct Guarded;

template <typename Result, typename... Args, Result (*Function)(Args...)> struct Guarded<Function>
{
    static Result call(Args... args)
    {
        try {
            return Function(std::forward<Args>(args)...);
        } catch (...) {
            rememberError();
        }
        throwRememberedError();
    }
};

// Every function that may raise goes through this, so that what the core
// raises arrives as a JavaScript Error rather than as a bare pointer.
template <auto Function> constexpr auto guarded = &Guarded<Function>::call;

std::string bytesOf(const TConfigData &record)
{
    return std::string(reinterpret_cast<const char *>(&record), sizeof record);
}

TConfigData recordOf(const std::string &bytes)
{
    if (bytes.size() != sizeof(TConfigData))
        throw std::length_error("a record is " + std::to_string(sizeof(TConfigData)) +
                                " bytes, not " + std::to_string(bytes.size()));
    TConfigData record;
    std::memcpy(&record, bytes.data(), sizeof record);
    return record;
}

template <std::size_t N> std::string bytesOf(const std::array<std::uint8_t, N> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

template <typename T> val arrayOf(const std::vector<T> &items)
{
    val array = val::array();
    for (std::size_t i = 0; i < items.size(); ++i)
        array.set(i, val(items[i]));
    return array;
}

// --- the file -----------------------------------------------------------------

std::string recordFromFileBytes(const std::string &bytes)
{
    const Result<TConfigData> record = RecordFromFileBytes(bytes);
    if (!record)
        throw NotKvlFile();
    return bytesOf(*record);
}

// --- the editor -----------------------------------------------------------------

std::string editorRecord(const EditorState &state)
{
    return bytesOf(state.record);
}

// Inside a value's conversion, where no handler of ours is on the stack.
void setEditorRecord(EditorState &state, const std::string &bytes)
{
    if (bytes.size() != sizeof state.record) {
        const std::string message = "a record is " + std::to_string(sizeof state.record) +
                                    " bytes, not " + std::to_string(bytes.size());
        throwJsError("RangeError", message.data(), message.size(), 0, 0, 0);
    }
    std::memcpy(&state.record, bytes.data(), sizeof state.record);
}

std::string storeScreenLines(const std::string &record, int index, const ScreenLines &lines)
{
    TConfigData changed = recordOf(record);
    StoreScreenLines(changed, index, lines);
    return bytesOf(changed);
}

ScreenLines screenWorkingCopy(const std::string &record, int index)
{
    return ScreenWorkingCopy(recordOf(record), index);
}

std::string storeCharacterPixels(const std::string &record, int set, int character,
                                 const CharacterPixels &pixels)
{
    TConfigData changed = recordOf(record);
    StoreCharacterPixels(changed, set, character, pixels);
    return bytesOf(changed);
}

CharacterPixels characterWorkingCopy(const std::string &record, int set, int character)
{
    return CharacterWorkingCopy(recordOf(record), set, character);
}

EditorState historyState(const EditHistory &history)
{
    return history.state();
}

void historyRecord(EditHistory &history, const EditorState &after, const std::string &name,
                   const std::string &mergeKey)
{
    history.record(after, name, mergeKey);
}

void historyRecordStep(EditHistory &history, const EditorState &after, const std::string &name)
{
    history.record(after, name);
}

EditorState historyUndo(EditHistory &history)
{
    return history.undo();
}

EditorState historyRedo(EditHistory &history)
{
    return history.redo();
}

std::size_t historyStepCount(const EditHistory &history)
{
    return history.stepCount();
}

std::size_t historyByteCount(const EditHistory &history)
{
    return history.byteCount();
}

// --- the settings ---------------------------------------------------------------

// The settings' texts by the names the page sees them under.
const std::array<std::pair<const char *, std::string SettingsValues::*>, NumericSettingCount>
    SettingTexts = {{
        {"powerupDelay", &SettingsValues::powerupDelay},
        {"bellLength", &SettingsValues::bellLength},
        {"keyscanInterval", &SettingsValues::keyscanInterval},
        {"keyBeepLength", &SettingsValues::keyBeepLength},
        {"keyStrobeTime", &SettingsValues::keyStrobeTime},
    }};

SettingsValues settingsFromRecord(const std::string &record)
{
    return SettingsFromRecord(recordOf(record));
}

std::string storeSettings(const SettingsValues &values, const std::string &record)
{
    TConfigData changed = recordOf(record);
    StoreSettings(values, changed);
    return bytesOf(changed);
}

std::string settingsBlock(const SettingsValues &values)
{
    return bytesOf(SettingsBlock(values));
}

val numericSettings()
{
    val settings = val::array();
    for (std::size_t i = 0; i < NumericSettings.size(); ++i) {
        const NumericSettingField &field = NumericSettings[i];
        val setting = val::object();
        for (const auto &[name, member] : SettingTexts)
            if (member == field.value)
                setting.set("field", std::string(name));
        setting.set("name", std::string(field.name));
        setting.set("word", std::string(field.word));
        setting.set("unit", std::string(field.unit));
        setting.set("minimum", field.minimum);
        setting.set("maximum", NumericSettingMaximum);
        setting.set("initial", std::string(field.initial));
        settings.set(i, setting);
    }
    return settings;
}

// --- the text ---------------------------------------------------------------------

std::string configurationText(const std::string &record, bool all)
{
    return ConfigurationText(recordOf(record), all);
}

std::string configurationFromText(const std::string &text, const std::string &base)
{
    return bytesOf(ConfigurationFromText(text, recordOf(base)));
}

std::string screenText(int index, const ScreenLines &lines)
{
    return ScreenText(index, lines);
}

ScreenLines screenLinesFromText(const std::string &text)
{
    return ScreenLinesFromText(text);
}

std::string characterText(int set, int character, const CharacterPixels &pixels)
{
    return CharacterText(set, character, pixels);
}

CharacterPixels characterPixelsFromText(const std::string &text)
{
    return CharacterPixelsFromText(text);
}

// --- the wire ---------------------------------------------------------------------

constexpr std::array<std::pair<WireStep::Kind, const char *>, 6> StepKinds = {{
    {WireStep::Kind::Progress, "Progress"},
    {WireStep::Kind::Open, "Open"},
    {WireStep::Kind::Check, "Check"},
    {WireStep::Kind::Pause, "Pause"},
    {WireStep::Kind::Write, "Write"},
    {WireStep::Kind::Close, "Close"},
}};

std::string stepKind(const WireStep &step)
{
    for (const auto &[kind, name] : StepKinds)
        if (kind == step.kind)
            return name;
    return {};
}

void setStepKind(WireStep &step, const std::string &name)
{
    for (const auto &[kind, kindName] : StepKinds)
        if (name == kindName)
            step.kind = kind;
}

val settingsWire(const std::string &block)
{
    std::array<std::uint8_t, SettingsBlockSize> bytes;
    if (block.size() != bytes.size())
        throw std::length_error("a settings block is " + std::to_string(bytes.size()) +
                                " bytes, not " + std::to_string(block.size()));
    std::memcpy(bytes.data(), block.data(), bytes.size());
    return arrayOf(SettingsWire(bytes));
}

val screensWire(const std::string &record)
{
    return arrayOf(ScreensWire(recordOf(record)));
}

val customCharsWire(const std::string &record)
{
    return arrayOf(CustomCharsWire(recordOf(record)));
}

val screenPreviewWire(const ScreenLines &lines)
{
    return arrayOf(ScreenPreviewWire(lines));
}

val characterPreviewWire(int character, const CharacterPixels &pixels)
{
    return arrayOf(CharacterPreviewWire(character, pixels));
}

// --- the terminal -------------------------------------------------------------------

std::string eventCommand(const TerminalEvent &event)
{
    return TerminalCommandName(event.command);
}

std::string eventOutcome(const TerminalEvent &event)
{
    switch (event.outcome) {
    case ByteOutcome::Pending:
        return "Pending";
    case ByteOutcome::Complete:
        return "Complete";
    case ByteOutcome::Unexpected:
        return "Unexpected";
    }
    return {};
}

// Events are what the model reports; the page never gives one back.
void ignoreText(TerminalEvent &, const std::string &) {}

val terminalFeed(TerminalModel &model, const std::string &bytes)
{
    return arrayOf(model.feed(bytes));
}

val terminalDisplay(const TerminalModel &model)
{
    const TerminalDisplay &display = model.display();
    val lines = val::array();
    for (std::size_t i = 0; i < display.lines.size(); ++i)
        lines.set(i, bytesOf(display.lines[i]));
    val shown = val::object();
    shown.set("lines", lines);
    shown.set("cursorLine", display.cursorLine);
    shown.set("cursorColumn", display.cursorColumn);
    return shown;
}

val rowsOrNull(const std::optional<CharacterRows> &rows)
{
    return rows ? val(bytesOf(*rows)) : val::null();
}

val terminalCustomRows(const TerminalModel &model, int code)
{
    return rowsOrNull(model.customRows(static_cast<std::uint8_t>(code)));
}

std::string terminalEepromRecord(const TerminalModel &model)
{
    return bytesOf(RecordFromEeprom(model.eeprom()));
}

val lcdGlyph(int code)
{
    return rowsOrNull(LcdGlyph(static_cast<std::uint8_t>(code)));
}

int dotBit(int column)
{
    return DotBit(column);
}

int pixelIndex(int row, int column)
{
    return PixelIndex(row, column);
}

// --- registration -------------------------------------------------------------------

template <typename Array, std::size_t... I>
void registerArray(const char *name, std::index_sequence<I...>)
{
    emscripten::value_array<Array> array(name);
    (array.element(emscripten::index<I>()), ...);
}

template <typename Array> void registerArray(const char *name)
{
    registerArray<Array>(name, std::make_index_sequence<std::tuple_size_v<Array>>());
}

void registerValues()
{
    using emscripten::value_object;
    registerArray<ScreenLines>("ScreenLines");
    registerArray<CharacterPixels>("CharacterPixels");
    registerArray<std::array<std::string, KeyCount>>("Keys");

    value_object<SettingsValues> settings("SettingsValues");
    settings.field("keys", &SettingsValues::keys)
        .field("kvlBaudRate", &SettingsValues::kvlBaudRate)
        .field("cursor", &SettingsValues::cursor)
        .field("backlightOn", &SettingsValues::backlightOn)
        .field("showScreen", &SettingsValues::showScreen)
        .field("writeProtect", &SettingsValues::writeProtect);
    for (const auto &[name, member] : SettingTexts)
        settings.field(name, member);

    value_object<EditorState>("EditorState")
        .field("record", &editorRecord, &setEditorRecord)
        .field("settings", &EditorState::settings)
        .field("screen", &EditorState::screen)
        .field("lines", &EditorState::lines)
        .field("screenShownStored", &EditorState::screenShownStored)
        .field("charSet", &EditorState::charSet)
        .field("character", &EditorState::character)
        .field("pixels", &EditorState::pixels)
        .field("characterShownStored", &EditorState::characterShownStored);

    value_object<WireStep>("WireStep")
        .field("kind", &stepKind, &setStepKind)
        .field("bytes", &WireStep::bytes)
        .field("block", &WireStep::block)
        .field("milliseconds", &WireStep::milliseconds)
        .field("text", &WireStep::text)
        .field("done", &WireStep::done)
        .field("total", &WireStep::total);

    value_object<TerminalEvent>("TerminalEvent")
        .field("byte", &TerminalEvent::byte)
        .field("command", &eventCommand, &ignoreText)
        .field("outcome", &eventOutcome, &ignoreText)
        .field("cutOff", &TerminalEvent::cutOff)
        .field("description", &TerminalEvent::description);
}

void registerConstants()
{
    using emscripten::constant;
    constant("ConfigDataSize", static_cast<int>(ConfigDataSize));
    constant("KeyCount", KeyCount);
    constant("ScreenCount", ScreenCount);
    constant("ScreenLineCount", ScreenLineCount);
    constant("ScreenLineWidth", ScreenLineWidth);
    constant("CharSetCount", CharSetCount);
    constant("CharsPerSet", CharsPerSet);
    constant("CharWidth", CharWidth);
    constant("CharHeight", CharHeight);
    constant("PixelCount", PixelCount);
    constant("ColorBlack", ColorBlack);
    constant("ColorWhite", ColorWhite);
    constant("CustomCharCodeBase", static_cast<int>(CustomCharCodeBase));
    constant("SettingsBlockSize", static_cast<int>(SettingsBlockSize));
    constant("NumericSettingMaximum", NumericSettingMaximum);
    constant("WriteDeadline", static_cast<int>(WriteDeadline.count()));
    constant("NotKvlFileMessage", std::string(NotKvlFileMessage));
    constant("DownloadCompleteMessage", std::string(DownloadCompleteMessage));
    constant("ScreensCompleteMessage", std::string(ScreensCompleteMessage));
    constant("WriteFailedMessage", std::string(WriteFailedMessage));
    constant("PortUnavailableMessage", std::string(PortUnavailableMessage));
    constant("CancelledMessage", std::string(CancelledMessage));
}

void registerFunctions()
{
    using emscripten::function;
    function("RecordFromFileBytes", guarded<&recordFromFileBytes>);

    function("StoreScreenLines", guarded<&storeScreenLines>);
    function("ScreenWorkingCopy", guarded<&screenWorkingCopy>);
    function("StoreCharacterPixels", guarded<&storeCharacterPixels>);
    function("CharacterWorkingCopy", guarded<&characterWorkingCopy>);

    function("SettingsFromRecord", guarded<&settingsFromRecord>);
    function("StoreSettings", guarded<&storeSettings>);
    function("SettingsBlock", guarded<&settingsBlock>);
    function("NumericSettings", &numericSettings);

    function("ConfigurationText", guarded<&configurationText>);
    function("ConfigurationFromText", guarded<&configurationFromText>);
    function("ScreenText", guarded<&screenText>);
    function("ScreenLinesFromText", guarded<&screenLinesFromText>);
    function("CharacterText", guarded<&characterText>);
    function("CharacterPixelsFromText", guarded<&characterPixelsFromText>);

    function("SettingsWire", guarded<&settingsWire>);
    function("ScreensWire", guarded<&screensWire>);
    function("CustomCharsWire", guarded<&customCharsWire>);
    function("ScreenPreviewWire", guarded<&screenPreviewWire>);
    function("CharacterPreviewWire", guarded<&characterPreviewWire>);

    function("LcdGlyph", &lcdGlyph);
    function("DotBit", &dotBit);
    function("PixelIndex", &pixelIndex);
}

void registerClasses()
{
    emscripten::class_<EditHistory>("EditHistory")
        .constructor<EditorState>()
        .function("state", &historyState)
        .function("record", guarded<&historyRecordStep>)
        .function("record", guarded<&historyRecord>)
        .function("endMerge", &EditHistory::endMerge)
        .function("canUndo", &EditHistory::canUndo)
        .function("canRedo", &EditHistory::canRedo)
        .function("undoName", &EditHistory::undoName)
        .function("redoName", &EditHistory::redoName)
        .function("undo", guarded<&historyUndo>)
        .function("redo", guarded<&historyRedo>)
        .function("stepCount", &historyStepCount)
        .function("byteCount", &historyByteCount);

    emscripten::class_<TerminalModel>("TerminalModel")
        .constructor<>()
        .function("feed", guarded<&terminalFeed>)
        .function("display", &terminalDisplay)
        .function("customRows", &terminalCustomRows)
        .function("eepromRecord", &terminalEepromRecord);
}

// --- what the page's editor asks of the core ---------------------------------------

int strToInt(const std::string &text)
{
    return StrToInt(text);
}

val numericSettingNumbers(const SettingsValues &values)
{
    const auto numbers = NumericSettingNumbers(values);
    return arrayOf(std::vector<std::int32_t>(numbers.begin(), numbers.end()));
}

// An index outside the record is the page's mistake.
void checkIndex(int index, int count)
{
    if (index < 0 || index >= count)
        throw std::out_of_range("index " + std::to_string(index) + " outside 0.." +
                                std::to_string(count - 1));
}

bool screenStored(const std::string &record, int index)
{
    checkIndex(index, ScreenCount);
    return recordOf(record).screens[index].stored != 0;
}

bool characterStored(const std::string &record, int set, int character)
{
    checkIndex(set, CharSetCount);
    checkIndex(character, CharsPerSet);
    return recordOf(record).chars[set][character].stored == 1;
}

std::string commandByteNote(const std::string &line)
{
    return CommandByteNote(line);
}

// What the window's drawing of a screen is fed: the set's stored characters
// as the Custom Chars download defines them, then what Preview sends.
std::string screenDrawingBytes(const std::string &record, int set, const ScreenLines &lines)
{
    checkIndex(set, CharSetCount);
    const TConfigData config = recordOf(record);
    std::string bytes;
    for (int c = 0; c < CharsPerSet; ++c) {
        const TCharRec &rec = config.chars[set][c];
        if (rec.stored != 0) {
            const auto definition = CharacterDefinition(c, rec.pixels);
            bytes.append(definition.begin(), definition.end());
        }
    }
    return bytes + ScreenText(lines).substr(0, ScreenTextSize);
}

val keyNames()
{
    return arrayOf(std::vector<std::string>(KeyNames.begin(), KeyNames.end()));
}

void registerPageFunctions()
{
    using emscripten::function;
    function("StrToInt", guarded<&strToInt>);
    function("NumericSettingNumbers", guarded<&numericSettingNumbers>);
    function("CommandByteNote", &commandByteNote);
    function("ScreenStored", guarded<&screenStored>);
    function("CharacterStored", guarded<&characterStored>);
    function("ScreenDrawingBytes", guarded<&screenDrawingBytes>);
    function("KeyNames", &keyNames);
    emscripten::constant("NumericSettingWidth", NumericSettingWidth);
}

} // namespace
} // namespace kvl

EMSCRIPTEN_BINDINGS(kvlcore)
{
    kvl::registerValues();
    kvl::registerConstants();
    kvl::registerFunctions();
    kvl::registerClasses();
    kvl::registerPageFunctions();
}

// --- the serial port's side of the page -------------------------------------------

namespace kvl {
namespace {

// The General tab's line speeds, by their index.
val lineSpeeds()
{
    val speeds = val::array();
    for (std::size_t i = 0; i < LineSpeeds.size(); ++i)
        speeds.set(i, LineSpeeds[i]);
    return speeds;
}

} // namespace
} // namespace kvl

EMSCRIPTEN_BINDINGS(kvlport)
{
    emscripten::function("LineSpeeds", &kvl::lineSpeeds);
}

// --- typing into a screen line ----------------------------------------------------

namespace kvl {
namespace {

val typeIntoLine(const std::string &line, int start, int end, const std::string &text, int limit)
{
    const auto place = [](int at) { return static_cast<std::size_t>(at < 0 ? 0 : at); };
    const TypedLine typed = TypeIntoLine(line, place(start), place(end), text, place(limit));
    val result = val::object();
    result.set("line", typed.line);
    result.set("caret", static_cast<int>(typed.caret));
    return result;
}

} // namespace
} // namespace kvl

EMSCRIPTEN_BINDINGS(kvllines)
{
    emscripten::function("TypeIntoLine", &kvl::typeIntoLine);
}
