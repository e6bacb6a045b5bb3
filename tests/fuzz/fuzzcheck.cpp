/*
 * Turns a failed check into one line on standard error and an abort, and checks that a record
 * survives being written as text and built again. The round trip hands either a thrown exception,
 * worded by ExceptionText, or the first differing byte, placed by RecordPlace, to FuzzFinding,
 * which does not return. BaseRecord supplies a starting record, read once per process.
 */
#include "tests/fuzz/fuzzcheck.h"

#include "document/configfile.h"
#include "document/configtext.h"
#include "document/errors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace kvl {

void FuzzFinding(const std::string &target, const std::string &message)
{
    std::string line = target + ": ";
    // Control bytes, newlines among them, become spaces so the message stays on one line. Without
    // the cast, bytes from 0x80 up could compare as negative and be blanked too.
    for (const char c : message)
        line += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string ExceptionText(const std::exception &error)
{
    const char *mangled = typeid(error).name();
    int status = 0;
    // __cxa_demangle allocates with malloc, hence free as the deleter.
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return std::string(status == 0 ? demangled.get() : mangled) + ": " + error.what();
}

std::string RecordPlace(std::size_t offset)
{
    std::string place;
    if (offset < offsetof(TConfigData, keys)) {
        place = "the settings";
    } else if (offset < offsetof(TConfigData, screens)) {
        const std::size_t key =
            (offset - offsetof(TConfigData, keys)) / sizeof(TConfigData::keys[0]);
        place = "key " + std::string(KeyNames[key]);
    } else if (offset < offsetof(TConfigData, reserved)) {
        place = "screen " +
                std::to_string((offset - offsetof(TConfigData, screens)) / sizeof(TScreenRec));
    } else if (offset < offsetof(TConfigData, chars)) {
        place = "the reserved bytes";
    } else {
        // Characters are counted through all sets in a row: c = CharsPerSet + 2 is character 2 of
        // set 1.
        const std::size_t c = (offset - offsetof(TConfigData, chars)) / sizeof(TCharRec);
        place = "character " + std::to_string(c % CharsPerSet) + " of set " +
                std::to_string(c / CharsPerSet);
    }
    return "byte " + std::to_string(offset) + " (" + place + ")";
}

void CheckShowBuildFixedPoint(const std::string &target, const TConfigData &record,
                              const TConfigData &base)
{
    std::string text;
    TConfigData again;
    try {
        text = ConfigurationText(record, true);
        again = ConfigurationFromText(text, base);
    } catch (const std::exception &error) {
        // Does not return, so the comparison below runs only once again has been built.
        FuzzFinding(target, "show --all of a record does not build: " + ExceptionText(error));
    }
    const auto *before = reinterpret_cast<const unsigned char *>(&record);
    const auto *after = reinterpret_cast<const unsigned char *>(&again);
    for (std::size_t i = 0; i < sizeof(TConfigData); ++i)
        if (before[i] != after[i])
            FuzzFinding(target, "show --all then build changes " + RecordPlace(i) + " from " +
                                    std::to_string(before[i]) + " to " + std::to_string(after[i]));
}

const TConfigData &BaseRecord()
{
    // Initialised on the first call; a failed result and a KvlError both end in the zero record.
    static const TConfigData base = [] {
        try {
            if (const Result<TConfigData> read = ReadConfigFile(KVL_FUZZ_BASE_RECORD))
                return *read;
        } catch (const KvlError &) {
        }
        std::fprintf(stderr, "%s cannot be read: starting from a zero record\n",
                     KVL_FUZZ_BASE_RECORD);
        return TConfigData{};
    }();
    return base;
}

} // namespace kvl
