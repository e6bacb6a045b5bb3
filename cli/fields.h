#pragma once

// The named fields of kvlctl set: NAME=VALUE, stored as the window would
// store it.

#include "document/errors.h"
#include "document/kvlGlobals01.h"

#include <functional>
#include <string>
#include <vector>

namespace kvl {

// A NAME=VALUE that names no field (nameWrong: a wrong command line), or
// whose value the window would not take. what() names the assignment.
class EFieldError : public KvlError
{
public:
    EFieldError(const std::string &message, bool nameWrong)
        : KvlError(message), m_nameWrong(nameWrong)
    {
    }

    bool nameWrong() const { return m_nameWrong; }

private:
    bool m_nameWrong;
};

// Changes the record as NAME=VALUE says; raises EFieldError and leaves the
// record as it was when the assignment is refused.
void SetField(const std::string &assignment, TConfigData &record);

// The record with each NAME=VALUE set in order; raises EFieldError for the
// first that is refused.
TConfigData WithFields(const TConfigData &record, const std::vector<std::string> &assignments);

// The field NAME names, written as one name for it: screen.1.line.1 for
// screen.01.line.001 too. Raises EFieldError (nameWrong) when NAME is none of
// set's fields.
std::string CheckFieldName(const std::string &name);

// TEXT as set reads it for the field NAME, of a name that CheckFieldName
// takes: with the text format's escapes for a key or a screen's line, as it is
// for the others. Raises EFieldError "WHAT: expected ... at column N" where an
// escape does not read, N what columnOf gives for its column in TEXT.
std::string FieldText(const std::string &name, const std::string &text, const std::string &what,
                      const std::function<std::size_t(std::size_t)> &columnOf);

} // namespace kvl
