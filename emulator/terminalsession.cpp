/*
 * Feeds the bytes of a line to the terminal model and logs the event of each one, with notes on
 * the line in between. receive() has noteLine() compare the line with the terminal's stored speed
 * before a byte goes in, and from the first mismatch on it feeds misread bytes instead. Byte
 * events and notes share one bounded log through addToLog().
 */
#include "emulator/terminalsession.h"

#include "emulator/linereceiver.h"

namespace kvl {

int TerminalSession::terminalSpeed() const
{
    const TerminalEeprom &eeprom = m_model.eeprom();
    if (!eeprom.settingsStored)
        return LineSpeeds[0];
    return LineSpeeds[static_cast<std::size_t>(eeprom.settings.speedIndex)];
}

bool TerminalSession::speedMismatch() const
{
    return m_lineSpeed != 0 && m_lineSpeed != terminalSpeed();
}

void TerminalSession::receive(std::span<const std::uint8_t> bytes, int lineSpeed)
{
    const auto now = std::chrono::system_clock::now();
    // The line is looked at before each byte, as a settings block may just
    // have changed the terminal's speed; after the last byte nothing is said.
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        noteLine(lineSpeed);
        // noteLine() has just set m_lineSpeed, which this compares. The misread bytes stand for
        // the whole rest of the block, so the loop must not go on after them.
        if (speedMismatch()) {
            for (const std::uint8_t byte :
                 MisreadBytes(bytes.subspan(at), m_lineSpeed, terminalSpeed()))
                addToLog({now, m_model.feed(byte), {}});
            return;
        }
        addToLog({now, m_model.feed(bytes[at]), {}});
    }
}

void TerminalSession::addToLog(LogEntry entry)
{
    if (m_log.size() == LogCapacity) {
        m_log.pop_front();
        ++m_droppedLogEntries;
    }
    m_log.push_back(std::move(entry));
}

void TerminalSession::noteLine(int lineSpeed)
{
    const int terminal = terminalSpeed();
    // m_lineNoted tells the first call from a repeat: without it a first line of unknown speed, 0,
    // would equal the initial m_lineSpeed.
    if (m_lineNoted && lineSpeed == m_lineSpeed && terminal == m_notedTerminalSpeed)
        return;
    m_lineNoted = true;
    m_lineSpeed = lineSpeed;
    m_notedTerminalSpeed = terminal;
    const auto now = std::chrono::system_clock::now();
    const std::string line =
        lineSpeed == 0 ? "line speed unknown" : "line at " + std::to_string(lineSpeed) + " bit/s";
    if (speedMismatch())
        addToLog({now, std::nullopt,
                  "speed mismatch: " + line + ", terminal at " + std::to_string(terminal) +
                      " bit/s; bytes are misread"});
    else
        addToLog({now, std::nullopt, line});
}

} // namespace kvl
