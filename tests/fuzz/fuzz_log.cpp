// The production log: a line is one line of strict JSON whose strings give
// back the bytes of the entry, each byte that is no UTF-8 written as \u00XX.
//
// The input is the entry's fields, each ended by the input's first byte:
// port, device, file, sha256, operation, outcome, bytes, seconds and, when
// there is a ninth, by_id, when there is a tenth, the unit's serial, when
// there is an eleventh, whether it completed (not empty), and when there is a
// twelfth, its claim (empty none, "1" held, anything else let go).

#include "cli/jsonreader.h"
#include "cli/productionlog.h"
#include "tests/fuzz/fuzzcheck.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Turns one fuzz input into a log entry, has LogLine write it, parses the line again with
// ParseJson and compares each member with the entry it came from. The input takes two paths:
// checkJsonString encodes and decodes it whole, while fields and entryOf cut it up for checkLine.
// A mismatch goes to FuzzFinding, and the checks rely on that call not returning, since they go on
// to use what was just tested. No state is kept between inputs.
constexpr const char *Target = "fuzz.log";

// The order counts: checkLine compares this list with the parsed names as a sequence, so a member
// that is moved, added, missing or doubled is a finding.
constexpr std::string_view MemberNames[] = {"time",    "port",     "device",    "by_id",   "serial",
                                            "file",    "sha256",   "operation", "outcome", "bytes",
                                            "seconds", "complete", "claim"};

// Elapsed seconds as kvlctl measures them: finite, and far from the 31
// characters the line gives them.
constexpr double LargestSeconds = 1e12;

// With ',' as first byte, ",a,,b" gives "a", "" and "b". A separator at the very end adds no empty
// field, so ",a," gives just "a" and ",a,," gives "a" and "". An input of one byte gives no
// fields.
std::vector<std::string> fields(std::string_view input)
{
    std::vector<std::string> fields;
    if (input.empty())
        return fields;
    const char end = input[0];
    input.remove_prefix(1);
    while (!input.empty()) {
        const std::size_t at = input.find(end);
        fields.emplace_back(input.substr(0, at));
        input = at == std::string_view::npos ? std::string_view() : input.substr(at + 1);
    }
    return fields;
}

kvl::ProductionLogEntry entryOf(const std::vector<std::string> &fields)
{
    // A field the input lacks reads as empty, so short inputs still make a whole entry.
    const auto field = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string(); };
    kvl::ProductionLogEntry entry;
    entry.port = field(0);
    entry.device = field(1);
    entry.file = field(2);
    entry.sha256 = field(3);
    entry.operation = field(4);
    entry.outcome = field(5);
    const std::string bytes = field(6);
    // from_chars leaves the number as it was when no digits lead or the value is out of range, and
    // stops at the first character that does not fit: "12x" gives 12.
    std::from_chars(bytes.data(), bytes.data() + bytes.size(), entry.bytes);
    const std::string seconds = field(7);
    std::from_chars(seconds.data(), seconds.data() + seconds.size(), entry.seconds);
    // from_chars also accepts "inf" and "nan", which JSON numbers cannot express.
    if (!std::isfinite(entry.seconds) || std::fabs(entry.seconds) > LargestSeconds)
        entry.seconds = 0;
    // Presence is decided by the number of fields, not by content: a ninth field that is empty
    // sets by_id to "", which must come back as a string and not as null.
    if (fields.size() > 8)
        entry.byId = fields[8];
    if (fields.size() > 9)
        entry.serial = fields[9];
    if (fields.size() > 10)
        entry.complete = !fields[10].empty();
    if (fields.size() > 11 && !fields[11].empty())
        entry.claim = fields[11] == "1";
    return entry;
}

std::string shown(const std::string &bytes)
{
    return kvl::JsonString(bytes);
}

void checkString(const kvl::JsonValue &value, const std::string &name, const std::string &given)
{
    if (value.kind != kvl::JsonValue::Kind::String)
        kvl::FuzzFinding(Target, "\"" + name + "\" is no string");
    if (value.bytes != given)
        kvl::FuzzFinding(Target, "\"" + name + "\" gives back " + shown(value.bytes) +
                                     " for the bytes " + shown(given));
    if (kvl::IsUtf8(given) && value.text != given)
        kvl::FuzzFinding(Target, "\"" + name + "\" decodes to " + shown(value.text) +
                                     " for the UTF-8 " + shown(given));
}

bool isTimeStamp(const std::string &text)
{
    // Each 'd' stands for one digit and any other character for itself. Ranges are not looked at,
    // so a month of 99 passes.
    constexpr std::string_view Form = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != Form.size())
        return false;
    for (std::size_t i = 0; i < Form.size(); ++i)
        if (Form[i] == 'd' ? text[i] < '0' || text[i] > '9' : text[i] != Form[i])
            return false;
    return true;
}

void checkLine(const kvl::ProductionLogEntry &entry)
{
    const std::string line = kvl::LogLine(entry);
    if (line.empty() || line.back() != '\n')
        kvl::FuzzFinding(Target, "the line does not end with a newline: " + shown(line));
    // Leaves out the final newline, so that a newline found in the rest is one inside the line.
    // The view points into line, which must outlive it.
    const std::string_view json(line.data(), line.size() - 1);
    if (json.find_first_of("\n\r") != std::string_view::npos)
        kvl::FuzzFinding(Target, "the line breaks before its end: " + shown(line));
    const kvl::Result<kvl::JsonValue> value = kvl::ParseJson(json);
    if (!value)
        kvl::FuzzFinding(Target,
                         "the line is no JSON, " + value.problem().message + ": " + shown(line));
    if (value->kind != kvl::JsonValue::Kind::Object ||
        value->names != std::vector<std::string>(std::begin(MemberNames), std::end(MemberNames)))
        kvl::FuzzFinding(Target, "the line is no object of the log's members: " + shown(line));
    // Relies on names and elements running in parallel. The reference returned points into value
    // and holds until checkLine ends.
    const auto member = [&](std::string_view name) -> const kvl::JsonValue & {
        for (std::size_t i = 0; i < value->names.size(); ++i)
            if (value->names[i] == name)
                return value->elements[i];
        kvl::FuzzFinding(Target, "no member " + std::string(name));
    };
    // entryOf sets no time to compare with, so just the form is checked.
    if (member("time").kind != kvl::JsonValue::Kind::String || !isTimeStamp(member("time").text))
        kvl::FuzzFinding(Target, "the time is no UTC time stamp: " + shown(line));
    checkString(member("port"), "port", entry.port);
    checkString(member("device"), "device", entry.device);
    if (entry.byId)
        checkString(member("by_id"), "by_id", *entry.byId);
    else if (member("by_id").kind != kvl::JsonValue::Kind::Null)
        kvl::FuzzFinding(Target, "by_id is not null for no stable name: " + shown(line));
    if (entry.serial)
        checkString(member("serial"), "serial", *entry.serial);
    else if (member("serial").kind != kvl::JsonValue::Kind::Null)
        kvl::FuzzFinding(Target, "serial is not null for no unit: " + shown(line));
    checkString(member("file"), "file", entry.file);
    // Unlike by_id and serial, sha256 is no optional: an empty string is what must be written as
    // null.
    if (!entry.sha256.empty())
        checkString(member("sha256"), "sha256", entry.sha256);
    else if (member("sha256").kind != kvl::JsonValue::Kind::Null)
        kvl::FuzzFinding(Target, "sha256 is not null for no file read: " + shown(line));
    checkString(member("operation"), "operation", entry.operation);
    checkString(member("outcome"), "outcome", entry.outcome);
    // Compared as text, so 1000 written as 1e3 is a finding too.
    if (member("bytes").kind != kvl::JsonValue::Kind::Number ||
        member("bytes").text != std::to_string(entry.bytes))
        kvl::FuzzFinding(Target,
                         "bytes is not " + std::to_string(entry.bytes) + ": " + shown(line));
    const auto isBool = [](const kvl::JsonValue &value, bool wanted) {
        return value.kind == (wanted ? kvl::JsonValue::Kind::True : kvl::JsonValue::Kind::False);
    };
    if (!isBool(member("complete"), entry.complete))
        kvl::FuzzFinding(Target, "complete is not " +
                                     std::string(entry.complete ? "true" : "false") + ": " +
                                     shown(line));
    // Three cases: an unset claim must be null, a set one true or false, so a claim let go is told
    // apart from none.
    if (entry.claim ? !isBool(member("claim"), *entry.claim)
                    : member("claim").kind != kvl::JsonValue::Kind::Null)
        kvl::FuzzFinding(Target, "claim is not as the entry holds it: " + shown(line));
    double seconds = 0;
    const std::string &written = member("seconds").text;
    std::from_chars(written.data(), written.data() + written.size(), seconds);
    // Leaves room for rounding to three decimals: 1.2344 may be written as 1.234 (off by 0.0004)
    // but not as 1.235 (off by 0.0006). The second term grows with the value, as doubles near 1e12
    // lie about 0.0001 apart.
    if (member("seconds").kind != kvl::JsonValue::Kind::Number ||
        std::fabs(seconds - entry.seconds) > 0.000501 + std::fabs(entry.seconds) * 1e-15)
        kvl::FuzzFinding(Target,
                         "seconds is not " + std::to_string(entry.seconds) + ": " + shown(line));
}

// Takes the whole input, separator included, a byte that can never occur inside a field of the
// entry.
void checkJsonString(const std::string &bytes)
{
    const kvl::Result<kvl::JsonValue> value = kvl::ParseJson(kvl::JsonString(bytes));
    if (!value)
        kvl::FuzzFinding(Target, "JsonString gives no JSON, " + value.problem().message + ": " +
                                     shown(bytes));
    checkString(*value, "JsonString", bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    checkJsonString(std::string(input));
    // An empty input is checked as well: it gives no fields, and so an entry of empty strings with
    // its optional members unset.
    checkLine(entryOf(fields(input)));
    return 0;
}
