#pragma once

// kvlctl as the tests run it: a process of its own, as a user or a script
// starts it, ended within a deadline so that a hanging kvlctl fails the test.

#include "tests/support/filehelpers.h"
#include "tests/support/tempdir.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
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

// A fresh window's file with a screen of its own, made by kvlctl itself.
inline std::string MakeBase(const TempDir &dir)
{
    const std::string fresh = dir / "fresh.kvl";
    const std::string base = dir / "base.kvl";
    if (RunKvlctl({QStringLiteral("new"), QStringLiteral("-o"), ArgumentOf(fresh)}).status != 0 ||
        RunKvlctl({QStringLiteral("set"), ArgumentOf(fresh), QStringLiteral("screen.7.line.1=Base"),
                   QStringLiteral("-o"), ArgumentOf(base)})
                .status != 0)
        return {};
    return base;
}

// A production log, one object a line; a line that is no JSON object gives an
// empty one.
inline QList<QJsonObject> LogEntries(const std::string &log)
{
    QList<QJsonObject> entries;
    for (const QByteArray &line : FileContent(log).split('\n'))
        if (!line.isEmpty())
            entries << QJsonDocument::fromJson(line).object();
    return entries;
}

} // namespace kvl::test
