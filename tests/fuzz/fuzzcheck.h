#pragma once

// What the fuzz targets share: a finding told in one line, and the fixed
// point of kvlctl show --all and build.

#include "document/kvlGlobals01.h"

#include <exception>
#include <string>

namespace kvl {

// Tells the finding in one line on standard error and aborts, so that
// libFuzzer keeps the input and a replay of the corpus fails.
[[noreturn]] void FuzzFinding(const std::string &target, const std::string &message);

// The exception's type and what(): "std::out_of_range: basic_string_view::substr: ...".
std::string ExceptionText(const std::exception &error);

// Where a byte of the record lies: "byte 130 (screen 0)".
std::string RecordPlace(std::size_t offset);

// A finding unless show --all of record, built on base, gives record again
// byte for byte.
void CheckShowBuildFixedPoint(const std::string &target, const TConfigData &record,
                              const TConfigData &base);

// The configuration file the set target starts from; a zero record where it
// cannot be read.
const TConfigData &BaseRecord();

} // namespace kvl
