// Faults the kernel cannot be made to produce on demand (a file that ends
// early while it is read, a write that stops taking bytes, a sync that fails)
// are injected by linking this test with --wrap for the calls concerned.

#include "document/configfile.h"
#include "document/errors.h"
#include "document/kvlGlobals01.h"
#include "tests/support/tempdir.h"

#include <QByteArray>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include <sys/types.h>
#include <unistd.h>

using namespace kvl;
using namespace kvl::test;

namespace {

enum Fault { NoFault, ReadEndsEarly, WriteStopsTaking, SyncRunsOutOfSpace };

// Shared by the wrappers and the test body. The wrappers act only while this names their own
// fault, and pass the call on otherwise.
Fault injected = NoFault;
int faultCalls = 0;
// Has to stay below the size of a record: with a larger value the first call could finish the
// transfer and no fault would show.
constexpr std::size_t PartialBytes = 9000;

// The first call moves at most PartialBytes for real, and every later one returns 0 without
// setting errno. A request for 12000 bytes gets 9000, then nothing, so the caller has to take 0 as
// the failure.
ssize_t partialThenNothing(std::size_t count, const std::function<ssize_t(std::size_t)> &real)
{
    return faultCalls++ == 0 ? real(std::min(count, PartialBytes)) : 0;
}

} // namespace

extern "C" {
// With --wrap the linker sends calls of pread to __wrap_pread and resolves __real_pread to the
// library's function. The 64-bit names are wrapped too, because large file support may turn the
// plain name into the other.
ssize_t __real_pread(int fd, void *buffer, std::size_t count, off_t offset);
ssize_t __real_pread64(int fd, void *buffer, std::size_t count, off_t offset);
ssize_t __real_pwrite(int fd, const void *buffer, std::size_t count, off_t offset);
ssize_t __real_pwrite64(int fd, const void *buffer, std::size_t count, off_t offset);
int __real_fsync(int fd);

ssize_t __wrap_pread(int fd, void *buffer, std::size_t count, off_t offset)
{
    if (injected == ReadEndsEarly)
        return partialThenNothing(
            count, [&](std::size_t n) { return __real_pread(fd, buffer, n, offset); });
    return __real_pread(fd, buffer, count, offset);
}

ssize_t __wrap_pread64(int fd, void *buffer, std::size_t count, off_t offset)
{
    if (injected == ReadEndsEarly)
        return partialThenNothing(
            count, [&](std::size_t n) { return __real_pread64(fd, buffer, n, offset); });
    return __real_pread64(fd, buffer, count, offset);
}

ssize_t __wrap_pwrite(int fd, const void *buffer, std::size_t count, off_t offset)
{
    if (injected == WriteStopsTaking)
        return partialThenNothing(
            count, [&](std::size_t n) { return __real_pwrite(fd, buffer, n, offset); });
    return __real_pwrite(fd, buffer, count, offset);
}

ssize_t __wrap_pwrite64(int fd, const void *buffer, std::size_t count, off_t offset)
{
    if (injected == WriteStopsTaking)
        return partialThenNothing(
            count, [&](std::size_t n) { return __real_pwrite64(fd, buffer, n, offset); });
    return __real_pwrite64(fd, buffer, count, offset);
}

int __wrap_fsync(int fd)
{
    if (injected == SyncRunsOutOfSpace) {
        // Counted before failing, since the test treats a count of 0 as a fault that was never
        // reached.
        ++faultCalls;
        errno = ENOSPC;
        return -1;
    }
    return __real_fsync(fd);
}
}

class TestConfigFileFaults : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { injected = NoFault; }

    void faultChangesNothing_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("save");
        QTest::addColumn<QByteArray>("message");

        QTest::addRow("open: file ends part-way through the read")
            << int(ReadEndsEarly) << false << QByteArray("Read beyond end of file");
        QTest::addRow("save: write stops taking bytes part-way")
            << int(WriteStopsTaking) << true << QByteArray("Disk full");
        QTest::addRow("save: sync runs out of space")
            << int(SyncRunsOutOfSpace) << true << QByteArray("Disk full");
    }

    void faultChangesNothing()
    {
        QFETCH(int, fault);
        QFETCH(bool, save);
        QFETCH(QByteArray, message);

        TempDir dir;
        const std::string path = dir / "cfg.kvl";
        // File and record get different seeds, so a save that got through in spite of the fault
        // would change the folder's snapshot.
        const std::string old = RandomBytes(sizeof(TConfigData), 1);
        WriteBytes(path, old);
        const std::string memory = RandomBytes(sizeof(TConfigData), 2);
        TConfigData record;
        std::memcpy(&record, memory.data(), memory.size());
        // Taken after the file is written and before the fault is set, so that both hold the state
        // the failed call must leave behind.
        const std::string before = FolderSnapshot(dir.path());
        const int descriptors = OpenDescriptorCount();

        injected = Fault(fault);
        faultCalls = 0;
        // Stays as it is when nothing is thrown, and then fails the comparison with the expected
        // message.
        QByteArray outcome = "no error";
        try {
            if (save)
                WriteConfigFile(path, record);
            else
                (void)LoadConfigFile(path);
        } catch (const EInOutError &e) {
            outcome = e.what();
        }
        // Reset before the checks, so that the snapshot below reads the folder through the real
        // calls.
        injected = NoFault;

        QVERIFY2(faultCalls > 0, "the fault was never reached");
        QCOMPARE(outcome, message);
        QCOMPARE(OpenDescriptorCount(), descriptors);
        QVERIFY2(std::memcmp(&record, memory.data(), memory.size()) == 0,
                 "the record in memory changed");
        QCOMPARE(QByteArray::fromStdString(FolderSnapshot(dir.path())),
                 QByteArray::fromStdString(before));
    }
};

QTEST_APPLESS_MAIN(TestConfigFileFaults)
#include "tst_configfile_faults.moc"
