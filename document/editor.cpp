/*
 * Keeps an undo and redo history of editor states as differences, and moves screen lines and
 * character dots between a configuration record and the copies being edited. EditHistory holds the
 * current state; record() compares a new state with it and pushes a Step, and undo() and redo()
 * apply a Step to it backward or forward and pass it between two stacks. A Step holds the changed
 * byte runs of the record and, if anything else changed, the rest of the state as bytes before and
 * after. Steps form a chain, each valid only against the state next to it.
 */
#include "document/editor.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kvl {
namespace {

// Two changed runs closer than this are kept as one: a run's own cost is
// more than the bytes between.
constexpr std::size_t RunGap = 16;

const char *recordBytes(const TConfigData &record)
{
    return reinterpret_cast<const char *>(&record);
}

char *recordBytes(TConfigData &record)
{
    return reinterpret_cast<char *>(&record);
}

// The state but its record, as bytes: a step keeps it whole when it changed.
class Writer
{
public:
    void number(std::int32_t value) { m_bytes.append(reinterpret_cast<const char *>(&value), 4); }
    // The length goes first so that neighbouring texts stay apart: "ab" takes six bytes, four for
    // the number 2 and two for the letters. Without it "ab","c" and "a","bc" would compare equal.
    void text(const std::string &value)
    {
        number(static_cast<std::int32_t>(value.size()));
        m_bytes += value;
    }
    std::string take() { return std::move(m_bytes); }

private:
    std::string m_bytes;
};

// Takes values back out in the order Writer put them in; nothing in the bytes tells a number from
// a text. It refers to the caller's string, which must outlive it.
class Reader
{
public:
    explicit Reader(const std::string &bytes) : m_bytes(bytes) {}
    std::int32_t number()
    {
        std::int32_t value = 0;
        std::memcpy(&value, m_bytes.data() + m_at, 4);
        m_at += 4;
        return value;
    }
    std::string text()
    {
        const auto size = static_cast<std::size_t>(number());
        std::string value = m_bytes.substr(m_at, size);
        m_at += size;
        return value;
    }

private:
    const std::string &m_bytes;
    std::size_t m_at = 0;
};

// The order here is the format: readSmallBytes must follow it field by field. The result is never
// empty, as the numbers are written whatever their value, so an empty string in a Step can mean
// "unchanged".
std::string smallBytes(const EditorState &state)
{
    Writer out;
    const SettingsValues &settings = state.settings;
    for (const std::string &key : settings.keys)
        out.text(key);
    out.number(settings.kvlBaudRate);
    out.number(settings.cursor);
    out.number(settings.backlightOn);
    out.number(settings.showScreen);
    out.number(settings.writeProtect);
    for (const NumericSettingField &field : NumericSettings)
        out.text(settings.*field.value);
    out.number(state.screen);
    for (const std::string &line : state.lines)
        out.text(line);
    out.number(state.screenShownStored);
    out.number(state.charSet);
    out.number(state.character);
    for (const std::int32_t pixel : state.pixels)
        out.number(pixel);
    out.number(state.characterShownStored);
    return out.take();
}

// Overwrites everything smallBytes covers and leaves state.record alone; a field added to one
// function has to be added to the other at the same place.
void readSmallBytes(const std::string &bytes, EditorState &state)
{
    Reader in(bytes);
    SettingsValues &settings = state.settings;
    for (std::string &key : settings.keys)
        key = in.text();
    settings.kvlBaudRate = static_cast<int>(in.number());
    settings.cursor = static_cast<int>(in.number());
    settings.backlightOn = in.number() != 0;
    settings.showScreen = in.number() != 0;
    settings.writeProtect = in.number() != 0;
    for (const NumericSettingField &field : NumericSettings)
        settings.*field.value = in.text();
    state.screen = static_cast<int>(in.number());
    for (std::string &line : state.lines)
        line = in.text();
    state.screenShownStored = in.number() != 0;
    state.charSet = static_cast<int>(in.number());
    state.character = static_cast<int>(in.number());
    for (std::int32_t &pixel : state.pixels)
        pixel = static_cast<std::int32_t>(in.number());
    state.characterShownStored = in.number() != 0;
}

} // namespace

// The record is compared byte by byte, so a difference in reserved bytes or behind a text in its
// field also makes two states unequal.
bool EditorState::operator==(const EditorState &other) const
{
    return std::memcmp(&record, &other.record, sizeof record) == 0 &&
           smallBytes(*this) == smallBytes(other);
}

void StoreScreenLines(TConfigData &record, int index, const ScreenLines &lines)
{
    TScreenRec &screen = record.screens[index];
    for (int k = 0; k < ScreenLineCount; ++k) {
        std::string line = lines[static_cast<std::size_t>(k)];
        // Shorter lines are filled with blanks and longer ones cut, so each stored line has the
        // full width. The index is used unchecked.
        line.resize(ScreenLineWidth, ' ');
        screen.lines[k].assign(line);
    }
    screen.stored = 1;
}

ScreenLines ScreenWorkingCopy(const TConfigData &record, int index)
{
    const TScreenRec &screen = record.screens[index];
    ScreenLines lines;
    // A screen not stored gives four empty lines, whatever its fields hold.
    if (screen.stored != 0)
        for (int k = 0; k < ScreenLineCount; ++k)
            lines[static_cast<std::size_t>(k)] = screen.lines[k].value();
    return lines;
}

// Replaces start to end with text and makes room by giving up trailing blanks before any typed
// characters. With limit 8, "XYZ" typed at 2 into "AB" and six blanks is 3 too long: the blanks
// behind shrink to three and the caret lands at 5.
TypedLine TypeIntoLine(const std::string &line, std::size_t start, std::size_t end,
                       const std::string &text, std::size_t limit)
{
    end = std::min(end, line.size());
    start = std::min(start, end);
    std::string before = line.substr(0, start);
    std::string after = line.substr(end);
    std::string typed = text;
    // A line already over the limit keeps its length as room, so typing into it does not cut off
    // its existing text.
    const std::size_t room = std::max(limit, line.size());
    const std::size_t length = before.size() + typed.size() + after.size();
    std::size_t excess = length > room ? length - room : 0;
    const auto giveWay = [&excess](std::string &part) {
        // For a part of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0: the
        // whole part counts as blanks.
        const std::size_t blanks = part.size() - (part.find_last_not_of(' ') + 1);
        const std::size_t gone = std::min(excess, blanks);
        part.resize(part.size() - gone);
        excess -= gone;
    };
    giveWay(after);
    // Blanks before the caret may go only when nothing follows the typed text.
    if (after.empty())
        giveWay(before);
    // What is still too much comes off the end of the typed text; in a full line without trailing
    // blanks, an inserted character is dropped and the line stays as it was.
    typed.resize(typed.size() - std::min(excess, typed.size()));
    TypedLine result;
    result.caret = before.size() + typed.size();
    result.line = before + typed + after;
    return result;
}

void StoreCharacterPixels(TConfigData &record, int set, int character,
                          const CharacterPixels &pixels)
{
    TCharRec &entry = record.chars[set][character];
    std::copy(pixels.begin(), pixels.end(), entry.pixels);
    entry.stored = 1;
}

CharacterPixels CharacterWorkingCopy(const TConfigData &record, int set, int character)
{
    const TCharRec &entry = record.chars[set][character];
    CharacterPixels pixels;
    pixels.fill(ColorWhite);
    // Only the 1 that Store writes counts as stored here, while the download
    // sends every character whose flag is not 0: a foreign file's other flags
    // show as not stored yet still go to the terminal, as they always have.
    if (entry.stored == 1)
        std::copy(std::begin(entry.pixels), std::end(entry.pixels), pixels.begin());
    return pixels;
}

// m_bytes adds this on push and subtracts it on removal, so a Step must not change size while it
// is in the history.
std::size_t EditHistory::Step::bytes() const
{
    std::size_t total =
        sizeof(Step) + name.size() + mergeKey.size() + smallBefore.size() + smallAfter.size();
    for (const Run &run : record)
        total += sizeof(Run) + run.before.size() + run.after.size();
    return total;
}

EditHistory::EditHistory(EditorState start, std::size_t byteLimit)
    : m_state(std::move(start)), m_byteLimit(byteLimit)
{
}

// Finds the runs in one pass. Changes at bytes 100 and 110 have 9 equal bytes between and become
// one run of 11; changes at 100 and 117 have 16 between and become two runs.
EditHistory::Step EditHistory::difference(const EditorState &before, const EditorState &after)
{
    Step step;
    const char *from = recordBytes(before.record);
    const char *to = recordBytes(after.record);
    for (std::size_t i = 0; i < sizeof(TConfigData);) {
        if (from[i] == to[i]) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        for (std::size_t same = 0; end < sizeof(TConfigData) && same < RunGap; ++end)
            same = from[end] == to[end] ? same + 1 : 0;
        // Drops the equal bytes the search ran over. It stops at i at the latest, since that byte
        // differs.
        while (from[end - 1] == to[end - 1])
            --end;
        step.record.push_back({static_cast<std::uint32_t>(i), std::string(from + i, end - i),
                               std::string(to + i, end - i)});
        i = end;
    }
    std::string smallBefore = smallBytes(before);
    std::string smallAfter = smallBytes(after);
    if (smallBefore != smallAfter) {
        step.smallBefore = std::move(smallBefore);
        step.smallAfter = std::move(smallAfter);
    }
    return step;
}

// The state must be the one on the other side of the step: the one before it to go forward, the
// one after it to go back. Only changed bytes are written, so another state would end up a
// mixture.
void EditHistory::apply(const Step &step, bool forward, EditorState &state)
{
    for (const Run &run : step.record) {
        const std::string &bytes = forward ? run.after : run.before;
        std::memcpy(recordBytes(state.record) + run.offset, bytes.data(), bytes.size());
    }
    if (!step.smallAfter.empty())
        readSmallBytes(forward ? step.smallAfter : step.smallBefore, state);
}

void EditHistory::record(const EditorState &after, const std::string &name,
                         const std::string &mergeKey)
{
    // Only an unbroken series with the same key merges: undo, redo or a record with an empty key
    // closes it.
    const bool merging =
        m_mergeOpen && !mergeKey.empty() && !m_undo.empty() && m_undo.back().mergeKey == mergeKey;
    if (merging) {
        // Goes back to the state before the last step, so that the new difference spans both
        // edits: "A" and then "AB" under one key become a single step from nothing to "AB".
        EditorState before = m_state;
        apply(m_undo.back(), false, before);
        m_bytes -= m_undo.back().bytes();
        m_undo.pop_back();
        m_state = std::move(before);
    }
    Step step = difference(m_state, after);
    m_mergeOpen = !mergeKey.empty();
    // No difference adds no step and keeps the redo steps. A merged series that returns to its
    // starting point thus leaves no step behind.
    if (step.record.empty() && step.smallAfter.empty())
        return;
    step.name = name;
    step.mergeKey = mergeKey;
    m_state = after;
    // Redo steps count towards m_bytes too, and they fit only the states that followed the old
    // path, so a new change discards them.
    for (const Step &undone : m_redo)
        m_bytes -= undone.bytes();
    m_redo.clear();
    push(std::move(step));
}

void EditHistory::push(Step step)
{
    m_bytes += step.bytes();
    m_undo.push_back(std::move(step));
    forgetOldest();
}

// The newest step stays, however large: the user can always take back what
// was just done.
void EditHistory::forgetOldest()
{
    // Steps go from the oldest end, because a gap in the middle would leave older steps without
    // their neighbouring state.
    while (m_bytes > m_byteLimit && m_undo.size() > 1) {
        m_bytes -= m_undo.front().bytes();
        m_undo.pop_front();
    }
}

std::string EditHistory::undoName() const
{
    return m_undo.empty() ? std::string() : m_undo.back().name;
}

std::string EditHistory::redoName() const
{
    return m_redo.empty() ? std::string() : m_redo.back().name;
}

// Returns a reference to the current state, which later calls change; with nothing to undo it is
// unchanged. The step only changes stacks, so m_bytes stays as it is.
const EditorState &EditHistory::undo()
{
    m_mergeOpen = false;
    if (m_undo.empty())
        return m_state;
    apply(m_undo.back(), false, m_state);
    m_redo.push_back(std::move(m_undo.back()));
    m_undo.pop_back();
    return m_state;
}

const EditorState &EditHistory::redo()
{
    m_mergeOpen = false;
    if (m_redo.empty())
        return m_state;
    apply(m_redo.back(), true, m_state);
    m_undo.push_back(std::move(m_redo.back()));
    m_redo.pop_back();
    return m_state;
}

} // namespace kvl
