#pragma once

// The terminal on its line: the model, the speed it listens at, and a log of
// everything it received.

#include "emulator/terminalmodel.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kvl {

// A received byte with the event it caused, or a note on the line.
struct LogEntry
{
    std::chrono::system_clock::time_point time;
    std::optional<TerminalEvent> event;
    std::string note;
};

// The log keeps the newest entries only, so that a terminal that receives for
// hours keeps its memory.
constexpr std::size_t LogCapacity = 100'000;

class TerminalSession
{
public:
    // Bytes that arrived together on a line set to lineSpeed bit/s (0 when
    // unknown, taken as the terminal's own). At a speed other than the
    // terminal's they are read as garbage, as the real terminal reads them.
    void receive(std::span<const std::uint8_t> bytes, int lineSpeed);

    const TerminalModel &model() const { return m_model; }
    // The newest entries, at most LogCapacity, the oldest first.
    const std::deque<LogEntry> &log() const { return m_log; }
    // How many older entries were dropped since the log was last cleared.
    std::size_t droppedLogEntries() const { return m_droppedLogEntries; }
    void clearLog()
    {
        m_log.clear();
        m_droppedLogEntries = 0;
    }

    // The speed the terminal listens at: its stored setting, 9600 bit/s
    // before any settings are stored.
    int terminalSpeed() const;
    // The line speed last seen, 0 before any byte or when unknown.
    int lineSpeed() const { return m_lineSpeed; }
    bool speedMismatch() const;

private:
    void noteLine(int lineSpeed);
    void addToLog(LogEntry entry);

    TerminalModel m_model;
    std::deque<LogEntry> m_log;
    std::size_t m_droppedLogEntries = 0;
    int m_lineSpeed = 0;
    bool m_lineNoted = false;
    int m_notedTerminalSpeed = 0;
};

} // namespace kvl
