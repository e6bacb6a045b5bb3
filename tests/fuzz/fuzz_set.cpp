// kvlctl set: each NAME=VALUE (one a line of the input) is refused with an
// EFieldError that leaves the record as it was, or taken; a taken one taken
// again changes nothing, and the result is a fixed point of show --all and
// build.

#include "cli/fields.h"
#include "document/errors.h"
#include "tests/fuzz/fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr const char *Target = "fuzz.set";

bool same(const kvl::TConfigData &a, const kvl::TConfigData &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string firstDifference(const kvl::TConfigData &a, const kvl::TConfigData &b)
{
    const auto *x = reinterpret_cast<const unsigned char *>(&a);
    const auto *y = reinterpret_cast<const unsigned char *>(&b);
    std::size_t i = 0;
    while (i < sizeof a && x[i] == y[i])
        ++i;
    return kvl::RecordPlace(i);
}

// False when the assignment was refused.
bool apply(const std::string &assignment, kvl::TConfigData &record)
{
    const kvl::TConfigData before = record;
    try {
        kvl::SetField(assignment, record);
        return true;
    } catch (const kvl::EFieldError &) {
        if (!same(before, record))
            kvl::FuzzFinding(Target, "refused " + assignment + " but changed " +
                                         firstDifference(before, record));
        return false;
    } catch (const std::exception &error) {
        kvl::FuzzFinding(Target,
                         "SetField(" + assignment + ") raised " + kvl::ExceptionText(error));
    } catch (...) {
        kvl::FuzzFinding(Target, "SetField(" + assignment + ") raised what is no std::exception");
    }
}

void checkFrom(std::string_view input, kvl::TConfigData record)
{
    bool taken = false;
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        const std::string assignment(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (!apply(assignment, record))
            continue;
        taken = true;
        kvl::TConfigData twice = record;
        if (!apply(assignment, twice))
            kvl::FuzzFinding(Target, assignment + " is taken once but refused the second time");
        if (!same(record, twice))
            kvl::FuzzFinding(Target, assignment + " taken twice is not as taken once at " +
                                         firstDifference(record, twice));
    }
    // The fixed point takes most of the time; the records it starts from
    // pass it once checked.
    if (taken)
        kvl::CheckShowBuildFixedPoint(Target, record, record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool startsFixed = [] {
        kvl::CheckShowBuildFixedPoint(Target, kvl::BaseRecord(), kvl::BaseRecord());
        kvl::CheckShowBuildFixedPoint(Target, kvl::TConfigData{}, kvl::TConfigData{});
        return true;
    }();
    (void)startsFixed;
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    checkFrom(input, kvl::BaseRecord());
    checkFrom(input, kvl::TConfigData{});
    return 0;
}
