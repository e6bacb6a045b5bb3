/*
 * Turns a configuration record into readable text and reads such text back. ConfigurationText runs
 * the write functions in a fixed order of sections, while TextReader makes one pass over the lines
 * and throws ETextError with a line and column at the first thing it cannot accept. Its section
 * readers share one position, m_at, and a section lasts as long as its lines are indented. Text
 * pasted by hand is first measured and reshaped into the form TextReader wants, and faults found
 * there are mapped back to the pasted text. Writer and reader share their wording, so a change to
 * one side needs the matching change on the other.
 */
#include "document/configtext.h"

#include "document/errors.h"
#include "document/escapedtext.h"
#include "document/settingswords.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace kvl {
namespace {

constexpr std::string_view NoKey = "(none)";
// A key's text stands between blanks in the keypad, so a blank in it is escaped.
constexpr std::string_view KeyDelimiters = " ";
// storedNote writes this after a blank and storedByte compares against the same blank and words,
// so the text survives a round trip.
constexpr std::string_view NotStored = "(not stored)";
// Counts the colon as well as the name, since writeSettings appends the colon before it pads.
constexpr int SettingNameWidth = 27;
constexpr int KeyCellWidth = 8;

// The mask keeps the value to two digits, which with the terminator fill the buffer exactly. The
// digits are upper case, and readCharacter compares a row byte with this very text, so "9f" is
// refused where "9F" is expected.
std::string hexByte(unsigned value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

std::string keyCell(const std::string &text)
{
    return text.empty() ? std::string(NoKey) : EscapedText(text, KeyDelimiters);
}

// The ordinary value 1 gets no note, 0 gets " (not stored)", and another value such as 7 gets "
// (stored byte 7)", so that storedByte can restore the exact byte.
std::string storedNote(std::uint8_t stored)
{
    if (stored == 1)
        return {};
    if (stored == 0)
        return " " + std::string(NotStored);
    return " (stored byte " + std::to_string(stored) + ")";
}

void writeSettings(std::ostream &out, const TConfigData &record)
{
    out << "Settings\n";
    for (const SettingWord &setting : SettingWords()) {
        std::string name = std::string(setting.name) + ":";
        // Pads a short name with blanks so the values line up. resize would also cut a longer
        // name, so the width has to exceed the longest name plus its colon.
        name.resize(SettingNameWidth, ' ');
        out << "  " << name;
        switch (setting.kind) {
        case SettingKind::Choice:
            out << ChoiceWords(setting, record.*setting.choice);
            break;
        case SettingKind::Number:
            // The stored text is handed over as it is, not as a number, because the field holds
            // characters that need not form a valid number.
            out << NumberWords(setting, (record.*setting.number).value());
            break;
        case SettingKind::Flag:
            out << FlagWords(record.*setting.flag);
            break;
        }
        out << '\n';
    }
}

void writeKeys(std::ostream &out, const TConfigData &record)
{
    out << "\nKeys\n";
    // The highest row is written first, and readKeypad counts down in the same way. With four rows
    // of four keys, the first line shows indexes 12 to 15 and the last shows 0 to 3.
    for (int row = KeypadRows - 1; row >= 0; --row) {
        std::string line = " ";
        for (int column = 0; column < KeypadColumns; ++column) {
            std::string cell = keyCell(record.keys[row * KeypadColumns + column].value());
            // Leaves at least one blank after the cell even when it is wide: a cell of 3 bytes is
            // padded to 8, one of 10 bytes to 11. Without that blank two long cells would stand
            // closer than the columns suggest.
            cell.resize(std::max<std::size_t>(cell.size() + 1, KeyCellWidth), ' ');
            line += " " + cell;
        }
        // Drops the padding of the last cell. The line always has a character that is not a blank
        // here, since an empty key was written as a word.
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << '\n';
    }
}

void writeScreen(std::ostream &out, int index, const TScreenRec &screen)
{
    out << "Screen " << index << storedNote(screen.stored) << '\n';
    // The bars mark where the line starts and ends, so leading and trailing blanks of a screen
    // line stay visible and are read back.
    for (const auto &line : screen.lines)
        out << "  |" << EscapedText(line.value()) << "|\n";
}

void writeScreens(std::ostream &out, const TConfigData &record, bool all)
{
    for (int i = 0; i < ScreenCount; ++i) {
        const TScreenRec &screen = record.screens[i];
        // A record marked as not stored may still carry content; it is left out unless the caller
        // asks for all of them, and then its header says that it is not stored.
        if (screen.stored == 0 && !all)
            continue;
        out << '\n';
        writeScreen(out, i, screen);
    }
}

void writeCharacterSet(std::ostream &out, int set)
{
    out << "Character set " << set << '\n';
}

// Writes the header, one picture row with its byte per row of dots, and then the odd colours. The
// colours are collected while the rows are written, because readCharacter expects the eight rows
// first and the colour lines after them.
void writeCharacter(std::ostream &out, int c, const TCharRec &character)
{
    out << "  Character " << c << " (code " << CustomCharCodeBase + c << ")"
        << storedNote(character.stored) << '\n';
    std::string colours;
    for (int row = 0; row < CharHeight; ++row) {
        std::string picture;
        for (int column = 0; column < CharWidth; ++column) {
            const std::int32_t pixel = character.pixels[PixelIndex(row, column)];
            // Only black shows as a set dot. A dot of a third colour shows as unset here, and its
            // true value follows in a colour line.
            picture += pixel == ColorBlack ? '#' : '.';
            if (pixel != ColorBlack && pixel != ColorWhite) {
                // Room for "0x", eight digits and the terminator. The width is fixed because
                // readColour insists on exactly eight digits.
                char value[11];
                // The cast prints the bit pattern, so a negative pixel such as -1 comes out as
                // 0xFFFFFFFF and readColour turns it back.
                std::snprintf(value, sizeof value, "0x%08X", static_cast<std::uint32_t>(pixel));
                colours += "    row " + std::to_string(row) + " column " + std::to_string(column) +
                           " colour " + value + '\n';
            }
        }
        out << "    " << picture << "  " << hexByte(RowByte(character.pixels, row)) << '\n';
    }
    out << colours;
}

void writeCharacters(std::ostream &out, const TConfigData &record, bool all)
{
    for (int set = 0; set < CharSetCount; ++set) {
        // The header of the set is held back until a character is actually written, so a set with
        // nothing to show leaves no empty heading.
        bool headed = false;
        for (int c = 0; c < CharsPerSet; ++c) {
            const TCharRec &character = record.chars[set][c];
            if (character.stored == 0 && !all)
                continue;
            if (!headed) {
                out << '\n';
                writeCharacterSet(out, set);
            }
            headed = true;
            writeCharacter(out, c, character);
        }
    }
}

// --- reading ---------------------------------------------------------------

struct Line
{
    // A view into the text being read, without the line end but with its indentation, so an index
    // into it plus one is the column to report.
    std::string_view text;
    int number = 0;
};

// A carriage return does not count as blank; the one before a line feed is cut off before lines
// get here.
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Gives the size of the text when there is nothing but blanks, which callers compare with the size
// to tell a blank line.
std::size_t firstNonBlank(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    return i;
}

std::string_view trimmedRight(std::string_view text)
{
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr shortens itself to what is there, so a text shorter than the prefix compares unequal
    // instead of being read past its end.
    return text.substr(0, prefix.size()) == prefix;
}

// A whole text as a decimal integer in [minimum, maximum], or nothing.
std::optional<long long> decimal(std::string_view text, long long minimum, long long maximum)
{
    // Twelve characters are enough for the widest range asked for, whose longest number,
    // -2147483648, has eleven, and cannot overflow a long long.
    if (text.empty() || text.size() > 12)
        return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so comparing end with the end of the
    // text is what refuses "12x". It takes no leading blank or plus sign either.
    if (error != std::errc() || end != text.data() + text.size() || value < minimum ||
        value > maximum)
        return std::nullopt;
    return value;
}

// A screen or a character a text holds, and where its header stands.
struct Named
{
    // Stays 0 for a screen, which belongs to no set.
    int set = 0;
    int index = 0;
    int line = 0;
    int column = 1;
};

// The text is read a line at a time, where it stands: a text of a million
// blank lines needs no more memory than its bytes.
class TextReader
{
public:
    // Keeps a view of the text, not a copy, so the text has to outlive the reader. The base is
    // copied, and then the part that a text can carry is cleared, so that leaving something out of
    // the text empties it instead of keeping the old value.
    TextReader(std::string_view text, const TConfigData &base) : m_text(text), m_record(base)
    {
        clearCarried();
    }

    // Walks the unindented lines and hands each to the reader of its section, which consumes the
    // indented lines below it. Sections may come in any order. Meant to be called once per reader,
    // since the position and the items already seen are not reset.
    TConfigData read()
    {
        // Looks ahead for one line with content, only to give an empty text its own message. The
        // position is then set back so that the loop meets that line again.
        if (!next())
            fail(Line{{}, 1}, 1,
                 "a section: Settings, Keys, Key NAME: TEXT, Screen N or "
                 "Character set N; the text is empty");
        m_at = {};
        while (const std::optional<Line> line = next()) {
            // An indented line here belongs to no section: either the text starts with it, or the
            // section before it takes no indented lines, as after "Key NAME: TEXT".
            if (isBlank(line->text[0]))
                fail(*line, 1,
                     "a section: Settings, Keys, Key NAME: TEXT, Screen N or "
                     "Character set N");
            const std::string_view text = trimmedRight(line->text);
            if (text == "Settings")
                readSettings(*line);
            else if (text == "Keys")
                readKeypad(*line);
            else if (startsWith(text, "Key "))
                readKey(*line);
            else if (startsWith(text, "Screen "))
                readScreen(*line);
            else if (startsWith(text, "Character set "))
                readCharacterSet(*line);
            else
                fail(*line, 1,
                     "a section: Settings, Keys, Key NAME: TEXT, Screen N or "
                     "Character set N");
        }
        return m_record;
    }

    const std::vector<Named> &screensRead() const { return m_screensRead; }
    const std::vector<Named> &charactersRead() const { return m_charactersRead; }

private:
    [[noreturn]] void fail(const Line &line, std::size_t column, const std::string &expected)
    {
        throw ETextError(line.number, static_cast<int>(column), expected);
    }

    // What no text names is empty and not stored; the bytes behind the
    // values and the reserved bytes stay as in the base.
    void clearCarried()
    {
        // These two are cleared by name; the loop after them clears only numbers and flags and
        // passes over choices.
        m_record.kvlBaudRate = 0;
        m_record.cursor = CursorOff;
        for (const SettingWord &setting : SettingWords()) {
            // Only the length goes to 0. The bytes behind it are kept from the base, so an
            // unchanged field can be written out again with its old leftovers.
            if (setting.kind == SettingKind::Number)
                (m_record.*setting.number).length = 0;
            if (setting.kind == SettingKind::Flag)
                m_record.*setting.flag = 0;
        }
        for (auto &key : m_record.keys)
            key.length = 0;
        for (TScreenRec &screen : m_record.screens) {
            screen.stored = 0;
            for (auto &line : screen.lines)
                line.length = 0;
        }
        for (auto &set : m_record.chars)
            for (TCharRec &character : set) {
                character.stored = 0;
                std::fill(std::begin(character.pixels), std::end(character.pixels), 0);
            }
    }

    // Where the next line starts, and its number.
    struct Position
    {
        // Offset and number move together. Saving and restoring the whole struct is how the reader
        // takes back a line, and restoring one without the other would put wrong line numbers into
        // the errors.
        std::size_t offset = 0;
        int number = 1;
    };

    // The next line that is not blank, or nothing at the end.
    std::optional<Line> next()
    {
        while (m_at.offset < m_text.size()) {
            const Line line = lineAt(m_at);
            if (firstNonBlank(line.text) < line.text.size())
                return line;
        }
        return std::nullopt;
    }

    // The line at position, which moves on past it.
    Line lineAt(Position &position) const
    {
        const std::size_t end = m_text.find('\n', position.offset);
        // Without a line feed, end is npos and the length is far too large, which substr cuts down
        // to the rest of the text. The last line therefore needs no line end.
        std::string_view text = m_text.substr(position.offset, end - position.offset);
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        // The line gets the number before the increment, and position then holds the number of the
        // line after it.
        const Line line{text, position.number++};
        position.offset = end == std::string_view::npos ? m_text.size() : end + 1;
        return line;
    }

    // The next line that is not blank if it is indented, that is, belongs to
    // the section being read.
    std::optional<Line> nextIndented()
    {
        // Remembers the position before blank lines are skipped. If the line found is not
        // indented, it is given back and read() meets it as the next section header; blank lines
        // inside a section are simply passed over.
        const Position at = m_at;
        const std::optional<Line> line = next();
        if (line && isBlank(line->text[0]))
            return line;
        m_at = at;
        return std::nullopt;
    }

    // Where a section that ends too early is reported: the line after it.
    Line lineAfter(const Line &last) const { return Line{{}, last.number + 1}; }

    // The wording is both the key in the set and the start of the message, so it has to name the
    // item fully: "character 3 of set 1" and "character 3 of set 0" are different items.
    void once(const Line &line, const std::string &what)
    {
        if (!m_seen.insert(what).second)
            fail(line, 1, what + " only once");
    }

    // "NAME N" and the rest after the number, for a header of a section.
    int headerNumber(const Line &line, std::size_t at, int last, std::string_view &rest)
    {
        // Reads the digits at index at and leaves in rest what follows them, still with its
        // leading blank. For "Screen 3 (not stored)" with at 7, the result is 3 and rest is " (not
        // stored)". rest is a view of the trimmed line, so callers get the column of rest from the
        // trimmed length minus its size.
        const std::string_view text = trimmedRight(line.text);
        if (at >= text.size())
            fail(line, text.size() + 1, "a number from 0 to " + std::to_string(last));
        std::size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        // With no digit at all the slice is empty and decimal refuses it, so "Screen x" fails here
        // as an out-of-range number does.
        const auto number = decimal(text.substr(at, end - at), 0, last);
        if (!number)
            fail(line, at + 1, "a number from 0 to " + std::to_string(last));
        rest = text.substr(end);
        return static_cast<int>(*number);
    }

    // The reverse of storedNote: nothing means 1, the not-stored words mean 0, and a byte note
    // gives its number. column is the index of rest in the line, counted from 0.
    std::uint8_t storedByte(const Line &line, std::string_view rest, std::size_t column)
    {
        if (rest.empty())
            return 1;
        if (rest == " " + std::string(NotStored))
            return 0;
        constexpr std::string_view ByteNote = " (stored byte ";
        // The slice between the prefix and the closing bracket has to be a whole number from 0 to
        // 255; "(stored byte 256)" falls through to the error below.
        if (startsWith(rest, ByteNote) && rest.back() == ')')
            if (const auto byte = decimal(
                    rest.substr(ByteNote.size(), rest.size() - ByteNote.size() - 1), 0, 255))
                return static_cast<std::uint8_t>(*byte);
        fail(line, column + 1, "the end of the line, \"(not stored)\" or \"(stored byte N)\"");
    }

    void readSettings(const Line &header)
    {
        once(header, "the Settings section");
        // Holds the display name of each setting met. A setting can be written by its name or by
        // its short word, and keying on the name catches the same setting given once in each way.
        std::set<std::string_view> named;
        while (const std::optional<Line> line = nextIndented()) {
            const std::string_view text = trimmedRight(line->text);
            const std::size_t start = firstNonBlank(text);
            // The first colon ends the name, so a value may itself contain colons.
            const std::size_t colon = text.find(':', start);
            if (colon == std::string_view::npos)
                fail(*line, start + 1, "NAME: VALUE");
            const std::string_view name = trimmedRight(text.substr(start, colon - start));
            const SettingWord *setting = nullptr;
            for (const SettingWord &candidate : SettingWords())
                if (name == candidate.name || name == candidate.word)
                    setting = &candidate;
            if (!setting) {
                std::string names;
                for (const SettingWord &candidate : SettingWords())
                    names += (names.empty() ? "" : ", ") + std::string(candidate.name);
                fail(*line, start + 1, "a setting: " + names);
            }
            if (!named.insert(setting->name).second)
                fail(*line, start + 1, std::string(setting->name) + " only once");
            // at is the index of the value in the line and is passed on with it, so that the value
            // readers can report columns of the whole line.
            std::size_t at = colon + 1;
            while (at < text.size() && isBlank(text[at]))
                ++at;
            const std::string_view value = text.substr(at);
            switch (setting->kind) {
            case SettingKind::Choice:
                m_record.*setting->choice = readChoice(*line, *setting, value, at);
                break;
            case SettingKind::Number:
                (m_record.*setting->number).assign(readNumber(*line, *setting, value, at));
                break;
            case SettingKind::Flag:
                m_record.*setting->flag = readFlag(*line, value, at);
                break;
            }
        }
    }

    // "WORDS", "WORDS (N)" or "(N)"; the number decides.
    std::int32_t readChoice(const Line &line, const SettingWord &setting, std::string_view value,
                            std::size_t at)
    {
        std::string_view words = value;
        std::optional<long long> number;
        // The last opening bracket counts, so words that contain brackets themselves can still be
        // followed by an index.
        const std::size_t open = value.rfind('(');
        if (!value.empty() && value.back() == ')' && open != std::string_view::npos) {
            // The size minus open minus 2 leaves out both brackets: in "(7)" open is 0 and the
            // slice is the single character "7".
            number = decimal(value.substr(open + 1, value.size() - open - 2), INT32_MIN, INT32_MAX);
            if (!number)
                fail(line, at + open + 2, "an index from -2147483648 to 2147483647");
            words = trimmedRight(value.substr(0, open));
        }
        std::string choices;
        for (const std::string_view choice : setting.choices)
            choices += std::string(choice) + ", ";
        // A bare number is taken even if no words exist for it. This keeps a record with an
        // unexpected index readable and writable.
        if (words.empty() && number)
            return static_cast<std::int32_t>(*number);
        // These two wordings name no choice, so there is no index to check the number against, and
        // they are accepted only together with a number.
        if ((words == "unknown" || words == "none selected") && number)
            return static_cast<std::int32_t>(*number);
        const int index = ChoiceIndex(setting, words);
        if (index < 0)
            fail(line, at + 1, "one of " + choices + "or (INDEX)");
        // Words and number have to agree; otherwise someone has changed one of them and the
        // intended choice is unclear.
        if (number && *number != index)
            fail(line, at + open + 2,
                 std::to_string(index) + ", the index of " + std::string(words));
        return index;
    }

    // A quoted text as it is, or a number stored in decimal; a unit and a
    // remark may follow.
    std::string readNumber(const Line &line, const SettingWord &setting, std::string_view value,
                           std::size_t at)
    {
        if (!value.empty() && value[0] == '"') {
            // The first quote after the opening one closes the text, whatever stands before it;
            // the search runs before escapes are resolved.
            const std::size_t close = value.find('"', 1);
            if (close == std::string_view::npos)
                fail(line, at + value.size() + 1, "a closing \"");
            const std::string text =
                UnescapedText(value.substr(1, close - 1), line.number, static_cast<int>(at + 2));
            // The limit is checked on the bytes after unescaping, since that is what the field has
            // to hold.
            if (text.size() > NumericSettingWidth)
                fail(line, at + 2,
                     "at most " + std::to_string(NumericSettingWidth) +
                         " bytes between the quotes");
            // What follows the comma is a remark and is not checked, so it has no effect on the
            // record.
            const std::string_view rest = value.substr(close + 1);
            if (!rest.empty() && !startsWith(rest, ", "))
                fail(line, at + close + 2, "the end of the line or a comma and a remark");
            return text;
        }
        std::size_t end = !value.empty() && value[0] == '-' ? 1 : 0;
        while (end < value.size() && value[end] >= '0' && value[end] <= '9')
            ++end;
        // The number goes through an integer and back, so "007" is stored as "7". To keep leading
        // zeros or blanks, the text has to be quoted.
        const auto number = decimal(value.substr(0, end), -99, 999);
        if (!number)
            fail(line, at + 1, "a number from -99 to 999, or a text in quotes");
        const std::string_view rest = value.substr(end);
        const std::string unit = " " + std::string(setting.unit);
        // After the number may come nothing, the unit, or the unit and a " (sent as " remark. The
        // inner test refuses a longer word that merely begins with the unit.
        if (!rest.empty() &&
            (!startsWith(rest, unit) ||
             (rest.size() > unit.size() && !startsWith(rest.substr(unit.size()), " (sent as "))))
            fail(line, at + end + 1,
                 "the end of the line or the unit \"" + std::string(setting.unit) + "\"");
        return std::to_string(*number);
    }

    std::uint8_t readFlag(const Line &line, std::string_view value, std::size_t at)
    {
        // Splits at the first blank: "yes" alone gives 1 and "no" alone gives 0, while "yes (byte
        // 7)" keeps the exact byte 7.
        const std::size_t blank = value.find(' ');
        const std::string_view word = value.substr(0, blank);
        if (word != "yes" && word != "no")
            fail(line, at + 1, "yes or no");
        if (blank == std::string_view::npos)
            return word == "yes" ? 1 : 0;
        constexpr std::string_view ByteNote = " (byte ";
        const std::string_view rest = value.substr(blank);
        std::optional<long long> byte;
        if (startsWith(rest, ByteNote) && rest.back() == ')')
            byte = decimal(rest.substr(ByteNote.size(), rest.size() - ByteNote.size() - 1), 0, 255);
        if (!byte)
            fail(line, at + blank + 1, "the end of the line or \"(byte N)\", N from 0 to 255");
        // The word has to match the byte, so "no (byte 7)" and "yes (byte 0)" are refused instead
        // of letting one of them win silently.
        if ((*byte != 0) != (word == "yes"))
            fail(line, at + blank + 1, word == "yes" ? "a byte other than 0" : "the byte 0");
        return static_cast<std::uint8_t>(*byte);
    }

    // Turns one cell into the bytes of a key. The size limit applies to the unescaped bytes, so a
    // cell with escapes may be longer than KeyTextWidth. An empty key has to be written as the
    // NoKey word.
    std::string keyText(const Line &line, std::string_view cell, std::size_t column)
    {
        if (cell == NoKey)
            return {};
        std::string text = UnescapedText(cell, line.number, static_cast<int>(column + 1));
        if (text.empty() || text.size() > KeyTextWidth)
            fail(line, column + 1,
                 "a key text of 1 to " + std::to_string(KeyTextWidth) + " bytes, or (none)");
        return text;
    }

    void setKey(const Line &line, int index, const std::string &text, std::size_t column)
    {
        // The Keys section and the single "Key NAME: TEXT" lines share this set, so a key given in
        // both is refused, even if the first time it was given as empty.
        if (!m_keysSet.insert(index).second)
            fail(line, column + 1, "key " + std::string(KeyNames[index]) + " only once");
        m_record.keys[index].assign(text);
    }

    void readKeypad(const Line &header)
    {
        for (int row = KeypadRows - 1; row >= 0; --row) {
            const std::optional<Line> line = nextIndented();
            if (!line) {
                const Position at = m_at;
                // Looks past the missing row for a line to blame: the unindented line that cut the
                // keypad short or, at the end of the text, the Keys header.
                const std::optional<Line> after = next();
                m_at = at;
                fail(after ? *after : header, 1, "four rows of four keys, indented");
            }
            const std::string_view text = line->text;
            std::size_t at = 0;
            for (int column = 0; column < KeypadColumns; ++column) {
                // at stays an index into the whole line although the search runs on a slice, so
                // the columns in the errors need no further shift.
                at += firstNonBlank(text.substr(at));
                if (at >= text.size())
                    fail(*line, at + 1, "four keys in the row");
                std::size_t end = at;
                while (end < text.size() && !isBlank(text[end]))
                    ++end;
                setKey(*line, row * KeypadColumns + column,
                       keyText(*line, text.substr(at, end - at), at), at);
                at = end;
            }
            // After four keys only blanks may follow. A blank inside a key that was not escaped
            // shows up here as a fifth cell.
            if (firstNonBlank(text.substr(at)) < text.size() - at)
                fail(*line, at + firstNonBlank(text.substr(at)) + 1, "the end of the row");
        }
    }

    void readKey(const Line &line)
    {
        const std::string_view text = trimmedRight(line.text);
        constexpr std::size_t NameAt = 4;
        const std::size_t colon = text.find(':', NameAt);
        // Without a colon the subtraction still gives a huge length, which substr cuts to the rest
        // of the line, so the name can be looked up before the colon is checked. In "Key 5: abc"
        // the colon is at 5 and the text starts at 7.
        const int index = KeyIndex(trimmedRight(text.substr(NameAt, colon - NameAt)));
        if (colon == std::string_view::npos || index < 0)
            fail(line, NameAt + 1, "a key's legend (1 to 9, 0, A to D, * or #) and \": \"");
        std::size_t at = colon + 1;
        at += firstNonBlank(text.substr(at));
        // The whole rest of the line is the text, so blanks inside it need no escape here, unlike
        // in a keypad row. Blanks at its end were trimmed.
        setKey(line, index, keyText(line, text.substr(at), at), at);
    }

    void readScreen(const Line &header)
    {
        std::string_view rest;
        // 7 is the length of "Screen ", where the number starts.
        const int index = headerNumber(header, 7, ScreenCount - 1, rest);
        once(header, "screen " + std::to_string(index));
        m_screensRead.push_back(Named{0, index, header.number, 1});
        TScreenRec &screen = m_record.screens[index];
        screen.stored = storedByte(header, rest, trimmedRight(header.text).size() - rest.size());
        int count = 0;
        while (const std::optional<Line> line = nextIndented()) {
            // Checked before the line is used, as count is the index it would be stored at. Fewer
            // lines are allowed, and the ones left out stay empty from clearCarried.
            if (count == ScreenLineCount)
                fail(*line, 1, "at most four lines in a screen");
            const std::string_view text = trimmedRight(line->text);
            const std::size_t open = firstNonBlank(text);
            // The size test refuses a single bar, which would otherwise pass as both the opening
            // and the closing one.
            if (text[open] != '|' || text.size() - open < 2 || text.back() != '|')
                fail(*line, open + 1, "a line between bars: |TEXT|");
            const std::string bytes = UnescapedText(text.substr(open + 1, text.size() - open - 2),
                                                    line->number, static_cast<int>(open + 2));
            if (bytes.size() > ScreenLineWidth)
                fail(*line, open + 2,
                     "at most " + std::to_string(ScreenLineWidth) + " bytes in a line");
            screen.lines[count++].assign(bytes);
        }
    }

    void readCharacterSet(const Line &header)
    {
        std::string_view rest;
        // 14 is the length of "Character set ", where the number starts.
        const int set = headerNumber(header, 14, CharSetCount - 1, rest);
        if (!rest.empty())
            fail(header, trimmedRight(header.text).size() - rest.size() + 1, "the end of the line");
        once(header, "character set " + std::to_string(set));
        // readCharacter consumes the rows and colours below each header, so the next indented line
        // seen here has to be another character header.
        while (const std::optional<Line> line = nextIndented()) {
            const std::size_t start = firstNonBlank(line->text);
            if (!startsWith(line->text.substr(start), "Character "))
                fail(*line, start + 1, "Character N");
            readCharacter(*line, set, start);
        }
    }

    void readCharacter(const Line &header, int set, std::size_t start)
    {
        std::string_view rest;
        // start is the indentation and 10 the length of "Character ", so this is the index of the
        // number in the whole line.
        const int c = headerNumber(header, start + 10, CharsPerSet - 1, rest);
        const std::size_t length = trimmedRight(header.text).size();
        once(header, "character " + std::to_string(c) + " of set " + std::to_string(set));
        m_charactersRead.push_back(Named{set, c, header.number, static_cast<int>(start + 1)});
        const std::string code = " (code " + std::to_string(CustomCharCodeBase + c) + ")";
        // The code follows from the character number, so it may be left out, but a wrong one is
        // refused: it suggests that the header was renumbered only in part.
        if (startsWith(rest, " (code "))
            if (!startsWith(rest, code))
                fail(header, length - rest.size() + 2,
                     "(code " + std::to_string(CustomCharCodeBase + c) + ")");
        if (startsWith(rest, code))
            rest.remove_prefix(code.size());
        TCharRec &character = m_record.chars[set][c];
        character.stored = storedByte(header, rest, length - rest.size());
        int lastLine = header.number;
        for (int row = 0; row < CharHeight; ++row) {
            const std::optional<Line> line = nextIndented();
            const std::string expected =
                "eight rows of five dots, # or ., for character " + std::to_string(c);
            // The row is missing, because the section or the text ended. The fault is placed on
            // the line right after the last one that was read for this character.
            if (!line)
                throw ETextError(lastLine + 1, 1, expected);
            lastLine = line->number;
            const std::size_t at = firstNonBlank(line->text);
            const std::string_view text = trimmedRight(line->text);
            const std::string_view picture = text.substr(at, CharWidth);
            if (picture.size() < CharWidth ||
                picture.find_first_not_of("#.") != std::string_view::npos)
                fail(*line, at + 1, expected);
            for (int column = 0; column < CharWidth; ++column)
                character.pixels[PixelIndex(row, column)] =
                    picture[column] == '#' ? ColorBlack : ColorWhite;
            const std::string_view after = text.substr(at + CharWidth);
            const std::size_t hexAt = firstNonBlank(after);
            if (after.empty())
                continue;
            // Computed from the dots just set, so the pixels of the row have to be assigned before
            // this. The byte in the text is only a check on the picture: editing the dots without
            // the byte fails here, and leaving the byte out is fine.
            const std::string shown = hexByte(RowByte(character.pixels, row));
            // hexAt is 0 when something touches the fifth dot, such as a sixth one, which is
            // refused even if it happened to spell the byte.
            if (hexAt == 0 || after.substr(hexAt) != shown)
                fail(*line, at + CharWidth + hexAt + 1,
                     "the end of the line or " + shown + ", the row byte of the picture");
        }
        // Takes the colour lines that follow the rows. before is the position ahead of the line
        // just fetched, so a line that is no colour line can be given back for readCharacterSet to
        // read as the next character.
        for (Position before = m_at; const std::optional<Line> line = nextIndented();
             before = m_at) {
            const std::size_t at = firstNonBlank(line->text);
            if (!startsWith(line->text.substr(at), "row ")) {
                m_at = before;
                break;
            }
            readColour(*line, character, at);
        }
    }

    // "row R column C colour 0xXXXXXXXX": a dot of another colour than the two.
    void readColour(const Line &line, TCharRec &character, std::size_t at)
    {
        int row = -1;
        int column = -1;
        unsigned colour = 0;
        char tail = 0;
        // A copy, because sscanf needs a terminated string and a view into the text has no
        // terminator.
        const std::string text(trimmedRight(line.text.substr(at)));
        // The final %c catches anything after the colour: three fields read means that nothing
        // followed. The size test then demands that exactly eight characters follow "0x", which
        // the %8x alone would not, as it also takes fewer.
        if (std::sscanf(text.c_str(), "row %d column %d colour 0x%8x%c", &row, &column, &colour,
                        &tail) != 3 ||
            row < 0 || row >= CharHeight || column < 0 || column >= CharWidth ||
            text.find("0x") + 2 + 8 != text.size())
            fail(line, at + 1, "row R column C colour 0xXXXXXXXX, R 0 to 7, C 0 to 4");
        // Overwrites the black or white that the picture gave this dot, so colour lines have to be
        // applied after the rows.
        character.pixels[PixelIndex(row, column)] = static_cast<std::int32_t>(colour);
    }

    std::string_view m_text;
    TConfigData m_record;
    Position m_at;
    // The items that may appear once, by the wording used in once().
    std::set<std::string> m_seen;
    std::set<int> m_keysSet;
    // One entry for each header read, in the order of the text. onlyOne uses them to tell how many
    // screens or characters a pasted text held, which the record alone does not show.
    std::vector<Named> m_screensRead;
    std::vector<Named> m_charactersRead;
};

// The text as the reader takes it: not too large, and without a byte order
// mark, which Windows' Notepad puts at the start of a text it saves as UTF-8.
std::string_view acceptedText(std::string_view text)
{
    // The limit is applied to the text as given, including a byte order mark. Columns and line
    // numbers are counted after the mark has been cut off.
    if (text.size() > MaxConfigurationTextSize)
        throw ETextTooLargeError(MaxConfigurationTextSize);
    constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
    if (startsWith(text, ByteOrderMark))
        text.remove_prefix(ByteOrderMark.size());
    return text;
}

// Each line of a text without its line end, and its number, while visit
// returns true.
template <typename Visit> void forEachLine(std::string_view text, Visit visit)
{
    int number = 1;
    for (std::size_t at = 0; at < text.size(); ++number) {
        // Without a further line feed, find gives npos and min turns it into the end of the text;
        // at then passes the size and the loop ends.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!visit(line, number))
            return;
        at = end + 1;
    }
}

// A screen or a character pasted from elsewhere: cut out of kvlctl show's
// output by hand, indented anew by an editor or a mail, or without the
// headers of its section.
struct Pasted
{
    std::string_view text;
    // The blanks that every line that is not blank starts with.
    std::size_t indent = 0;
    // The first line that is not blank, without those blanks.
    std::optional<Line> first;
    // True until a second line with content is met; blank lines around a single one do not change
    // it.
    bool oneLine = true;
};

// Measures the pasted text without altering it. Blanks and tabs count as one character each
// towards the indentation.
Pasted pastedText(std::string_view text)
{
    Pasted pasted;
    pasted.text = acceptedText(text);
    std::size_t indent = std::string_view::npos;
    forEachLine(pasted.text, [&](std::string_view line, int number) {
        const std::size_t start = firstNonBlank(line);
        if (start == line.size())
            return true;
        // The smallest indentation wins, which keeps the differences between lines. With lines
        // indented by 4 and 6, the common part is 4 and the second line keeps 2.
        indent = std::min(indent, start);
        if (pasted.first)
            pasted.oneLine = false;
        else
            pasted.first = Line{line, number};
        return true;
    });
    if (pasted.first) {
        pasted.indent = indent;
        // Done after the loop, because a later line may be indented less than the first and lower
        // the common indentation.
        pasted.first->text.remove_prefix(indent);
    }
    return pasted;
}

// How a pasted text becomes one the reader reads: the headers it lacks go
// before it, and each line, without the common indentation, gets the blanks
// its section wants.
struct PasteForm
{
    // Whole lines, each with its line feed, or nothing. pastedError counts the line feeds to find
    // how far the lines were moved down.
    std::string_view header;
    // Gets a line with content, already without the common indentation, and returns the blanks to
    // put before it. pastedError calls it again for the same line, so it has to give the same
    // answer each time.
    std::string_view (*indent)(std::string_view line);
};

std::string shapedText(const Pasted &pasted, const PasteForm &form)
{
    std::string text(form.header);
    forEachLine(pasted.text, [&](std::string_view line, int) {
        if (firstNonBlank(line) < line.size()) {
            line.remove_prefix(pasted.indent);
            text += form.indent(line);
            text += line;
        }
        // Blank lines are kept as empty ones, so that a line of the shaped text differs from its
        // line in the pasted text only by the lines of the header.
        text += '\n';
        return true;
    });
    return text;
}

// A fault of the shaped text, placed where the user pasted it.
ETextError pastedError(const ETextError &error, const Pasted &pasted, const PasteForm &form)
{
    const int line =
        error.line() - static_cast<int>(std::count(form.header.begin(), form.header.end(), '\n'));
    if (line < 1)
        return ETextError(1, 1, error.expected());
    int column = error.column();
    forEachLine(pasted.text, [&](std::string_view text, int number) {
        if (number < line)
            return true;
        if (firstNonBlank(text) < text.size()) {
            const auto added = static_cast<int>(form.indent(text.substr(pasted.indent)).size());
            // Takes off the blanks that were added and puts back the common indentation that was
            // cut: column 5, with 2 blanks added and 4 cut, becomes 7. The floor of 1 covers a
            // fault placed within the added blanks.
            column = std::max(column - added, 1) + static_cast<int>(pasted.indent);
        }
        // Stops at the wanted line. If the fault lies past the last line, this is not reached and
        // the column stays as it was.
        return false;
    });
    return ETextError(line, column, error.expected());
}

struct PastedRecord
{
    TConfigData record;
    std::vector<Named> screens;
    std::vector<Named> characters;
};

// The shaped text is a local that lives as long as the reader using it, and the results are copied
// out before it goes. Faults of the reader are caught here because their positions refer to the
// shaped text.
PastedRecord readPasted(const Pasted &pasted, const PasteForm &form)
{
    const std::string text = shapedText(pasted, form);
    TextReader reader(text, TConfigData{});
    try {
        TConfigData record = reader.read();
        return PastedRecord{record, reader.screensRead(), reader.charactersRead()};
    } catch (const ETextError &error) {
        throw pastedError(error, pasted, form);
    }
}

// The one screen or character of a pasted text that has lines.
Named onlyOne(const std::vector<Named> &named, const Pasted &pasted, const PasteForm &form,
              const std::string &what, const std::string &expected)
{
    // Callers make sure that pasted.first is set before they get here. Its position already refers
    // to the pasted text, whereas the second header below is placed in the shaped text and has to
    // be mapped back.
    if (named.empty())
        throw ETextError(pasted.first->number, static_cast<int>(pasted.indent + 1),
                         expected + "; the text holds no " + what);
    if (named.size() > 1)
        throw pastedError(ETextError(named[1].line, named[1].column,
                                     "one " + what + ", not " + std::to_string(named.size())),
                          pasted, form);
    return named.front();
}

// Bars at the margin would end the section, as only indented lines belong to it. Lines that still
// have blanks of their own are left as they are.
std::string_view indentBars(std::string_view line)
{
    return line[0] == '|' ? "  " : "";
}

// A character's header, rows and colours that start a line stand in their set.
std::string_view indentCharacterLines(std::string_view line)
{
    // "Character set N" begins with "Character " too, but it opens a section and has to stay at
    // the margin, hence the exclusion.
    const bool ofCharacter =
        line[0] == '#' || line[0] == '.' || startsWith(line, "row ") ||
        (startsWith(line, "Character ") && !startsWith(line, "Character set "));
    return ofCharacter ? "  " : "";
}

} // namespace

// The comparison is exact, so a lower-case letter is not found. -1 means that there is no such
// key, and callers have to check for it before using the index.
int KeyIndex(std::string_view name)
{
    for (std::size_t i = 0; i < KeyNames.size(); ++i)
        if (name == KeyNames[i])
            return static_cast<int>(i);
    return -1;
}

// With all false, screens and characters marked as not stored are left out. Reading such a text
// back leaves them cleared, even if they had content.
std::string ConfigurationText(const TConfigData &record, bool all)
{
    std::ostringstream out;
    writeSettings(out, record);
    writeKeys(out, record);
    writeScreens(out, record, all);
    writeCharacters(out, record, all);
    return out.str();
}

// The base supplies only what a text cannot carry. The rest is cleared before reading, so a
// section missing from the text does not keep its values from the base.
TConfigData ConfigurationFromText(std::string_view text, const TConfigData &base)
{
    return TextReader(acceptedText(text), base).read();
}

// Takes either 40 dots or 16 hexadecimal digits, with slashes, commas and blanks ignored. The kind
// is decided by the characters alone: nothing but # and . means a picture, so an empty text is
// reported as an incomplete picture.
std::array<std::int32_t, PixelCount> PixelsFromPicture(std::string_view text)
{
    std::array<std::int32_t, PixelCount> pixels{};
    std::string compact;
    std::vector<std::size_t> columns;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] != '/' && text[i] != ',' && !isBlank(text[i])) {
            compact += text[i];
            // Remembers where each kept character stood, counted from 1. In "1F/00" the third kept
            // character has column 4, so an error points into the text as typed.
            columns.push_back(i + 1);
        }
    const auto column = [&](std::size_t i) {
        // An index past the last kept character means that the text is too short, and the fault
        // goes right after its end.
        return static_cast<int>(i < columns.size() ? columns[i] : text.size() + 1);
    };
    if (compact.find_first_not_of("#.") == std::string::npos) {
        // If there are too many dots, the smaller of the two numbers is the index of the first
        // surplus one; if there are too few, it is the index just past the last.
        if (compact.size() != PixelCount)
            throw ETextError(1, column(std::min(compact.size(), std::size_t(PixelCount))),
                             "a picture of eight rows of five # or .");
        for (int row = 0; row < CharHeight; ++row)
            for (int c = 0; c < CharWidth; ++c)
                pixels[PixelIndex(row, c)] =
                    compact[CharWidth * row + c] == '#' ? ColorBlack : ColorWhite;
        return pixels;
    }
    if (compact.size() != 2 * CharHeight)
        throw ETextError(1, column(std::min(compact.size(), std::size_t(2 * CharHeight))),
                         "eight row bytes in hexadecimal, or a picture of # and .");
    for (int row = 0; row < CharHeight; ++row) {
        unsigned byte = 0;
        const auto [end, error] =
            std::from_chars(compact.data() + 2 * row, compact.data() + 2 * row + 2, byte, 16);
        // Both digits have to be used, so "1G" is refused. The mask then allows only the five dot
        // bits and the base bit: 3F fails because of bit 0x20.
        if (error != std::errc() || end != compact.data() + 2 * row + 2 ||
            (byte & ~unsigned(RowByteBase) & ~((1u << CharWidth) - 1)) != 0)
            throw ETextError(1, column(2 * row),
                             "a row byte, 00 to 1F or 80 to 9F: bit j for each set dot j");
        SetRowDots(pixels.data(), row, static_cast<std::uint8_t>(byte));
    }
    return pixels;
}

std::string ScreenText(int index, const std::array<std::string, ScreenLineCount> &lines)
{
    // Checked although the index is only printed, so that the text never names a screen that the
    // reader would refuse.
    if (index < 0 || index >= ScreenCount)
        throw std::out_of_range("no screen " + std::to_string(index));
    TScreenRec screen{};
    // Marked as stored so that the header carries no note.
    screen.stored = 1;
    for (int i = 0; i < ScreenLineCount; ++i)
        screen.lines[i].assign(lines[i]);
    std::ostringstream out;
    writeScreen(out, index, screen);
    return out.str();
}

// Writes the header of the set before the character, so the result is a complete section that the
// reader accepts as it stands.
std::string CharacterText(int set, int character,
                          const std::array<std::int32_t, PixelCount> &pixels)
{
    if (set < 0 || set >= CharSetCount || character < 0 || character >= CharsPerSet)
        throw std::out_of_range("no character " + std::to_string(character) + " of set " +
                                std::to_string(set));
    TCharRec record{};
    record.stored = 1;
    std::copy(pixels.begin(), pixels.end(), record.pixels);
    std::ostringstream out;
    writeCharacterSet(out, set);
    writeCharacter(out, character, record);
    return out.str();
}

std::array<std::string, ScreenLineCount> ScreenLinesFromText(std::string_view text)
{
    const Pasted pasted = pastedText(text);
    const std::string expected = "a screen, Screen N and its lines between bars (|TEXT|)";
    // Has to come before the first line is used, here and in onlyOne, as a blank text has none.
    if (!pasted.first)
        throw ETextError(1, 1, expected + "; the text is empty");
    // Bare bar lines get a header of their own, and the 0 in it is only a place to read them into;
    // the lines are fetched by the index that onlyOne returns.
    const PasteForm form{pasted.first->text[0] == '|' ? "Screen 0\n" : "", indentBars};
    const PastedRecord read = readPasted(pasted, form);
    const Named screen = onlyOne(read.screens, pasted, form, "screen", expected);
    std::array<std::string, ScreenLineCount> lines;
    for (int i = 0; i < ScreenLineCount; ++i)
        lines[i] = read.record.screens[screen.index].lines[i].value();
    // Lines that the pasted screen leaves out come back as empty strings.
    return lines;
}

// Chooses by the first line with content which headers are missing. A character header lacks only
// its set, a single line is taken as a compact picture, and rows of dots lack both headers. Other
// text goes to the reader unchanged, so a longer output passes if it holds exactly one character.
std::array<std::int32_t, PixelCount> CharacterPixelsFromText(std::string_view text)
{
    const Pasted pasted = pastedText(text);
    const std::string expected =
        "a character, Character N and its eight rows of # and ., or a picture of its dots";
    if (!pasted.first)
        throw ETextError(1, 1, expected + "; the text is empty");
    const std::string_view first = pasted.first->text;
    PasteForm form{"", indentCharacterLines};
    if (startsWith(first, "Character ")) {
        if (!startsWith(first, "Character set "))
            form.header = "Character set 0\n";
    } else if (pasted.oneLine) {
        try {
            return PixelsFromPicture(first);
        } catch (const ETextError &error) {
            throw ETextError(pasted.first->number, error.column() + static_cast<int>(pasted.indent),
                             error.expected());
        }
    } else if (first[0] == '#' || first[0] == '.') {
        form.header = "Character set 0\n  Character 0\n";
    }
    const PastedRecord read = readPasted(pasted, form);
    const Named character = onlyOne(read.characters, pasted, form, "character", expected);
    std::array<std::int32_t, PixelCount> pixels;
    // Points into read, which lives until the copy is done.
    const std::int32_t *from = read.record.chars[character.set][character.index].pixels;
    std::copy(from, from + PixelCount, pixels.begin());
    return pixels;
}

} // namespace kvl
