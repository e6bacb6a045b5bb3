#pragma once

#include <functional>
#include <string>

#include <sys/types.h>

namespace kvl::test {

// Root is never denied a file, so steps that must meet a denial run as this
// user: nobody when the tests run as root, otherwise the current user.
struct UnprivilegedUser
{
    uid_t uid;
    gid_t gid;
    bool dropsPrivileges;
};
UnprivilegedUser Unprivileged();

// Runs step in a forked child (as the unprivileged user with RunAsUnprivileged)
// and returns the text it returned, or a description of how the child failed.
// The child leaves with _exit, so the parent's exit handlers (the test
// framework's, the sanitizers') never run twice. The step must not use QTest
// checks: they would be counted in the child only.
std::string RunInChild(const std::function<std::string()> &step);
std::string RunAsUnprivileged(const std::function<std::string()> &step);

} // namespace kvl::test
