// What kvlctl download all puts on a port, as the port sees it, so that the
// page's tests compare the page's downloads with kvlctl's: kvlctl writes to a
// pseudo-terminal, and the bytes are read from its master side. Prints JSON:
// kvlctl's exit status and the events in order, "open", "bytes" (hex),
// "pause" (nothing for PauseMs while open) and "close".
//
//   web_kvlctl_capture KVLCTL FILE
//
// kvlctl runs traced, stopping at each system call. Watching the slave with
// inotify cannot place a close and the next open among the bytes: kvlctl
// closes, opens again and writes within microseconds, and the master holds
// both screens' bytes by the time the events are read. Stopped at each write,
// kvlctl waits until its bytes have been read.

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <poll.h>
#include <pty.h>
#include <set>
#include <string>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int PauseMs = 300;
// The exit status that tells the caller to skip: tracing is not allowed here.
constexpr int NotTraceable = 77;
// Bytes that a write returned for but the master does not show by then count
// as lost.
constexpr int ReadTimeoutMs = 5000;

using Clock = std::chrono::steady_clock;

struct Event
{
    std::string kind;
    std::string bytes;
};

class Recorder
{
public:
    void push(const std::string &kind, const std::string &bytes = {})
    {
        const auto now = Clock::now();
        if (m_open && kind != "open" && now - m_last >= std::chrono::milliseconds(PauseMs))
            m_events.push_back({"pause", {}});
        m_last = now;
        m_open = kind == "open" || (m_open && kind != "close");
        if (kind == "bytes" && !m_events.empty() && m_events.back().kind == "bytes")
            m_events.back().bytes += bytes;
        else
            m_events.push_back({kind, bytes});
    }

    std::string json(int status) const
    {
        static const char digits[] = "0123456789abcdef";
        std::string text = "{\"status\":" + std::to_string(status) + ",\"events\":[";
        for (std::size_t i = 0; i < m_events.size(); ++i) {
            const Event &event = m_events[i];
            text += (i == 0 ? "" : ",\n") + std::string("{\"event\":\"") + event.kind + "\"";
            if (event.kind == "bytes") {
                text += ",\"hex\":\"";
                for (const char c : event.bytes) {
                    const auto byte = static_cast<unsigned char>(c);
                    text += digits[byte >> 4];
                    text += digits[byte & 15];
                }
                text += "\"";
            }
            text += "}";
        }
        return text + "]}\n";
    }

private:
    std::vector<Event> m_events;
    Clock::time_point m_last = Clock::now();
    bool m_open = false;
};

// Reads exactly count bytes from the master, which the pseudo-terminal may
// hand on a little after the write returned.
bool readMaster(int master, long count, std::string &bytes)
{
    char buffer[4096];
    while (count > 0) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, ReadTimeoutMs) <= 0)
            return false;
        const ssize_t got = ::read(master, buffer, std::min<long>(count, sizeof buffer));
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return false;
        bytes.append(buffer, static_cast<std::size_t>(got));
        count -= got;
    }
    return true;
}

std::string linkTarget(pid_t pid, long fd)
{
    char target[PATH_MAX];
    const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: web_kvlctl_capture KVLCTL FILE\n";
        return 1;
    }
    int master = -1;
    int slave = -1;
    char name[256];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 2;
    }
    ::close(slave);
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        ::close(master);
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        // Where the machine forbids tracing, the caller skips rather than fails.
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(NotTraceable);
        ::raise(SIGSTOP);
        ::execl(argv[1], argv[1], "download", "all", argv[2], "--port", name, "--quiet",
                static_cast<char *>(nullptr));
        std::perror(argv[1]);
        ::_exit(127);
    }

    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
        WEXITSTATUS(status) == NotTraceable) {
        std::cerr << "web_kvlctl_capture: this machine does not allow tracing kvlctl\n";
        return NotTraceable;
    }
    if (!WIFSTOPPED(status)) {
        std::cerr << "web_kvlctl_capture: " << argv[1] << " did not start\n";
        return 2;
    }
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
    ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);

    Recorder recorder;
    std::set<long> portFds;
    std::map<pid_t, __ptrace_syscall_info> entries;
    int exitStatus = -1;
    bool failed = false;
    for (;;) {
        const pid_t pid = ::waitpid(-1, &status, __WALL);
        if (pid < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (pid == child)
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            entries.erase(pid);
            continue;
        }
        int signal = 0;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                entries[pid] = info;
                const auto call = static_cast<long>(info.entry.nr);
                const auto fd = static_cast<long>(info.entry.args[0]);
                if (call == SYS_close && portFds.erase(fd) > 0)
                    recorder.push("close");
            } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && entries.count(pid) > 0) {
                const __ptrace_syscall_info &entry = entries[pid];
                const auto call = static_cast<long>(entry.entry.nr);
                const auto fd = static_cast<long>(entry.entry.args[0]);
                const long result = info.exit.is_error ? -1 : static_cast<long>(info.exit.rval);
                if ((call == SYS_openat || call == SYS_open) && result >= 0 &&
                    linkTarget(pid, result) == name) {
                    portFds.insert(result);
                    recorder.push("open");
                } else if ((call == SYS_write || call == SYS_writev || call == SYS_pwrite64) &&
                           result > 0 && portFds.count(fd) > 0) {
                    std::string bytes;
                    if (!readMaster(master, result, bytes))
                        failed = true;
                    recorder.push("bytes", bytes);
                }
                entries.erase(pid);
            }
        } else if (status >> 16 == 0 && WSTOPSIG(status) != SIGSTOP &&
                   WSTOPSIG(status) != SIGTRAP) {
            // A signal for kvlctl itself: it is delivered as it would be.
            signal = WSTOPSIG(status);
        }
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, signal);
    }
    ::close(master);
    if (failed) {
        std::cerr << "web_kvlctl_capture: bytes that kvlctl wrote did not reach the master\n";
        return 3;
    }
    std::cout << recorder.json(exitStatus);
    return exitStatus < 0 ? 2 : 0;
}
