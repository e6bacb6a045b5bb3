/*
 * Turns --stamp options and either a CSV list, a counted serial or no serial into units, and
 * applies a unit's NAME=VALUE assignments to a base record. One walker reads the template syntax
 * for checking, for finding placeholders and for filling, so these uses cannot disagree about
 * braces or widths. ReadStamp refuses a bad template or field name early, and the functions that
 * build units then walk the same text again. Problems of shape raise EUnitError, while refusals by
 * the field rules stay EFieldError except for a CSV column's name, and the messages are given the
 * option, line or unit they concern.
 */
#include "cli/units.h"

#include "cli/fields.h"
#include "document/escapedtext.h"

#include <algorithm>
#include <map>

namespace kvl {
namespace {

// Eighteen nines is still below the largest 64-bit long long, 9223372036854775807, so std::stoll
// cannot overflow on a text of this length and there is room to count up from it.
constexpr int LongestSerial = 18;

// The default width of 0 means no filling, since no serial is shorter than that.
struct Placeholder
{
    std::size_t width = 0;
    char fill = ' ';
};

// Walks the template: literal(c, at) for each character of its text, {{ and
// }} as one brace, at its index in the template, and serial(placeholder) for
// each {serial...}. Raises EUnitError where the template does not read.
template <typename Literal, typename Serial>
void walkTemplate(const std::string &value, Literal literal, Serial serial)
{
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // Doubled braces must be tested before single ones: {{serial}} then comes out as the text
        // {serial} and is no placeholder. The extra ++i skips the second brace of the pair, and
        // the index passed on is that of the first.
        if ((c == '{' || c == '}') && i + 1 < value.size() && value[i + 1] == c) {
            literal(c, i);
            ++i;
            continue;
        }
        if (c == '}')
            throw EUnitError("a lone } at column " + std::to_string(i + 1) +
                             " (write }} for a brace)");
        if (c != '{') {
            literal(c, i);
            continue;
        }
        // Without a closing brace this takes the rest of the template; the check further down
        // refuses that case before close is used as an index.
        const std::size_t close = value.find('}', i);
        const std::string inside =
            value.substr(i + 1, close == std::string::npos ? close : close - i - 1);
        Placeholder placeholder;
        bool known = inside == "serial";
        if (!known && inside.rfind("serial:", 0) == 0) {
            std::string width = inside.substr(7);
            // A leading zero chooses the fill only when another character follows it. So 06 gives
            // zeros to width 6, while a lone 0 stays a width of 0 with the blank fill.
            if (width.size() > 1 && width[0] == '0') {
                placeholder.fill = '0';
                width.erase(0, 1);
            }
            // std::stoi throws on an empty text, so {serial:} must be refused here. Two digits at
            // most keep the width to 99, after a fill zero has been removed: 012 is accepted as
            // 12, 123 is not.
            known = !width.empty() && width.size() <= 2 &&
                    std::all_of(width.begin(), width.end(),
                                [](char d) { return d >= '0' && d <= '9'; });
            if (known)
                placeholder.width = static_cast<std::size_t>(std::stoi(width));
        }
        // An unclosed {serial passes the name test, so the missing brace has to be checked as
        // well.
        if (close == std::string::npos || !known)
            throw EUnitError("expected {serial}, {serial:N} or {serial:0N} at column " +
                             std::to_string(i + 1) + " (write {{ for a brace)");
        serial(placeholder);
        // Leaves i on the closing brace, which the loop's own ++i then steps past.
        i = close;
    }
}

// Builds one assignment per stamp, in the order of the stamps. A missing serial is filled in as an
// empty text.
std::vector<std::string> stampAssignments(const std::vector<Stamp> &stamps,
                                          const std::optional<std::string> &serial)
{
    std::vector<std::string> assignments;
    for (const Stamp &stamp : stamps)
        assignments.push_back(stamp.name + "=" + FillTemplate(stamp.value, serial.value_or("")));
    return assignments;
}

// The rows of a CSV text, each with the line it starts on.
std::vector<std::pair<int, std::vector<std::string>>> csvRows(const std::string &text,
                                                              const std::string &name)
{
    std::vector<std::pair<int, std::vector<std::string>>> rows;
    std::vector<std::string> row;
    std::string cell;
    int line = 1;
    int rowLine = 1;
    bool quoted = false;
    bool rowHasText = false;
    // A UTF-8 byte order mark is skipped; otherwise it would become part of the first column's
    // name, and a first column serial would not be found.
    std::size_t i = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    // Closes the cell and the row in progress. A blank line is dropped here, but a line holding
    // just a comma or an empty quoted cell counts as a row. The clear() calls matter because a
    // moved-from string or vector has no specified content.
    const auto endRow = [&] {
        row.push_back(std::move(cell));
        cell.clear();
        if (rowHasText)
            rows.emplace_back(rowLine, std::move(row));
        row.clear();
        rowHasText = false;
    };
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // The pair has to be looked for before the single quote, which would end the cell. For
            // example, "a ""b""" reads as a "b".
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                // A line ends with CR, LF or CR LF, inside a cell as outside.
                line += c == '\r' || (c == '\n' && (i == 0 || text[i - 1] != '\r'));
                cell += c;
            }
            continue;
        }
        // A quote opens a quoted cell only while the cell is empty. In 5" the quote is plain text,
        // and text after a closing quote is appended to the same cell.
        if (c == '"' && cell.empty()) {
            quoted = rowHasText = true;
        } else if (c == ',') {
            row.push_back(std::move(cell));
            cell.clear();
            rowHasText = true;
        } else if (c == '\n' || c == '\r') {
            // CR LF is consumed as one line end, so that it does not add a second line to the
            // count.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            endRow();
            rowLine = ++line;
        } else {
            cell += c;
            rowHasText = true;
        }
    }
    if (quoted)
        throw EUnitError(name + ":" + std::to_string(rowLine) + ": a quoted cell is not closed");
    // Takes in a last row that has no line end. After a final line end there is no text pending,
    // and nothing is added.
    endRow();
    return rows;
}

// Each column names a field of set, or is the serial, once, however the
// field's name is spelled.
void checkHeader(const std::vector<std::string> &header, const std::string &where)
{
    // Each field's first column, and its name there.
    std::map<std::string, std::pair<std::size_t, std::string>> columnOf;
    for (std::size_t k = 0; k < header.size(); ++k) {
        const std::string column = where + ": column " + std::to_string(k + 1);
        const std::string &name = header[k];
        if (name.empty())
            throw EUnitError(column + " has no name; expected serial or a name of kvlctl set");
        // The map is keyed by the name CheckFieldName returns, not by the spelling in the file, so
        // two spellings of one field collide. The serial column skips that check but goes into the
        // map too, which catches a second one.
        std::string field = name;
        if (name != "serial") {
            try {
                field = CheckFieldName(name);
            } catch (const EFieldError &error) {
                throw EUnitError(column + ": " + error.what());
            }
        }
        // try_emplace leaves the first entry untouched, so the message can point back to it: with
        // screen.1.line.1 in column 2 and screen.01.line.1 in column 4, it reads "column 4:
        // screen.01.line.1 is screen.1.line.1 again (column 2)".
        if (const auto [first, added] = columnOf.try_emplace(field, k + 1, name); !added) {
            const auto &[firstColumn, firstName] = first->second;
            throw EUnitError(column + ": " +
                             (firstName == name ? name : name + " is " + firstName) +
                             " again (column " + std::to_string(firstColumn) + ")");
        }
    }
}

} // namespace

Stamp ReadStamp(const std::string &option)
{
    // The first = splits the option, so the template may hold further ones. An empty template is
    // accepted here, an empty name is not.
    const std::size_t equals = option.find('=');
    if (equals == std::string::npos || equals == 0)
        throw EUnitError("--stamp " + option + ": expected NAME=TEMPLATE");
    Stamp stamp{option.substr(0, equals), option.substr(equals + 1)};
    // Each text between placeholders, with the index of each of its
    // characters in the template.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> parts(1);
    // Each placeholder opens a new part, so there is always one part more than placeholders, and
    // parts may be empty. A{serial}B{{C gives A with index 0, and B{C with indexes 9, 10 and 12;
    // an error at column 3 of the second part is then reported as column 13 of the template.
    try {
        walkTemplate(
            stamp.value,
            [&](char c, std::size_t at) {
                parts.back().first += c;
                parts.back().second.push_back(at);
            },
            [&](const Placeholder &) { parts.emplace_back(); });
    } catch (const EUnitError &error) {
        throw EUnitError("--stamp " + option + ": " + error.what());
    }
    try {
        CheckFieldName(stamp.name);
    } catch (const EFieldError &error) {
        throw EFieldError("--stamp " + option + ": " + error.what(), true);
    }
    // An escape cut short by a placeholder would otherwise take the serial's
    // first characters for its own.
    for (const auto &[text, at] : parts)
        FieldText(stamp.name, text, "--stamp " + option,
                  [&at = at](std::size_t column) { return at[column - 1] + 1; });
    return stamp;
}

std::vector<Stamp> ReadStamps(const std::vector<std::string> &options)
{
    std::vector<Stamp> stamps;
    // Each field's stamp, as it was given.
    std::map<std::string, std::string> optionOf;
    for (const std::string &option : options) {
        stamps.push_back(ReadStamp(option));
        const std::string &name = stamps.back().name;
        // ReadStamp has already accepted the name; this second call is for the field's common
        // spelling, under which duplicates are found.
        const std::string field = CheckFieldName(name);
        if (const auto [first, added] = optionOf.emplace(field, option); !added) {
            const std::string firstName = first->second.substr(0, first->second.find('='));
            throw EUnitError("--stamp " + option + ": " +
                             (firstName == name ? name : name + " is " + firstName) +
                             " again (--stamp " + first->second + ")");
        }
    }
    return stamps;
}

// Walks the whole template, so it raises EUnitError on one that does not read; a stamp from
// ReadStamp has already passed that walk.
bool UsesSerial(const Stamp &stamp)
{
    bool uses = false;
    walkTemplate(
        stamp.value, [](char, std::size_t) {}, [&](const Placeholder &) { uses = true; });
    return uses;
}

std::string FillTemplate(const std::string &value, const std::string &serial)
{
    std::string filled;
    walkTemplate(
        value, [&](char c, std::size_t) { filled += c; },
        [&](const Placeholder &placeholder) {
            // A serial goes in as the characters it is, whatever escapes the
            // value's rules read.
            const std::string text = EscapedText(serial);
            // The fill is counted from the serial's own length, not from its escaped text, which
            // may be longer. Serial 42 gets four fill characters in {serial:06} and none in
            // {serial:1}; a serial longer than the width is never cut.
            if (serial.size() < placeholder.width)
                filled.append(placeholder.width - serial.size(), placeholder.fill);
            filled += text;
        });
    return filled;
}

std::vector<Unit> UnitsFromCsv(const std::string &text, const std::string &name,
                               const std::vector<Stamp> &stamps)
{
    const auto rows = csvRows(text, name);
    if (rows.empty())
        throw EUnitError(name + ": no header row; expected serial and kvlctl set's names");
    const auto &[headerLine, header] = rows.front();
    const std::string headerWhere = name + ":" + std::to_string(headerLine);
    // An iterator into rows, as header is a reference into it, so rows must stay unchanged while
    // units are built. The match is exact: Serial is not accepted.
    const auto serialColumn = std::find(header.begin(), header.end(), "serial");
    if (serialColumn == header.end())
        throw EUnitError(headerWhere + ": no column serial; each unit needs its serial number");
    checkHeader(header, headerWhere);
    std::vector<Unit> units;
    std::map<std::string, int> lineOfSerial;
    for (auto row = rows.begin() + 1; row != rows.end(); ++row) {
        const auto &[line, cells] = *row;
        const std::string where = name + ":" + std::to_string(line);
        // Equal widths are what keep the indexing of cells by header position in range below.
        if (cells.size() != header.size())
            throw EUnitError(where + ": " + std::to_string(cells.size()) + " cells, but " +
                             std::to_string(header.size()) + " columns");
        Unit unit;
        unit.serial = cells[static_cast<std::size_t>(serialColumn - header.begin())];
        if (unit.serial->empty())
            throw EUnitError(where + ": the serial is empty");
        // Serials are compared as text, so 7 and 007 are two different units.
        if (const auto [first, added] = lineOfSerial.emplace(*unit.serial, line); !added)
            throw EUnitError(where + ": serial " + *unit.serial + " again (line " +
                             std::to_string(first->second) + ")");
        unit.origin = where;
        unit.assignments = stampAssignments(stamps, unit.serial);
        // The cells follow the stamps, and the serial's column is left out because it names no
        // field.
        for (std::size_t k = 0; k < header.size(); ++k)
            if (header.begin() + static_cast<std::ptrdiff_t>(k) != serialColumn)
                unit.assignments.push_back(header[k] + "=" + cells[k]);
        units.push_back(std::move(unit));
    }
    if (units.empty())
        throw EUnitError(name + ": no unit below the header row");
    return units;
}

// The number is written without leading zeros, so those typed in a first serial are gone; a
// template such as {serial:06} puts them back.
Unit CountedUnit(long long serial, const std::vector<Stamp> &stamps)
{
    Unit unit;
    unit.serial = std::to_string(serial);
    unit.origin = "serial " + *unit.serial;
    unit.assignments = stampAssignments(stamps, unit.serial);
    return unit;
}

Unit PlainUnit(const std::vector<Stamp> &stamps)
{
    Unit unit;
    unit.origin = "the stamps";
    unit.assignments = stampAssignments(stamps, std::nullopt);
    return unit;
}

long long ReadFirstSerial(const std::string &text)
{
    // Checking each character also refuses the sign and the leading blanks that std::stoll would
    // accept.
    if (text.empty() || text.size() > LongestSerial ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw EUnitError("--serial must be a number of at most " + std::to_string(LongestSerial) +
                         " digits, not " + text);
    return std::stoll(text);
}

// Rethrows with the unit's origin in front and keeps the nameWrong flag, so a caller can still
// tell a wrong name from a refused value.
TConfigData StampedRecord(const TConfigData &base, const Unit &unit)
{
    try {
        return WithFields(base, unit.assignments);
    } catch (const EFieldError &error) {
        throw EFieldError(unit.origin + ": " + error.what(), error.nameWrong());
    }
}

} // namespace kvl
