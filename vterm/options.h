#pragma once

#include "errors.h"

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
    bool help = false;
};

class TerminalUsageError : public KvlError
{
public:
    using KvlError::KvlError;
};

extern const char *const TerminalUsage;

// The arguments after the program's name. Throws TerminalUsageError.
TerminalOptions ParseTerminalOptions(const std::vector<std::string> &arguments);

} // namespace kvl
