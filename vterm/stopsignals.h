#pragma once

namespace kvl {

// Turns SIGINT, SIGTERM and SIGHUP into a readable descriptor, so that an
// event loop can end the program in an orderly way: its port link removed and
// its EEPROM saved. One instance at a time; the previous handlers come back
// when it goes.
class StopSignals
{
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // Readable once a signal has come.
    int descriptor() const { return m_pipe[0]; }
    // The signal that came, 0 when none.
    int caught() const;

private:
    int m_pipe[2] = {-1, -1};
};

} // namespace kvl
