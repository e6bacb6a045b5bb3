#pragma once

// The named fields of kvlctl set: NAME=VALUE, stored as the window would
// store it.

#include "document/errors.h"
#include "document/kvlGlobals01.h"

#include <string>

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

// Raises EFieldError (nameWrong) when NAME is none of set's fields.
void CheckFieldName(const std::string &name);

// Whether set reads the field's value with the text format's escapes (a key,
// a screen's line), of a NAME that CheckFieldName takes.
bool FieldTakesEscapes(const std::string &name);

} // namespace kvl
