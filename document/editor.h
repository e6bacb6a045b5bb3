#pragma once

// The configuration being edited, as one value, and the history of the
// user's steps over it. The window (and any other face) shows an EditorState
// and turns each action of the user into a step here, so that undo and redo
// restore what it shows and what the record holds together.

#include "document/kvlGlobals01.h"
#include "document/settingsvalues.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace kvl {

using ScreenLines = std::array<std::string, ScreenLineCount>;
using CharacterPixels = std::array<std::int32_t, PixelCount>;

struct EditorState
{
    // What File, Save writes and the downloads of screens and characters send.
    TConfigData record{};
    // The Settings and Keys tabs as their controls hold them.
    SettingsValues settings;
    // The Screens tab: the open screen, its working copy and its label.
    int screen = 0;
    ScreenLines lines;
    bool screenShownStored = false;
    // The Custom Chars tab likewise.
    int charSet = 0;
    int character = 0;
    CharacterPixels pixels{};
    bool characterShownStored = false;

    bool operator==(const EditorState &other) const;
};

// --- the editing rules ------------------------------------------------------

// As Store Screen does: each line filled with blanks to its width, or cut at
// it, and the screen marked stored.
void StoreScreenLines(TConfigData &record, int index, const ScreenLines &lines);
// The working copy a screen opens with: its lines when stored, else empty.
ScreenLines ScreenWorkingCopy(const TConfigData &record, int index);

// A screen line as typing leaves it, and where the caret then stands.
struct TypedLine
{
    std::string line;
    std::size_t caret = 0;
};
// Typing (or pasting, or an ASCII Entry) into a screen line: text takes the
// place of the bytes from start to end, the selection. A stored line is filled
// with blanks to its width, so where the line would grow past limit those
// blanks give way to what is typed: first the blanks that end the line after
// the caret, then, where nothing but blanks follows the caret, those just
// before it. What still does not fit is cut, as a box's maximum length cuts
// it; a line already longer than limit does not grow.
TypedLine TypeIntoLine(const std::string &line, std::size_t start, std::size_t end,
                       const std::string &text, std::size_t limit = ScreenLineWidth);

void StoreCharacterPixels(TConfigData &record, int set, int character,
                          const CharacterPixels &pixels);
// The working copy a character opens with: its dots when Store wrote it (the
// flag 1), else all clear.
CharacterPixels CharacterWorkingCopy(const TConfigData &record, int set, int character);

// --- the history ------------------------------------------------------------

// Steps kept as what they changed: the bytes of the record that differ, and
// the small rest of the state whole when it changed. A step costs some
// hundreds of bytes, and the oldest go once the history holds more than its
// limit, so that a session of any length keeps its memory.
class EditHistory
{
public:
    static constexpr std::size_t DefaultByteLimit = 16 * 1024 * 1024;

    explicit EditHistory(EditorState start, std::size_t byteLimit = DefaultByteLimit);

    const EditorState &state() const { return m_state; }

    // The state after a step of the user's, named for the Edit menu ("Store
    // Screen 12", "Typing in Line 2"). A step with the same mergeKey as the
    // one just before it, with nothing in between, joins it: a run of typing
    // in one box is one step. A state that changed nothing is no step.
    void record(const EditorState &after, const std::string &name,
                const std::string &mergeKey = {});
    // The next step starts anew, even with the same merge key: the focus left
    // the box, say.
    void endMerge() { m_mergeOpen = false; }

    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }
    // The name of the step that undo or redo would take back or do again.
    std::string undoName() const;
    std::string redoName() const;
    const EditorState &undo();
    const EditorState &redo();

    std::size_t stepCount() const { return m_undo.size() + m_redo.size(); }
    // The bytes the steps hold, as counted against the limit.
    std::size_t byteCount() const { return m_bytes; }

private:
    struct Run
    {
        std::uint32_t offset;
        std::string before;
        std::string after;
    };
    struct Step
    {
        std::string name;
        std::string mergeKey;
        std::vector<Run> record;
        std::string smallBefore; // empty when the small state did not change
        std::string smallAfter;
        std::size_t bytes() const;
    };

    static Step difference(const EditorState &before, const EditorState &after);
    static void apply(const Step &step, bool forward, EditorState &state);
    void push(Step step);
    void forgetOldest();

    EditorState m_state;
    std::deque<Step> m_undo;
    std::vector<Step> m_redo;
    std::size_t m_bytes = 0;
    std::size_t m_byteLimit;
    bool m_mergeOpen = false;
};

} // namespace kvl
