#include "configfile.h"
#include "errors.h"
#include "kvlGlobals01.h"
#include "messagerecorder.h"
#include "plaintest.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <csignal>

#include <poll.h>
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
constexpr bool OnWindows = true;
#else
constexpr bool OnWindows = false;
#endif

constexpr std::size_t RecordSize = sizeof(TConfigData);
const std::string NotValidMessage = "Not a valid KVL file. Please select another file.";

std::string recordBytes()
{
    return std::string(reinterpret_cast<const char *>(&ConfigData), RecordSize);
}

void setRecord(const std::string &bytes)
{
    std::memcpy(&ConfigData, bytes.data(), RecordSize);
}

std::string shown(const test::MessageRecorder &recorder)
{
    std::string text;
    for (const std::string &message : recorder.messages)
        text += message + "\n";
    return text;
}

// The outcome of one operation as a text.
std::string attempt(bool save, const std::string &path)
{
    try {
        if (save) {
            SaveConfigFile(path);
            return "saved";
        }
        return LoadConfigFile(path) ? "loaded" : "refused";
    } catch (const EInOutError &e) {
        return e.what();
    }
}

// What memory holds before each test: different from every file a test writes.
const std::string &memory()
{
    static const std::string bytes = RandomBytes(RecordSize, 7);
    return bytes;
}

void fillMemory()
{
    setRecord(memory());
}

std::uintmax_t writeFiller(const std::string &path, std::uintmax_t most)
{
    const std::string page(4096, 'f');
    std::ofstream file(PathOf(path), std::ios::binary | std::ios::trunc);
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
    const std::uintmax_t room = writeFiller(filler, UINTMAX_MAX);
    writeFiller(filler, room > freeBytes ? room - freeBytes : 0);
}

#ifndef _WIN32
// Runs step in a child process, so that an open that waits for ever fails the
// test instead of hanging it: the child is killed after the time given.
std::string attemptInChild(const std::function<std::string()> &step, int milliseconds = 3000)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const std::string outcome = step();
        [[maybe_unused]] const auto written = ::write(ends[1], outcome.data(), outcome.size());
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string outcome;
    pollfd readable{ends[0], POLLIN, 0};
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
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool bound =
        ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

std::string kindOf(const std::string &path)
{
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
            test::MessageRecorder recorder;

            PLAIN_COMPARE(LoadConfigFile(path), c.accepted);

            PLAIN_COMPARE(FileBytes(path), content);
            // A refusal is the caller's to tell.
            PLAIN_COMPARE(shown(recorder), std::string());
            if (c.accepted)
                PLAIN_COMPARE(recordBytes(), content.substr(0, RecordSize));
            else
                PLAIN_COMPARE(recordBytes(), memory());
        }
    }

    static void roundTripKeepsEveryByte()
    {
        struct Case
        {
            const char *name;
            std::string record;
        };
        for (const Case &c : {Case{"random bytes", RandomBytes(RecordSize, 3)},
                              Case{"all 0xFF", std::string(RecordSize, '\xff')},
                              Case{"all zero", std::string(RecordSize, '\0')}}) {
            const plain::Row row(c.name);
            TempFolder dir;
            const std::string path = dir / "cfg.kvl";
            setRecord(c.record);
            SaveConfigFile(path);
            PLAIN_COMPARE(FileBytes(path), c.record);

            fillMemory();
            PLAIN_VERIFY(LoadConfigFile(path));
            PLAIN_COMPARE(recordBytes(), c.record);
        }
    }

    static void refusedFileKeepsMemoryForTheNextSave()
    {
        fillMemory();
        TempFolder dir;
        WriteBytes(dir / "short.kvl", RandomBytes(RecordSize - 1, 5));
        test::MessageRecorder recorder;

        PLAIN_VERIFY(!LoadConfigFile(dir / "short.kvl"));
        SaveConfigFile(dir / "saved.kvl");

        PLAIN_COMPARE(shown(recorder), std::string());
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
        const std::string missingFolder = OnWindows ? "Invalid filename" : "File not found";
        std::vector<Case> cases;
        cases.push_back({false, "absent.kvl", "File not found"});
        for (const bool save : {false, true}) {
            cases.push_back({save, "absent/cfg.kvl", missingFolder});
            cases.push_back({save, "sub", "File access denied"});
            cases.push_back({save, "plain.kvl/cfg.kvl", "Invalid filename"});
            if (OnWindows)
                cases.push_back({save, "a<b>.kvl", "Invalid filename"});
            else // Wine, unlike Windows, says that a name too long is not found.
                cases.push_back({save, std::string(300, 'a') + ".kvl", "Invalid filename"});
        }
        for (const Case &c : cases) {
            const plain::Row row(std::string(c.save ? "save " : "open ") + c.name.substr(0, 20));
            fillMemory();
            TempFolder dir;
            fs::create_directory(PathOf(dir / "sub"));
            WriteBytes(dir / "sub/inner.kvl", RandomBytes(RecordSize, 1));
            WriteBytes(dir / "plain.kvl", RandomBytes(RecordSize, 2));
            const std::string before = FolderSnapshot(dir.path()) + FolderSnapshot(dir / "sub");
            test::MessageRecorder recorder;

            PLAIN_COMPARE(attempt(c.save, dir / c.name), c.message);

            PLAIN_COMPARE(recordBytes(), memory());
            PLAIN_COMPARE(FolderSnapshot(dir.path()) + FolderSnapshot(dir / "sub"), before);
            PLAIN_COMPARE(shown(recorder), std::string());
        }
    }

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
        if (std::ofstream(PathOf(path), std::ios::app))
            plain::Skip("this user may still write a read-only file: root on Linux, where the Qt "
                        "tests run this as an unprivileged user, and Wine run as root");
        const std::string before = FolderSnapshot(dir.path());

        PLAIN_COMPARE(attempt(false, path), std::string("File access denied"));
        PLAIN_COMPARE(attempt(true, path), std::string("File access denied"));
        TConfigData record{};
        PLAIN_VERIFY(ReadConfigFile(path, record));

        PLAIN_COMPARE(std::string(reinterpret_cast<const char *>(&record), RecordSize), content);
        PLAIN_COMPARE(recordBytes(), memory());
        PLAIN_COMPARE(FolderSnapshot(dir.path()), before);
    }

    static void saveLeavesExactlyOneRecord()
    {
        struct Case
        {
            const char *name;
            int oldSize;
        };
        for (const Case &c : {Case{"new file", -1}, Case{"over an empty file", 0},
                              Case{"over a shorter file", 100}, Case{"over a record", 18700},
                              Case{"over a file one byte short of two records", 37399}}) {
            const plain::Row row(c.name);
            fillMemory();
            TempFolder dir;
            const std::string path = dir / "cfg.kvl";
            if (c.oldSize >= 0)
                WriteBytes(path, RandomBytes(static_cast<std::size_t>(c.oldSize), 16));

            SaveConfigFile(path);

            PLAIN_COMPARE(FileBytes(path), memory());
            PLAIN_COMPARE(
                std::distance(fs::directory_iterator(PathOf(dir.path())), fs::directory_iterator()),
                std::ptrdiff_t(1));
        }
    }

    static void saveByANameWithoutFolder()
    {
        fillMemory();
        TempFolder dir;
        const fs::path previous = fs::current_path();
        fs::current_path(PathOf(dir.path()));
        const std::string outcome = attempt(true, "cfg.kvl");
        fs::current_path(previous);

        PLAIN_COMPARE(outcome, std::string("saved"));
        PLAIN_COMPARE(FileBytes(dir / "cfg.kvl"), memory());
    }

    static void saveReachesEveryHardLink()
    {
        fillMemory();
        TempFolder dir;
        WriteBytes(dir / "cfg.kvl", RandomBytes(RecordSize, 17));
        std::error_code error;
        fs::create_hard_link(PathOf(dir / "cfg.kvl"), PathOf(dir / "other.kvl"), error);
        if (error)
            plain::Skip("this file system has no hard links: " + error.message());

        SaveConfigFile(dir / "cfg.kvl");

        PLAIN_COMPARE(FileBytes(dir / "cfg.kvl"), memory());
        PLAIN_COMPARE(FileBytes(dir / "other.kvl"), memory());
    }

    static void namesBeyondAscii()
    {
        fillMemory();
        TempFolder dir;
        const std::string folder = dir / "Z\xC3\xBCrich";
        fs::create_directory(PathOf(folder));
        const std::string path = folder + "/Gr\xC3\xBC\xC3\x9F"
                                          "e \xE2\x82\xAC.kvl";

        SaveConfigFile(path);
        PLAIN_COMPARE(FileBytes(path), memory());
        PLAIN_COMPARE(FolderSnapshot(folder).substr(0, 16), std::string("Gr\xC3\xBC\xC3\x9F"
                                                                        "e \xE2\x82\xAC.kvl "));

        setRecord(RandomBytes(RecordSize, 8));
        PLAIN_VERIFY(LoadConfigFile(path));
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
        for (const Case &c : {
                 Case{"regular file", "file", "loaded", "loaded", "saved"},
                 Case{"new name", "nothing", "File not found", "File not found", "saved"},
                 Case{"FIFO without a writer or reader", "FIFO", denied, denied, denied},
                 Case{"folder", "folder", denied, denied, denied},
                 Case{"link to the null device", "link", denied, denied, denied},
                 Case{"socket", "socket", denied, denied, denied},
                 Case{"link to a regular file", "link", "loaded", "loaded", "saved"},
             }) {
            for (const char *operation : {"load", "read", "save"}) {
                const plain::Row row(std::string(c.name) + ", " + operation);
                TempFolder dir;
                const std::string path = dir / "cfg.kvl";
                const std::string content = RandomBytes(RecordSize, 12);
                const std::string kind = c.kind;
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
                PLAIN_COMPARE(kindOf(path), kind);
                const std::string op = operation;

                const std::string outcome = attemptInChild([&] {
                    fillMemory();
                    std::string text;
                    try {
                        if (op == "save") {
                            SaveConfigFile(path);
                            text = "saved";
                        } else if (op == "load") {
                            text = LoadConfigFile(path) ? "loaded" : "refused";
                        } else {
                            TConfigData record{};
                            text = ReadConfigFile(path, record) ? "loaded" : "refused";
                            std::memcpy(&ConfigData, &record, RecordSize);
                        }
                    } catch (const EInOutError &e) {
                        text = e.what();
                    }
                    const std::string expected = text == "loaded" ? content : memory();
                    return text + (recordBytes() == expected ? "" : ", with the wrong record");
                });

                const char *expected = op == "load" ? c.load : op == "read" ? c.read : c.save;
                PLAIN_COMPARE(outcome, std::string(expected));
                PLAIN_COMPARE(kindOf(path), op == "save" && kind == "nothing" ? "file" : kind);
                if (op == "save" && outcome == "saved")
                    PLAIN_COMPARE(FileBytes(path), memory());
            }
        }
#endif
    }

    static void fullDiskKeepsTheOldFile()
    {
        const char *disk = std::getenv("KVL_SMALL_DISK");
        if (!disk || !*disk)
            plain::Skip("KVL_SMALL_DISK names no folder on a small file system of the test's own "
                        "(the Wine runner mounts one)");
        for (const std::uintmax_t freeBytes : {0u, 8192u}) {
            const plain::Row row("free bytes " + std::to_string(freeBytes));
            fillMemory();
            const std::string path = std::string(disk) + "/cfg.kvl";
            WriteBytes(path, RandomBytes(RecordSize, 9));
            fillDisk(disk, freeBytes);
            const std::string before = FolderSnapshot(disk);

            PLAIN_COMPARE(attempt(true, path), std::string("Disk full"));

            PLAIN_COMPARE(FolderSnapshot(disk), before);
            fs::remove(PathOf(std::string(disk) + "/filler"));
            fs::remove(PathOf(path));
        }
    }
};

int main(int argc, char *argv[])
{
    return plain::Run(
        argc, argv,
        {
            {"lengthDecidesValidity", TestConfigFile::lengthDecidesValidity},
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
        });
}
