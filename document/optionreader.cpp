/*
 * Sorts a command line in one pass into plain words and option values, throwing EUsageError at the
 * first argument that breaks the rules. The constructor does all the parsing, and the lookups only
 * read what it collected. Values are kept under the option's long name, so a lookup must use that
 * name even when the short form was typed.
 */
#include "document/optionreader.h"

#include <algorithm>

namespace kvl {

ReadOptions::ReadOptions(const std::vector<std::string> &arguments,
                         const std::vector<KnownOption> &taken, std::string_view whose)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            m_words.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Only the double-dash form is split at "=": "--port=COM1" gives the name "--port", while
        // "-o=x" is looked up whole.
        const std::size_t equals =
            argument.rfind("--", 0) == 0 ? argument.find('=') : argument.npos;
        const std::string name = argument.substr(0, equals);
        const auto known = std::find_if(taken.begin(), taken.end(), [&](const KnownOption &option) {
            return option.name == name || (!option.shortName.empty() && option.shortName == name);
        });
        if (known == taken.end())
            throw EUsageError(std::string(whose) + " does not take " + name);
        const std::string longName(known->name);
        std::vector<std::string> &values = m_values[longName];
        if (!known->takesValue) {
            if (equals != argument.npos)
                throw EUsageError(name + " takes no value");
            // The empty entry records that the flag was given; a repeated flag just adds another.
            values.emplace_back();
            continue;
        }
        // Without "=", the next argument is the value even when it starts with a dash, and the
        // loop then skips it.
        if (equals != argument.npos)
            values.push_back(argument.substr(equals + 1));
        else if (i + 1 < arguments.size())
            values.push_back(arguments[++i]);
        else
            throw EUsageError(name + " needs a value");
        // An empty value would stand for a default that nobody asked for: no
        // port, a file named "".
        if (values.back().empty())
            throw EUsageError(name + " needs a value, not an empty one");
        if (values.size() > 1 && !known->repeatable)
            throw EUsageError(name + " is given twice; give it once");
    }
}

const std::vector<std::string> &ReadOptions::values(std::string_view name) const
{
    // Static, so the reference returned for an absent option stays valid after the call.
    static const std::vector<std::string> none;
    const auto found = m_values.find(std::string(name));
    return found == m_values.end() ? none : found->second;
}

const std::string *ReadOptions::value(std::string_view name) const
{
    const std::vector<std::string> &given = values(name);
    return given.empty() ? nullptr : &given.back();
}

} // namespace kvl
