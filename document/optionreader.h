#pragma once

// One reader of command-line options for every program: --name VALUE and
// --name=VALUE alike, a short form where one is given, and a refusal that
// names any option the command does not take.

#include "document/errors.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kvl {

struct KnownOption
{
    std::string_view name; // "--port"
    bool takesValue = false;
    std::string_view shortName = {}; // "-o", or none
    // A value given several times is each taken ("--port COM1 --port COM2");
    // otherwise a second one is refused.
    bool repeatable = false;
};

// An option not taken, given twice, a value missing, empty or given to a
// flag; what() names the option as it was typed ("-o", not "--output").
class EUsageError : public KvlError
{
public:
    using KvlError::KvlError;
};

class ReadOptions
{
public:
    // Words are what is not an option, in order; "-" is a word (standard
    // input), and after "--" everything is. whose names the program or
    // command in the refusal ("show does not take --port").
    ReadOptions(const std::vector<std::string> &arguments, const std::vector<KnownOption> &taken,
                std::string_view whose);

    const std::vector<std::string> &words() const { return m_words; }
    bool has(std::string_view name) const { return m_values.count(std::string(name)) != 0; }
    // Every value given, in order; empty when the option was not given.
    const std::vector<std::string> &values(std::string_view name) const;
    // The value of an option that is given once.
    const std::string *value(std::string_view name) const;

private:
    std::vector<std::string> m_words;
    std::map<std::string, std::vector<std::string>> m_values;
};

} // namespace kvl
