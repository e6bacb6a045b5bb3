/*
 * Exercises loading and saving of the configuration record against real files in temporary
 * folders. The global ConfigData is the shared state: it is refilled with known bytes before each
 * test, so a load shows up as a change in it and a save as a file equal to it. Outcomes, including
 * thrown errors, are turned into text, so that operations run here and operations run in a child
 * with lowered limits or another user are compared in the same way. Folder snapshots, record bytes
 * and descriptor counts taken around an operation show what it left behind. Where the host cannot
 * produce a condition, such as a private mount or an enforced permission, the test skips instead
 * of failing.
 */
#include "asuser.h"
#include "configfile.h"
#include "errors.h"
#include "filehelpers.h"
#include "kvlGlobals01.h"
#include "messagerecorder.h"
#include "tempdir.h"
#include "tmpfsmount.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvl;
using namespace kvl::test;

namespace {

// The length tables below spell out 18700 and its neighbours instead of using this constant, so a
// change of the struct's size makes them fail rather than follow along.
constexpr qsizetype RecordSize = qsizetype(sizeof(TConfigData));
// Written out in full and not taken from NotKvlFileMessage, so that a change of the program's
// wording is noticed by the test that compares the two.
const QByteArray NotValidMessage = "Not a valid KVL file. Please select another file.";

// Takes a deep copy of the record's raw memory, including reserved bytes and whatever lies behind
// short texts. The copy stays valid as a "before" value while ConfigData changes.
QByteArray recordBytes()
{
    return QByteArray(reinterpret_cast<const char *>(&ConfigData), RecordSize);
}

// Copies a fixed RecordSize bytes whatever the argument holds. The size check exists only in
// builds with assertions on, so callers must pass exactly one record.
void setRecord(const QByteArray &bytes)
{
    Q_ASSERT(bytes.size() == RecordSize);
    std::memcpy(&ConfigData, bytes.constData(), std::size_t(RecordSize));
}

QByteArray randomBytes(qsizetype size, unsigned stream)
{
    return QByteArray::fromStdString(RandomBytes(std::size_t(size), stream));
}

// The length is passed explicitly, so zero bytes inside random content do not end the write early.
void writeFile(const std::string &path, const QByteArray &bytes)
{
    WriteBytes(path, std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

// Tests compare the text as a whole to prove that nothing changed, and count its newlines to get
// the number of entries in the folder.
QByteArray snapshot(const std::string &folder)
{
    return QByteArray::fromStdString(FolderSnapshot(folder));
}

QByteArrayList shown(const MessageRecorder &recorder)
{
    QByteArrayList messages;
    for (const std::string &text : recorder.messages)
        messages << QByteArray::fromStdString(text);
    return messages;
}

// The outcome of one operation as a text, the same in this process and in a child.
QByteArray attempt(bool save, const std::string &path)
{
    // A normal return gives one of three fixed words and an EInOutError gives its message, so a
    // single comparison also tells a refused file (false from the load) from a failed operation
    // (an exception).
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

// Run in a child: reports a change of the record, which the parent cannot see.
std::string attemptKeepingRecord(bool save, const std::string &path)
{
    const QByteArray before = recordBytes();
    QByteArray outcome = attempt(save, path);
    // The suffix makes the parent's comparison with the bare error message fail. It is only for
    // loads expected to fail, because a successful load changes the record as well.
    if (!save && recordBytes() != before)
        outcome += " (record changed)";
    return outcome.toStdString();
}

// On failure the result is mode_t(-1), which cannot equal a real result, since those are masked to
// 07777.
mode_t modeOf(const std::string &path)
{
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0)
        return mode_t(-1);
    return status.st_mode & 07777;
}

ino_t inodeOf(const std::string &path)
{
    struct stat status = {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The umask belongs to the whole process, so the old value, which umask() returns while setting
// the new one, is put back on scope exit. This also covers the early return of a failed QVERIFY or
// QCOMPARE.
class UmaskScope
{
public:
    explicit UmaskScope(mode_t mask) : m_previous(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

// The mode is set only once the owner has changed, because chown may clear set-ID bits. False
// means that either step failed, and the owner may then already have changed.
bool giveTo(const UnprivilegedUser &user, const std::string &path, mode_t mode)
{
    return ::chown(path.c_str(), user.uid, user.gid) == 0 && ::chmod(path.c_str(), mode) == 0;
}

} // namespace

class TestConfigFile : public QObject
{
    Q_OBJECT

    // What memory holds before each test: different from every file a test writes.
    QByteArray m_memory;

private slots:
    // Qt Test calls this before every test function and again for every data row, so no row sees
    // the record left by the one before.
    void init()
    {
        m_memory = randomBytes(RecordSize, 7);
        setRecord(m_memory);
    }

    // The rows pin both edges of the rule: a file must hold one whole record but less than two.
    // With 18700 bytes per record, 18700 to 37399 pass, while 18699 and 37400 do not.
    void lengthDecidesValidity_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("accepted");

        QTest::addRow("empty file is refused") << 0 << false;
        QTest::addRow("one byte short of a record is refused") << 18699 << false;
        QTest::addRow("exactly one record is accepted") << 18700 << true;
        QTest::addRow("one byte short of two records is accepted") << 37399 << true;
        QTest::addRow("exactly two records is refused") << 37400 << false;
    }

    void lengthDecidesValidity()
    {
        QFETCH(int, size);
        QFETCH(bool, accepted);

        TempDir dir;
        const std::string path = dir / "cfg.kvl";
        const QByteArray content = randomBytes(size, 11);
        writeFile(path, content);
        MessageRecorder recorder;
        // Counted just before the load, so the comparison below exposes a descriptor left open on
        // either the accepting or the refusing path.
        const int descriptors = OpenDescriptorCount();

        QCOMPARE(LoadConfigFile(path), accepted);

        QCOMPARE(OpenDescriptorCount(), descriptors);
        QCOMPARE(FileContent(path), content);
        // A refusal is the caller's to tell.
        QCOMPARE(shown(recorder), QByteArrayList());
        // Of an accepted longer file only the first record counts: with 37399 bytes, the last
        // 18699 are ignored. A refused file must not have touched memory, not even in part.
        if (accepted)
            QCOMPARE(recordBytes(), content.left(RecordSize));
        else
            QCOMPARE(recordBytes(), m_memory);
    }

    void roundTripKeepsEveryByte_data()
    {
        QTest::addColumn<QByteArray>("record");

        TConfigData edited{};
        // Each long text is followed by a shorter one in the same field, so that remains of the
        // first can lie behind the second. Saving must copy such bytes as they are and not tidy
        // them up.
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

        QTest::addRow("random bytes") << randomBytes(RecordSize, 3);
        QTest::addRow("all 0xFF") << QByteArray(RecordSize, '\xff');
        QTest::addRow("all zero") << QByteArray(RecordSize, '\0');
        QTest::addRow("stale bytes behind short texts and reserved bytes set")
            << QByteArray(reinterpret_cast<const char *>(&edited), RecordSize);
    }

    void roundTripKeepsEveryByte()
    {
        QFETCH(QByteArray, record);

        TempDir dir;
        const std::string path = dir / "cfg.kvl";
        setRecord(record);
        SaveConfigFile(path);
        QCOMPARE(FileContent(path), record);

        // Without this reset the record would already equal the file, and a load that did nothing
        // would pass.
        setRecord(m_memory);
        QVERIFY(LoadConfigFile(path));
        QCOMPARE(recordBytes(), record);
    }

    // Load and save are run in sequence because a refused load that had partly filled the record
    // would do its damage only later, when the next save wrote the mixture to disk.
    void refusedFileKeepsMemoryForTheNextSave()
    {
        TempDir dir;
        writeFile(dir / "short.kvl", randomBytes(RecordSize - 1, 5));
        MessageRecorder recorder;

        QVERIFY(!LoadConfigFile(dir / "short.kvl"));
        SaveConfigFile(dir / "saved.kvl");

        QCOMPARE(shown(recorder), QByteArrayList());
        QCOMPARE(QByteArray(NotKvlFileMessage), NotValidMessage);
        QCOMPARE(FileContent(dir / "saved.kvl"), m_memory);
    }

    void errorsChangeNothing_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("message");

        // 304 characters in one path component, above the Linux limit of 255 bytes for a file
        // name.
        const QByteArray tooLong = QByteArray(300, 'a') + ".kvl";
        for (const bool save : {false, true}) {
            const char *op = save ? "save" : "open";
            // Only a load can fail on a missing name; a save to it creates the file, as
            // saveLeavesExactlyOneRecord checks.
            if (!save)
                QTest::addRow("%s: missing file", op)
                    << save << QByteArray("absent.kvl") << QByteArray("File not found");
            QTest::addRow("%s: name in a missing folder", op)
                << save << QByteArray("absent/cfg.kvl") << QByteArray("File not found");
            QTest::addRow("%s: folder given as the file", op)
                << save << QByteArray("sub") << QByteArray("File access denied");
            QTest::addRow("%s: folder with a trailing slash", op)
                << save << QByteArray("sub/") << QByteArray("File access denied");
            QTest::addRow("%s: file used as a folder", op)
                << save << QByteArray("plain.kvl/cfg.kvl") << QByteArray("Invalid filename");
            QTest::addRow("%s: name too long", op)
                << save << tooLong << QByteArray("Invalid filename");
            // ELOOP has no message of its own, so its number is shown.
            QTest::addRow("%s: symbolic link loop", op)
                << save << QByteArray("loop.kvl") << QByteArray("I/O error 40");
        }
    }

    void errorsChangeNothing()
    {
        QFETCH(bool, save);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, message);

        TempDir dir;
        QVERIFY(::mkdir((dir / "sub").c_str(), 0755) == 0);
        writeFile(dir / "sub/inner.kvl", randomBytes(RecordSize, 1));
        writeFile(dir / "plain.kvl", randomBytes(RecordSize, 2));
        // The link names itself, so resolving it can never end and the system reports ELOOP.
        QVERIFY(::symlink("loop.kvl", (dir / "loop.kvl").c_str()) == 0);
        // The sub-folder gets its own snapshot, so that changes to the file inside it are noticed
        // too.
        const QByteArray before = snapshot(dir.path()) + snapshot(dir / "sub");
        MessageRecorder recorder;
        const int descriptors = OpenDescriptorCount();

        QCOMPARE(attempt(save, dir / name.toStdString()), message);

        // Saves and loads share these checks: after an error there is no open descriptor, no
        // changed record, no new or altered file and no message shown. Reporting the error is left
        // to the caller.
        QCOMPARE(OpenDescriptorCount(), descriptors);
        QCOMPARE(recordBytes(), m_memory);
        QCOMPARE(snapshot(dir.path()) + snapshot(dir / "sub"), before);
        QCOMPARE(shown(recorder), QByteArrayList());
    }

    void tooManyOpenFiles_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addRow("open") << false;
        QTest::addRow("save") << true;
    }

    void tooManyOpenFiles()
    {
        QFETCH(bool, save);

        TempDir dir;
        const std::string path = dir / "cfg.kvl";
        writeFile(path, randomBytes(RecordSize, 4));
        const QByteArray before = snapshot(dir.path());

        // Run in a child because the lowered limit and the filled descriptor table would otherwise
        // break the tests that follow. The descriptors opened here are never closed and vanish
        // with the child.
        const std::string outcome = RunInChild([&] {
            const rlimit few{64, 64};
            if (::setrlimit(RLIMIT_NOFILE, &few) != 0)
                return std::string("cannot lower the descriptor limit");
            // Uses up every free descriptor below the limit of 64, so the next open in the code
            // under test must fail. The errno check afterwards makes sure that the loop stopped
            // for that reason and not, say, because the folder could not be opened.
            while (::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY) >= 0) {
            }
            if (errno != EMFILE)
                return std::string("descriptor table not filled: ") + std::strerror(errno);
            return attemptKeepingRecord(save, path);
        });

        QCOMPARE(QByteArray::fromStdString(outcome), QByteArray("Too many open files"));
        QCOMPARE(snapshot(dir.path()), before);
    }

    void readOnlyFileIsRefusedToAUser_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addRow("open") << false;
        QTest::addRow("save, although the folder would allow replacing it") << true;
    }

    // Loading through LoadConfigFile is refused as well, although mode 0444 allows reading: it
    // demands the right to write the file. ReadConfigFile does not, as the next test shows.
    void readOnlyFileIsRefusedToAUser()
    {
        QFETCH(bool, save);

        TempDir dir;
        const UnprivilegedUser user = Unprivileged();
        const std::string path = dir / "cfg.kvl";
        writeFile(path, randomBytes(RecordSize, 6));
        // The user owns a writable folder, so replacing the file by a new one would succeed. The
        // save must respect the file's own mode and not take that way round it.
        QVERIFY(giveTo(user, dir.path(), 0755));
        QVERIFY(giveTo(user, path, 0444));
        if (!user.dropsPrivileges && ::access(path.c_str(), W_OK) == 0)
            QSKIP(
                "this user may write a file of mode 0444 (a capability such as CAP_DAC_OVERRIDE), "
                "so a denial cannot be produced");
        const QByteArray before = snapshot(dir.path());

        const std::string outcome = RunAsUnprivileged([&] {
            // If a parent folder blocked the user, the operation would also end in "File access
            // denied" and the test would pass for the wrong reason. This check gives that case a
            // different text.
            if (::access(path.c_str(), R_OK) != 0)
                return std::string("the unprivileged user cannot reach the file");
            return attemptKeepingRecord(save, path);
        });

        QCOMPARE(QByteArray::fromStdString(outcome), QByteArray("File access denied"));
        QCOMPARE(snapshot(dir.path()), before);
        QCOMPARE(modeOf(path), mode_t(0444));
    }

    // A program that never writes the file back needs only the right to read it.
    void readOnlyFileIsReadByAReader()
    {
        TempDir dir;
        const UnprivilegedUser user = Unprivileged();
        const std::string path = dir / "cfg.kvl";
        const QByteArray content = randomBytes(RecordSize, 7);
        writeFile(path, content);
        QVERIFY(giveTo(user, dir.path(), 0755));
        QVERIFY(giveTo(user, path, 0444));

        const std::string outcome = RunAsUnprivileged([&] {
            // Starts zeroed and separate from ConfigData, so the comparison below can match the
            // random content only if the read filled it.
            TConfigData record{};
            try {
                if (!ReadConfigFile(path, record))
                    return std::string("refused");
            } catch (const EInOutError &e) {
                return std::string(e.what());
            }
            const bool same = std::memcmp(&record, content.constData(), sizeof record) == 0;
            return std::string(same ? "read" : "read other bytes");
        });

        QCOMPARE(QByteArray::fromStdString(outcome), QByteArray("read"));
        QCOMPARE(modeOf(path), mode_t(0444));
    }

    // In a folder of mode 0555 no temporary file can be created or renamed, which leaves writing
    // into the existing file as the only way to save.
    void readOnlyFolderIsWrittenInPlace()
    {
        TempDir dir;
        const UnprivilegedUser user = Unprivileged();
        const std::string path = dir / "cfg.kvl";
        // One byte short of two records, 37399 bytes, so writing in place must also cut the file
        // to 18700. Otherwise old bytes would remain at the end and the content comparison would
        // fail.
        writeFile(path, randomBytes(2 * RecordSize - 1, 8));
        QVERIFY(giveTo(user, path, 0644));
        QVERIFY(giveTo(user, dir.path(), 0555));
        if (!user.dropsPrivileges && ::access(dir.path().c_str(), W_OK) == 0)
            QSKIP("this user may write into a folder of mode 0555, so a read-only folder cannot be "
                  "produced");
        // An unchanged inode number after the save shows that the same file was rewritten and not
        // replaced.
        const ino_t inode = inodeOf(path);

        const std::string outcome =
            RunAsUnprivileged([&] { return attempt(true, path).toStdString(); });

        QCOMPARE(QByteArray::fromStdString(outcome), QByteArray("saved"));
        QCOMPARE(FileContent(path), m_memory);
        QCOMPARE(inodeOf(path), inode);
        QCOMPARE(snapshot(dir.path()).count('\n'), 1);
    }

    void fullDiskKeepsTheOldFile_data()
    {
        QTest::addColumn<int>("freeBytes");
        QTest::addRow("no room at all") << 0;
        QTest::addRow("room for part of the record") << 8192;
    }

    // The old file already has the size of a record, so overwriting its blocks would need no
    // further room. Expecting "Disk full" therefore pins that a save claims extra room before it
    // touches the old content.
    void fullDiskKeepsTheOldFile()
    {
        QFETCH(int, freeBytes);

        TempDir dir;
        const std::string disk = dir / "disk";
        QVERIFY(::mkdir(disk.c_str(), 0755) == 0);
        // Declared after dir and so destroyed before it, which ends the mount's lifetime before
        // that of the folder it sits in.
        const TmpfsMount mount(disk, "size=64k,mode=0755");
        if (!mount.failure().empty())
            QSKIP(("a full disk needs a tmpfs of the test's own, and " + mount.failure()).c_str());
        const std::string path = disk + "/cfg.kvl";
        writeFile(path, randomBytes(RecordSize, 9));

        const int filler = ::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(filler >= 0);
        const QByteArray page(4096, 'f');
        off_t filled = 0;
        // Writes pages until the disk refuses, adding up what was really written, as the last
        // write may be a short one. The failing call leaves its reason in errno, which is checked
        // at once, before another call can overwrite it.
        for (ssize_t n; (n = ::write(filler, page.constData(), std::size_t(page.size()))) > 0;)
            filled += n;
        QCOMPARE(errno, ENOSPC);
        // Shortening the filler gives back exactly the wanted room. With 8192 bytes free, a save
        // can begin to write its 18700 bytes but not finish, so partly written data has to be
        // cleaned up as well.
        QVERIFY(::ftruncate(filler, filled - freeBytes) == 0);
        ::close(filler);
        const QByteArray before = snapshot(disk);
        const int descriptors = OpenDescriptorCount();

        QCOMPARE(attempt(true, path), QByteArray("Disk full"));

        QCOMPARE(OpenDescriptorCount(), descriptors);
        QCOMPARE(snapshot(disk), before);
    }

    void readOnlyMediumIsRefused_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addRow("open") << false;
        QTest::addRow("save") << true;
    }

    // The load is expected to fail like the save, again because LoadConfigFile asks for write
    // access, which a read-only mount denies even to root.
    void readOnlyMediumIsRefused()
    {
        QFETCH(bool, save);

        TempDir dir;
        const std::string disk = dir / "disk";
        QVERIFY(::mkdir(disk.c_str(), 0755) == 0);
        TmpfsMount mount(disk, "size=64k,mode=0755");
        if (!mount.failure().empty())
            QSKIP(("a read-only medium needs a tmpfs of the test's own, and " + mount.failure())
                      .c_str());
        const std::string path = disk + "/cfg.kvl";
        writeFile(path, randomBytes(RecordSize, 10));
        // The file has to be written before this step, since afterwards nothing can be created on
        // the mount.
        QVERIFY(mount.makeReadOnly());
        const QByteArray before = snapshot(disk);

        QCOMPARE(attempt(save, path), QByteArray("File access denied"));

        QCOMPARE(recordBytes(), m_memory);
        QCOMPARE(snapshot(disk), before);
    }

    void saveThroughSymbolicLink_data()
    {
        QTest::addColumn<QByteArray>("link");
        QTest::addColumn<QByteArray>("destination");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<bool>("targetExists");

        QTest::addRow("link beside its target")
            << QByteArray("cfg.kvl") << QByteArray("real.kvl") << QByteArray("real.kvl") << true;
        QTest::addRow("link into another folder")
            << QByteArray("cfg.kvl") << QByteArray("sub/real.kvl") << QByteArray("sub/real.kvl")
            << true;
        QTest::addRow("link out of a sub-folder")
            << QByteArray("sub/cfg.kvl") << QByteArray("../real.kvl") << QByteArray("real.kvl")
            << true;
        // The @ stands for the temporary folder, whose path is not known when the rows are built;
        // the test fills it in.
        QTest::addRow("absolute link") << QByteArray("cfg.kvl") << QByteArray("@/sub/real.kvl")
                                       << QByteArray("sub/real.kvl") << true;
        QTest::addRow("link to a link")
            << QByteArray("cfg.kvl") << QByteArray("mid.kvl") << QByteArray("sub/real.kvl") << true;
        QTest::addRow("dangling link creates its target")
            << QByteArray("cfg.kvl") << QByteArray("sub/new.kvl") << QByteArray("sub/new.kvl")
            << false;
    }

    // A save must follow the link and write its target, leaving the link itself in place.
    // Replacing the link by a regular file would leave the target with its old content and make
    // readlink fail.
    void saveThroughSymbolicLink()
    {
        QFETCH(QByteArray, link);
        QFETCH(QByteArray, destination);
        QFETCH(QByteArray, target);
        QFETCH(bool, targetExists);

        TempDir dir;
        QVERIFY(::mkdir((dir / "sub").c_str(), 0755) == 0);
        writeFile(dir / "real.kvl", randomBytes(RecordSize, 12));
        writeFile(dir / "sub/real.kvl", randomBytes(RecordSize, 13));
        QVERIFY(::symlink("sub/real.kvl", (dir / "mid.kvl").c_str()) == 0);
        // Done before the link is created, so the same expanded text serves later to check that
        // the link still points where it did.
        destination.replace('@', QByteArray::fromStdString(dir.path()));
        QVERIFY(::symlink(destination.constData(), (dir / link.toStdString()).c_str()) == 0);
        // Counted after the links exist, so the difference after the save is what the save itself
        // added: nothing, or one file when the link was dangling.
        const qsizetype entries =
            snapshot(dir.path()).count('\n') + snapshot(dir / "sub").count('\n');

        SaveConfigFile(dir / link.toStdString());

        QCOMPARE(FileContent(dir / target.toStdString()), m_memory);
        // readlink writes no terminating zero. The zeroed buffer and the size reduced by one make
        // sure that the text ends.
        char kept[4096] = {};
        QVERIFY(::readlink((dir / link.toStdString()).c_str(), kept, sizeof kept - 1) > 0);
        QCOMPARE(QByteArray(kept), destination);
        QCOMPARE(snapshot(dir.path()).count('\n') + snapshot(dir / "sub").count('\n'),
                 entries + (targetExists ? 0 : 1));
    }

    // The second column has two meanings: the mode of a file that exists, or the umask under which
    // a new one is made. A new file gets 0666 without the umask's bits, for example 0666 & ~002 =
    // 0664.
    void saveKeepsPermissions_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<int>("modeOrUmask");
        QTest::addColumn<int>("expected");

        QTest::addRow("existing 0600 stays 0600") << true << 0600 << 0600;
        QTest::addRow("existing 0640 stays 0640") << true << 0640 << 0640;
        QTest::addRow("existing 0604 stays 0604") << true << 0604 << 0604;
        QTest::addRow("existing 0755 keeps its execute bits") << true << 0755 << 0755;
        QTest::addRow("new file under umask 022 is 0644") << false << 022 << 0644;
        QTest::addRow("new file under umask 077 is 0600") << false << 077 << 0600;
        QTest::addRow("new file under umask 002 is 0664") << false << 002 << 0664;
    }

    void saveKeepsPermissions()
    {
        QFETCH(bool, exists);
        QFETCH(int, modeOrUmask);
        QFETCH(int, expected);

        TempDir dir;
        const std::string path = dir / "cfg.kvl";
        // Existing files are saved under umask 022, where a newly created file would get 0644. A
        // save that lost the old mode would therefore show up in all four of those rows.
        const UmaskScope umask(exists ? 022 : mode_t(modeOrUmask));
        if (exists) {
            writeFile(path, randomBytes(RecordSize, 14));
            // chmod ignores the umask, so the file has exactly the mode of the row whatever
            // writeFile gave it.
            QVERIFY(::chmod(path.c_str(), mode_t(modeOrUmask)) == 0);
        }

        SaveConfigFile(path);

        QCOMPARE(FileContent(path), m_memory);
        QCOMPARE(modeOf(path), mode_t(expected));
    }

    // The save runs in this process as root, while the file belongs to the other user. If the save
    // made a new file without restoring the owner, it would belong to root and shut that user out
    // of a file of mode 0640.
    void saveKeepsAnotherUsersOwnership()
    {
        const UnprivilegedUser user = Unprivileged();
        if (!user.dropsPrivileges)
            QSKIP("only root may save a file that another user owns and keep that owner");
        TempDir dir;
        const std::string path = dir / "cfg.kvl";
        writeFile(path, randomBytes(RecordSize, 15));
        QVERIFY(giveTo(user, path, 0640));

        SaveConfigFile(path);

        struct stat status = {};
        QVERIFY(::stat(path.c_str(), &status) == 0);
        QCOMPARE(status.st_uid, user.uid);
        QCOMPARE(status.st_gid, user.gid);
        QCOMPARE(status.st_mode & 07777, mode_t(0640));
        QCOMPARE(FileContent(path), m_memory);
    }

    void saveLeavesExactlyOneRecord_data()
    {
        QTest::addColumn<int>("oldSize");
        // A negative size means that no file exists beforehand, as opposed to 0, an existing empty
        // one.
        QTest::addRow("new file") << -1;
        QTest::addRow("over an empty file") << 0;
        QTest::addRow("over a shorter file") << 100;
        QTest::addRow("over a record") << 18700;
        QTest::addRow("over a file one byte short of two records") << 37399;
    }

    void saveLeavesExactlyOneRecord()
    {
        QFETCH(int, oldSize);

        TempDir dir;
        const std::string path = dir / "cfg.kvl";
        if (oldSize >= 0)
            writeFile(path, randomBytes(oldSize, 16));

        SaveConfigFile(path);

        QCOMPARE(FileContent(path), m_memory);
        // A single entry means that no temporary or backup file stays behind in the folder.
        QCOMPARE(snapshot(dir.path()).count('\n'), 1);
    }

    // Renaming a new file over cfg.kvl would leave other.kvl with the old bytes and split the
    // pair. The content is therefore read through the other name, and both names must still share
    // one inode.
    void saveReachesEveryHardLink()
    {
        TempDir dir;
        writeFile(dir / "cfg.kvl", randomBytes(RecordSize, 17));
        QVERIFY(::link((dir / "cfg.kvl").c_str(), (dir / "other.kvl").c_str()) == 0);

        SaveConfigFile(dir / "cfg.kvl");

        QCOMPARE(FileContent(dir / "other.kvl"), m_memory);
        QCOMPARE(inodeOf(dir / "cfg.kvl"), inodeOf(dir / "other.kvl"));
    }
};

// The main function made here creates no application object, so code under test must not depend on
// one. The moc file is included because the Q_OBJECT class is defined in a source file and not in
// a header.
QTEST_APPLESS_MAIN(TestConfigFile)
#include "tst_configfile.moc"
