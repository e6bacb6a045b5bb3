#include "configtext.h"

#include "errors.h"
#include "escapedtext.h"
#include "settingswords.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

namespace kvl {
namespace {

constexpr std::string_view NoKey = "(none)";
// A key's text stands between blanks in the keypad, so a blank in it is escaped.
constexpr std::string_view KeyDelimiters = " ";
constexpr std::string_view NotStored = "(not stored)";
constexpr int SettingNameWidth = 27;
constexpr int KeyCellWidth = 8;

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

std::string storedNote(std::uint8_t stored)
{
    if (stored == 1)
        return {};
    if (stored == 0)
        return " " + std::string(NotStored);
    return " (stored byte " + std::to_string(stored) + ")";
}

// The dot k of a row counted from the right, at column c from the left.
int pixelAt(int row, int column)
{
    return CharWidth * row + CharWidth - 1 - column;
}

void writeSettings(std::ostream &out, const TConfigData &record)
{
    out << "Settings\n";
    for (const SettingWord &setting : SettingWords()) {
        std::string name = std::string(setting.name) + ":";
        name.resize(SettingNameWidth, ' ');
        out << "  " << name;
        switch (setting.kind) {
        case SettingKind::Choice:
            out << ChoiceWords(setting, record.*setting.choice);
            break;
        case SettingKind::Number:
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
    for (int row = KeypadRows - 1; row >= 0; --row) {
        std::string line = " ";
        for (int column = 0; column < KeypadColumns; ++column) {
            std::string cell = keyCell(record.keys[row * KeypadColumns + column].value());
            cell.resize(std::max<std::size_t>(cell.size() + 1, KeyCellWidth), ' ');
            line += " " + cell;
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << '\n';
    }
}

void writeScreens(std::ostream &out, const TConfigData &record, bool all)
{
    for (int i = 0; i < ScreenCount; ++i) {
        const TScreenRec &screen = record.screens[i];
        if (screen.stored == 0 && !all)
            continue;
        out << "\nScreen " << i << storedNote(screen.stored) << '\n';
        for (const auto &line : screen.lines)
            out << "  |" << EscapedText(line.value()) << "|\n";
    }
}

void writeCharacters(std::ostream &out, const TConfigData &record, bool all)
{
    for (int set = 0; set < CharSetCount; ++set) {
        bool headed = false;
        for (int c = 0; c < CharsPerSet; ++c) {
            const TCharRec &character = record.chars[set][c];
            if (character.stored == 0 && !all)
                continue;
            if (!headed)
                out << "\nCharacter set " << set << '\n';
            headed = true;
            out << "  Character " << c << " (code " << CustomCharCodeBase + c << ")"
                << storedNote(character.stored) << '\n';
            std::string colours;
            for (int row = 0; row < CharHeight; ++row) {
                std::string picture;
                for (int column = 0; column < CharWidth; ++column) {
                    const std::int32_t pixel = character.pixels[pixelAt(row, column)];
                    picture += pixel == ColorBlack ? '#' : '.';
                    if (pixel != ColorBlack && pixel != ColorWhite) {
                        char value[11];
                        std::snprintf(value, sizeof value, "0x%08X",
                                      static_cast<std::uint32_t>(pixel));
                        colours += "    row " + std::to_string(row) + " column " +
                                   std::to_string(column) + " colour " + value + '\n';
                    }
                }
                out << "    " << picture << "  " << hexByte(RowByte(character.pixels, row)) << '\n';
            }
            out << colours;
        }
    }
}

// --- reading ---------------------------------------------------------------

struct Line
{
    std::string_view text;
    int number = 0;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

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
    return text.substr(0, prefix.size()) == prefix;
}

// A whole text as a decimal integer in [minimum, maximum], or nothing.
std::optional<long long> decimal(std::string_view text, long long minimum, long long maximum)
{
    if (text.empty() || text.size() > 12)
        return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < minimum ||
        value > maximum)
        return std::nullopt;
    return value;
}

// The text is read a line at a time, where it stands: a text of a million
// blank lines needs no more memory than its bytes.
class TextReader
{
public:
    TextReader(std::string_view text, const TConfigData &base) : m_text(text), m_record(base)
    {
        clearCarried();
    }

    TConfigData read()
    {
        if (!next())
            fail(Line{{}, 1}, 1,
                 "a section: Settings, Keys, Key NAME: TEXT, Screen N or "
                 "Character set N; the text is empty");
        m_at = {};
        while (const std::optional<Line> line = next()) {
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

private:
    [[noreturn]] void fail(const Line &line, std::size_t column, const std::string &expected)
    {
        throw ETextError(line.number, static_cast<int>(column), expected);
    }

    // What no text names is empty and not stored; the bytes behind the
    // values and the reserved bytes stay as in the base.
    void clearCarried()
    {
        m_record.kvlBaudRate = 0;
        m_record.cursor = CursorOff;
        for (const SettingWord &setting : SettingWords()) {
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
        std::string_view text = m_text.substr(position.offset, end - position.offset);
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        const Line line{text, position.number++};
        position.offset = end == std::string_view::npos ? m_text.size() : end + 1;
        return line;
    }

    // The next line that is not blank if it is indented, that is, belongs to
    // the section being read.
    std::optional<Line> nextIndented()
    {
        const Position at = m_at;
        const std::optional<Line> line = next();
        if (line && isBlank(line->text[0]))
            return line;
        m_at = at;
        return std::nullopt;
    }

    // Where a section that ends too early is reported: the line after it.
    Line lineAfter(const Line &last) const { return Line{{}, last.number + 1}; }

    void once(const Line &line, const std::string &what)
    {
        if (!m_seen.insert(what).second)
            fail(line, 1, what + " only once");
    }

    // "NAME N" and the rest after the number, for a header of a section.
    int headerNumber(const Line &line, std::size_t at, int last, std::string_view &rest)
    {
        const std::string_view text = trimmedRight(line.text);
        if (at >= text.size())
            fail(line, text.size() + 1, "a number from 0 to " + std::to_string(last));
        std::size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        const auto number = decimal(text.substr(at, end - at), 0, last);
        if (!number)
            fail(line, at + 1, "a number from 0 to " + std::to_string(last));
        rest = text.substr(end);
        return static_cast<int>(*number);
    }

    std::uint8_t storedByte(const Line &line, std::string_view rest, std::size_t column)
    {
        if (rest.empty())
            return 1;
        if (rest == " " + std::string(NotStored))
            return 0;
        constexpr std::string_view ByteNote = " (stored byte ";
        if (startsWith(rest, ByteNote) && rest.back() == ')')
            if (const auto byte = decimal(
                    rest.substr(ByteNote.size(), rest.size() - ByteNote.size() - 1), 0, 255))
                return static_cast<std::uint8_t>(*byte);
        fail(line, column + 1, "the end of the line, \"(not stored)\" or \"(stored byte N)\"");
    }

    void readSettings(const Line &header)
    {
        once(header, "the Settings section");
        std::set<std::string_view> named;
        while (const std::optional<Line> line = nextIndented()) {
            const std::string_view text = trimmedRight(line->text);
            const std::size_t start = firstNonBlank(text);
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
        const std::size_t open = value.rfind('(');
        if (!value.empty() && value.back() == ')' && open != std::string_view::npos) {
            number = decimal(value.substr(open + 1, value.size() - open - 2), INT32_MIN, INT32_MAX);
            if (!number)
                fail(line, at + open + 2, "an index from -2147483648 to 2147483647");
            words = trimmedRight(value.substr(0, open));
        }
        std::string choices;
        for (const std::string_view choice : setting.choices)
            choices += std::string(choice) + ", ";
        if (words.empty() && number)
            return static_cast<std::int32_t>(*number);
        if ((words == "unknown" || words == "none selected") && number)
            return static_cast<std::int32_t>(*number);
        const int index = ChoiceIndex(setting, words);
        if (index < 0)
            fail(line, at + 1, "one of " + choices + "or (INDEX)");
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
            const std::size_t close = value.find('"', 1);
            if (close == std::string_view::npos)
                fail(line, at + value.size() + 1, "a closing \"");
            const std::string text =
                UnescapedText(value.substr(1, close - 1), line.number, static_cast<int>(at + 2));
            if (text.size() > NumericSettingWidth)
                fail(line, at + 2,
                     "at most " + std::to_string(NumericSettingWidth) +
                         " bytes between the quotes");
            const std::string_view rest = value.substr(close + 1);
            if (!rest.empty() && !startsWith(rest, ", "))
                fail(line, at + close + 2, "the end of the line or a comma and a remark");
            return text;
        }
        std::size_t end = !value.empty() && value[0] == '-' ? 1 : 0;
        while (end < value.size() && value[end] >= '0' && value[end] <= '9')
            ++end;
        const auto number = decimal(value.substr(0, end), -99, 999);
        if (!number)
            fail(line, at + 1, "a number from -99 to 999, or a text in quotes");
        const std::string_view rest = value.substr(end);
        const std::string unit = " " + std::string(setting.unit);
        if (!rest.empty() &&
            (!startsWith(rest, unit) ||
             (rest.size() > unit.size() && !startsWith(rest.substr(unit.size()), " (sent as "))))
            fail(line, at + end + 1,
                 "the end of the line or the unit \"" + std::string(setting.unit) + "\"");
        return std::to_string(*number);
    }

    std::uint8_t readFlag(const Line &line, std::string_view value, std::size_t at)
    {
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
        if ((*byte != 0) != (word == "yes"))
            fail(line, at + blank + 1, word == "yes" ? "a byte other than 0" : "the byte 0");
        return static_cast<std::uint8_t>(*byte);
    }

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
                const std::optional<Line> after = next();
                m_at = at;
                fail(after ? *after : header, 1, "four rows of four keys, indented");
            }
            const std::string_view text = line->text;
            std::size_t at = 0;
            for (int column = 0; column < KeypadColumns; ++column) {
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
            if (firstNonBlank(text.substr(at)) < text.size() - at)
                fail(*line, at + firstNonBlank(text.substr(at)) + 1, "the end of the row");
        }
    }

    void readKey(const Line &line)
    {
        const std::string_view text = trimmedRight(line.text);
        constexpr std::size_t NameAt = 4;
        const std::size_t colon = text.find(':', NameAt);
        const int index = KeyIndex(trimmedRight(text.substr(NameAt, colon - NameAt)));
        if (colon == std::string_view::npos || index < 0)
            fail(line, NameAt + 1, "a key's legend (1 to 9, 0, A to D, * or #) and \": \"");
        std::size_t at = colon + 1;
        at += firstNonBlank(text.substr(at));
        setKey(line, index, keyText(line, text.substr(at), at), at);
    }

    void readScreen(const Line &header)
    {
        std::string_view rest;
        const int index = headerNumber(header, 7, ScreenCount - 1, rest);
        once(header, "screen " + std::to_string(index));
        TScreenRec &screen = m_record.screens[index];
        screen.stored = storedByte(header, rest, trimmedRight(header.text).size() - rest.size());
        int count = 0;
        while (const std::optional<Line> line = nextIndented()) {
            if (count == ScreenLineCount)
                fail(*line, 1, "at most four lines in a screen");
            const std::string_view text = trimmedRight(line->text);
            const std::size_t open = firstNonBlank(text);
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
        const int set = headerNumber(header, 14, CharSetCount - 1, rest);
        if (!rest.empty())
            fail(header, trimmedRight(header.text).size() - rest.size() + 1, "the end of the line");
        once(header, "character set " + std::to_string(set));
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
        const int c = headerNumber(header, start + 10, CharsPerSet - 1, rest);
        const std::size_t length = trimmedRight(header.text).size();
        once(header, "character " + std::to_string(c) + " of set " + std::to_string(set));
        const std::string code = " (code " + std::to_string(CustomCharCodeBase + c) + ")";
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
                character.pixels[pixelAt(row, column)] =
                    picture[column] == '#' ? ColorBlack : ColorWhite;
            const std::string_view after = text.substr(at + CharWidth);
            const std::size_t hexAt = firstNonBlank(after);
            if (after.empty())
                continue;
            const std::string shown = hexByte(RowByte(character.pixels, row));
            if (hexAt == 0 || after.substr(hexAt) != shown)
                fail(*line, at + CharWidth + hexAt + 1,
                     "the end of the line or " + shown + ", the row byte of the picture");
        }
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
        const std::string text(trimmedRight(line.text.substr(at)));
        if (std::sscanf(text.c_str(), "row %d column %d colour 0x%8x%c", &row, &column, &colour,
                        &tail) != 3 ||
            row < 0 || row >= CharHeight || column < 0 || column >= CharWidth ||
            text.find("0x") + 2 + 8 != text.size())
            fail(line, at + 1, "row R column C colour 0xXXXXXXXX, R 0 to 7, C 0 to 4");
        character.pixels[pixelAt(row, column)] = static_cast<std::int32_t>(colour);
    }

    std::string_view m_text;
    TConfigData m_record;
    Position m_at;
    std::set<std::string> m_seen;
    std::set<int> m_keysSet;
};

} // namespace

int KeyIndex(std::string_view name)
{
    for (std::size_t i = 0; i < KeyNames.size(); ++i)
        if (name == KeyNames[i])
            return static_cast<int>(i);
    return -1;
}

std::string ConfigurationText(const TConfigData &record, bool all)
{
    std::ostringstream out;
    writeSettings(out, record);
    writeKeys(out, record);
    writeScreens(out, record, all);
    writeCharacters(out, record, all);
    return out.str();
}

TConfigData ConfigurationFromText(std::string_view text, const TConfigData &base)
{
    if (text.size() > MaxConfigurationTextSize)
        throw ETextTooLargeError(MaxConfigurationTextSize);
    // Windows' Notepad starts a text it saves as UTF-8 with a byte order mark.
    constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
    if (startsWith(text, ByteOrderMark))
        text.remove_prefix(ByteOrderMark.size());
    return TextReader(text, base).read();
}

std::array<std::int32_t, PixelCount> PixelsFromPicture(std::string_view text)
{
    std::array<std::int32_t, PixelCount> pixels{};
    std::string compact;
    std::vector<std::size_t> columns;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] != '/' && text[i] != ',' && !isBlank(text[i])) {
            compact += text[i];
            columns.push_back(i + 1);
        }
    const auto column = [&](std::size_t i) {
        return static_cast<int>(i < columns.size() ? columns[i] : text.size() + 1);
    };
    if (compact.find_first_not_of("#.") == std::string::npos) {
        if (compact.size() != PixelCount)
            throw ETextError(1, column(std::min(compact.size(), std::size_t(PixelCount))),
                             "a picture of eight rows of five # or .");
        for (int row = 0; row < CharHeight; ++row)
            for (int c = 0; c < CharWidth; ++c)
                pixels[pixelAt(row, c)] =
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
        if (error != std::errc() || end != compact.data() + 2 * row + 2 ||
            (byte & ~unsigned(RowByteBase) & ~((1u << CharWidth) - 1)) != 0)
            throw ETextError(1, column(2 * row),
                             "a row byte, 00 to 1F or 80 to 9F: bit j for each set dot j");
        for (int j = 0; j < CharWidth; ++j)
            pixels[CharWidth * row + j] = byte & (1u << j) ? ColorBlack : ColorWhite;
    }
    return pixels;
}

} // namespace kvl
