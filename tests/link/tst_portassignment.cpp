#include "link/portassignment.h"
#include "link/serialport.h"
#include "tests/support/asuser.h"
#include "tests/support/portfolder.h"

#include <QTest>

#include <string>

#include <sys/stat.h>

using namespace kvl;
using namespace kvl::test;

namespace {

constexpr int Com = 3;

QString described(const ComLink &link)
{
    return QStringLiteral("exists %1, target %2, own %3")
        .arg(link.exists)
        .arg(QString::fromStdString(link.target))
        .arg(link.own);
}

// Lets the unprivileged user reach the ports folder through its parents.
bool openThePathTo(const std::string &folder)
{
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        struct stat status = {};
        const std::string part = folder.substr(0, slash);
        if (::stat(part.c_str(), &status) != 0 ||
            ::chmod(part.c_str(), (status.st_mode & 07777) | S_IXOTH) != 0)
            return false;
    }
    return true;
}

} // namespace

class TestPortAssignment : public QObject
{
    Q_OBJECT

private slots:
    void failedReplacementKeepsTheLinkOwn();
};

// The ports folder is open to everyone but sticky, as /tmp is: the
// unprivileged user may add names there, but not replace root's link. The
// marker is writable by all, so nothing but the code keeps it from changing.
void TestPortAssignment::failedReplacementKeepsTheLinkOwn()
{
    if (!Unprivileged().dropsPrivileges)
        QSKIP("needs root, to make a link that an unprivileged user cannot replace");
    PortFolder folder;
    folder.free(Com);
    const std::string first = folder.file("first-device");
    QVERIFY(AssignComPort(Com, first, false));
    const std::string ports = CommPortsFolder();
    QVERIFY(openThePathTo(ports));
    QCOMPARE(::chmod(ports.c_str(), 01777), 0);
    QCOMPARE(::chmod((folder.path(Com) + ".kvl-config").c_str(), 0666), 0);

    const std::string attempt = RunAsUnprivileged([&] {
        const Result<void> change = AssignComPort(Com, folder.file("second-device"), false);
        return std::string(!change && change.failure() == Failure::SystemRefused ? "failed"
                                                                                 : "not failed");
    });

    QCOMPARE(QString::fromStdString(attempt), QStringLiteral("failed"));
    QCOMPARE(described(ReadComLink(Com)), described(ComLink{true, first, true}));
    QVERIFY(FreeComPort(Com, false));
}

QTEST_APPLESS_MAIN(TestPortAssignment)
#include "tst_portassignment.moc"
