#pragma once

#include "kvlGlobals01.h"
#include "settingswords.h"

#include <string>

namespace kvl {

// The whole configuration as text for people and for diff: the settings in
// words and numbers, the keys as the keypad, and every stored screen and
// character set; with all, the ones not stored as well. Bytes that are not
// printable ASCII appear as \xNN, a backslash as \\.
std::string ConfigurationText(const TConfigData &record, bool all);

} // namespace kvl
