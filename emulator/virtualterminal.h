#pragma once

// The terminal on a port of its own: what arrives at the virtual port goes to
// the session, at once or at the pace of the real line.

#include "emulator/terminalsession.h"
#include "link/virtualport.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

namespace kvl {

// When the owner should call service() again: as soon as bytes arrive on the
// port's descriptor, or after a time, or both.
struct TerminalWake
{
    bool onBytes = true;
    std::optional<std::chrono::steady_clock::duration> after;
};

// At the line's real pace a terminal takes a byte every ten bit times. So
// that the sender waits as it would on a real line, it is held, and let go
// only once the line has carried every byte it sent: for PacedWindow, or until
// its bytes come, whichever is first. A pseudo-terminal shows what the sender
// wrote only once it stops writing, which a hold makes it do; a sender's drain
// before it closes waits until it is let go again, so that it ends with the
// line. A sender that sent nothing in a window is let go again after
// PacedIdleTick, PacedBusyTick for BusyAfterLastByte after the last byte, or
// at once when it opens the port or changes the line.
constexpr std::chrono::milliseconds PacedWindow{2};
constexpr std::chrono::milliseconds PacedIdleTick{20};
constexpr std::chrono::milliseconds PacedBusyTick{2};
constexpr std::chrono::milliseconds BusyAfterLastByte{200};
// The longest the sender is held at a time, so that no sender's write
// deadline runs out on the virtual terminal; what it sends then waits its turn.
constexpr std::chrono::milliseconds PacedLongestHold{2000};
// At once the sender is let go for at most AtOnceWindow at a look, as long as
// it takes a waiting sender to write, and window after window while it sends,
// for at most AtOnceBurst; the next look comes after AtOnceTick, so that a
// sender that sets a new speed most likely does it while held.
constexpr std::chrono::microseconds AtOnceWindow{100};
constexpr std::chrono::milliseconds AtOnceBurst{20};
constexpr std::chrono::milliseconds AtOnceTick{20};
// For BusyAfterLastByte the next look comes after AtOnceBusyTick instead: a
// sender that drains, closes and opens the port between two parts of a
// download waits for a look twice.
constexpr std::chrono::milliseconds AtOnceBusyTick{1};

// Where the terminal reads the time and waits for the line, so that a test can
// drive time itself instead of betting on how soon the machine runs each side.
class TerminalClock
{
public:
    virtual ~TerminalClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // True once the descriptor is readable, false once the time has come.
    virtual bool waitForLine(int descriptor, std::chrono::steady_clock::time_point until) = 0;
};

// The system's steady clock and ppoll.
TerminalClock &SystemTerminalClock();

// The terminal outlives its ports: moved to another COM number, it keeps what
// it shows and what it has stored.
class VirtualTerminal
{
public:
    // The clock must outlive the terminal.
    explicit VirtualTerminal(TerminalClock &clock = SystemTerminalClock()) : m_clock(&clock) {}

    // Serves COM comNumber from now on instead of the port it had. Throws
    // EVirtualPortError as VirtualPort does, and then keeps the port it had.
    void openPort(int comNumber);
    void closePort();
    // Nothing while no port is open.
    const VirtualPort *port() const { return m_port.get(); }
    TerminalSession &session() { return m_session; }
    const TerminalSession &session() const { return m_session; }

    void setRealPace(bool on);
    bool realPace() const { return m_realPace; }

    // Takes the bytes that have arrived, or at the real pace those that are
    // due by now. Without a port there is nothing to wait for.
    TerminalWake service();

    // When the last byte was taken; nothing before the first.
    std::optional<std::chrono::steady_clock::time_point> lastByteTime() const { return m_lastByte; }

private:
    // A byte taken off the port but not yet by the terminal, with the line's
    // speed when it came.
    struct ArrivedByte
    {
        std::uint8_t byte;
        int lineSpeed;
        // At the real pace, when the terminal takes it.
        std::chrono::steady_clock::time_point due;
    };

    TerminalWake serviceAtOnce();
    TerminalWake serviceAtPace();
    void readArrived();
    void takeArrived(std::size_t count);
    void takeDue(std::chrono::steady_clock::time_point now);
    std::chrono::steady_clock::duration byteTime(int lineSpeed) const;
    // True when bytes came in the window.
    bool letSenderGo(std::chrono::microseconds window);
    TerminalWake pacedWake(std::chrono::steady_clock::time_point now) const;
    bool busy() const;

    TerminalClock *m_clock;
    std::unique_ptr<VirtualPort> m_port;
    TerminalSession m_session;
    bool m_realPace = false;
    std::deque<ArrivedByte> m_arrived;
    // When the line has carried every byte that came.
    std::optional<std::chrono::steady_clock::time_point> m_lineFree;
    std::optional<std::chrono::steady_clock::time_point> m_heldSince;
    // At the real pace: when the sender was last let go, and while it goes,
    // until when.
    std::optional<std::chrono::steady_clock::time_point> m_goingSince;
    std::optional<std::chrono::steady_clock::time_point> m_goingUntil;
    // When the next look lets a sender go that sent nothing in the last one.
    std::optional<std::chrono::steady_clock::time_point> m_nextLook;
    std::optional<std::chrono::steady_clock::time_point> m_lastByte;
};

} // namespace kvl
