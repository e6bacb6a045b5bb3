#pragma once

// What a step that can fail in the ordinary course of things gives back: its
// value, or the problem that stood in its way. Such failures (a port that is
// busy, a file that is no configuration) are told to the user like any
// outcome, so they are values; what must not happen is raised as an error
// from KvlError.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kvl {

enum class Failure {
    // A file that is not a configuration file.
    NotConfiguration,
    // A text that breaks the rules of its format.
    Malformed,
    // A port that cannot be had: missing, held, forbidden or no terminal device.
    PortUnavailable,
    // A byte the port did not take, or an output queue that did not drain.
    WriteFailed,
    Cancelled,
    // This user may not open or change it.
    NoRight,
    // A link that the utility did not make is in the way.
    ForeignLink,
    // The system refused; the message says why.
    SystemRefused,
};

struct Problem
{
    Failure failure;
    // Words for the user.
    std::string message;
};

template <typename T = void> class [[nodiscard]] Result
{
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Problem problem) : m_state(std::in_place_index<1>, std::move(problem)) {}

    explicit operator bool() const { return m_state.index() == 0; }
    const T &value() const { return std::get<0>(m_state); }
    T &value() { return std::get<0>(m_state); }
    const T &operator*() const { return value(); }
    const T *operator->() const { return &value(); }
    // Only where the step failed.
    const Problem &problem() const { return std::get<1>(m_state); }
    Failure failure() const { return problem().failure; }

private:
    std::variant<T, Problem> m_state;
};

template <> class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    Result(Problem problem) : m_problem(std::move(problem)) {}

    explicit operator bool() const { return !m_problem; }
    const Problem &problem() const { return *m_problem; }
    Failure failure() const { return problem().failure; }

private:
    std::optional<Problem> m_problem;
};

} // namespace kvl
