#pragma once

// Each unit's own data on a production line: stamps whose templates take the
// unit's serial number, the serials counted up from a first one or read from
// a list of units, and each unit's record stamped from the base through the
// same rules as kvlctl set.

#include "document/errors.h"
#include "document/kvlGlobals01.h"

#include <optional>
#include <string>
#include <vector>

namespace kvl {

// A stamp, a list or a serial that cannot make a unit; what() says where.
class EUnitError : public KvlError
{
public:
    using KvlError::KvlError;
};

// NAME=TEMPLATE: NAME as kvlctl set names a field, TEMPLATE its value, in
// which {serial} stands for the unit's serial, {serial:6} for it filled with
// blanks on the left to six characters, {serial:06} with zeros, and {{ and
// }} for braces.
struct Stamp
{
    std::string name;
    std::string value;
};

// Raises EUnitError for a stamp without NAME= or a template that does not
// read, EFieldError for a NAME that is none of set's fields (nameWrong) or,
// where set reads escapes, a text between placeholders that set would refuse
// on its own.
Stamp ReadStamp(const std::string &option);
// Each stamp as ReadStamp reads it; raises EUnitError for a second stamp of
// a field, however its name is spelled.
std::vector<Stamp> ReadStamps(const std::vector<std::string> &options);
bool UsesSerial(const Stamp &stamp);
std::string FillTemplate(const std::string &value, const std::string &serial);

struct Unit
{
    // Empty when units have no serial: the stamps then take none.
    std::optional<std::string> serial;
    // NAME=VALUE for kvlctl set's rules, in order: the stamps, then the list's cells.
    std::vector<std::string> assignments;
    // Where the unit came from, for messages: "serial 1000", "units.csv line 3".
    std::string origin;
};

// A list of units as CSV: a header row of kvlctl set's names and a column
// "serial", then a row a unit, each cell the value of its column's field.
// Commas separate cells; a cell in double quotes may hold commas and "" for a
// quote. Raises EUnitError naming the file's line for a header without
// serial, a column that names none of set's fields, two columns of one field
// (screen.01.line.1 is screen.1.line.1) or two serial columns, a row of
// another width or a serial given twice.
std::vector<Unit> UnitsFromCsv(const std::string &text, const std::string &name,
                               const std::vector<Stamp> &stamps);

// A unit's serial with --serial N: the Nth number, counting up.
Unit CountedUnit(long long serial, const std::vector<Stamp> &stamps);
// A unit without serial: the stamps as they are.
Unit PlainUnit(const std::vector<Stamp> &stamps);

// The first serial of --serial N: digits only, at most 18 of them.
long long ReadFirstSerial(const std::string &text);

// The base with the unit's assignments; raises EFieldError, its text led by
// the unit's origin, for an assignment that the rules refuse.
TConfigData StampedRecord(const TConfigData &base, const Unit &unit);

} // namespace kvl
