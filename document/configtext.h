#pragma once

// The configuration as text, both ways: what kvlctl show writes and kvlctl
// build reads. Writer and reader live here together so that they cannot drift.

#include "document/kvlGlobals01.h"

#include <array>
#include <string>
#include <string_view>

namespace kvl {

// Keys by their legend on the keypad, in the order of the record's keys.
inline constexpr std::array<std::string_view, KeyCount> KeyNames = {
    "*", "0", "#", "D", "7", "8", "9", "C", "4", "5", "6", "B", "1", "2", "3", "A"};

// The key of a legend, or -1.
int KeyIndex(std::string_view name);

// The whole configuration as text for people and for diff: the settings in
// words and numbers, the keys as the keypad, and every stored screen and
// character set; with all, the ones not stored as well.
std::string ConfigurationText(const TConfigData &record, bool all);

// Far more than the longest text of a configuration (show --all writes some
// 200 kB): a larger input is refused before it is read whole.
constexpr std::size_t MaxConfigurationTextSize = 4 * 1024 * 1024;

// The record a text describes. What the text leaves out is empty and not
// stored; the bytes no text carries (reserved bytes, the bytes after a text in
// its field) come from base. Raises ETextError at the first fault, an empty
// text included, and ETextTooLargeError beyond MaxConfigurationTextSize. A
// UTF-8 byte order mark at the start is skipped.
TConfigData ConfigurationFromText(std::string_view text, const TConfigData &base);

// A picture of a character's dots: eight rows of five '#' (set) or '.'
// (clear), each row optionally separated by '/', ',' or blanks; or eight row
// bytes in hexadecimal, separated the same way. Raises ETextError (line 1).
std::array<std::int32_t, PixelCount> PixelsFromPicture(std::string_view text);

// The clipboard's form of one screen and one character is kvlctl's text for
// it, so that a copy pastes into the window, a text editor or a file that
// kvlctl build reads alike.

// One screen as kvlctl show writes it: "Screen N", then its four lines
// between bars. What Copy Screen puts on the clipboard. A line keeps its
// first ScreenLineWidth bytes, as the record does; an index outside the
// screens raises std::out_of_range.
std::string ScreenText(int index, const std::array<std::string, ScreenLineCount> &lines);

// One character as kvlctl show writes it, under its set's header:
// "Character set S", "  Character C (code 128+C)" and its eight rows, then
// the dots of other colours than black and white. A set or character outside
// the record raises std::out_of_range.
std::string CharacterText(int set, int character,
                          const std::array<std::int32_t, PixelCount> &pixels);

// The four lines of the one screen a text holds: as ScreenText or kvlctl show
// writes it, a whole configuration, or a part of a show text cut out by hand
// (from "Screen N" or from its first line between bars, with any common
// indentation or none). Lines the text leaves out are empty. Raises
// ETextError, naming the place in the text, at its first fault and when it
// holds no screen or more than one; ETextTooLargeError beyond
// MaxConfigurationTextSize.
std::array<std::string, ScreenLineCount> ScreenLinesFromText(std::string_view text);

// The dots of the one character a text holds: a "Character C" block with its
// eight rows, with or without its "Character set S" header and indentation;
// its eight rows alone; or a picture on one line (PixelsFromPicture's forms).
// Raises ETextError otherwise, naming the place in the text, and when it
// holds more than one character.
std::array<std::int32_t, PixelCount> CharacterPixelsFromText(std::string_view text);

} // namespace kvl
