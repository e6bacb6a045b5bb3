#pragma once

#include <stdexcept>
#include <string>

namespace kvl {

// Every error the core raises derives from this one; its what() is the text
// for the user. The callers decide how to tell it.
class KvlError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A text that is not an integer.
class EConvertError : public KvlError
{
public:
    explicit EConvertError(const std::string &message) : KvlError(message) {}
};

// A terminal speed that the settings block cannot carry: nothing selected (-1),
// or an index from a file beyond the last speed. Sent as it stood, it would
// set other flags than the user chose, write protection among them.
class ETerminalSpeedError : public KvlError
{
public:
    explicit ETerminalSpeedError(int speedIndex)
        : KvlError(
              "Select the terminal's speed on the Settings tab before downloading the settings."),
          m_speedIndex(speedIndex)
    {
    }

    int speedIndex() const { return m_speedIndex; }

private:
    int m_speedIndex;
};

// A failed file operation, with the code that selects its message.
class EInOutError : public KvlError
{
public:
    explicit EInOutError(int code) : KvlError(InOutErrorMessage(code)), m_code(code) {}

    int code() const { return m_code; }

    static std::string InOutErrorMessage(int code);

private:
    int m_code;
};

// A text that does not read as a configuration: where, and what was expected
// there. what() is "LINE:COLUMN: expected ...".
class ETextError : public KvlError
{
public:
    ETextError(int line, int column, const std::string &expected)
        : KvlError(std::to_string(line) + ":" + std::to_string(column) + ": expected " + expected),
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

// A text larger than any configuration needs, refused before it is read.
class ETextTooLargeError : public KvlError
{
public:
    explicit ETextTooLargeError(std::size_t limit)
        : KvlError("the text is larger than " + std::to_string(limit / (1024 * 1024)) +
                   " MB, far more than any configuration needs")
    {
    }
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
