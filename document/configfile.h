#pragma once

#include <string>

namespace kvl {

// Reads the file into ConfigData. False when the file is not a configuration
// file (its message shown, ConfigData unchanged); a failing file operation
// raises EInOutError and leaves ConfigData unchanged as well.
bool LoadConfigFile(const std::string &path);

// Writes ConfigData to the file. A failing file operation raises EInOutError
// and leaves any existing file as it was.
void SaveConfigFile(const std::string &path);

} // namespace kvl
