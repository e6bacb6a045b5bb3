/*
 * Runs a test step in a forked child and hands its text back through a pipe. Both public runners
 * lead to runForked and differ only in whether a root parent's child sheds root first. Failures of
 * pipe, fork, privilege drop or the step itself come back as text too, so a caller sees them by
 * comparing the result.
 */
#include "tests/support/asuser.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvl::test {
namespace {

void writeAll(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

std::string runForked(const std::function<std::string()> &step, bool dropPrivileges)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return std::string("pipe failed: ") + std::strerror(errno);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return std::string("fork failed: ") + std::strerror(errno);
    }
    if (child == 0) {
        ::close(channel[0]);
        std::string result;
        const UnprivilegedUser user = Unprivileged();
        // The order matters: once setuid has given up root, the groups can no longer be changed.
        if (dropPrivileges && user.dropsPrivileges &&
            (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)) {
            result = std::string("cannot drop privileges: ") + std::strerror(errno);
        } else {
            // An exception let out here would unwind the child's copy of the caller's stack and
            // could carry on the tests there.
            try {
                result = step();
            } catch (const std::exception &e) {
                result = std::string("unexpected exception: ") + e.what();
            } catch (...) {
                result = "unexpected exception";
            }
        }
        writeAll(channel[1], result);
        ::_exit(0);
    }

    ::close(channel[1]);
    std::string output;
    char buffer[4096];
    // Ends when no write end is open, hence the parent's close above. Reading comes before
    // waitpid, as a child with more text than the pipe holds blocks until it is read.
    for (;;) {
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A step that crashes has sent nothing yet, so signal 11 gives just " [child ended by signal
    // 11]".
    if (WIFSIGNALED(status))
        return output + " [child ended by signal " + std::to_string(WTERMSIG(status)) + "]";
    return output;
}

} // namespace

UnprivilegedUser Unprivileged()
{
    if (::geteuid() != 0)
        return {::geteuid(), ::getegid(), false};
    if (const passwd *nobody = ::getpwnam("nobody"))
        return {nobody->pw_uid, nobody->pw_gid, true};
    return {65534, 65534, true};
}

std::string RunInChild(const std::function<std::string()> &step)
{
    return runForked(step, false);
}

std::string RunAsUnprivileged(const std::function<std::string()> &step)
{
    return runForked(step, true);
}

} // namespace kvl::test
