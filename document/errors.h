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

namespace InOutCode {
constexpr int FileNotFound = 2;
constexpr int InvalidFilename = 3;
constexpr int TooManyOpenFiles = 4;
constexpr int AccessDenied = 5;
constexpr int ReadBeyondEnd = 100;
constexpr int DiskFull = 101;
} // namespace InOutCode

} // namespace kvl
