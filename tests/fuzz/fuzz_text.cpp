// kvlctl build's reader: it returns or raises a KvlError, and what it returns
// is what show --all writes and build reads back.

#include "document/configtext.h"
#include "document/errors.h"
#include "tests/fuzz/fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

constexpr const char *Target = "fuzz.text";

// A base of no particular bytes, so that a byte the reader takes from the
// base where it should come from the text shows.
kvl::TConfigData patternedRecord()
{
    kvl::TConfigData record;
    auto *bytes = reinterpret_cast<unsigned char *>(&record);
    for (std::size_t i = 0; i < sizeof record; ++i)
        bytes[i] = static_cast<unsigned char>(i * 37 + 11);
    return record;
}

// An error names a line of the text, or the one after the last, and a column
// of that line, or just past its end.
void checkPlace(std::string_view text, const kvl::ETextError &error)
{
    std::vector<std::size_t> lengths;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        lengths.push_back((end == std::string_view::npos ? text.size() : end) - start);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    lengths.push_back(0);
    const auto line = static_cast<std::size_t>(error.line());
    const auto column = static_cast<std::size_t>(error.column());
    if (error.line() < 1 || error.column() < 1 || line > lengths.size() ||
        column > lengths[line - 1] + 2)
        kvl::FuzzFinding(Target,
                         std::string("the error names no place in the text: ") + error.what());
}

void checkOnBase(std::string_view text, const kvl::TConfigData &base)
{
    kvl::TConfigData record;
    try {
        record = kvl::ConfigurationFromText(text, base);
    } catch (const kvl::ETextError &error) {
        checkPlace(text, error);
        return;
    } catch (const kvl::KvlError &) {
        return;
    } catch (const std::exception &error) {
        kvl::FuzzFinding(Target, "ConfigurationFromText raised " + kvl::ExceptionText(error));
    } catch (...) {
        kvl::FuzzFinding(Target, "ConfigurationFromText raised what is no std::exception");
    }
    kvl::CheckShowBuildFixedPoint(Target, record, base);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const kvl::TConfigData zero{};
    static const kvl::TConfigData patterned = patternedRecord();
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    checkOnBase(text, zero);
    checkOnBase(text, patterned);
    return 0;
}
