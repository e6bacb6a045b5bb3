/*
 * Runs the terminal program as a child process for a test: the constructor starts it,
 * waitUntilReady waits for its ready message, finish waits for its end. Standard output gathers in
 * m_output over both calls, so output() holds all of it only after finish has succeeded.
 */
#pragma once

#include <QProcess>
#include <QStringList>

namespace kvl::test {

// kvl-terminal started without a window, its first line read.
class HeadlessTerminal
{
public:
    HeadlessTerminal(
        const QString &program, const QStringList &arguments,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(program, QStringList{QStringLiteral("--headless")} + arguments);
    }
    ~HeadlessTerminal()
    {
        // A test that ends early must not leave the program running.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    HeadlessTerminal(const HeadlessTerminal &) = delete;
    HeadlessTerminal &operator=(const HeadlessTerminal &) = delete;

    bool waitUntilReady()
    {
        m_process.setReadChannel(QProcess::StandardOutput);
        // The message may arrive in pieces, so the whole output so far is searched. The 10 seconds
        // start anew with each piece.
        while (!m_output.contains("is ready"))
            if (!m_process.waitForReadyRead(10000))
                return false;
            else
                m_output += m_process.readAllStandardOutput();
        return true;
    }

    QProcess &process() { return m_process; }

    bool finish(int &exitCode)
    {
        // exitCode is set only on a normal exit in time.
        if (!m_process.waitForFinished(10000) || m_process.exitStatus() != QProcess::NormalExit)
            return false;
        exitCode = m_process.exitCode();
        m_output += m_process.readAllStandardOutput();
        return true;
    }

    QByteArray output() const { return m_output; }
    QByteArray errors() { return m_process.readAllStandardError(); }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace kvl::test
