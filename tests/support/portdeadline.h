#pragma once

#include "link/serialport.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace kvl::test {

// A port deadline short enough that a test of a held line need not wait out
// the real one, in force while this lives.
class PortDeadlineFor
{
public:
    explicit PortDeadlineFor(std::chrono::milliseconds deadline)
        : m_previous(SetPortDeadline(deadline))
    {
    }
    ~PortDeadlineFor() { SetPortDeadline(m_previous); }
    PortDeadlineFor(const PortDeadlineFor &) = delete;
    PortDeadlineFor &operator=(const PortDeadlineFor &) = delete;

private:
    std::chrono::milliseconds m_previous;
};

// Answers for the port's output queue while this lives, as the driver of a
// real UART would, since a pseudo-terminal never holds one; counts the
// questions.
class OutputQueueStandIn
{
public:
    explicit OutputQueueStandIn(std::function<std::size_t()> queued)
        : m_previous(SetOutputQueueFunction([this, queued = std::move(queued)](PortHandle) {
              ++asked;
              return std::optional<std::size_t>(queued());
          }))
    {
    }
    ~OutputQueueStandIn() { SetOutputQueueFunction(m_previous); }
    OutputQueueStandIn(const OutputQueueStandIn &) = delete;
    OutputQueueStandIn &operator=(const OutputQueueStandIn &) = delete;

    std::atomic<int> asked{0};

private:
    OutputQueueFunction m_previous;
};

} // namespace kvl::test
