#pragma once

#include <string>

namespace kvl::test {

// A small tmpfs mounted on an existing folder for as long as this lives, for
// faults such as a full disk or a read-only medium. Mounting needs root.
class TmpfsMount
{
public:
    TmpfsMount(const std::string &folder, const std::string &options);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    // Empty when mounted, else why not.
    const std::string &failure() const { return m_failure; }
    bool makeReadOnly();

private:
    std::string m_folder;
    std::string m_failure;
};

} // namespace kvl::test
