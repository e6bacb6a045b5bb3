#pragma once

#include <stdexcept>
#include <string>

namespace kvl {

// A text that is not an integer.
class EConvertError : public std::runtime_error
{
public:
    explicit EConvertError(const std::string &message) : std::runtime_error(message) {}
};

// A terminal speed that the settings block cannot carry: nothing selected (-1),
// or an index from a file beyond the last speed. Sent as it stood, it would
// set other flags than the user chose, write protection among them.
class ETerminalSpeedError : public std::runtime_error
{
public:
    explicit ETerminalSpeedError(int speedIndex)
        : std::runtime_error(
              "Select the terminal's speed on the Settings tab before downloading the settings."),
          m_speedIndex(speedIndex)
    {
    }

    int speedIndex() const { return m_speedIndex; }

private:
    int m_speedIndex;
};

// A failed file operation, with the code that selects its message.
class EInOutError : public std::runtime_error
{
public:
    explicit EInOutError(int code) : std::runtime_error(InOutErrorMessage(code)), m_code(code) {}

    int code() const { return m_code; }

    static std::string InOutErrorMessage(int code);

private:
    int m_code;
};

// A text that does not read as a configuration: where, and what was expected
// there. what() is "LINE:COLUMN: expected ...".
class ETextError : public std::runtime_error
{
public:
    ETextError(int line, int column, const std::string &expected)
        : std::runtime_error(std::to_string(line) + ":" + std::to_string(column) + ": expected " +
                             expected),
          m_line(line), m_column(column), m_expected(expected)
    {
    }

    int line() const { return m_line; }
    int column() const { return m_column; }
    const std::string &expected() const { return m_expected; }

private:
    int m_line;
    int m_column;
    std::string m_expected;
};

// "what: the system's reason for errno." The system's words for the failed
// call just made, for a message or an exception.
std::string SystemErrorText(const std::string &what);

namespace InOutCode {
constexpr int FileNotFound = 2;
constexpr int InvalidFilename = 3;
constexpr int TooManyOpenFiles = 4;
constexpr int AccessDenied = 5;
constexpr int ReadBeyondEnd = 100;
constexpr int DiskFull = 101;
} // namespace InOutCode

} // namespace kvl
