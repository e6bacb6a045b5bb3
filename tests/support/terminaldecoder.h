#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace kvl::test {

// A label placed before the byte at position, such as a pause between sets.
struct TerminalMark
{
    qsizetype position;
    QString label;
};

// Turns the bytes sent to the terminal into one readable line per command, as
// the terminal model reads them:
//   settings keys '*0#D789C456B123A' flags 80 numbers 01 64 20 32 64 tail 'xxxxxxxxxx'
//   text |line 1|line 2|line 3|line 4|     FF and the 80 characters that fill the display
//   store screen 94                       ESC "X" and the screen code
//   define 5: 80 81 90 9F 80 80 80 80     ESC "D", the digit and eight row bytes
//   end set 2                             ESC "x" and the set code
//   show 83                               FF and a character, when no full text follows
//   byte 0A                               anything else: each byte of a command cut off or
//                                         unfinished, an unexpected byte, text without FF
// Characters outside printable ASCII appear as \xNN.
QStringList DecodeTerminal(const QByteArray &bytes, const QList<TerminalMark> &marks = {});

} // namespace kvl::test
