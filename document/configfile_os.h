#pragma once

// The operating system's half of the configuration file, in
// configfile_posix.cpp or configfile_win32.cpp as CMake chooses: what a
// configuration file is, and how a save keeps the old file until the new one
// is safe, is written once in configfile.cpp. Every function here raises
// EInOutError with the code of errors.h that its failure maps to.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace kvl::fileos {

// A descriptor or a handle of our own.
class OsFile
{
public:
    // -1 is no descriptor and the invalid handle alike.
    static constexpr std::intptr_t None = -1;

    OsFile() = default;
    explicit OsFile(std::intptr_t native) : m_native(native) {}
    ~OsFile() { discard(); }
    OsFile(OsFile &&other) noexcept : m_native(std::exchange(other.m_native, None)) {}
    OsFile &operator=(OsFile &&other) noexcept
    {
        if (this != &other) {
            discard();
            m_native = std::exchange(other.m_native, None);
        }
        return *this;
    }

    bool isOpen() const { return m_native != None; }
    std::intptr_t native() const { return m_native; }

    std::uint64_t size() const;
    // Some of the bytes from offset on; 0 at the end of the file.
    std::size_t readAt(void *data, std::size_t size, std::uint64_t offset);
    // Some of the bytes from offset on; 0 when the file takes no more.
    std::size_t writeAt(const void *data, std::size_t size, std::uint64_t offset);
    void truncate(std::uint64_t size);
    // Makes what was written durable.
    void sync();
    // The close that ends a successful operation: its error is the operation's.
    void close();
    // The close on a path that has already failed, or has nothing left to report.
    void discard() noexcept;

private:
    std::intptr_t m_native = None;
};

enum class Access { Read, ReadWrite, Write };

// An existing regular file, shared with other processes for reading and
// writing; anything else is refused without waiting for it.
OsFile OpenExisting(const std::string &path, Access access);

// The file that a save replaces.
struct SaveTarget
{
    // Symbolic links followed, so that the file they lead to is replaced and
    // the links kept.
    std::string path;
    bool exists = false;
    // A new file in its place would not reach its other names.
    bool writeInPlace = false;
    // What a replacement takes over where the system has owners and modes.
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;
};

// Refuses anything but a regular file (a folder, a FIFO, a device), and a
// file that the user may not change even where a new file could be put in its
// place.
SaveTarget ResolveSaveTarget(const std::string &path);

// The start of the name of a new file beside path, to which a random part is
// appended.
std::string TemporaryStem(const std::string &path);

struct CreateOutcome
{
    // 0 once the file is created, else the code of the failure.
    int code = 0;
    // Something has that name already.
    bool nameTaken = false;
};

// A file of that name that did not exist before, for writing.
CreateOutcome CreateNewFile(const std::string &path, OsFile &file);

// Gives the new file what the old one had that a save must keep; false when
// that cannot be done, and the old file must be written in place instead.
bool TakeOver(OsFile &replacement, const SaveTarget &target);

// Puts the closed file replacement in the place of the target durably, in one
// step that leaves the old file as it was when it fails.
void ReplaceWith(const std::string &replacement, const SaveTarget &target);

void RemoveFile(const std::string &path) noexcept;

} // namespace kvl::fileos
