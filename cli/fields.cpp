/*
 * Changes a configuration record as NAME=VALUE texts say. setField splits the text at the equals
 * sign, fieldNamed turns the name into a Field, and the field's kind selects the setter that
 * checks the value and writes it. The setters write straight into the record they get, so SetField
 * and WithFields give them a copy and hand it on only when nothing was refused. CheckFieldName and
 * FieldText use the same reading of names and escapes without a record.
 */
#include "cli/fields.h"

#include "document/configtext.h"
#include "document/editor.h"
#include "document/escapedtext.h"
#include "document/settingswords.h"
#include "document/strtoint.h"

#include <algorithm>
#include <functional>

namespace kvl {
namespace {

// Being noreturn, this and wrongValue can end a function that returns a value, as in fieldNamed
// and fieldText, with no return statement after them.
[[noreturn]] void wrongName(const std::string &message)
{
    throw EFieldError(message, true);
}

[[noreturn]] void wrongValue(const std::string &message)
{
    throw EFieldError(message, false);
}

int indexIn(const std::string &text, int first, int last, const std::string &name, const char *what)
{
    // At most three digits are let through, and this is tested before std::stoi runs, so std::stoi
    // neither throws nor overflows. Leading zeros count towards the three: 001 is read as 1, while
    // 0001 is refused.
    const bool digits =
        !text.empty() && text.size() <= 3 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(text) < first || std::stoi(text) > last)
        wrongName(name + ": " + what + " must be " + std::to_string(first) + " to " +
                  std::to_string(last));
    return std::stoi(text);
}

// A field of set as its name gives it.
struct Field
{
    // The kind decides which members mean something: setting is set for Setting alone, index for
    // the four others, and item for ScreenLine, counted from 1, and Character, counted from 0.
    enum class Kind { Setting, Key, Screen, ScreenLine, Character };
    Kind kind = Kind::Setting;
    const SettingWord *setting = nullptr;
    // The key, the screen or the character set.
    int index = 0;
    // The screen's line or the character.
    int item = 0;
};

// Raises EFieldError (nameWrong) for a name that is none of set's fields.
Field fieldNamed(const std::string &name)
{
    Field field;
    // SettingWords has to give the same lasting container at each call, because iterators from
    // separate calls are compared here and the Field keeps a pointer to the entry found. Settings
    // are tried before the prefixes, so a setting's word would win over a key, screen or character
    // name.
    const auto found =
        std::find_if(SettingWords().begin(), SettingWords().end(),
                     [&](const SettingWord &setting) { return name == setting.word; });
    if (found != SettingWords().end()) {
        field.setting = &*found;
    } else if (name.rfind("key.", 0) == 0) {
        field.kind = Field::Kind::Key;
        field.index = KeyIndex(name.substr(4));
        if (field.index < 0)
            wrongName(name + ": the keys are key.0 to key.9, key.A to key.D, key.* and key.#");
    } else if (name.rfind("screen.", 0) == 0) {
        // The search starts behind "screen.". In screen.3.line.2 the dot is at 8, so the screen is
        // the one character at 7, ".line." fills 8 to 13 and the line number starts at 14. Without
        // a second dot the rest of the name is the screen number and the whole screen is meant.
        const std::size_t dot = name.find('.', 7);
        field.kind = Field::Kind::Screen;
        field.index = indexIn(name.substr(7, dot == std::string::npos ? dot : dot - 7), 0,
                              ScreenCount - 1, name, "the screen");
        if (dot == std::string::npos)
            return field;
        if (name.compare(dot, 6, ".line.") != 0)
            wrongName(name + ": expected screen.N.line.L or screen.N");
        field.kind = Field::Kind::ScreenLine;
        field.item = indexIn(name.substr(dot + 6), 1, ScreenLineCount, name, "the line");
    } else if (name.rfind("char.", 0) == 0) {
        const std::size_t dot = name.find('.', 5);
        if (dot == std::string::npos)
            wrongName(name + ": expected char.SET.CHAR");
        field.kind = Field::Kind::Character;
        field.index = indexIn(name.substr(5, dot - 5), 0, CharSetCount - 1, name, "the set");
        field.item = indexIn(name.substr(dot + 1), 0, CharsPerSet - 1, name, "the character");
    } else {
        wrongName(name + ": no such field; see kvlctl set --help");
    }
    return field;
}

std::string nameOf(const Field &field)
{
    // Numbers are written anew from the parsed values, which drops leading zeros and gives each
    // field a single spelling.
    const std::string index = std::to_string(field.index);
    const std::string item = std::to_string(field.item);
    switch (field.kind) {
    case Field::Kind::Setting:
        return std::string(field.setting->word);
    case Field::Kind::Key:
        return "key." + std::string(KeyNames[static_cast<std::size_t>(field.index)]);
    case Field::Kind::Screen:
        return "screen." + index;
    case Field::Kind::ScreenLine:
        return "screen." + index + ".line." + item;
    case Field::Kind::Character:
        return "char." + index + "." + item;
    }
    return {};
}

// A key's or a screen line's text is read with the text format's escapes,
// any other field's as it is.
std::string fieldText(const Field &field, const std::string &text, const std::string &what,
                      const std::function<std::size_t(std::size_t)> &columnOf)
{
    if (field.kind != Field::Kind::Key && field.kind != Field::Kind::ScreenLine)
        return text;
    // The error's column counts within the text alone. The caller's columnOf moves it to where the
    // user sees it, since the text may be part of a longer line.
    try {
        return UnescapedText(text);
    } catch (const ETextError &error) {
        wrongValue(what + ": expected " + error.expected() + " at column " +
                   std::to_string(columnOf(static_cast<std::size_t>(error.column()))));
    }
}

// Where in NAME=VALUE a column of VALUE lies.
std::function<std::size_t(std::size_t)> inAssignment(const std::string &name)
{
    // The value starts after the name and the equals sign. For key.1 the offset is 6, so column 2
    // of the value is reported as column 8 of the assignment.
    return [at = name.size() + 1](std::size_t column) { return at + column; };
}

void setSetting(const SettingWord &setting, const std::string &value, const std::string &assignment,
                TConfigData &record)
{
    switch (setting.kind) {
    case SettingKind::Choice: {
        // The record holds the choice's position in the table, not its word, so reordering a
        // setting's choices would change what stored records mean.
        const int index = ChoiceIndex(setting, value);
        if (index < 0) {
            std::string words;
            // Only the part of each choice before its first blank is listed; a choice without a
            // blank is listed whole.
            for (const std::string_view choice : setting.choices)
                words +=
                    (words.empty() ? "" : ", ") + std::string(choice.substr(0, choice.find(' ')));
            wrongValue(assignment + ": expected one of " + words);
        }
        record.*setting.choice = index;
        break;
    }
    case SettingKind::Number: {
        // The box takes three characters, and its range handler brings the
        // number into the spinner's range.
        std::int32_t number = 0;
        // A value that is too long throws the same error as one that does not convert, so both end
        // in the one message below.
        try {
            if (value.size() > NumericSettingWidth)
                throw EConvertError("");
            number = StrToInt(value);
        } catch (const EConvertError &) {
            wrongValue(assignment + ": expected a number of at most " +
                       std::to_string(NumericSettingWidth) + " characters");
        }
        // A number out of range is moved to the nearer limit, not refused: with a minimum of 1, a
        // 0 is stored as 1. The result is written back in decimal, so the stored text can differ
        // from the one given. The setting's minimum must not exceed the maximum, as std::clamp
        // requires.
        number = std::clamp<std::int32_t>(number, setting.minimum, NumericSettingMaximum);
        (record.*setting.number).assign(std::to_string(number));
        break;
    }
    case SettingKind::Flag:
        if (value != "yes" && value != "no")
            wrongValue(assignment + ": expected yes or no");
        record.*setting.flag = value == "yes" ? 1 : 0;
        break;
    }
}

void setKey(const Field &field, const std::string &name, const std::string &value,
            const std::string &assignment, TConfigData &record)
{
    // The length is checked after the escapes are read, so \x1B counts as one byte. An empty value
    // passes and empties the key.
    const std::string text = fieldText(field, value, assignment, inAssignment(name));
    // A key box holds one character.
    if (text.size() > 1)
        wrongValue(assignment + ": expected one byte or none");
    record.keys[field.index].assign(text);
}

void setScreen(const Field &field, const std::string &value, const std::string &assignment,
               TConfigData &record)
{
    if (value != "unstored")
        wrongValue(assignment + ": expected unstored");
    // Only the mark is cleared. The lines stay in the record, and a later assignment to one of
    // them stores the screen again with the others as they were.
    record.screens[field.index].stored = 0;
}

void setScreenLine(const Field &field, const std::string &name, const std::string &value,
                   const std::string &assignment, TConfigData &record)
{
    const std::string text = fieldText(field, value, assignment, inAssignment(name));
    if (text.size() > ScreenLineWidth)
        wrongValue(assignment + ": expected at most " + std::to_string(ScreenLineWidth) + " bytes");
    // The other lines as the record holds them, stored or not, and the whole
    // screen stored as the Store button stores it.
    const TScreenRec &screen = record.screens[field.index];
    // The lines are copied out first because StoreScreenLines takes the complete set, of which one
    // is replaced here. The name counts lines from 1 and the array from 0, hence the item less
    // one.
    ScreenLines lines;
    for (int k = 0; k < ScreenLineCount; ++k)
        lines[static_cast<std::size_t>(k)] = screen.lines[k].value();
    lines[static_cast<std::size_t>(field.item - 1)] = text;
    StoreScreenLines(record, field.index, lines);
}

void setCharacter(const Field &field, const std::string &name, const std::string &value,
                  const std::string &assignment, TConfigData &record)
{
    // This word is tested before the value is read as a picture. The pixels stay as they are; only
    // the stored mark changes.
    if (value == "unstored") {
        record.chars[field.index][field.item].stored = 0;
        return;
    }
    try {
        StoreCharacterPixels(record, field.index, field.item, PixelsFromPicture(value));
    } catch (const ETextError &error) {
        wrongValue(assignment + ": expected " + error.expected() + " at column " +
                   std::to_string(name.size() + 1 + static_cast<std::size_t>(error.column())));
    }
}

// A refused assignment may leave the record part changed.
void setField(const std::string &assignment, TConfigData &record)
{
    // The first equals sign divides name and value, so the value may hold more of them: key.1==
    // sets key 1 to an equals sign.
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos)
        wrongName(assignment + ": expected NAME=VALUE");
    const std::string name = assignment.substr(0, equals);
    const std::string value = assignment.substr(equals + 1);
    const Field field = fieldNamed(name);
    switch (field.kind) {
    case Field::Kind::Setting:
        setSetting(*field.setting, value, assignment, record);
        break;
    case Field::Kind::Key:
        setKey(field, name, value, assignment, record);
        break;
    case Field::Kind::Screen:
        setScreen(field, value, assignment, record);
        break;
    case Field::Kind::ScreenLine:
        setScreenLine(field, name, value, assignment, record);
        break;
    case Field::Kind::Character:
        setCharacter(field, name, value, assignment, record);
        break;
    }
}

} // namespace

void SetField(const std::string &assignment, TConfigData &record)
{
    // If setField throws, the copy is lost and the caller's record has not been touched.
    TConfigData changed = record;
    setField(assignment, changed);
    record = changed;
}

TConfigData WithFields(const TConfigData &record, const std::vector<std::string> &assignments)
{
    // All assignments work on the same copy, so a later one sees what the earlier ones did and
    // wins where both set the same field.
    TConfigData changed = record;
    for (const std::string &assignment : assignments)
        setField(assignment, changed);
    return changed;
}

std::string CheckFieldName(const std::string &name)
{
    // setField cuts at the first equals sign, so a name that holds one could never be assigned.
    if (name.find('=') != std::string::npos)
        wrongName(name + ": no such field; see kvlctl set --help");
    return nameOf(fieldNamed(name));
}

std::string FieldText(const std::string &name, const std::string &text, const std::string &what,
                      const std::function<std::size_t(std::size_t)> &columnOf)
{
    return fieldText(fieldNamed(name), text, what, columnOf);
}

} // namespace kvl
