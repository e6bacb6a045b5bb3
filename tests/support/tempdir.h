#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvl::test {

// A fresh folder under the system's temporary folder, removed with all it holds,
// even where a test took away its permissions.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return m_path; }
    std::string operator/(std::string_view name) const { return m_path + "/" + std::string(name); }

private:
    std::string m_path;
};

// One line per entry of a folder, sorted: its name with a link's destination or
// a file's size and content hash. Equal before and after an operation that
// changed nothing and left nothing behind.
std::string FolderSnapshot(const std::string &folder);

void WriteBytes(const std::string &path, std::string_view bytes);
std::string RandomBytes(std::size_t size, unsigned stream);

// Descriptors this process holds, to catch one left open.
int OpenDescriptorCount();

} // namespace kvl::test
