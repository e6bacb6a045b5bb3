#pragma once

#include "document/errors.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvl {

constexpr int DefaultComNumber = 8;
constexpr int LongestIdleSeconds = 7 * 24 * 60 * 60;

struct TerminalOptions
{
    int comNumber = DefaultComNumber;
    bool realPace = false;
    bool headless = false;
    std::string saveEeprom;
    std::optional<double> idleSeconds;
};

class ETerminalUsageError : public KvlError
{
public:
    using KvlError::KvlError;
};

extern const std::string TerminalUsage;

// The arguments after the program's name; --help is answered before this,
// as it needs no display. Throws ETerminalUsageError.
TerminalOptions ParseTerminalOptions(const std::vector<std::string> &arguments);

} // namespace kvl
