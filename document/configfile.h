#pragma once

#include "document/kvlGlobals01.h"
#include "document/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace kvl {

// What the user is told when a file is not a configuration file.
inline constexpr const char *NotKvlFileMessage =
    "Not a valid KVL file. Please select another file.";

// The record that a configuration file of these bytes holds: a file of one
// record and less than another after it, whose first record is read.
// Failure::NotConfiguration (NotKvlFileMessage) for any other size. For a
// face that reads the file's bytes itself, as the page does.
Result<TConfigData> RecordFromFileBytes(std::string_view bytes);

// The bytes of a configuration file that holds the record.
std::string FileBytesOfRecord(const TConfigData &record);

// The record the file holds, or Failure::NotConfiguration (NotKvlFileMessage)
// for a file that is none; a failing file operation raises EInOutError.
// Needs the right to write the file too, so that a file the window could not
// save back is refused when it is opened.
Result<TConfigData> LoadConfigFile(const std::string &path);

// As LoadConfigFile, but needs only the right to read the file: for programs
// that never write it back. With fileBytes, every byte of the file as read: a
// record of what was sent must describe the bytes read once, not the file as
// it stands later.
Result<TConfigData> ReadConfigFile(const std::string &path, std::string *fileBytes = nullptr);

// Writes record to the file. A failing file operation raises EInOutError and
// leaves any existing file as it was.
void WriteConfigFile(const std::string &path, const TConfigData &record);

} // namespace kvl
