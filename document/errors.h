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

namespace InOutCode {
constexpr int FileNotFound = 2;
constexpr int InvalidFilename = 3;
constexpr int TooManyOpenFiles = 4;
constexpr int AccessDenied = 5;
constexpr int ReadBeyondEnd = 100;
constexpr int DiskFull = 101;
} // namespace InOutCode

} // namespace kvl
