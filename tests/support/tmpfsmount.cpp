/*
 * Mounts a tmpfs in the constructor and detaches it in the destructor; a refusal is kept as text
 * rather than thrown, and an empty text is what the other methods take to mean mounted.
 */
#include "tests/support/tmpfsmount.h"

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <unistd.h>

namespace kvl::test {

TmpfsMount::TmpfsMount(const std::string &folder, const std::string &options) : m_folder(folder)
{
    if (::geteuid() != 0)
        m_failure = "mounting a tmpfs needs root";
    else if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                     options.c_str()) != 0)
        m_failure = std::string("mount refused: ") + std::strerror(errno);
}

TmpfsMount::~TmpfsMount()
{
    // Detaching works even while something there is still open.
    if (m_failure.empty())
        ::umount2(m_folder.c_str(), MNT_DETACH);
}

bool TmpfsMount::makeReadOnly()
{
    return m_failure.empty() &&
           ::mount("tmpfs", m_folder.c_str(), "tmpfs",
                   MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
}

} // namespace kvl::test
