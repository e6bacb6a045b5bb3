/*
 * Turns file error codes and the system's errno into words for the user.
 */
#include "document/errors.h"

#include <cerrno>
#include <cstring>

namespace kvl {

std::string EInOutError::InOutErrorMessage(int code)
{
    switch (code) {
    case InOutCode::FileNotFound:
        return "File not found";
    case InOutCode::InvalidFilename:
        return "Invalid filename";
    case InOutCode::TooManyOpenFiles:
        return "Too many open files";
    case InOutCode::AccessDenied:
        return "File access denied";
    case InOutCode::ReadBeyondEnd:
        return "Read beyond end of file";
    case InOutCode::DiskFull:
        return "Disk full";
    default:
        // A code without a case keeps its number, so 103 gives "I/O error 103".
        return "I/O error " + std::to_string(code);
    }
}

std::string SystemErrorText(const std::string &what)
{
    // errno must still be that of the failed call, so call this before anything else can change
    // it.
    return what + ": " + std::strerror(errno) + ".";
}

} // namespace kvl
