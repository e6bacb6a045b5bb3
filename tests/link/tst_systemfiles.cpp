/*
 * Checks the reading of lock tables and of small system files. HeldFlocks is given text in the
 * kernel's format and has to return just the flocks that are held. ReadRegularFile is given files
 * in a temporary folder, first around its size limit and then while a second thread keeps swapping
 * the file for a device node.
 */
#include "link/systemfiles.h"
#include "tests/support/openwatch.h"
#include "tests/support/tempdir.h"

#include <QTest>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace kvl;
using namespace kvl::test;

namespace {

struct Lock
{
    int pid;
    unsigned major;
    unsigned minor;
    unsigned long long inode;
};

} // namespace

// Lets the list travel through the test table's columns. It has to stand outside the unnamed
// namespace and after the type it names.
Q_DECLARE_METATYPE(std::vector<Lock>)

class TestSystemFiles : public QObject
{
    Q_OBJECT

private slots:
    void heldFlocksAreTheLinesOfHeldLocks_data();
    void heldFlocksAreTheLinesOfHeldLocks();
    void aFileLongerThanTheLimitIsNothing();
    void aDeviceSwappedInForTheFileIsNeverOpened();
};

void TestSystemFiles::heldFlocksAreTheLinesOfHeldLocks_data()
{
    QTest::addColumn<QString>("locks");
    QTest::addColumn<std::vector<Lock>>("held");
    // The device numbers are hexadecimal and the inode is decimal: 00:1b:5 is major 0, minor 27,
    // inode 5.
    QTest::addRow("a lock of /proc/locks")
        << QStringLiteral("1: FLOCK  ADVISORY  WRITE 2187 00:1b:5 0 EOF")
        << std::vector<Lock>{{2187, 0, 0x1b, 5}};
    QTest::addRow("a lock of fdinfo")
        << QStringLiteral("pos:\t0\nflags:\t02\nlock:\t1: FLOCK  ADVISORY  WRITE 9 fd:02:77 0 EOF")
        << std::vector<Lock>{{9, 0xfd, 2, 77}};
    // The arrow marks a process that is still waiting, so only the first line counts as held.
    QTest::addRow("a process waiting for the lock")
        << QStringLiteral("1: FLOCK  ADVISORY  WRITE 2187 00:1b:5 0 EOF\n"
                          "1: -> FLOCK  ADVISORY  WRITE 2200 00:1b:5 0 EOF")
        << std::vector<Lock>{{2187, 0, 0x1b, 5}};
    // Pid 0 is kept as it is, so that a lock is still reported when its holder is not known.
    QTest::addRow("a holder the system does not show")
        << QStringLiteral("2: FLOCK  ADVISORY  READ 0 00:1b:5 0 EOF")
        << std::vector<Lock>{{0, 0, 0x1b, 5}};
    // The last two lines are flocks with a broken file number: one has no inode, and 5x must not
    // pass as 5.
    QTest::addRow("locks of fcntl() and of open files, and lines that are no lock")
        << QStringLiteral("1: POSIX  ADVISORY  WRITE 2187 00:1b:5 0 EOF\n"
                          "2: OFDLCK ADVISORY  READ  -1 00:1b:6 0 EOF\n"
                          "3: FLOCK  ADVISORY  WRITE 12 00:1b\n"
                          "4: FLOCK  ADVISORY  WRITE 12 00:1b:5x 0 EOF\n")
        << std::vector<Lock>{};
}

void TestSystemFiles::heldFlocksAreTheLinesOfHeldLocks()
{
    QFETCH(QString, locks);
    QFETCH(std::vector<Lock>, held);
    QStringList found;
    // Both lists become text, so that a failed comparison shows the entries that differ.
    for (const FlockEntry &entry : HeldFlocks(locks.toStdString()))
        found << QStringLiteral("%1 %2:%3:%4")
                     .arg(entry.pid)
                     .arg(entry.major)
                     .arg(entry.minor)
                     .arg(entry.inode);
    QStringList expected;
    for (const Lock &lock : held)
        expected << QStringLiteral("%1 %2:%3:%4")
                        .arg(lock.pid)
                        .arg(lock.major)
                        .arg(lock.minor)
                        .arg(lock.inode);
    QCOMPARE(found, expected);
}

void TestSystemFiles::aFileLongerThanTheLimitIsNothing()
{
    TempDir folder;
    WriteBytes(folder / "table", std::string(4097, 'x'));
    // One byte over the limit gives nothing at all, not the first 4096 bytes. A file of just the
    // limit's length is read whole.
    QVERIFY(!ReadRegularFile(folder / "table", 4096));
    QCOMPARE(ReadRegularFile(folder / "table", 4097), std::string(4097, 'x'));
}

// While the file and a device node of /dev/null's numbers change places again
// and again, the reads find the file or nothing, and the node is never opened.
void TestSystemFiles::aDeviceSwappedInForTheFileIsNeverOpened()
{
    TempDir folder;
    const std::string file = folder / "attribute";
    const std::string node = folder / "node";
    WriteBytes(file, "4\n");
    if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
        QSKIP("a device node can be made only by root");
    // Set up before the swapping starts, while the path still names the node.
    OpenWatch watch(node);
    std::atomic<bool> stop = false;
    // The exchange is a single step, so both names exist at each moment and a read can meet either
    // the file or the node.
    std::thread swapper([&] {
        while (!stop)
            ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, node.c_str(), RENAME_EXCHANGE);
    });
    int read = 0;
    int strange = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::optional<std::string> content = ReadRegularFile(file, 4096);
        read += content.has_value();
        strange += content && *content != "4\n";
    }
    // The thread is joined before the checks, since a failed one returns from the test and an
    // unjoined thread would end the program.
    stop = true;
    swapper.join();
    QCOMPARE(watch.opens(), 0);
    QCOMPARE(strange, 0);
    // At least one read must have found the file; if none had, the two checks above would hold
    // without showing anything.
    QVERIFY(read > 0);
}

QTEST_APPLESS_MAIN(TestSystemFiles)
#include "tst_systemfiles.moc"
