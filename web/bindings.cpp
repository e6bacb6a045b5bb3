// The core as the page sees it: each name is the core's own, and each
// function calls the core's, so that no rule is written again here.
//
// Bytes cross as JavaScript strings whose char codes are the bytes, 0 to 255
// (the build sets EMBIND_STD_STRING_IS_UTF8=0); a Uint8Array is taken as well.
// A record is such a string of ConfigDataSize bytes: the bytes of its file.
//
// Nothing the core raises is thrown through these frames, which would leave
// what a call was given unfreed: a call that can fail answers {ok: true,
// value} or a refusal {ok: false, name, message} (with the line and column of
// a text error, the code of a file error), and core.mjs gives the page the
// value of a call that refuses only the page's own mistakes (an index outside
// its range, a record of another size), raising those as a RangeError.

#include "document/bytecharacters.h"
#include "document/configfile.h"
#include "document/configtext.h"
#include "document/editor.h"
#include "document/errors.h"
#include "document/kvlGlobals01.h"
#include "document/settingsvalues.h"
#include "document/strtoint.h"
#include "emulator/celldots.h"
#include "emulator/lcdfont.h"
#include "emulator/terminalmodel.h"
#include "link/protocol.h"
#include "link/serialport.h"

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <malloc.h>

#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using emscripten::val;

namespace kvl {
namespace {

// An EditorState as the page gives it. Its conversion runs before the call
// it is given to, and cannot answer: what it found wrong is kept in the value,
// for the call that takes it to refuse.
struct PageEditorState : EditorState
{
    std::string mistake;
};

// The window tells this in a plain message, not as an error: the page can
// tell it by its name.
class NotKvlFile : public KvlError
{
public:
    NotKvlFile() : KvlError(NotKvlFileMessage) {}
};

// Called in a handler: the exception being handled, as the page takes it.
val refusal()
{
    const char *name = "Error";
    std::string message;
    int line = 0;
    int column = 0;
    int code = 0;
    try {
        throw;
    } catch (const ETextError &e) {
        name = "TextError";
        message = e.what();
        line = e.line();
        column = e.column();
    } catch (const EInOutError &e) {
        name = "InOutError";
        message = e.what();
        code = e.code();
    } catch (const EConvertError &e) {
        name = "ConvertError";
        message = e.what();
    } catch (const ETerminalSpeedError &e) {
        name = "TerminalSpeedError";
        message = e.what();
    } catch (const ETextTooLargeError &e) {
        name = "TextTooLargeError";
        message = e.what();
    } catch (const NotKvlFile &e) {
        name = "NotKvlFileError";
        message = e.what();
    } catch (const KvlError &e) {
        name = "KvlError";
        message = e.what();
    } catch (const std::logic_error &e) {
        // An index outside its range, a record of the wrong size: the page's
        // mistake, not the user's.
        name = "RangeError";
        message = e.what();
    } catch (const std::exception &e) {
        message = e.what();
    } catch (...) {
        message = "unknown exception";
    }
    val answer = val::object();
    answer.set("ok", false);
    answer.set("name", std::string(name));
    // Shown to the user: the bytes it quotes as the characters the boxes show.
    answer.set("message", CharactersOfBytes(message));
    if (line > 0) {
        answer.set("line", line);
        answer.set("column", column);
    }
    if (code != 0)
        answer.set("code", code);
    return answer;
}

template <typename Value> val answered(Value &&value)
{
    val answer = val::object();
    answer.set("ok", true);
    answer.set("value", val(std::forward<Value>(value)));
    return answer;
}

template <typename Value> void refuseMistakeOf(const Value &) {}

void refuseMistakeOf(const PageEditorState &state)
{
    if (!state.mistake.empty())
        throw std::length_error(state.mistake);
}

template <auto Function> struct Answering;

template <typename Result, typename... Args, Result (*Function)(Args...)> struct Answering<Function>
{
    static val call(Args... args)
    {
        try {
            (refuseMistakeOf(args), ...);
            if constexpr (std::is_void_v<Result>) {
                Function(std::forward<Args>(args)...);
                return answered(val::undefined());
            } else {
                return answered(Function(std::forward<Args>(args)...));
            }
        } catch (...) {
            return refusal();
        }
    }
};

// Every call that may fail goes through this.
template <auto Function> constexpr auto answering = &Answering<Function>::call;

// The calls that answer, for core.mjs: by name, the class of a method, and
// whether the page takes the answer itself (a refusal of what the user gave).
// Kept as plain data while the bindings register, before the types a value
// needs are known.
struct AnsweringCall
{
    const char *name;
    const char *className;
    bool answersPage;
    bool ofClassItself;
};

std::vector<AnsweringCall> &answeringCalls()
{
    static std::vector<AnsweringCall> calls;
    return calls;
}

void noteAnswering(const char *name, const char *className, bool answersPage,
                   bool ofClassItself = false)
{
    answeringCalls().push_back({name, className, answersPage, ofClassItself});
}

// A call whose value core.mjs gives the page, its refusal raised.
template <auto Function> void checked(const char *name)
{
    emscripten::function(name, answering<Function>);
    noteAnswering(name, nullptr, false);
}

// A call that refuses what the user gave: the page takes its answer.
template <auto Function> void refusing(const char *name)
{
    emscripten::function(name, answering<Function>);
    noteAnswering(name, nullptr, true);
}

template <auto Function, typename Class>
void checkedMethod(emscripten::class_<Class> &binding, const char *className, const char *name)
{
    binding.function(name, answering<Function>);
    noteAnswering(name, className, false);
}

// A function of the class, not of an instance: a factory, which answers where
// a constructor could only throw.
template <auto Function, typename Class>
void checkedClassFunction(emscripten::class_<Class> &binding, const char *className,
                          const char *name)
{
    binding.class_function(name, answering<Function>);
    noteAnswering(name, className, false, true);
}

// An index outside its range is the page's mistake; a number that is no
// integer (1.5, NaN, or 2^32 + 1, which would pass as 1) is one too.
int indexOf(double index, int count, const char *what)
{
    if (!(index >= 0 && index < count && std::floor(index) == index))
        throw std::out_of_range(std::string(what) + " " + val(index).call<std::string>("toString") +
                                " outside 0.." + std::to_string(count - 1));
    return static_cast<int>(index);
}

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

std::string editorRecord(const PageEditorState &state)
{
    return bytesOf(state.record);
}

void setEditorRecord(PageEditorState &state, const std::string &bytes)
{
    if (bytes.size() != sizeof state.record) {
        state.mistake = "a record is " + std::to_string(sizeof state.record) + " bytes, not " +
                        std::to_string(bytes.size());
        return;
    }
    std::memcpy(&state.record, bytes.data(), sizeof state.record);
}

PageEditorState pageState(EditorState state)
{
    PageEditorState page;
    static_cast<EditorState &>(page) = std::move(state);
    return page;
}

// The page owns the history it is given: its delete() frees it.
EditHistory startedHistory(PageEditorState start)
{
    return EditHistory(std::move(start));
}

std::string storeScreenLines(const std::string &record, double index, const ScreenLines &lines)
{
    const int screen = indexOf(index, ScreenCount, "screen");
    TConfigData changed = recordOf(record);
    StoreScreenLines(changed, screen, lines);
    return bytesOf(changed);
}

ScreenLines screenWorkingCopy(const std::string &record, double index)
{
    const int screen = indexOf(index, ScreenCount, "screen");
    return ScreenWorkingCopy(recordOf(record), screen);
}

std::string storeCharacterPixels(const std::string &record, double set, double character,
                                 const CharacterPixels &pixels)
{
    const int setIndex = indexOf(set, CharSetCount, "character set");
    const int characterIndex = indexOf(character, CharsPerSet, "character");
    TConfigData changed = recordOf(record);
    StoreCharacterPixels(changed, setIndex, characterIndex, pixels);
    return bytesOf(changed);
}

CharacterPixels characterWorkingCopy(const std::string &record, double set, double character)
{
    const int setIndex = indexOf(set, CharSetCount, "character set");
    const int characterIndex = indexOf(character, CharsPerSet, "character");
    return CharacterWorkingCopy(recordOf(record), setIndex, characterIndex);
}

PageEditorState historyState(const EditHistory &history)
{
    return pageState(history.state());
}

void historyRecord(EditHistory &history, const PageEditorState &after, const std::string &name,
                   const std::string &mergeKey)
{
    history.record(after, name, mergeKey);
}

void historyRecordStep(EditHistory &history, const PageEditorState &after, const std::string &name)
{
    history.record(after, name);
}

PageEditorState historyUndo(EditHistory &history)
{
    return pageState(history.undo());
}

PageEditorState historyRedo(EditHistory &history)
{
    return pageState(history.redo());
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

std::string screenText(double index, const ScreenLines &lines)
{
    return ScreenText(indexOf(index, ScreenCount, "screen"), lines);
}

ScreenLines screenLinesFromText(const std::string &text)
{
    return ScreenLinesFromText(text);
}

std::string characterText(double set, double character, const CharacterPixels &pixels)
{
    const int setIndex = indexOf(set, CharSetCount, "character set");
    return CharacterText(setIndex, indexOf(character, CharsPerSet, "character"), pixels);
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

std::array<std::uint8_t, SettingsBlockSize> blockOf(const std::string &block)
{
    std::array<std::uint8_t, SettingsBlockSize> bytes;
    if (block.size() != bytes.size())
        throw std::length_error("a settings block is " + std::to_string(bytes.size()) +
                                " bytes, not " + std::to_string(block.size()));
    std::memcpy(bytes.data(), block.data(), bytes.size());
    return bytes;
}

val settingsWire(const std::string &block)
{
    return arrayOf(SettingsWire(blockOf(block)));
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

val characterPreviewWire(double character, const CharacterPixels &pixels)
{
    return arrayOf(CharacterPreviewWire(indexOf(character, CharsPerSet, "character"), pixels));
}

val downloadAllWire(const std::string &record, const std::string &block)
{
    return arrayOf(DownloadAllWire(recordOf(record), blockOf(block)));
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
    // The page draws each cell's dots as the core gives them, and no cursor.
    const DisplayDots cells = DisplayCellDots(display, model.characterRam().rows);
    val dots = val::array();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        val line = val::array();
        for (std::size_t j = 0; j < cells[i].size(); ++j)
            line.set(j, bytesOf(cells[i][j]));
        dots.set(i, line);
    }
    shown.set("dots", dots);
    return shown;
}

val rowsOrNull(const std::optional<CharacterRows> &rows)
{
    return rows ? val(bytesOf(*rows)) : val::null();
}

constexpr int ByteValues = 256;

val terminalCustomRows(const TerminalModel &model, double code)
{
    return rowsOrNull(
        model.customRows(static_cast<std::uint8_t>(indexOf(code, ByteValues, "code"))));
}

std::string terminalEepromRecord(const TerminalModel &model)
{
    return bytesOf(RecordFromEeprom(model.eeprom()));
}

val lcdGlyph(double code)
{
    return rowsOrNull(LcdGlyph(static_cast<std::uint8_t>(indexOf(code, ByteValues, "code"))));
}

int dotBit(double column)
{
    return DotBit(indexOf(column, CharWidth, "column"));
}

int pixelIndex(double row, double column)
{
    const int rowIndex = indexOf(row, CharHeight, "row");
    return PixelIndex(rowIndex, indexOf(column, CharWidth, "column"));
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

    value_object<PageEditorState>("EditorState")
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
    constant("DownloadAllCompleteMessage", std::string(DownloadAllCompleteMessage));
    constant("WriteFailedMessage", std::string(WriteFailedMessage));
    constant("PortUnavailableMessage", std::string(PortUnavailableMessage));
    constant("CancelledMessage", std::string(CancelledMessage));
}

void registerFunctions()
{
    using emscripten::function;
    refusing<&recordFromFileBytes>("RecordFromFileBytes");

    checked<&storeScreenLines>("StoreScreenLines");
    checked<&screenWorkingCopy>("ScreenWorkingCopy");
    checked<&storeCharacterPixels>("StoreCharacterPixels");
    checked<&characterWorkingCopy>("CharacterWorkingCopy");

    checked<&settingsFromRecord>("SettingsFromRecord");
    checked<&storeSettings>("StoreSettings");
    refusing<&settingsBlock>("SettingsBlock");
    function("NumericSettings", &numericSettings);

    checked<&configurationText>("ConfigurationText");
    refusing<&configurationFromText>("ConfigurationFromText");
    checked<&screenText>("ScreenText");
    refusing<&screenLinesFromText>("ScreenLinesFromText");
    checked<&characterText>("CharacterText");
    refusing<&characterPixelsFromText>("CharacterPixelsFromText");

    checked<&settingsWire>("SettingsWire");
    checked<&screensWire>("ScreensWire");
    checked<&customCharsWire>("CustomCharsWire");
    checked<&screenPreviewWire>("ScreenPreviewWire");
    checked<&characterPreviewWire>("CharacterPreviewWire");
    checked<&downloadAllWire>("DownloadAllWire");

    checked<&lcdGlyph>("LcdGlyph");
    checked<&dotBit>("DotBit");
    checked<&pixelIndex>("PixelIndex");
}

void registerClasses()
{
    emscripten::class_<EditHistory> history("EditHistory");
    history.function("state", &historyState)
        .function("endMerge", &EditHistory::endMerge)
        .function("canUndo", &EditHistory::canUndo)
        .function("canRedo", &EditHistory::canRedo)
        .function("undoName", &EditHistory::undoName)
        .function("redoName", &EditHistory::redoName)
        .function("stepCount", &historyStepCount)
        .function("byteCount", &historyByteCount);
    checkedClassFunction<&startedHistory>(history, "EditHistory", "started");
    checkedMethod<&historyRecordStep>(history, "EditHistory", "record");
    checkedMethod<&historyRecord>(history, "EditHistory", "record");
    checkedMethod<&historyUndo>(history, "EditHistory", "undo");
    checkedMethod<&historyRedo>(history, "EditHistory", "redo");

    emscripten::class_<TerminalModel> model("TerminalModel");
    model.constructor<>()
        .function("display", &terminalDisplay)
        .function("eepromRecord", &terminalEepromRecord);
    checkedMethod<&terminalFeed>(model, "TerminalModel", "feed");
    checkedMethod<&terminalCustomRows>(model, "TerminalModel", "customRows");
}

// --- what the page's editor asks of the core ---------------------------------------

// A box's text, read as the window reads one: a character that has no byte
// is taken as "?", which no number holds.
int strToInt(const std::u16string &text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (const char16_t character : text)
        bytes.push_back(static_cast<char>(ByteOfCharacter(character).value_or('?')));
    return StrToInt(bytes);
}

val numericSettingNumbers(const SettingsValues &values)
{
    const auto numbers = NumericSettingNumbers(values);
    return arrayOf(std::vector<std::int32_t>(numbers.begin(), numbers.end()));
}

bool screenStored(const std::string &record, double index)
{
    const int screen = indexOf(index, ScreenCount, "screen");
    return recordOf(record).screens[screen].stored != 0;
}

bool characterStored(const std::string &record, double set, double character)
{
    const int setIndex = indexOf(set, CharSetCount, "character set");
    const int characterIndex = indexOf(character, CharsPerSet, "character");
    return recordOf(record).chars[setIndex][characterIndex].stored == 1;
}

std::string commandByteNote(const std::string &line)
{
    return CommandByteNote(line);
}

// What the window's drawing of a screen is fed: the set's stored characters
// as the Custom Chars download defines them, then what Preview sends.
std::string screenDrawingBytes(const std::string &record, double set, const ScreenLines &lines)
{
    const int setIndex = indexOf(set, CharSetCount, "character set");
    const TConfigData config = recordOf(record);
    std::string bytes;
    for (int c = 0; c < CharsPerSet; ++c) {
        const TCharRec &rec = config.chars[setIndex][c];
        if (rec.stored != 0) {
            const auto definition = CharacterDefinition(c, rec.pixels);
            bytes.append(definition.begin(), definition.end());
        }
    }
    return bytes + ScreenText(lines).substr(0, ScreenTextSize);
}

// The one mapping of bytes to the characters a text box shows and takes.
std::u16string charactersOfBytes(const std::string &bytes)
{
    return CharactersOfBytes(bytes);
}

// null when a character has no byte.
val bytesOfCharacters(const std::u16string &characters)
{
    const std::optional<std::string> bytes = BytesOfCharacters(characters);
    return bytes ? val(*bytes) : val::null();
}

val answeringCallsList()
{
    val calls = val::array();
    for (std::size_t i = 0; i < answeringCalls().size(); ++i) {
        const AnsweringCall &call = answeringCalls()[i];
        val item = val::object();
        item.set("name", std::string(call.name));
        if (call.className)
            item.set("of", std::string(call.className));
        if (call.ofClassItself)
            item.set("ofClassItself", true);
        item.set("answers", call.answersPage);
        calls.set(i, item);
    }
    return calls;
}

// What the core's heap holds allocated. Kept in the shipped core, as it costs
// one small function: it is how a leak is told from the page's console, and
// how the page's tests show that a refused call leaves the heap as it was.
double heapBytesInUse()
{
    return static_cast<double>(mallinfo().uordblks);
}

val keyNames()
{
    return arrayOf(std::vector<std::string>(KeyNames.begin(), KeyNames.end()));
}

void registerPageFunctions()
{
    using emscripten::function;
    refusing<&strToInt>("StrToInt");
    refusing<&numericSettingNumbers>("NumericSettingNumbers");
    function("CommandByteNote", &commandByteNote);
    checked<&screenStored>("ScreenStored");
    checked<&characterStored>("CharacterStored");
    checked<&screenDrawingBytes>("ScreenDrawingBytes");
    function("KeyNames", &keyNames);
    function("CharactersOfBytes", &charactersOfBytes);
    function("BytesOfCharacters", &bytesOfCharacters);
    function("AnsweringCalls", &answeringCallsList);
    function("HeapBytesInUse", &heapBytesInUse);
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

// A place in the line is one of its characters' or the place after the last;
// a line holds no more than its width.
val typeIntoLine(const std::string &line, double start, double end, const std::string &text,
                 double limit)
{
    const int places = static_cast<int>(line.size()) + 1;
    const auto place = [](double at, int count, const char *what) {
        return static_cast<std::size_t>(indexOf(at, count, what));
    };
    const TypedLine typed =
        TypeIntoLine(line, place(start, places, "start"), place(end, places, "end"), text,
                     place(limit, ScreenLineWidth + 1, "limit"));
    val result = val::object();
    result.set("line", typed.line);
    result.set("caret", static_cast<int>(typed.caret));
    return result;
}

} // namespace
} // namespace kvl

EMSCRIPTEN_BINDINGS(kvllines)
{
    kvl::checked<&kvl::typeIntoLine>("TypeIntoLine");
}
