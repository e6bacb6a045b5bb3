#pragma once

#include "kvlGlobals01.h"

#include <string>

namespace kvl {

// What the user is told when a file is not a configuration file.
inline constexpr const char *NotKvlFileMessage =
    "Not a valid KVL file. Please select another file.";

// Reads the file into ConfigData. False when the file is not a configuration
// file, which the caller tells the user (NotKvlFileMessage), ConfigData
// unchanged; a failing file operation raises EInOutError and leaves
// ConfigData unchanged as well.
bool LoadConfigFile(const std::string &path);

// Reads the file into record, as LoadConfigFile does into ConfigData, but
// needs only the right to read it: for programs that never write it back.
bool ReadConfigFile(const std::string &path, TConfigData &record);

// Reads the file as ReadConfigFile does, and gives every byte of it as read:
// a record of what was sent must describe the bytes read once, not the file
// as it stands later.
bool ReadConfigFile(const std::string &path, TConfigData &record, std::string &fileBytes);

// Writes ConfigData to the file. A failing file operation raises EInOutError
// and leaves any existing file as it was.
void SaveConfigFile(const std::string &path);

// Writes record to the file, as SaveConfigFile does ConfigData.
void WriteConfigFile(const std::string &path, const TConfigData &record);

} // namespace kvl
