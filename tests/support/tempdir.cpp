/*
 * Gives tests a folder of their own and helpers to fill files, compare a folder before and after,
 * and count open descriptors. TempDir's constructor makes the folder or throws; its destructor
 * first restores owner rights, then deletes the tree, and ignores errors.
 */
#include "tests/support/tempdir.h"

#include "tests/support/filehelpers.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <system_error>

#include <stdlib.h>

namespace fs = std::filesystem;

namespace kvl::test {

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "kvl-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so pattern holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Without owner rights on every folder a non-root user could not empty it.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(m_path, ignored); !ignored && it != fs::end(it);
         it.increment(ignored)) {
        // is_directory follows links, so the link test keeps a folder outside the tree from being
        // changed. The rights are added before the iterator steps on and opens the folder.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(m_path, ignored);
}

std::string FolderSnapshot(const std::string &folder)
{
    std::vector<std::string> entries;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
        std::string line = entry.path().filename().string();
        if (entry.is_symlink())
            line += " -> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file()) {
            const std::string content = FileContent(entry.path().string()).toStdString();
            line += ": " + std::to_string(content.size()) + " bytes, hash " +
                    std::to_string(std::hash<std::string>{}(content));
        }
        entries.push_back(std::move(line));
    }
    // The directory iterator promises no order, and snapshots are compared as whole strings.
    std::sort(entries.begin(), entries.end());
    std::string snapshot;
    for (const std::string &line : entries)
        snapshot += line + '\n';
    return snapshot;
}

void WriteBytes(const std::string &path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a failure of the last write shows in the check below too.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string RandomBytes(std::size_t size, unsigned stream)
{
    // The stream number is the seed, so equal arguments give equal bytes.
    std::mt19937 random(stream);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = static_cast<char>(byte(random));
    return bytes;
}

int OpenDescriptorCount()
{
    // The iterator's own descriptor is counted too, in each call alike, so two counts can still be
    // compared.
    const auto entries = fs::directory_iterator("/proc/self/fd");
    return static_cast<int>(std::distance(fs::begin(entries), fs::end(entries)));
}

} // namespace kvl::test
