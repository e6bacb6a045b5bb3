#pragma once

// The core's tests that run where Qt Test is not at hand (the Windows build,
// under Wine) and on Linux alike: each test is a function, a failed check
// ends it with its place and both values, and the program prints a line per
// test and a count at the end.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>

namespace kvl::plain {

struct Test
{
    const char *name;
    std::function<void()> run;
};

// Runs the tests named on the command line, or all; 0 when none failed.
int Run(int argc, char *argv[], std::initializer_list<Test> tests);

[[noreturn]] void Fail(const char *file, int line, const std::string &what);
// Ends the test as skipped, saying why.
[[noreturn]] void Skip(const std::string &why);

// Names the row of a table that a failure belongs to, while it lives.
class Row
{
public:
    explicit Row(std::string name);
    ~Row();
    Row(const Row &) = delete;
    Row &operator=(const Row &) = delete;
};

std::string Show(const std::string &bytes);
std::string Show(const char *text);
std::string Show(bool value);

template <class T> std::string Show(const T &value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

template <class A, class E>
void Compare(const A &actual, const E &expected, const char *actualText, const char *file, int line)
{
    if (!(actual == expected))
        Fail(file, line,
             std::string(actualText) + " is " + Show(actual) + ", expected " + Show(expected));
}

// Paths are UTF-8 in the program, whatever the system's code page.
std::filesystem::path PathOf(const std::string &utf8);
std::string Utf8Of(const std::filesystem::path &path);

// A fresh folder under the system's temporary folder, removed with all it holds.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &path() const { return m_path; }
    std::string operator/(std::string_view name) const { return m_path + "/" + std::string(name); }

private:
    std::string m_path;
};

// A file's bytes; a marker that no expected content equals when it cannot be read.
std::string FileBytes(const std::string &path);
void WriteBytes(const std::string &path, std::string_view bytes);
std::string RandomBytes(std::size_t size, unsigned stream);
// One line per entry, sorted: its name, and a link's destination or a file's
// size and content hash.
std::string FolderSnapshot(const std::string &folder);

} // namespace kvl::plain

#define PLAIN_VERIFY(condition)                                                                    \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::kvl::plain::Fail(__FILE__, __LINE__, #condition " is false");                        \
    } while (false)

#define PLAIN_COMPARE(actual, expected)                                                            \
    ::kvl::plain::Compare((actual), (expected), #actual, __FILE__, __LINE__)
