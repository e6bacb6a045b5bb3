#pragma once

#include "link/protocol.h"
#include "tests/support/openwatch.h"
#include "tests/support/portfolder.h"
#include "tests/support/pseudoterminal.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <utility>

namespace kvl::test {

// The messages the operations end with and the pauses asked for while it
// lives, recorded instead of shown and waited out. The newest log records.
class OperationLog
{
public:
    OperationLog() : m_previous(std::exchange(s_current, this))
    {
        m_sleep = SetSleepFunction([this](int milliseconds) {
            pauses << milliseconds;
            if (atPause)
                atPause(milliseconds);
        });
    }
    ~OperationLog()
    {
        SetSleepFunction(m_sleep);
        s_current = m_previous;
    }
    OperationLog(const OperationLog &) = delete;
    OperationLog &operator=(const OperationLog &) = delete;

    // The message an operation ended with, where a program shows it.
    static void Record(const std::string &message)
    {
        if (!s_current)
            return;
        s_current->messages << QString::fromStdString(message);
        if (s_current->atMessage)
            s_current->atMessage();
    }

    QStringList messages;
    QList<int> pauses;
    std::function<void()> atMessage;
    std::function<void(int milliseconds)> atPause;

private:
    inline static OperationLog *s_current = nullptr;
    OperationLog *m_previous;
    SleepFunction m_sleep;
};

// A pseudo-terminal linked as COM3 (port index 2), the opens and closes of
// its slave, and an operation log that marks each pause among the received
// bytes and notes whether the port was still open when a message was shown.
struct Terminal
{
    static constexpr int PortIndex = 2;

    Terminal() : watch(pty.slavePath())
    {
        folder.link(PortIndex + 1, pty.slavePath());
        log.atPause = [this](int milliseconds) {
            pty.mark(QStringLiteral("pause %1").arg(milliseconds));
        };
        log.atMessage = [this] { openAtMessage = openAtMessage || watch.isOpen(); };
    }

    PortFolder folder;
    PseudoTerminal pty;
    OpenWatch watch;
    OperationLog log;
    bool openAtMessage = false;
};

// The decoder's line for a screen text, each line padded to its 20 places.
inline QString DecodedText(const QStringList &lines)
{
    QString text = QStringLiteral("text |");
    for (const QString &line : lines)
        text += line.leftJustified(20, u' ') + u'|';
    return text;
}

inline QStringList Messages(const char *text)
{
    return {QString::fromLatin1(text)};
}

} // namespace kvl::test
