// A production station's units: the first line of the input is a stamp
// (NAME=TEMPLATE), the rest a list of units as CSV. The stamp and the list
// are taken or refused with an EUnitError, and each unit read is stamped onto
// the base or refused with an EFieldError; a unit always has its serial, a
// serial stands for one unit only, and a stamp that takes {serial} puts it
// into the value.

#include "cli/fields.h"
#include "cli/units.h"
#include "document/escapedtext.h"
#include "tests/fuzz/fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace {

constexpr const char *Target = "fuzz.units";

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

void check(std::string_view input)
{
    const std::size_t end = input.find('\n');
    const std::string stampText(input.substr(0, end));
    const std::string csv(end == std::string_view::npos ? std::string_view()
                                                        : input.substr(end + 1));

    std::vector<kvl::Stamp> stamps;
    try {
        expectOnly("ReadStamp", [&] { stamps.push_back(kvl::ReadStamp(stampText)); });
    } catch (const kvl::EUnitError &) {
    }
    if (!stamps.empty() && kvl::UsesSerial(stamps.front())) {
        const std::string filled = kvl::FillTemplate(stamps.front().value, "S\\1");
        if (filled.find(kvl::EscapedText("S\\1")) == std::string::npos)
            kvl::FuzzFinding(Target, "the stamp " + stampText + " lost the serial: " + filled);
    }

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
        try {
            expectOnly("StampedRecord", [&] { (void)kvl::StampedRecord(kvl::BaseRecord(), unit); });
        } catch (const kvl::EFieldError &) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    check(std::string_view(reinterpret_cast<const char *>(data), size));
    return 0;
}
