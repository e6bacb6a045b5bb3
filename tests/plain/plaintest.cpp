/*
 * A small test runner and its helpers, without Qt. Run calls the selected tests in turn and judges
 * each by how it ends: a plain return passes, a Failure or a standard exception fails, a Skipped
 * skips. Fail and Skip end a test by throwing these, and Fail adds the innermost living Row to its
 * text. The rows are one static list without a lock, so rows and checks belong on the thread that
 * runs the test.
 */
#include "tests/plain/plaintest.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace kvl::plain {
namespace {

// Neither this nor Skipped derives from std::exception, so a test that catches standard exceptions
// from the code under test does not swallow its own failed check.
struct Failure
{
    std::string text;
};

struct Skipped
{
    std::string why;
};

// Used as a stack: the row made last is at the back.
std::vector<std::string> &rows()
{
    static std::vector<std::string> names;
    return names;
}

bool selected(int argc, char *argv[], const char *name)
{
    if (argc < 2)
        return true;
    // The string_view makes this a comparison of text, not of addresses. A name has to match in
    // full.
    return std::any_of(argv + 1, argv + argc,
                       [&](const char *wanted) { return std::string_view(wanted) == name; });
}

} // namespace

int Run(int argc, char *argv[], std::initializer_list<Test> tests)
{
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    for (const Test &test : tests) {
        if (!selected(argc, argv, test.name))
            continue;
        rows().clear();
        try {
            test.run();
            std::printf("PASS   %s\n", test.name);
            ++passed;
        } catch (const Failure &failure) {
            std::printf("FAIL   %s: %s\n", test.name, failure.text.c_str());
            ++failed;
        } catch (const Skipped &skip) {
            std::printf("SKIP   %s: %s\n", test.name, skip.why.c_str());
            ++skipped;
        } catch (const std::exception &e) {
            std::printf("FAIL   %s: unexpected exception: %s\n", test.name, e.what());
            ++failed;
        }
        // Keeps the lines so far if a later test brings the whole program down while the output is
        // buffered.
        std::fflush(stdout);
    }
    std::printf("Totals: %d passed, %d failed, %d skipped\n", passed, failed, skipped);
    // Skipped tests do not count against the result.
    return failed == 0 ? 0 : 1;
}

void Fail(const char *file, int line, const std::string &what)
{
    std::string text = fs::path(file).filename().string() + ":" + std::to_string(line) + ": ";
    // Has to be read before the throw: unwinding destroys the rows, so Run would find none. A
    // message then begins like "name.cpp:12: [byte 65] ".
    if (!rows().empty())
        text += "[" + rows().back() + "] ";
    throw Failure{text + what};
}

void Skip(const std::string &why)
{
    throw Skipped{why};
}

Row::Row(std::string name)
{
    rows().push_back(std::move(name));
}

Row::~Row()
{
    // Removes the last name, not necessarily its own, so rows must end in the reverse order of
    // their making, as local variables do.
    rows().pop_back();
}

std::string Show(const std::string &bytes)
{
    constexpr std::size_t Shown = 60;
    std::string text = "\"";
    for (std::size_t i = 0; i < std::min(bytes.size(), Shown); ++i) {
        // Where char is signed, bytes from 0x80 up are negative and would print as more than two
        // digits.
        const auto c = static_cast<unsigned char>(bytes[i]);
        // Quote and backslash are escaped too, so the text can be read back without doubt: a
        // newline shows as \x0A, a backslash as \x5C.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    text += "\"";
    // The length given is that of the whole value, not of the 60 bytes shown.
    if (bytes.size() > Shown)
        text += "... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

std::string Show(const char *text)
{
    return Show(std::string(text));
}

std::string Show(bool value)
{
    return value ? "true" : "false";
}

fs::path PathOf(const std::string &utf8)
{
    // From char8_t text the path knows that the bytes are UTF-8; from a plain string Windows would
    // read them in its own code page.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const fs::path &path)
{
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

TempFolder::TempFolder()
{
    std::random_device entropy;
    std::mt19937 random(entropy());
    for (;;) {
        const fs::path candidate =
            fs::temp_directory_path() / ("kvl-plain-" + std::to_string(random()));
        // Gives false when the folder already exists, and the loop then draws another name. Any
        // other failure throws, so it does not loop forever.
        if (fs::create_directory(candidate)) {
            m_path = Utf8Of(candidate);
            return;
        }
    }
}

TempFolder::~TempFolder()
{
    // A read-only file cannot be removed on Windows until it is writable again,
    // nor, without owner rights on its folder, by a user other than root.
    std::error_code error;
    // The folder itself comes first, since its entries cannot be listed or removed without rights
    // on it.
    fs::permissions(PathOf(m_path), fs::perms::owner_all, fs::perm_options::add, error);
    // Links are left out because a change of permissions follows them and would reach a file
    // outside this folder.
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(PathOf(m_path), error))
        if (!entry.is_symlink(error))
            fs::permissions(entry.path(),
                            entry.is_directory(error) ? fs::perms::owner_all
                                                      : fs::perms::owner_write,
                            fs::perm_options::add, error);
    fs::remove_all(PathOf(m_path), error);
}

std::string FileBytes(const std::string &path)
{
    std::ifstream file(PathOf(path), std::ios::binary);
    if (!file)
        return "<unreadable>";
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string &path, std::string_view bytes)
{
    std::ofstream file(PathOf(path), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves its mark on the stream, and the flush brings out errors still
    // held back by the buffer, so this one test covers all three.
    if (!file.flush())
        throw std::runtime_error("cannot write " + path);
}

std::string RandomBytes(std::size_t size, unsigned stream)
{
    // The stream number is the seed, so the same number and size give the same bytes in every run,
    // and a longer result begins with the shorter one.
    std::mt19937 random(stream);
    std::string bytes(size, '\0');
    for (char &byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

std::string FolderSnapshot(const std::string &folder)
{
    // The order of a directory listing is not specified; the set makes two snapshots comparable.
    std::set<std::string> lines;
    for (const fs::directory_entry &entry : fs::directory_iterator(PathOf(folder))) {
        std::string line = Utf8Of(entry.path().filename());
        // Asked first, because is_regular_file() follows a link and would describe the file behind
        // it.
        if (entry.is_symlink()) {
            line += " -> " + Utf8Of(fs::read_symlink(entry.path()));
        } else if (entry.is_regular_file()) {
            const std::string bytes = FileBytes(Utf8Of(entry.path()));
            // Each byte is mixed in by xor and then a multiplication that wraps at 64 bits, so the
            // order of the bytes counts as well as their values.
            std::uint64_t hash = 14695981039346656037ull;
            for (const char byte : bytes)
                hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
            line += " " + std::to_string(bytes.size()) + " " + std::to_string(hash);
        }
        lines.insert(line);
    }
    std::string snapshot;
    for (const std::string &line : lines)
        snapshot += line + "\n";
    return snapshot;
}

} // namespace kvl::plain
