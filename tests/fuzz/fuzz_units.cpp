// A production station's units: the first line of the input is a stamp
// (NAME=TEMPLATE), the rest a list of units as CSV. The stamp and the list
// are taken or refused with an EUnitError or an EFieldError, and each unit
// read is stamped onto the base or refused with an EFieldError; a unit always
// has its serial, a serial stands for one unit only, and a stamp that takes
// {serial} puts it into the value.
//
// The first line is also split at each {serial} into texts that a screen
// line's template is made of, every brace in them doubled: the stamp is
// refused when set refuses one of those texts on its own, and otherwise
// stores each text as set stores it alone, the serial between them.
//
// A list that is taken has a column a field, each field in one column
// however its name is spelled (screen.01.line.1 is screen.1.line.1): a unit
// is never refused for a name, and a unit that is refused is refused for its own
// value, its line named. The list read with its line ends as LF, CR or CR LF
// throughout gives the same units from the same lines, or the same refusal at
// the same line.

#include "cli/fields.h"
#include "cli/units.h"
#include "document/escapedtext.h"
#include "document/kvlGlobals01.h"
#include "tests/fuzz/fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char *Target = "fuzz.units";
constexpr std::string_view Placeholder = "{serial}";
constexpr long long CountedSerial = 1000;

template <typename Step> void expectOnly(const std::string &what, Step step)
{
    try {
        step();
    } catch (const kvl::EUnitError &) {
        throw;
    } catch (const kvl::EFieldError &) {
        throw;
    } catch (const std::exception &error) {
        kvl::FuzzFinding(Target, what + " raised " + kvl::ExceptionText(error));
    } catch (...) {
        kvl::FuzzFinding(Target, what + " raised what is no std::exception");
    }
}

bool same(const kvl::TConfigData &a, const kvl::TConfigData &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The texts of the line between its {serial}s.
std::vector<std::string> partsOf(const std::string &line)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = line.find(Placeholder, from)) != std::string::npos;
         from = at + Placeholder.size())
        parts.push_back(line.substr(from, at - from));
    parts.push_back(line.substr(from));
    return parts;
}

void checkLiteralParts(const std::string &line)
{
    const std::vector<std::string> parts = partsOf(line);
    std::string value;
    std::string bytes;
    bool setRefuses = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            value += Placeholder;
            bytes += std::to_string(CountedSerial);
        }
        for (const char c : parts[i])
            value += c == '{' || c == '}' ? std::string(2, c) : std::string(1, c);
        try {
            bytes += kvl::UnescapedText(parts[i]);
        } catch (const kvl::ETextError &) {
            setRefuses = true;
        }
    }
    const std::string option = "screen.1.line.1=" + value;
    kvl::Stamp stamp;
    try {
        expectOnly("ReadStamp", [&] { stamp = kvl::ReadStamp(option); });
    } catch (const kvl::EUnitError &error) {
        kvl::FuzzFinding(Target, "the template " + option + " was refused: " + error.what());
    } catch (const kvl::EFieldError &error) {
        if (!setRefuses)
            kvl::FuzzFinding(Target, "the stamp " + option + " was refused though set takes each " +
                                         "of its texts: " + error.what());
        return;
    }
    if (setRefuses)
        kvl::FuzzFinding(Target, "the stamp " + option + " was taken though set refuses one of " +
                                     "its texts on its own");
    kvl::TConfigData expected = kvl::BaseRecord();
    bool fits = true;
    try {
        kvl::SetField("screen.1.line.1=" + kvl::EscapedText(bytes), expected);
    } catch (const kvl::EFieldError &) {
        fits = false;
    }
    try {
        kvl::TConfigData stamped;
        expectOnly("StampedRecord", [&] {
            stamped =
                kvl::StampedRecord(kvl::BaseRecord(), kvl::CountedUnit(CountedSerial, {stamp}));
        });
        if (!fits)
            kvl::FuzzFinding(Target, "the stamp " + option + " stored more than a line holds");
        if (!same(stamped, expected))
            kvl::FuzzFinding(Target, "the stamp " + option + " stored other bytes than " +
                                         kvl::EscapedText(bytes));
    } catch (const kvl::EFieldError &error) {
        if (fits)
            kvl::FuzzFinding(Target, "the stamp " + option + " was refused: " + error.what());
    } catch (const kvl::EUnitError &error) {
        kvl::FuzzFinding(Target, "the stamp " + option + " raised " + error.what());
    }
}

// What is read of a list, as a line: each unit's origin, or where the list
// was refused ("units.csv:4").
std::string listRead(const std::string &csv, const std::vector<kvl::Stamp> &stamps)
{
    try {
        std::string origins;
        for (const kvl::Unit &unit : kvl::UnitsFromCsv(csv, "units.csv", stamps))
            origins += unit.origin + " ";
        return origins;
    } catch (const kvl::EUnitError &error) {
        const std::string message = error.what();
        return "refused at " + message.substr(0, message.find(": "));
    }
}

std::string withLineEnds(const std::string &text, std::string_view end)
{
    std::string changed;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        if (text[i] == '\r' || text[i] == '\n')
            changed += end;
        else
            changed += text[i];
    }
    return changed;
}

void checkLineEnds(const std::string &csv, const std::vector<kvl::Stamp> &stamps)
{
    const std::string lf = listRead(withLineEnds(csv, "\n"), stamps);
    for (const std::string_view end : {std::string_view("\r"), std::string_view("\r\n")})
        if (const std::string other = listRead(withLineEnds(csv, end), stamps); other != lf)
            kvl::FuzzFinding(Target, "the list read with " + kvl::EscapedText(end) +
                                         " line ends gives " + other + ", with LF " + lf);
}

void check(std::string_view input)
{
    const std::size_t end = input.find('\n');
    const std::string stampText(input.substr(0, end));
    const std::string csv(end == std::string_view::npos ? std::string_view()
                                                        : input.substr(end + 1));

    checkLiteralParts(stampText);

    std::vector<kvl::Stamp> stamps;
    try {
        expectOnly("ReadStamp", [&] { stamps.push_back(kvl::ReadStamp(stampText)); });
    } catch (const kvl::EUnitError &) {
    } catch (const kvl::EFieldError &) {
    }
    if (!stamps.empty() && kvl::UsesSerial(stamps.front())) {
        const std::string filled = kvl::FillTemplate(stamps.front().value, "S\\1");
        if (filled.find(kvl::EscapedText("S\\1")) == std::string::npos)
            kvl::FuzzFinding(Target, "the stamp " + stampText + " lost the serial: " + filled);
    }

    checkLineEnds(csv, stamps);
    std::vector<kvl::Unit> units;
    try {
        expectOnly("UnitsFromCsv", [&] { units = kvl::UnitsFromCsv(csv, "units.csv", stamps); });
    } catch (const kvl::EUnitError &) {
        return;
    }
    std::set<std::string> serials;
    for (const kvl::Unit &unit : units) {
        if (!unit.serial || unit.serial->empty())
            kvl::FuzzFinding(Target, unit.origin + " has no serial");
        if (!serials.insert(*unit.serial).second)
            kvl::FuzzFinding(Target, "serial " + *unit.serial + " stands for two units");
        std::set<std::string> fields;
        for (std::size_t i = stamps.size(); i < unit.assignments.size(); ++i) {
            const std::string &assignment = unit.assignments[i];
            const std::string name = assignment.substr(0, assignment.find('='));
            if (name == "serial")
                kvl::FuzzFinding(Target, unit.origin + " sets serial as a field");
            std::string field = name;
            try {
                field = kvl::CheckFieldName(name);
            } catch (const kvl::EFieldError &) {
                // Told below, as the unit is stamped.
            }
            if (!fields.insert(field).second)
                kvl::FuzzFinding(Target,
                                 unit.origin + " sets " + field + " twice, the last as " + name);
        }
        try {
            expectOnly("StampedRecord", [&] { (void)kvl::StampedRecord(kvl::BaseRecord(), unit); });
        } catch (const kvl::EFieldError &error) {
            const std::string message = error.what();
            if (error.nameWrong())
                kvl::FuzzFinding(Target, "a list taken names no field: " + message);
            if (message.rfind(unit.origin + ": ", 0) != 0)
                kvl::FuzzFinding(Target, unit.origin + " refused without its line: " + message);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    check(std::string_view(reinterpret_cast<const char *>(data), size));
    return 0;
}
