/*
 * Checks loading, reading and saving of a fixed-size configuration record against real files,
 * including the ways in which an operating system refuses them. Most tests follow one path: fill
 * the shared record inMemory with known bytes, prepare a temporary folder, run the operation, then
 * compare the outcome, the record and the folder with what is expected. Steps that need a lowered
 * limit, another user or a guard against hanging run in a child process, whose result comes back
 * as text because its memory is its own. Tests that a system cannot carry out are skipped with a
 * reason.
 */
#include "document/configfile.h"
#include "document/errors.h"
#include "document/kvlGlobals01.h"
#include "tests/plain/plaintest.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include "tests/support/asuser.h"
#include "tests/support/tmpfsmount.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace kvl;
using plain::FileBytes;
using plain::FolderSnapshot;
using plain::PathOf;
using plain::RandomBytes;
using plain::TempFolder;
using plain::WriteBytes;

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// A constant rather than only a macro, so that errorsChangeNothing can choose its cases in
// ordinary code and both branches are compiled on either system.
constexpr bool OnWindows = true;
#else
constexpr bool OnWindows = false;
#endif

// The size tables below write 18700 and its neighbours out in figures, so a change of the record's
// layout makes those rows fail instead of moving along unnoticed.
constexpr std::size_t RecordSize = sizeof(TConfigData);
// Spelled out here instead of being taken from NotKvlFileMessage, so that a change of the wording
// is noticed.
const std::string NotValidMessage = "Not a valid KVL file. Please select another file.";

// The record that the tests load into and save from, as the window holds one.
TConfigData inMemory{};

// Takes the object's raw bytes, so the unused ends of short texts and the reserved fields count in
// every comparison too.
std::string recordBytes()
{
    return std::string(reinterpret_cast<const char *>(&inMemory), RecordSize);
}

// The copy has a fixed length, so bytes must hold at least RecordSize bytes.
void setRecord(const std::string &bytes)
{
    std::memcpy(&inMemory, bytes.data(), RecordSize);
}

// As the window opens a file: the record read goes into memory only when
// the file is whole.
bool loadInto(const std::string &path, TConfigData &record)
{
    // An empty result means that the file was readable but is not a record, and then record keeps
    // its old bytes. Trouble with the file itself arrives as an EInOutError, which passes through
    // to the caller.
    const Result<TConfigData> loaded = LoadConfigFile(path);
    if (loaded)
        record = *loaded;
    return static_cast<bool>(loaded);
}

// The same for ReadConfigFile, which gets by with the right to read: loadInto fails with "File
// access denied" on a read-only file that this one reads.
bool readInto(const std::string &path, TConfigData &record)
{
    const Result<TConfigData> read = ReadConfigFile(path);
    if (read)
        record = *read;
    return static_cast<bool>(read);
}

// The outcome of one operation as a text.
std::string attempt(bool save, const std::string &path)
{
    // Only EInOutError becomes a text. Any other exception leaves the function, so it cannot pass
    // for an expected outcome.
    try {
        if (save) {
            WriteConfigFile(path, inMemory);
            return "saved";
        }
        return loadInto(path, inMemory) ? "loaded" : "refused";
    } catch (const EInOutError &e) {
        return e.what();
    }
}

// What memory holds before each test: different from every file a test writes.
const std::string &memory()
{
    // Made once, on first use, so the check after a test compares with the very bytes that
    // fillMemory put in.
    static const std::string bytes = RandomBytes(RecordSize, 7);
    return bytes;
}

void fillMemory()
{
    setRecord(memory());
}

// Writes whole pages until most is reached or the disk takes no more. The size returned is asked
// of the file system, because the last write may have gone in only partly.
std::uintmax_t writeFiller(const std::string &path, std::uintmax_t most)
{
    const std::string page(4096, 'f');
    std::ofstream file(PathOf(path), std::ios::binary | std::ios::trunc);
    // Without the flush a full disk would show only when the stream's buffer is emptied, pages
    // later or at the close. The count is rounded up to whole pages: a most of 5000 writes 8192
    // bytes.
    for (std::uintmax_t done = 0; done < most; done += page.size())
        if (!file.write(page.data(), static_cast<std::streamsize>(page.size())) || !file.flush())
            break;
    file.close();
    return fs::file_size(PathOf(path));
}

// Fills the file system of folder until freeBytes are left.
void fillDisk(const std::string &folder, std::uintmax_t freeBytes)
{
    const std::string filler = folder + "/filler";
    // The first pass measures the room by using it up; the second truncates the filler and writes
    // it again, smaller. If room is 45056 and freeBytes is 8192, the second pass writes 36864
    // bytes, nine pages. When freeBytes exceeds the room, the filler ends up empty.
    const std::uintmax_t room = writeFiller(filler, UINTMAX_MAX);
    writeFiller(filler, room > freeBytes ? room - freeBytes : 0);
}

#ifndef _WIN32
using test::RunAsUnprivileged;
using test::RunInChild;
using test::TmpfsMount;
using test::UnprivilegedUser;

// Descriptors this process holds, to catch one left open.
std::ptrdiff_t openDescriptorCount()
{
    // The iterator's own descriptor is counted as well. That does no harm as long as two results
    // of this function are compared with each other and not with a fixed number.
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
}

// Run in a child: reports a change of the record, which the parent cannot see.
std::string attemptKeepingRecord(bool save, const std::string &path)
{
    // A load that succeeds changes the record by design, so this suits attempts that are expected
    // to fail. The suffix makes the text differ from the bare message the parent compares with.
    const std::string before = recordBytes();
    std::string outcome = attempt(save, path);
    if (!save && recordBytes() != before)
        outcome += " (record changed)";
    return outcome;
}

mode_t modeOf(const std::string &path)
{
    struct stat status = {};
    // mode_t(-1) has bits outside 07777, so a failed call cannot equal a mode that a test expects.
    // Links are followed, so the mode is that of the target.
    if (::stat(path.c_str(), &status) != 0)
        return mode_t(-1);
    return status.st_mode & 07777;
}

ino_t inodeOf(const std::string &path)
{
    struct stat status = {};
    // 0 stands for a call that failed.
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

std::ptrdiff_t entryCount(const std::string &folder)
{
    // Relies on FolderSnapshot ending each entry with one line break.
    const std::string snapshot = FolderSnapshot(folder);
    return std::count(snapshot.begin(), snapshot.end(), '\n');
}

// Sets the umask for a block and puts the old one back at its end. The umask belongs to the whole
// process, so without the restore later tests would create files with other modes. Copying is
// ruled out because a second destructor would restore it at the wrong time.
class UmaskScope
{
public:
    // umask has no call that only asks: setting the new mask is what returns the old one.
    explicit UmaskScope(mode_t mask) : m_previous(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_previous); }
    UmaskScope(const UmaskScope &) = delete;
    UmaskScope &operator=(const UmaskScope &) = delete;

private:
    mode_t m_previous;
};

bool giveTo(const UnprivilegedUser &user, const std::string &path, mode_t mode)
{
    // The owner goes first, because chown may clear set-id bits of the mode; with chmod last, the
    // file ends with exactly the mode given.
    return ::chown(path.c_str(), user.uid, user.gid) == 0 && ::chmod(path.c_str(), mode) == 0;
}

// Runs step in a child process, so that an open that waits for ever fails the
// test instead of hanging it: the child is killed after the time given.
std::string attemptInChild(const std::function<std::string()> &step, int milliseconds = 3000)
{
    // The child writes its outcome to ends[1] and the parent reads it from ends[0]. Each side
    // closes the end it does not use; if the parent kept its writing end, its read loop would not
    // see the end of the data.
    int ends[2];
    if (::pipe(ends) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        // After the write the child leaves by _exit, which runs no destructors or exit handlers.
        // Otherwise it would also clean up objects copied from the parent, such as the temporary
        // folder the parent still uses.
        const std::string outcome = step();
        [[maybe_unused]] const auto written = ::write(ends[1], outcome.data(), outcome.size());
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string outcome;
    pollfd readable{ends[0], POLLIN, 0};
    // poll also returns 1 when the child ends without writing, since the pipe is then hung up; the
    // outcome is an empty text in that case. Only a time-out or a failed poll leads to the "still
    // waiting" text. Killing a child that has already ended changes nothing, because it stays a
    // zombie until waitpid collects it.
    if (::poll(&readable, 1, milliseconds) == 1) {
        char buffer[256];
        ssize_t n;
        while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0)
            outcome.append(buffer, static_cast<std::size_t>(n));
    } else {
        outcome = "still waiting after " + std::to_string(milliseconds) + " ms";
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ends[0]);
    return outcome;
}

// A socket bound to path stays there after it is closed.
bool makeSocket(const std::string &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path)
        return false;
    // The extra byte is the terminating zero, for which the length check above has kept room.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool bound =
        ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

std::string kindOf(const std::string &path)
{
    // lstat looks at the name itself, so a link is reported as a link whatever it points to, even
    // if its target is missing.
    struct stat status = {};
    if (::lstat(path.c_str(), &status) != 0)
        return "nothing";
    if (S_ISLNK(status.st_mode))
        return "link";
    if (S_ISFIFO(status.st_mode))
        return "FIFO";
    if (S_ISSOCK(status.st_mode))
        return "socket";
    if (S_ISDIR(status.st_mode))
        return "folder";
    if (S_ISCHR(status.st_mode))
        return "device";
    return S_ISREG(status.st_mode) ? "file" : "other";
}
#endif

} // namespace

class TestConfigFile
{
public:
    // A file counts as a record when its length holds exactly one whole record, that is from 18700
    // to 37399 bytes. What follows the first 18700 bytes is ignored, and a refused file leaves the
    // record in memory as it was.
    static void lengthDecidesValidity()
    {
        struct Case
        {
            const char *name;
            std::size_t size;
            bool accepted;
        };
        for (const Case &c : {Case{"empty file is refused", 0, false},
                              Case{"one byte short of a record is refused", 18699, false},
                              Case{"exactly one record is accepted", 18700, true},
                              Case{"one byte short of two records is accepted", 37399, true},
                              Case{"exactly two records is refused", 37400, false}}) {
            const plain::Row row(c.name);
            fillMemory();
            TempFolder dir;
            const std::string path = dir / "cfg.kvl";
            const std::string content = RandomBytes(c.size, 11);
            WriteBytes(path, content);
#ifndef _WIN32
            // Counted after the file is written and before the load, so a difference can only come
            // from the load. Refused files are covered too, where an early return could forget to
            // close.
            const std::ptrdiff_t descriptors = openDescriptorCount();
#endif

            PLAIN_COMPARE(loadInto(path, inMemory), c.accepted);

#ifndef _WIN32
            PLAIN_COMPARE(openDescriptorCount(), descriptors);
#endif
            // A load asks for the right to write as well, so it is worth checking that the file
            // comes through unchanged.
            PLAIN_COMPARE(FileBytes(path), content);
            if (c.accepted)
                PLAIN_COMPARE(recordBytes(), content.substr(0, RecordSize));
            else
                PLAIN_COMPARE(recordBytes(), memory());
        }
    }

    // The page reads the file's bytes itself: the same sizes are records, and
    // the same record is read, as when the file is read from disk.
    static void bytesReadAsTheFileIs()
    {
        // Both limits are met from each side: the smallest record and the byte below it, the
        // largest accepted size and the byte above it.
        for (const std::size_t size : {std::size_t(0), RecordSize - 1, RecordSize, RecordSize + 1,
                                       2 * RecordSize - 1, 2 * RecordSize}) {
            const plain::Row row("file of " + std::to_string(size) + " bytes");
            TempFolder dir;
            const std::string path = dir / "cfg.kvl";
            const std::string content = RandomBytes(size, 13);
            WriteBytes(path, content);
            TConfigData fromFile{};
            const bool read = readInto(path, fromFile);

            const Result<TConfigData> fromBytes = RecordFromFileBytes(content);

            PLAIN_COMPARE(static_cast<bool>(fromBytes), read);
            if (fromBytes) {
                PLAIN_COMPARE(std::string(reinterpret_cast<const char *>(&*fromBytes), RecordSize),
                              content.substr(0, RecordSize));
                // Also compares the two records with each other, so the reader of bytes and the
                // reader of files cannot drift apart.
                PLAIN_COMPARE(std::memcmp(&*fromBytes, &fromFile, RecordSize), 0);
            }
        }
    }

    // A save must write the record's bytes as they stand, not a tidied form of them. Each row goes
    // through a file and back, and both the file and the record are compared with the original
    // bytes.
    static void roundTripKeepsEveryByte()
    {
        struct Case
        {
            const char *name;
            std::string record;
        };
        TConfigData edited{};
        // A longer text is assigned before a shorter one so that its end can remain behind the new
        // text: after "100" and then "5", old digits may still lie in the field. The reserved
        // bytes are set for the same reason, since a save that cleared or skipped such bytes would
        // show here.
        edited.bellLength.assign("100");
        edited.bellLength.assign("5");
        edited.keys[15].assign("abcde");
        edited.keys[15].assign("x");
        edited.screens[94].lines[3].assign("twenty characters ok");
        edited.screens[94].lines[3].assign("end");
        edited.reserved[0] = 0xAB;
        edited.reserved[1] = 0xCD;
        edited.chars[7][7].reserved[0] = 1;
        edited.chars[7][7].reserved[2] = 3;
        edited.chars[7][7].pixels[39] = ColorWhite;
        for (const Case &c :
             {Case{"random bytes", RandomBytes(RecordSize, 3)},
              Case{"all 0xFF", std::string(RecordSize, '\xff')},
              Case{"all zero", std::string(RecordSize, '\0')},
              Case{"stale bytes behind short texts and reserved bytes set",
                   std::string(reinterpret_cast<const char *>(&edited), RecordSize)}}) {
            const plain::Row row(c.name);
            TempFolder dir;
            const std::string path = dir / "cfg.kvl";
            setRecord(c.record);
            WriteConfigFile(path, inMemory);
            PLAIN_COMPARE(FileBytes(path), c.record);

            // Memory still holds the saved record at this point. Without overwriting it, a load
            // that did nothing would pass the checks below.
            fillMemory();
            PLAIN_VERIFY(loadInto(path, inMemory));
            PLAIN_COMPARE(recordBytes(), c.record);
        }
    }

    static void refusedFileKeepsMemoryForTheNextSave()
    {
        fillMemory();
        TempFolder dir;
        WriteBytes(dir / "short.kvl", RandomBytes(RecordSize - 1, 5));

        // The file is one byte short, so the load is refused. The save after it then writes what
        // memory holds, which shows that no part of the short file got in.
        PLAIN_VERIFY(!loadInto(dir / "short.kvl", inMemory));
        WriteConfigFile(dir / "saved.kvl", inMemory);

        PLAIN_COMPARE(std::string(NotKvlFileMessage), NotValidMessage);
        PLAIN_COMPARE(FileBytes(dir / "saved.kvl"), memory());
    }

    // Where the systems differ, each says what its own users have always been told.
    static void errorsChangeNothing()
    {
        struct Case
        {
            bool save;
            std::string name;
            std::string message;
        };
        // The same missing folder has a different message on each system, so the expected text is
        // chosen once for both opening and saving.
        const std::string missingFolder = OnWindows ? "Invalid filename" : "File not found";
        std::vector<Case> cases;
        // Listed for opening only, because saving to a new name in an existing folder succeeds.
        cases.push_back({false, "absent.kvl", "File not found"});
        for (const bool save : {false, true}) {
            cases.push_back({save, "absent/cfg.kvl", missingFolder});
            cases.push_back({save, "sub", "File access denied"});
            cases.push_back({save, "plain.kvl/cfg.kvl", "Invalid filename"});
            if (OnWindows) {
                cases.push_back({save, "a<b>.kvl", "Invalid filename"});
            } else { // Wine, unlike Windows, says that a name too long is not found.
                // With its ending the name is 304 bytes long, above the 255 that Linux file
                // systems commonly allow for one name.
                cases.push_back({save, std::string(300, 'a') + ".kvl", "Invalid filename"});
                cases.push_back({save, "sub/", "File access denied"});
                // ELOOP has no message of its own, so its number is shown.
                cases.push_back({save, "loop.kvl", "I/O error 40"});
            }
        }
        for (const Case &c : cases) {
            // Cut to 20 characters so that the very long name does not swamp the row's label.
            const plain::Row row(std::string(c.save ? "save " : "open ") + c.name.substr(0, 20));
            fillMemory();
            TempFolder dir;
            fs::create_directory(PathOf(dir / "sub"));
            WriteBytes(dir / "sub/inner.kvl", RandomBytes(RecordSize, 1));
            WriteBytes(dir / "plain.kvl", RandomBytes(RecordSize, 2));
#ifndef _WIN32
            // The link points to itself, so following it ends in ELOOP, which is 40 on Linux. It
            // is made before the snapshot, so it is part of the state that must not change.
            PLAIN_COMPARE(::symlink("loop.kvl", (dir / "loop.kvl").c_str()), 0);
            const std::ptrdiff_t descriptors = openDescriptorCount();
#endif
            // Taken of both folders, so a stray file in either of them, or a change to
            // sub/inner.kvl, is seen.
            const std::string before = FolderSnapshot(dir.path()) + FolderSnapshot(dir / "sub");

            PLAIN_COMPARE(attempt(c.save, dir / c.name), c.message);

#ifndef _WIN32
            PLAIN_COMPARE(openDescriptorCount(), descriptors);
#endif
            PLAIN_COMPARE(recordBytes(), memory());
            PLAIN_COMPARE(FolderSnapshot(dir.path()) + FolderSnapshot(dir / "sub"), before);
        }
    }

    // Opening for the window and saving both need the right to write and are refused, while a
    // plain read of the same file succeeds.
    static void readOnlyFileIsRefusedAndStillRead()
    {
        fillMemory();
        TempFolder dir;
        const std::string path = dir / "cfg.kvl";
        const std::string content = RandomBytes(RecordSize, 6);
        WriteBytes(path, content);
        fs::permissions(PathOf(path),
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        // Tries whether the permissions bind this user at all. Append mode is used because it
        // leaves the contents alone if the open does succeed.
        if (std::ofstream(PathOf(path), std::ios::app))
            plain::Skip("this user may still write a read-only file: root on Linux, where "
                        "readOnlyFileIsRefusedToAUser "
                        "runs this as an unprivileged user, and Wine run as root");
        const std::string before = FolderSnapshot(dir.path());

        PLAIN_COMPARE(attempt(false, path), std::string("File access denied"));
        PLAIN_COMPARE(attempt(true, path), std::string("File access denied"));
        // Read into a record of its own, so that inMemory can still be compared with its first
        // contents below.
        TConfigData record{};
        PLAIN_VERIFY(readInto(path, record));

        PLAIN_COMPARE(std::string(reinterpret_cast<const char *>(&record), RecordSize), content);
        PLAIN_COMPARE(recordBytes(), memory());
        PLAIN_COMPARE(FolderSnapshot(dir.path()), before);
    }

    static void saveLeavesExactlyOneRecord()
    {
        struct Case
        {
            const char *name;
            // -1 means that no file is there beforehand, which is not the same as an empty one.
            int oldSize;
        };
        // The longest old file shows whether a save cuts off the rest: overwriting 37399 bytes
        // without shortening the file would leave 18699 old bytes behind the record.
        for (const Case &c : {Case{"new file", -1}, Case{"over an empty file", 0},
                              Case{"over a shorter file", 100}, Case{"over a record", 18700},
                              Case{"over a file one byte short of two records", 37399}}) {
            const plain::Row row(c.name);
            fillMemory();
            TempFolder dir;
            const std::string path = dir / "cfg.kvl";
            if (c.oldSize >= 0)
                WriteBytes(path, RandomBytes(static_cast<std::size_t>(c.oldSize), 16));

            WriteConfigFile(path, inMemory);

            PLAIN_COMPARE(FileBytes(path), memory());
            // One entry in the folder means that no helper file or backup is left behind.
            PLAIN_COMPARE(
                std::distance(fs::directory_iterator(PathOf(dir.path())), fs::directory_iterator()),
                std::ptrdiff_t(1));
        }
    }

    // A bare name has no folder part, so a save that works out the folder from the path must cope
    // with an empty one.
    static void saveByANameWithoutFolder()
    {
        fillMemory();
        TempFolder dir;
        const fs::path previous = fs::current_path();
        // The current folder belongs to the whole process. It is put back before the checks, so a
        // failing check cannot leave later tests in the wrong place; attempt turns a file error
        // into text, so that does not skip the restore either.
        fs::current_path(PathOf(dir.path()));
        const std::string outcome = attempt(true, "cfg.kvl");
        fs::current_path(previous);

        PLAIN_COMPARE(outcome, std::string("saved"));
        PLAIN_COMPARE(FileBytes(dir / "cfg.kvl"), memory());
    }

    // Replacing the file by renaming a new one over it would leave other.kvl with the old
    // contents. Both names must show the new record, and on POSIX they must still share one inode.
    static void saveReachesEveryHardLink()
    {
        fillMemory();
        TempFolder dir;
        WriteBytes(dir / "cfg.kvl", RandomBytes(RecordSize, 17));
        std::error_code error;
        fs::create_hard_link(PathOf(dir / "cfg.kvl"), PathOf(dir / "other.kvl"), error);
        if (error)
            plain::Skip("this file system has no hard links: " + error.message());

        WriteConfigFile(dir / "cfg.kvl", inMemory);

        PLAIN_COMPARE(FileBytes(dir / "cfg.kvl"), memory());
        PLAIN_COMPARE(FileBytes(dir / "other.kvl"), memory());
#ifndef _WIN32
        PLAIN_COMPARE(inodeOf(dir / "cfg.kvl"), inodeOf(dir / "other.kvl"));
#endif
    }

    static void namesBeyondAscii()
    {
        fillMemory();
        TempFolder dir;
        const std::string folder = dir / "Z\xC3\xBCrich";
        fs::create_directory(PathOf(folder));
        // The literal is split because a hex escape takes in every hex digit that follows: joined
        // up, \x9F and the letter e would be read as one escape that is too large for a char.
        const std::string path = folder + "/Gr\xC3\xBC\xC3\x9F"
                                          "e \xE2\x82\xAC.kvl";

        WriteConfigFile(path, inMemory);
        PLAIN_COMPARE(FileBytes(path), memory());
        // The first 16 bytes are the name, 15 bytes in UTF-8, and the space after it. Looking at
        // the listing checks the name as it is stored in the folder.
        PLAIN_COMPARE(FolderSnapshot(folder).substr(0, 16), std::string("Gr\xC3\xBC\xC3\x9F"
                                                                        "e \xE2\x82\xAC.kvl "));

        // The file now holds memory(), so the record is given other bytes first; otherwise a load
        // without effect would go unnoticed.
        setRecord(RandomBytes(RecordSize, 8));
        PLAIN_VERIFY(loadInto(path, inMemory));
        PLAIN_COMPARE(recordBytes(), memory());
    }

    // Another program's file opened without sharing: its own error, not a made-up one.
    static void fileHeldWithoutSharing()
    {
#ifdef _WIN32
        fillMemory();
        TempFolder dir;
        const std::string path = dir / "cfg.kvl";
        WriteBytes(path, RandomBytes(RecordSize, 18));
        const std::string before = FolderSnapshot(dir.path());
        // A share mode of 0 refuses every other open until the handle is closed, which makes both
        // attempts fail with Windows error 32, a sharing violation. The handle is closed before
        // the comparisons, so a failing one cannot leave the file held.
        const HANDLE held = ::CreateFileW(PathOf(path).c_str(), GENERIC_READ, 0, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        PLAIN_VERIFY(held != INVALID_HANDLE_VALUE);
        const std::string opened = attempt(false, path);
        const std::string saved = attempt(true, path);
        ::CloseHandle(held);

        PLAIN_COMPARE(opened, std::string("I/O error 32"));
        PLAIN_COMPARE(saved, std::string("I/O error 32"));
        PLAIN_COMPARE(recordBytes(), memory());
        PLAIN_COMPARE(FolderSnapshot(dir.path()), before);
#else
        plain::Skip("only Windows lets a program hold a file against every other opener");
#endif
    }

    // Only a regular file (or, to save, a new name) is a configuration file.
    // Anything else is refused as a folder is, at once: a FIFO without a
    // writer must not hold the open, nor one without a reader the save.
    static void onlyRegularFilesAreOpenedOrSaved()
    {
#ifdef _WIN32
        plain::Skip("FIFOs, sockets and symbolic links as POSIX has them");
#else
        struct Case
        {
            const char *name;
            std::string kind; // what the name is, before and after
            const char *load; // the window's Open, which also asks for the right to write
            const char *read; // kvlctl's and kvl-terminal's read
            const char *save;
        };
        const char *const denied = "File access denied";
        // The two link rows share one kind but not one outcome: what counts is the target, so a
        // link to a device is refused and a link to a regular file is used.
        for (const Case &c : {
                 Case{"regular file", "file", "loaded", "loaded", "saved"},
                 Case{"new name", "nothing", "File not found", "File not found", "saved"},
                 Case{"FIFO without a writer or reader", "FIFO", denied, denied, denied},
                 Case{"folder", "folder", denied, denied, denied},
                 Case{"link to the null device", "link", denied, denied, denied},
                 Case{"socket", "socket", denied, denied, denied},
                 Case{"link to a regular file", "link", "loaded", "loaded", "saved"},
             }) {
            // Each operation gets a fresh folder, because a save changes what the next operation
            // would find.
            for (const char *operation : {"load", "read", "save"}) {
                const plain::Row row(std::string(c.name) + ", " + operation);
                TempFolder dir;
                const std::string path = dir / "cfg.kvl";
                const std::string content = RandomBytes(RecordSize, 12);
                const std::string kind = c.kind;
                // The link to the null device is told by its name and must come before the general
                // branch for links. "new name" matches no branch, so nothing is created for it.
                if (std::string(c.name) == "regular file") {
                    WriteBytes(path, content);
                } else if (kind == "FIFO") {
                    PLAIN_COMPARE(::mkfifo(path.c_str(), 0600), 0);
                } else if (kind == "folder") {
                    fs::create_directory(path);
                } else if (kind == "socket") {
                    PLAIN_VERIFY(makeSocket(path));
                } else if (std::string(c.name) == "link to the null device") {
                    fs::create_symlink("/dev/null", path);
                } else if (kind == "link") {
                    WriteBytes(dir / "target.kvl", content);
                    fs::create_symlink("target.kvl", path);
                }
                // Makes sure that the preparation worked, so that a refusal below is about the
                // intended kind of file.
                PLAIN_COMPARE(kindOf(path), kind);
                const std::string op = operation;

                // Opening a FIFO can block for as long as the other side is missing, so the step
                // runs where it can be killed. Memory is filled and checked inside the child,
                // since the parent would not see the child's changes.
                const std::string outcome = attemptInChild([&] {
                    fillMemory();
                    std::string text;
                    try {
                        if (op == "save") {
                            WriteConfigFile(path, inMemory);
                            text = "saved";
                        } else if (op == "load") {
                            text = loadInto(path, inMemory) ? "loaded" : "refused";
                        } else {
                            TConfigData record{};
                            text = readInto(path, record) ? "loaded" : "refused";
                            // Copied into inMemory so that the check below serves all three
                            // operations. A read that throws skips this line, and memory keeps its
                            // first contents.
                            inMemory = record;
                        }
                    } catch (const EInOutError &e) {
                        text = e.what();
                    }
                    // Only a load or read that succeeds may put the file's contents into memory;
                    // after a save or an error it must be as before.
                    const std::string expected = text == "loaded" ? content : memory();
                    return text + (recordBytes() == expected ? "" : ", with the wrong record");
                });

                const char *expected = op == "load" ? c.load : op == "read" ? c.read : c.save;
                PLAIN_COMPARE(outcome, std::string(expected));
                // A save may turn a missing name into a file but changes no other kind. In
                // particular, a link stays a link.
                PLAIN_COMPARE(kindOf(path), op == "save" && kind == "nothing" ? "file" : kind);
                if (op == "save" && outcome == "saved")
                    PLAIN_COMPARE(FileBytes(path), memory());
            }
        }
#endif
    }

    // On a small file system of the test's own: the one the Wine runner mounts
    // and names in KVL_SMALL_DISK, or on Linux a tmpfs mounted per row.
    static void fullDiskKeepsTheOldFile()
    {
        const char *given = std::getenv("KVL_SMALL_DISK");
        // Both amounts are less than one record of 18700 bytes: with 0 the very first write finds
        // no room, with 8192 it can fail part of the way through.
        for (const std::uintmax_t freeBytes : {0u, 8192u}) {
            const plain::Row row("free bytes " + std::to_string(freeBytes));
            fillMemory();
            TempFolder dir;
            std::string disk = dir / "disk";
#ifdef _WIN32
            // The code after this relies on Skip not returning, since given may be null here.
            if (!given || !*given)
                plain::Skip("KVL_SMALL_DISK names no folder on a small file system of the test's "
                            "own (the Wine runner mounts one)");
            disk = given;
#else
            // Declared after dir and therefore destroyed before it, so the mount is dealt with
            // before the folder that it lies in.
            std::optional<TmpfsMount> mount;
            if (given && *given) {
                disk = given;
            } else {
                PLAIN_VERIFY(fs::create_directory(disk));
                mount.emplace(disk, "size=64k,mode=0755");
                if (!mount->failure().empty())
                    plain::Skip("a full disk needs a file system of the test's own, and " +
                                mount->failure());
            }
#endif
            const std::string path = disk + "/cfg.kvl";
            // The old file has to be written before the disk is filled, or there would be no room
            // for it. It already has the size of a record, so the expected "Disk full" shows that
            // a save needs space beyond what the old file takes.
            WriteBytes(path, RandomBytes(RecordSize, 9));
            fillDisk(disk, freeBytes);
            const std::string before = FolderSnapshot(disk);
#ifndef _WIN32
            const std::ptrdiff_t descriptors = openDescriptorCount();
#endif

            PLAIN_COMPARE(attempt(true, path), std::string("Disk full"));

#ifndef _WIN32
            PLAIN_COMPARE(openDescriptorCount(), descriptors);
#endif
            // The comparison covers the old file and the filler, and shows as well that no partly
            // written helper file remains.
            PLAIN_COMPARE(FolderSnapshot(disk), before);
            // A folder given from outside serves both rows, so the first one must free its space
            // for the second.
            fs::remove(PathOf(disk + "/filler"));
            fs::remove(PathOf(path));
        }
    }

    // The rest needs what POSIX has: users and modes, a limit on descriptors,
    // mounts, symbolic links as any user makes them.

    static void tooManyOpenFiles()
    {
#ifdef _WIN32
        plain::Skip("a lowered limit on open descriptors is POSIX's");
#else
        for (const bool save : {false, true}) {
            const plain::Row row(save ? "save" : "open");
            fillMemory();
            TempFolder dir;
            const std::string path = dir / "cfg.kvl";
            WriteBytes(path, RandomBytes(RecordSize, 4));
            const std::string before = FolderSnapshot(dir.path());

            // The lowered limit and the descriptors used up stay in the child, so the test program
            // itself can go on opening files.
            const std::string outcome = RunInChild([&] {
                const rlimit few{64, 64};
                if (::setrlimit(RLIMIT_NOFILE, &few) != 0)
                    return std::string("cannot lower the descriptor limit");
                // The descriptors are kept open on purpose, until the table of 64 is full; they go
                // when the child ends. The check of errno after the loop makes sure that the limit
                // stopped it and not some other error.
                while (::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY) >= 0) {
                }
                if (errno != EMFILE)
                    return std::string("descriptor table not filled: ") + std::strerror(errno);
                return attemptKeepingRecord(save, path);
            });

            PLAIN_COMPARE(outcome, std::string("Too many open files"));
            PLAIN_COMPARE(FolderSnapshot(dir.path()), before);
        }
#endif
    }

    // The file belongs to an unprivileged user, who may not write it: run as
    // root, the steps run as nobody.
    static void readOnlyFileIsRefusedToAUser()
    {
#ifdef _WIN32
        plain::Skip("another user's rights are POSIX's here");
#else
        for (const bool save : {false, true}) {
            const plain::Row row(save ? "save, although the folder would allow replacing it"
                                      : "open");
            fillMemory();
            TempFolder dir;
            const UnprivilegedUser user = test::Unprivileged();
            const std::string path = dir / "cfg.kvl";
            WriteBytes(path, RandomBytes(RecordSize, 6));
            // The user owns the folder and may write into it, so replacing the file by a new one
            // would be allowed. The save must respect the file's own mode all the same.
            PLAIN_VERIFY(giveTo(user, dir.path(), 0755));
            PLAIN_VERIFY(giveTo(user, path, 0444));
            // Asked only when the steps keep this process's rights. When they run as another user,
            // the answer for the present one says nothing about them.
            if (!user.dropsPrivileges && ::access(path.c_str(), W_OK) == 0)
                plain::Skip("this user may write a file of mode 0444 (a capability such as "
                            "CAP_DAC_OVERRIDE), so a denial cannot be produced");
            const std::string before = FolderSnapshot(dir.path());

            const std::string outcome = RunAsUnprivileged([&] {
                // If a folder further up were closed to the user, the refusal would also read
                // "File access denied" and the test would pass for the wrong reason.
                if (::access(path.c_str(), R_OK) != 0)
                    return std::string("the unprivileged user cannot reach the file");
                return attemptKeepingRecord(save, path);
            });

            PLAIN_COMPARE(outcome, std::string("File access denied"));
            PLAIN_COMPARE(FolderSnapshot(dir.path()), before);
            // Shows that the save did not lift the protection in order to write.
            PLAIN_COMPARE(modeOf(path), mode_t(0444));
        }
#endif
    }

    // A program that never writes the file back needs only the right to read it.
    static void readOnlyFileIsReadByAReader()
    {
#ifdef _WIN32
        plain::Skip("another user's rights are POSIX's here");
#else
        TempFolder dir;
        const UnprivilegedUser user = test::Unprivileged();
        const std::string path = dir / "cfg.kvl";
        const std::string content = RandomBytes(RecordSize, 7);
        WriteBytes(path, content);
        PLAIN_VERIFY(giveTo(user, dir.path(), 0755));
        PLAIN_VERIFY(giveTo(user, path, 0444));

        const std::string outcome = RunAsUnprivileged([&] {
            TConfigData record{};
            try {
                if (!readInto(path, record))
                    return std::string("refused");
            } catch (const EInOutError &e) {
                return std::string(e.what());
            }
            // Compared inside the child, because the record read there is lost when it ends; only
            // the text reaches the parent.
            const bool same = std::memcmp(&record, content.data(), sizeof record) == 0;
            return std::string(same ? "read" : "read other bytes");
        });

        PLAIN_COMPARE(outcome, std::string("read"));
        PLAIN_COMPARE(modeOf(path), mode_t(0444));
#endif
    }

    // In a folder of mode 0555 no new name can be made, so a save cannot go by way of a second
    // file. It must still succeed by writing into the existing file, which the user may write.
    static void readOnlyFolderIsWrittenInPlace()
    {
#ifdef _WIN32
        plain::Skip("another user's rights are POSIX's here");
#else
        fillMemory();
        TempFolder dir;
        const UnprivilegedUser user = test::Unprivileged();
        const std::string path = dir / "cfg.kvl";
        // The old file is 37399 bytes long, so writing in place also has to shorten it to one
        // record.
        WriteBytes(path, RandomBytes(2 * RecordSize - 1, 8));
        PLAIN_VERIFY(giveTo(user, path, 0644));
        // The folder is closed last, once everything needed in it exists.
        PLAIN_VERIFY(giveTo(user, dir.path(), 0555));
        if (!user.dropsPrivileges && ::access(dir.path().c_str(), W_OK) == 0)
            plain::Skip("this user may write into a folder of mode 0555, so a read-only folder "
                        "cannot be produced");
        const ino_t inode = inodeOf(path);

        const std::string outcome = RunAsUnprivileged([&] { return attempt(true, path); });

        PLAIN_COMPARE(outcome, std::string("saved"));
        PLAIN_COMPARE(FileBytes(path), memory());
        // The same inode means that the file was written and not replaced.
        PLAIN_COMPARE(inodeOf(path), inode);
        PLAIN_COMPARE(entryCount(dir.path()), std::ptrdiff_t(1));
#endif
    }

    static void readOnlyMediumIsRefused()
    {
#ifdef _WIN32
        plain::Skip("a medium made read-only needs a mount of the test's own");
#else
        for (const bool save : {false, true}) {
            const plain::Row row(save ? "save" : "open");
            fillMemory();
            TempFolder dir;
            const std::string disk = dir / "disk";
            PLAIN_VERIFY(fs::create_directory(disk));
            // Root is bound by a read-only mount too, unlike by a file's mode, so the attempt
            // below needs no change of user.
            TmpfsMount mount(disk, "size=64k,mode=0755");
            if (!mount.failure().empty())
                plain::Skip("a read-only medium needs a tmpfs of the test's own, and " +
                            mount.failure());
            const std::string path = disk + "/cfg.kvl";
            // Written while the mount still takes writes; makeReadOnly has to come after it.
            WriteBytes(path, RandomBytes(RecordSize, 10));
            PLAIN_VERIFY(mount.makeReadOnly());
            const std::string before = FolderSnapshot(disk);

            PLAIN_COMPARE(attempt(save, path), std::string("File access denied"));

            PLAIN_COMPARE(recordBytes(), memory());
            PLAIN_COMPARE(FolderSnapshot(disk), before);
        }
#endif
    }

    // A save through a link must reach the file at its end and leave the link itself alone.
    // Replacing the link with a regular file would leave the target with its old contents.
    static void saveThroughSymbolicLink()
    {
#ifdef _WIN32
        plain::Skip("Windows lets only some users make symbolic links");
#else
        struct Case
        {
            const char *name;
            std::string link;
            std::string destination; // @ stands for the test's folder
            std::string target;
            bool targetExists;
        };
        for (const Case &c : {
                 // A relative destination counts from the folder the link is in: sub/cfg.kvl
                 // pointing to ../real.kvl means real.kvl in the test's folder. The dangling link
                 // is the one row whose target does not exist yet.
                 Case{"link beside its target", "cfg.kvl", "real.kvl", "real.kvl", true},
                 Case{"link into another folder", "cfg.kvl", "sub/real.kvl", "sub/real.kvl", true},
                 Case{"link out of a sub-folder", "sub/cfg.kvl", "../real.kvl", "real.kvl", true},
                 Case{"absolute link", "cfg.kvl", "@/sub/real.kvl", "sub/real.kvl", true},
                 Case{"link to a link", "cfg.kvl", "mid.kvl", "sub/real.kvl", true},
                 Case{"dangling link creates its target", "cfg.kvl", "sub/new.kvl", "sub/new.kvl",
                      false},
             }) {
            const plain::Row row(c.name);
            fillMemory();
            TempFolder dir;
            PLAIN_VERIFY(fs::create_directory(dir / "sub"));
            WriteBytes(dir / "real.kvl", RandomBytes(RecordSize, 12));
            WriteBytes(dir / "sub/real.kvl", RandomBytes(RecordSize, 13));
            // Made for each row, though only the link to a link uses it, and before the entries
            // are counted.
            PLAIN_COMPARE(::symlink("sub/real.kvl", (dir / "mid.kvl").c_str()), 0);
            std::string destination = c.destination;
            // The temporary folder's path is known only now, so the table holds a mark in its
            // place.
            if (destination.front() == '@')
                destination.replace(0, 1, dir.path());
            PLAIN_COMPARE(::symlink(destination.c_str(), (dir / c.link).c_str()), 0);
            const std::ptrdiff_t entries = entryCount(dir.path()) + entryCount(dir / "sub");

            WriteConfigFile(dir / c.link, inMemory);

            PLAIN_COMPARE(FileBytes(dir / c.target), memory());
            // readlink adds no terminating zero. The zeroed array and the one byte held back make
            // sure that kept ends in one.
            char kept[4096] = {};
            PLAIN_VERIFY(::readlink((dir / c.link).c_str(), kept, sizeof kept - 1) > 0);
            PLAIN_COMPARE(std::string(kept), destination);
            // One more entry is allowed only where the target had to be created; in the other rows
            // a helper file left behind would raise the count.
            PLAIN_COMPARE(entryCount(dir.path()) + entryCount(dir / "sub"),
                          entries + (c.targetExists ? 0 : 1));
        }
#endif
    }

    static void saveKeepsPermissions()
    {
#ifdef _WIN32
        plain::Skip("modes and the umask are POSIX's");
#else
        struct Case
        {
            const char *name;
            bool exists;
            // The mode of the old file where exists is true, otherwise the umask under which the
            // new one is made.
            mode_t modeOrUmask;
            mode_t expected;
        };
        // A new file starts from 0666 less the umask: 0666 without 022 is 0644, and without 077 it
        // is 0600.
        for (const Case &c : {
                 Case{"existing 0600 stays 0600", true, 0600, 0600},
                 Case{"existing 0640 stays 0640", true, 0640, 0640},
                 Case{"existing 0604 stays 0604", true, 0604, 0604},
                 Case{"existing 0755 keeps its execute bits", true, 0755, 0755},
                 Case{"new file under umask 022 is 0644", false, 022, 0644},
                 Case{"new file under umask 077 is 0600", false, 077, 0600},
                 Case{"new file under umask 002 is 0664", false, 002, 0664},
             }) {
            const plain::Row row(c.name);
            fillMemory();
            TempFolder dir;
            const std::string path = dir / "cfg.kvl";
            // Existing files are saved under 022, so one that was silently made anew would tend
            // towards 0644, which is none of the four modes expected there.
            const UmaskScope umask(c.exists ? 022 : c.modeOrUmask);
            if (c.exists) {
                WriteBytes(path, RandomBytes(RecordSize, 14));
                // Set explicitly, because the mode at creation depends on the umask.
                PLAIN_COMPARE(::chmod(path.c_str(), c.modeOrUmask), 0);
            }

            WriteConfigFile(path, inMemory);

            PLAIN_COMPARE(FileBytes(path), memory());
            PLAIN_COMPARE(modeOf(path), c.expected);
        }
#endif
    }

    // Root saves a file that belongs to someone else. A new file put in its place would belong to
    // root, so owner, group and mode are all checked after the save.
    static void saveKeepsAnotherUsersOwnership()
    {
#ifdef _WIN32
        plain::Skip("a file's owner and group are POSIX's here");
#else
        const UnprivilegedUser user = test::Unprivileged();
        if (!user.dropsPrivileges)
            plain::Skip("only root may save a file that another user owns and keep that owner");
        fillMemory();
        TempFolder dir;
        const std::string path = dir / "cfg.kvl";
        WriteBytes(path, RandomBytes(RecordSize, 15));
        PLAIN_VERIFY(giveTo(user, path, 0640));

        WriteConfigFile(path, inMemory);

        struct stat status = {};
        PLAIN_COMPARE(::stat(path.c_str(), &status), 0);
        PLAIN_COMPARE(status.st_uid, user.uid);
        PLAIN_COMPARE(status.st_gid, user.gid);
        PLAIN_COMPARE(status.st_mode & 07777, mode_t(0640));
        PLAIN_COMPARE(FileBytes(path), memory());
#endif
    }
};

// Tests that do not fit the system are listed too, and report themselves as skipped.
int main(int argc, char *argv[])
{
    return plain::Run(
        argc, argv,
        {
            {"lengthDecidesValidity", TestConfigFile::lengthDecidesValidity},
            {"bytesReadAsTheFileIs", TestConfigFile::bytesReadAsTheFileIs},
            {"roundTripKeepsEveryByte", TestConfigFile::roundTripKeepsEveryByte},
            {"refusedFileKeepsMemoryForTheNextSave",
             TestConfigFile::refusedFileKeepsMemoryForTheNextSave},
            {"errorsChangeNothing", TestConfigFile::errorsChangeNothing},
            {"readOnlyFileIsRefusedAndStillRead",
             TestConfigFile::readOnlyFileIsRefusedAndStillRead},
            {"saveLeavesExactlyOneRecord", TestConfigFile::saveLeavesExactlyOneRecord},
            {"saveByANameWithoutFolder", TestConfigFile::saveByANameWithoutFolder},
            {"saveReachesEveryHardLink", TestConfigFile::saveReachesEveryHardLink},
            {"namesBeyondAscii", TestConfigFile::namesBeyondAscii},
            {"fileHeldWithoutSharing", TestConfigFile::fileHeldWithoutSharing},
            {"onlyRegularFilesAreOpenedOrSaved", TestConfigFile::onlyRegularFilesAreOpenedOrSaved},
            {"fullDiskKeepsTheOldFile", TestConfigFile::fullDiskKeepsTheOldFile},
            {"tooManyOpenFiles", TestConfigFile::tooManyOpenFiles},
            {"readOnlyFileIsRefusedToAUser", TestConfigFile::readOnlyFileIsRefusedToAUser},
            {"readOnlyFileIsReadByAReader", TestConfigFile::readOnlyFileIsReadByAReader},
            {"readOnlyFolderIsWrittenInPlace", TestConfigFile::readOnlyFolderIsWrittenInPlace},
            {"readOnlyMediumIsRefused", TestConfigFile::readOnlyMediumIsRefused},
            {"saveThroughSymbolicLink", TestConfigFile::saveThroughSymbolicLink},
            {"saveKeepsPermissions", TestConfigFile::saveKeepsPermissions},
            {"saveKeepsAnotherUsersOwnership", TestConfigFile::saveKeepsAnotherUsersOwnership},
        });
}
