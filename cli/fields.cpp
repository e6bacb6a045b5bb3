#include "cli/fields.h"

#include "document/configtext.h"
#include "document/editor.h"
#include "document/escapedtext.h"
#include "document/settingswords.h"
#include "document/strtoint.h"

#include <algorithm>

namespace kvl {
namespace {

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
    const bool digits =
        !text.empty() && text.size() <= 3 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(text) < first || std::stoi(text) > last)
        wrongName(name + ": " + what + " must be " + std::to_string(first) + " to " +
                  std::to_string(last));
    return std::stoi(text);
}

std::string unescaped(const std::string &text, const std::string &assignment, std::size_t valueAt)
{
    try {
        return UnescapedText(text);
    } catch (const ETextError &error) {
        wrongValue(assignment + ": expected " + error.expected() + " at column " +
                   std::to_string(valueAt + static_cast<std::size_t>(error.column())));
    }
}

void setSetting(const SettingWord &setting, const std::string &value, const std::string &assignment,
                TConfigData &record)
{
    switch (setting.kind) {
    case SettingKind::Choice: {
        const int index = ChoiceIndex(setting, value);
        if (index < 0) {
            std::string words;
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
        try {
            if (value.size() > NumericSettingWidth)
                throw EConvertError("");
            number = StrToInt(value);
        } catch (const EConvertError &) {
            wrongValue(assignment + ": expected a number of at most " +
                       std::to_string(NumericSettingWidth) + " characters");
        }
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

void setKey(const std::string &name, const std::string &value, const std::string &assignment,
            TConfigData &record)
{
    const int key = KeyIndex(name.substr(4));
    if (key < 0)
        wrongName(name + ": the keys are key.0 to key.9, key.A to key.D, key.* and key.#");
    const std::string text = unescaped(value, assignment, name.size() + 1);
    // A key box holds one character.
    if (text.size() > 1)
        wrongValue(assignment + ": expected one byte or none");
    record.keys[key].assign(text);
}

void setScreen(const std::string &name, const std::string &value, const std::string &assignment,
               TConfigData &record)
{
    const std::size_t dot = name.find('.', 7);
    const int index = indexIn(name.substr(7, dot == std::string::npos ? dot : dot - 7), 0,
                              ScreenCount - 1, name, "the screen");
    TScreenRec &screen = record.screens[index];
    if (dot == std::string::npos) {
        if (value != "unstored")
            wrongValue(assignment + ": expected unstored");
        screen.stored = 0;
        return;
    }
    if (name.compare(dot, 6, ".line.") != 0)
        wrongName(name + ": expected screen.N.line.L or screen.N");
    const int line = indexIn(name.substr(dot + 6), 1, ScreenLineCount, name, "the line");
    const std::string text = unescaped(value, assignment, name.size() + 1);
    if (text.size() > ScreenLineWidth)
        wrongValue(assignment + ": expected at most " + std::to_string(ScreenLineWidth) + " bytes");
    // The other lines as the record holds them, stored or not, and the whole
    // screen stored as the Store button stores it.
    ScreenLines lines;
    for (int k = 0; k < ScreenLineCount; ++k)
        lines[static_cast<std::size_t>(k)] = screen.lines[k].value();
    lines[static_cast<std::size_t>(line - 1)] = text;
    StoreScreenLines(record, index, lines);
}

void setCharacter(const std::string &name, const std::string &value, const std::string &assignment,
                  TConfigData &record)
{
    const std::size_t dot = name.find('.', 5);
    if (dot == std::string::npos)
        wrongName(name + ": expected char.SET.CHAR");
    const int set = indexIn(name.substr(5, dot - 5), 0, CharSetCount - 1, name, "the set");
    const int c = indexIn(name.substr(dot + 1), 0, CharsPerSet - 1, name, "the character");
    TCharRec &character = record.chars[set][c];
    if (value == "unstored") {
        character.stored = 0;
        return;
    }
    try {
        StoreCharacterPixels(record, set, c, PixelsFromPicture(value));
    } catch (const ETextError &error) {
        wrongValue(assignment + ": expected " + error.expected() + " at column " +
                   std::to_string(name.size() + 1 + static_cast<std::size_t>(error.column())));
    }
}

} // namespace

void SetField(const std::string &assignment, TConfigData &record)
{
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos)
        wrongName(assignment + ": expected NAME=VALUE");
    const std::string name = assignment.substr(0, equals);
    const std::string value = assignment.substr(equals + 1);
    TConfigData changed = record;
    const auto found =
        std::find_if(SettingWords().begin(), SettingWords().end(),
                     [&](const SettingWord &setting) { return name == setting.word; });
    if (found != SettingWords().end())
        setSetting(*found, value, assignment, changed);
    else if (name.rfind("key.", 0) == 0)
        setKey(name, value, assignment, changed);
    else if (name.rfind("screen.", 0) == 0)
        setScreen(name, value, assignment, changed);
    else if (name.rfind("char.", 0) == 0)
        setCharacter(name, value, assignment, changed);
    else
        wrongName(name + ": no such field; see kvlctl set --help");
    record = changed;
}

void CheckFieldName(const std::string &name)
{
    if (name.find('=') != std::string::npos)
        wrongName(name + ": no such field; see kvlctl set --help");
    // Every field's name is checked before its value, so a value refused
    // here says the name is good.
    static const TConfigData scratch{};
    TConfigData record = scratch;
    try {
        SetField(name + "=", record);
    } catch (const EFieldError &error) {
        if (error.nameWrong())
            throw;
    }
}

bool FieldTakesEscapes(const std::string &name)
{
    return name.rfind("key.", 0) == 0 ||
           (name.rfind("screen.", 0) == 0 && name.find(".line.") != std::string::npos);
}

} // namespace kvl
