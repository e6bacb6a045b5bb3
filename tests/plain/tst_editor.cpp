/*
 * Tests for storing screen lines and character pixels in a TConfigData record, for typing into a
 * line of limited width, and for the undo history over whole EditorState values. The history tests
 * build each state by value with startState, typed and stored, hand it to EditHistory::record, and
 * compare what undo and redo give back with the states kept aside. record takes the state after a
 * change and a step name, and for typing also a key that lets neighbouring steps merge. The tests
 * share no data, so none depends on another having run.
 */
#include "document/editor.h"
#include "tests/plain/plaintest.h"

#include <cstring>
#include <random>
#include <string>

using namespace kvl;

namespace {

// Compares raw bytes, so leftover characters behind a short text count as a difference too, not
// just the values the fields read as.
bool sameRecord(const TConfigData &a, const TConfigData &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

EditorState startState()
{
    EditorState state;
    state.settings.kvlBaudRate = 0;
    state.settings.bellLength = "100";
    state.pixels.fill(ColorWhite);
    return state;
}

// The state after the user typed text into line k of the open screen.
EditorState typed(EditorState state, int k, const std::string &text)
{
    state.lines[static_cast<std::size_t>(k)] = text;
    // Cleared even when text equals the old line, so a state built here differs from a stored one
    // by this flag as well.
    state.screenShownStored = false;
    return state;
}

// Works on its own copy of the state, so the caller can keep the state before the store to compare
// with after an undo.
EditorState stored(EditorState state)
{
    StoreScreenLines(state.record, state.screen, state.lines);
    state.screenShownStored = true;
    return state;
}

} // namespace

class TestEditor
{
public:
    // Store fills each line to 20 and cuts a longer one, keeping the bytes
    // after the text as they were; the working copy of an unstored screen is
    // empty whatever its lines hold.
    static void storingAScreen()
    {
        TConfigData record{};
        // Puts text into the line without setting the screen's stored flag, which is the case the
        // next check needs.
        record.screens[4].lines[1].assign("old text");
        PLAIN_COMPARE(ScreenWorkingCopy(record, 4)[1], std::string());

        StoreScreenLines(record, 4,
                         {"Hi", "", std::string(25, 'x'),
                          "\x1B"
                          "X@"});

        PLAIN_COMPARE(int(record.screens[4].stored), 1);
        PLAIN_COMPARE(record.screens[4].lines[0].value(), "Hi" + std::string(18, ' '));
        PLAIN_COMPARE(record.screens[4].lines[2].value(), std::string(20, 'x'));
        // The escape byte and the two characters after it count as three of the 20 bytes, so 17
        // blanks follow.
        PLAIN_COMPARE(ScreenWorkingCopy(record, 4)[3], "\x1B"
                                                       "X@" +
                                                           std::string(17, ' '));
    }

    // Typing into a stored line, filled with blanks to 20: what is typed goes
    // in where the caret stands and the filling blanks make room; a line with
    // no filling left refuses more, as a full box does.
    static void typingIntoAFilledLine()
    {
        struct Case
        {
            const char *name;
            std::string line;
            // A half-open selection; start equal to end is a bare caret. In "Hello", 1 to 3 covers
            // "el", which leaves "Hlo".
            std::size_t start, end;
            std::string text;
            std::string expected;
            // The caret expected afterwards: start plus the number of characters that really went
            // in, so 10 + 10 = 20 when only ten of fifteen pasted characters fit.
            std::size_t caret;
        };
        const std::string blanks(20, ' ');
        const std::string hello = "Hello" + std::string(15, ' ');
        for (const Case &c : {
                 Case{"a blank line takes a character where the caret stands", blanks, 7, 7, "X",
                      "       X            ", 8},
                 Case{"at the end of a blank line the last blank gives way", blanks, 20, 20, "X",
                      std::string(19, ' ') + "X", 20},
                 Case{"inside the text the blanks after it give way", hello, 2, 2, "ab",
                      "Heabllo" + std::string(13, ' '), 4},
                 Case{"past the text, the character lands in the filling", hello, 9, 9, "X",
                      "Hello    X" + std::string(10, ' '), 10},
                 Case{"a pasted text longer than the filling is cut",
                      "0123456789" + blanks.substr(10), 10, 10, "abcdefghijklmno",
                      "0123456789abcdefghij", 20},
                 Case{"blanks inside the text never give way", "ab   cdefghijklmnopq", 1, 1, "X",
                      "ab   cdefghijklmnopq", 1},
                 Case{"blanks before the caret stay where the text goes on after it",
                      "abc      " + std::string(11, 'z'), 5, 5, "X",
                      "abc      " + std::string(11, 'z'), 5},
                 Case{"a selection is replaced, the filling untouched", hello, 0, 5, "Bye",
                      "Bye" + std::string(15, ' '), 3},
                 Case{"nothing typed removes the selection only", hello, 1, 3, "",
                      "Hlo" + std::string(15, ' '), 1},
                 Case{"a short line just grows", "Line 2", 6, 6, "xy", "Line 2xy", 8},
                 Case{"a line longer than its width by code does not grow",
                      std::string(22, 'a') + "   ", 0, 0, "XYZW", "XYZ" + std::string(22, 'a'), 3},
             }) {
            const plain::Row row(c.name);
            const TypedLine typed = TypeIntoLine(c.line, c.start, c.end, c.text);
            PLAIN_COMPARE(typed.line, c.expected);
            PLAIN_COMPARE(typed.caret, c.caret);
        }
    }

    static void characterWorkingCopy()
    {
        TConfigData record{};
        CharacterPixels dots;
        dots.fill(ColorWhite);
        // One black dot in a white picture, so the copy read back cannot be mistaken for the white
        // picture of a character not stored.
        dots[7] = ColorBlack;
        StoreCharacterPixels(record, 2, 5, dots);
        PLAIN_VERIFY(CharacterWorkingCopy(record, 2, 5) == dots);

        const plain::Row row("a foreign stored flag shows as not stored");
        // The dots written above are still in the record, so the white picture expected below can
        // only come from how the flag is read: 2 does not count as stored.
        record.chars[2][5].stored = 2;
        CharacterPixels clear;
        clear.fill(ColorWhite);
        PLAIN_VERIFY(CharacterWorkingCopy(record, 2, 5) == clear);
    }

    // Each step undone gives the state before it byte for byte, and redone
    // the state after; the names say what.
    static void undoAndRedo()
    {
        const EditorState start = startState();
        EditHistory history(start);
        const EditorState one = typed(start, 1, "Hello");
        history.record(one, "Typing in Line 2", "line 2");
        const EditorState two = stored(one);
        history.record(two, "Store Screen 0");
        EditorState three = two;
        three.settings.bellLength = "7";
        // One step may change a setting and the record together; this pixel belongs to the last
        // character, far from the screens touched by the step before, and must go and come back
        // with the bell length.
        three.record.chars[7][7].pixels[0] = 123;
        history.record(three, "Typing in Bell length", "bell");

        PLAIN_COMPARE(history.undoName(), std::string("Typing in Bell length"));
        PLAIN_VERIFY(history.undo() == two);
        PLAIN_VERIFY(history.undo() == one);
        // After two undos the state is one, and the name offered is that of the step leading from
        // one to two, not of the step undone first.
        PLAIN_COMPARE(history.redoName(), std::string("Store Screen 0"));
        PLAIN_VERIFY(history.undo() == start);
        PLAIN_VERIFY(!history.canUndo());
        // Undo with nothing left to undo is allowed and gives the current state unchanged.
        PLAIN_VERIFY(history.undo() == start);
        PLAIN_VERIFY(history.redo() == one);
        PLAIN_VERIFY(history.redo() == two);
        PLAIN_VERIFY(history.redo() == three);
        PLAIN_VERIFY(!history.canRedo());
        // Repeats the check on the record's raw bytes, so it does not rest on how EditorState
        // compares records.
        PLAIN_VERIFY(sameRecord(history.state().record, three.record));
    }

    // A run of typing in one box is one step; leaving the box, another box or
    // another action ends it; typing back to where it started is no step.
    static void typingMerges()
    {
        const EditorState start = startState();
        EditHistory history(start);
        history.record(typed(start, 0, "H"), "Typing in Line 1", "line 1");
        history.record(typed(start, 0, "He"), "Typing in Line 1", "line 1");
        const EditorState hey = typed(start, 0, "Hey");
        history.record(hey, "Typing in Line 1", "line 1");
        PLAIN_COMPARE(history.stepCount(), std::size_t(1));

        // Without this call "Hey!" would join the step before it, as its key is the same, and the
        // count below would be 2 instead of 3.
        history.endMerge();
        history.record(typed(hey, 0, "Hey!"), "Typing in Line 1", "line 1");
        // No endMerge is needed here, because the different key alone starts a new step.
        history.record(typed(typed(hey, 0, "Hey!"), 1, "x"), "Typing in Line 2", "line 2");
        PLAIN_COMPARE(history.stepCount(), std::size_t(3));

        PLAIN_VERIFY(history.undo() == typed(hey, 0, "Hey!"));
        PLAIN_VERIFY(history.undo() == hey);
        PLAIN_VERIFY(history.undo() == start);

        const plain::Row row("typed and deleted again");
        EditHistory back(start);
        back.record(typed(start, 2, "a"), "Typing in Line 3", "line 3");
        // Merges with the step before it; the merged step then ends where it began, so it is
        // dropped rather than kept as a step without effect.
        back.record(typed(start, 2, ""), "Typing in Line 3", "line 3");
        PLAIN_VERIFY(!back.canUndo());
        PLAIN_VERIFY(back.state() == typed(start, 2, ""));
    }

    // A new step after an undo drops what could have been redone; a state
    // that changes nothing is no step.
    static void newStepDropsRedo()
    {
        const EditorState start = startState();
        EditHistory history(start);
        history.record(start, "Nothing");
        PLAIN_VERIFY(!history.canUndo());
        history.record(stored(start), "Store Screen 0");
        history.undo();
        // Taken while the undone store can still be redone. A whole record is 18700 bytes, so a
        // new step that added a full copy to this count would break the bound of 1000 bytes below.
        const std::size_t bytesBefore = history.byteCount();
        history.record(typed(start, 3, "x"), "Typing in Line 4", "line 4");
        PLAIN_VERIFY(!history.canRedo());
        PLAIN_COMPARE(history.stepCount(), std::size_t(1));
        PLAIN_VERIFY(history.byteCount() < bytesBefore + 1000);
    }

    // Random steps over the whole record, undone to the start, give the
    // start byte for byte, and redone, the end.
    static void longSequenceRoundTrips()
    {
        // The fixed seed makes the generator give the same numbers on every run, so a failure can
        // be repeated.
        std::mt19937 random(7);
        const EditorState start = startState();
        EditHistory history(start);
        EditorState state = start;
        for (int i = 0; i < 300; ++i) {
            // Writing through unsigned char reaches every byte of the record, flags and length
            // bytes included, so the history has to carry values that no normal edit would
            // produce.
            auto *bytes = reinterpret_cast<unsigned char *>(&state.record);
            // The bound is drawn again before each pass, so a step writes at least 1 and at most
            // 40 bytes, and short runs are the likeliest.
            for (int n = 0; n < 1 + int(random() % 40); ++n)
                bytes[random() % sizeof(TConfigData)] = static_cast<unsigned char>(random());
            if (random() % 3 == 0)
                state.lines[random() % 4] = std::string(random() % 21, char('a' + random() % 26));
            if (random() % 5 == 0)
                state.screen = int(random() % ScreenCount);
            // No merge key is passed, so these steps are not typing runs that could join.
            history.record(state, "Step " + std::to_string(i));
        }
        // Reaching start needs all the steps still held: if the history dropped its oldest ones
        // for lack of room, undo would stop short and the check below would fail.
        while (history.canUndo())
            history.undo();
        PLAIN_VERIFY(history.state() == start);
        while (history.canRedo())
            history.redo();
        PLAIN_VERIFY(history.state() == state);
    }

    // Ten thousand steps stay within the limit: the oldest go, the newest
    // still undo exactly.
    static void memoryIsBounded()
    {
        // 262144 bytes hold only 14 whole records of 18700 bytes, so the demand for more than 100
        // steps fails if each step keeps a full copy.
        constexpr std::size_t Limit = 256 * 1024;
        const EditorState start = startState();
        EditHistory history(start, Limit);
        EditorState state = start;
        std::vector<EditorState> lastStates;
        for (int i = 0; i < 10000; ++i) {
            state.screen = i % ScreenCount;
            // The running number makes every pass a real change, even when the same screen comes
            // round again; an unchanged state would add no step.
            state.lines[0] = "Unit " + std::to_string(i);
            state = stored(state);
            history.record(state, "Store Screen " + std::to_string(state.screen));
            // Keeps the states of passes 9997, 9998 and 9999. The history stands at 9999, so the
            // first undo must give index 1 and the second index 0.
            if (i >= 9997)
                lastStates.push_back(state);
        }
        PLAIN_VERIFY(history.byteCount() <= Limit);
        // Fewer than 10000 steps shows that old ones were really dropped to keep the limit.
        PLAIN_VERIFY(history.stepCount() > 100 && history.stepCount() < 10000);
        PLAIN_VERIFY(history.undo() == lastStates[1]);
        PLAIN_VERIFY(history.undo() == lastStates[0]);
    }
};

// Nothing registers itself: a new test runs only once it is added to this list.
int main(int argc, char *argv[])
{
    return plain::Run(argc, argv,
                      {
                          {"storingAScreen", TestEditor::storingAScreen},
                          {"typingIntoAFilledLine", TestEditor::typingIntoAFilledLine},
                          {"characterWorkingCopy", TestEditor::characterWorkingCopy},
                          {"undoAndRedo", TestEditor::undoAndRedo},
                          {"typingMerges", TestEditor::typingMerges},
                          {"newStepDropsRedo", TestEditor::newStepDropsRedo},
                          {"longSequenceRoundTrips", TestEditor::longSequenceRoundTrips},
                          {"memoryIsBounded", TestEditor::memoryIsBounded},
                      });
}
