#pragma once

#include "tests/support/terminaldecoder.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <mutex>
#include <string>
#include <thread>

#include <termios.h>

namespace kvl::test {

// A pseudo-terminal pair whose slave stands in for a serial port. A thread
// drains the master, so writes to the slave never block. The fixture keeps a
// slave descriptor of its own, so the master never sees the slave hang up and
// the line settings can be read after the port is closed.
class PseudoTerminal
{
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    const std::string &slavePath() const { return m_slavePath; }

    // Everything the slave side has sent so far; reads what is pending first,
    // so every byte written before the call is there.
    QByteArray received();
    // Marks the present end of the received bytes (a pause, say) for the decoder.
    void mark(const QString &label);
    // The received bytes decoded, with the marks in their places.
    QStringList commands();

    termios line() const;
    void setLine(const termios &line);
    // Writes through the fixture's own slave descriptor.
    void writeFromSlave(const QByteArray &bytes);
    // Sends XOFF (0x13) from the far end, as a terminal whose buffer is full
    // would, and returns once the port's output is held (its IXON is on, as
    // on a fresh pseudo-terminal). releaseLine sends XON (0x11).
    void holdLine();
    void releaseLine();
    // Suspends or resumes the port's output on the port's own side, as
    // tcflow() does: at once, where the kernel acts on the far end's XOFF and
    // XON a moment later, so that a pacing thread can let only a few bytes
    // through. XON does not resume output that this suspended.
    void suspendOutput(bool suspended);

    // Closes the master, as when the far end goes away; writes to the slave then fail.
    void hangUp();

private:
    void sendFlowControl(char control, bool writable);
    void readLoop();
    void drainLocked();
    void stopReader();

    int m_master = -1;
    int m_slave = -1;
    int m_wake[2] = {-1, -1};
    std::string m_slavePath;
    std::mutex m_mutex;
    QByteArray m_bytes;
    QList<TerminalMark> m_marks;
    std::thread m_reader;
};

} // namespace kvl::test
