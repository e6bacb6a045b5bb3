#pragma once

// kvlctl as the tests run it: a process of its own, as a user or a script
// starts it, ended within a deadline so that a hanging kvlctl fails the test.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

namespace kvl::test {

// Long enough for a download of all (3.2 s of pauses) under the sanitizers.
constexpr int KvlctlTimeout = 20000;

struct Ended
{
    bool normally = false; // exited by itself, in time
    int status = -1;
    QByteArray out;
    QByteArray err;
};

inline void StartKvlctl(QProcess &process, const QStringList &arguments)
{
    process.setProgram(QStringLiteral(KVLCTL_PATH));
    process.setArguments(arguments);
    process.start();
}

inline Ended WaitForKvlctl(QProcess &process, int timeout = KvlctlTimeout)
{
    Ended ended;
    if (process.state() == QProcess::NotRunning || process.waitForFinished(timeout)) {
        ended.normally = process.exitStatus() == QProcess::NormalExit;
    } else {
        process.kill();
        process.waitForFinished(5000);
    }
    ended.status = ended.normally ? process.exitCode() : -1;
    ended.out = process.readAllStandardOutput();
    ended.err = process.readAllStandardError();
    return ended;
}

inline Ended RunKvlctl(const QStringList &arguments)
{
    QProcess process;
    StartKvlctl(process, arguments);
    return WaitForKvlctl(process);
}

// A path as a process's argument.
inline QString ArgumentOf(const std::string &path)
{
    return QString::fromStdString(path);
}

} // namespace kvl::test
