#pragma once

#include "kvlGlobals01.h"

#include <optional>
#include <string>
#include <string_view>

namespace kvl {

// What the user is told when a file is not a configuration file.
inline constexpr const char *NotKvlFileMessage =
    "Not a valid KVL file. Please select another file.";

// The record that a configuration file of these bytes holds: a file of one
// record and less than another after it, whose first record is read. Nothing
// for any other size, which the caller tells the user (NotKvlFileMessage).
// For a face that reads the file's bytes itself, as the page does.
std::optional<TConfigData> RecordFromFileBytes(std::string_view bytes);

// The bytes of a configuration file that holds the record.
std::string FileBytesOfRecord(const TConfigData &record);

// Reads the file into record. False when the file is not a configuration
// file, which the caller tells the user (NotKvlFileMessage), record
// unchanged; a failing file operation raises EInOutError and leaves record
// unchanged as well. Needs the right to write the file too, so that a file
// the window could not save back is refused when it is opened.
bool LoadConfigFile(const std::string &path, TConfigData &record);

// Reads the file into record, as LoadConfigFile does, but needs only the
// right to read it: for programs that never write it back.
bool ReadConfigFile(const std::string &path, TConfigData &record);

// Reads the file as ReadConfigFile does, and gives every byte of it as read:
// a record of what was sent must describe the bytes read once, not the file
// as it stands later.
bool ReadConfigFile(const std::string &path, TConfigData &record, std::string &fileBytes);

// Writes record to the file. A failing file operation raises EInOutError and
// leaves any existing file as it was.
void WriteConfigFile(const std::string &path, const TConfigData &record);

} // namespace kvl
