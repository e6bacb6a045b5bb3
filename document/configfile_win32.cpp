#include "document/configfile_os.h"

#include "document/errors.h"

#include <string>
#include <utility>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace kvl::fileos {
namespace {

int inOutCode(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        return InOutCode::FileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_NO_UNICODE_TRANSLATION:
        return InOutCode::InvalidFilename;
    case ERROR_TOO_MANY_OPEN_FILES:
        return InOutCode::TooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return InOutCode::AccessDenied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return InOutCode::DiskFull;
    default:
        return static_cast<int>(error);
    }
}

[[noreturn]] void raise(DWORD error)
{
    throw EInOutError(inOutCode(error));
}

HANDLE handleOf(std::intptr_t native)
{
    return reinterpret_cast<HANDLE>(native);
}

std::intptr_t nativeOf(HANDLE handle)
{
    return reinterpret_cast<std::intptr_t>(handle);
}

// Paths are UTF-8 everywhere in the program; the wide functions take any name
// the file system can hold, whatever the code page.
std::wstring widePath(const std::string &path)
{
    if (path.empty())
        return {};
    const int size = static_cast<int>(path.size());
    const int length =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
    if (length == 0)
        raise(::GetLastError());
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, wide.data(), length);
    return wide;
}

std::string utf8Path(const std::wstring &path)
{
    const int size = static_cast<int>(path.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, path.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, path.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

HANDLE openHandle(const std::string &path, DWORD access, DWORD creation)
{
    return ::CreateFileW(widePath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The name the file has once every link to it has been followed.
std::string finalPathOf(HANDLE file)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(
            file, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
        if (length == 0)
            raise(::GetLastError());
        if (length < path.size()) {
            path.resize(length);
            return utf8Path(path);
        }
        path.resize(length);
    }
}

OVERLAPPED at(std::uint64_t offset)
{
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return overlapped;
}

DWORD chunkOf(std::size_t size)
{
    return size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
}

} // namespace

std::uint64_t OsFile::size() const
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handleOf(m_native), &size))
        raise(::GetLastError());
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t OsFile::readAt(void *data, std::size_t size, std::uint64_t offset)
{
    OVERLAPPED from = at(offset);
    DWORD done = 0;
    if (!::ReadFile(handleOf(m_native), data, chunkOf(size), &done, &from)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF)
            return 0;
        raise(error);
    }
    return done;
}

std::size_t OsFile::writeAt(const void *data, std::size_t size, std::uint64_t offset)
{
    OVERLAPPED from = at(offset);
    DWORD done = 0;
    if (!::WriteFile(handleOf(m_native), data, chunkOf(size), &done, &from))
        raise(::GetLastError());
    return done;
}

void OsFile::truncate(std::uint64_t size)
{
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(handleOf(m_native), end, nullptr, FILE_BEGIN) ||
        !::SetEndOfFile(handleOf(m_native)))
        raise(::GetLastError());
}

void OsFile::sync()
{
    // Devices, consoles and pipes cannot be flushed; there is nothing to make durable then.
    if (!::FlushFileBuffers(handleOf(m_native))) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_INVALID_FUNCTION && error != ERROR_INVALID_HANDLE)
            raise(error);
    }
}

void OsFile::close()
{
    if (!::CloseHandle(handleOf(std::exchange(m_native, None))))
        raise(::GetLastError());
}

void OsFile::discard() noexcept
{
    if (m_native != None)
        ::CloseHandle(handleOf(std::exchange(m_native, None)));
}

OsFile OpenExisting(const std::string &path, Access access)
{
    const DWORD rights = access == Access::Read    ? GENERIC_READ
                         : access == Access::Write ? GENERIC_WRITE
                                                   : GENERIC_READ | GENERIC_WRITE;
    const HANDLE handle = openHandle(path, rights, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE)
        raise(::GetLastError());
    OsFile file(nativeOf(handle));
    // A pipe, a console or a device is no configuration file; refused as a folder is.
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        throw EInOutError(InOutCode::AccessDenied);
    return file;
}

// Opening the file for writing asks what truncating it would have asked: the
// user's rights, the read-only attribute, a folder, another program holding it
// without sharing.
SaveTarget ResolveSaveTarget(const std::string &path)
{
    SaveTarget target;
    target.path = path;
    const HANDLE handle = openHandle(path, GENERIC_WRITE, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return target;
        raise(error);
    }
    OsFile file(nativeOf(handle));
    target.exists = true;
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        throw EInOutError(InOutCode::AccessDenied);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information))
        raise(::GetLastError());
    // A new file would not reach the other names of a hard-linked file.
    target.writeInPlace = information.nNumberOfLinks > 1;
    const DWORD attributes = ::GetFileAttributesW(widePath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        target.path = finalPathOf(handle);
    file.close();
    return target;
}

std::string TemporaryStem(const std::string &path)
{
    const std::size_t separator = path.find_last_of("\\/:");
    const std::size_t baseAt = separator == std::string::npos ? 0 : separator + 1;
    // Room for the suffix within the longest name a folder entry may have.
    return path.substr(0, baseAt) + "." + path.substr(baseAt, 200) + ".";
}

CreateOutcome CreateNewFile(const std::string &path, OsFile &file)
{
    const HANDLE handle = ::CreateFileW(widePath(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return {inOutCode(error), error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS};
    }
    file = OsFile(nativeOf(handle));
    return {};
}

// The new file has the permissions that the folder gives every new file, as a
// file created there by any program has.
bool TakeOver(OsFile &, const SaveTarget &)
{
    return true;
}

void ReplaceWith(const std::string &replacement, const SaveTarget &target)
{
    // Write-through: the move is on the disk when it returns, as the data already is.
    if (!::MoveFileExW(widePath(replacement).c_str(), widePath(target.path).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        raise(::GetLastError());
}

void RemoveFile(const std::string &path) noexcept
{
    // The name was converted once already, when the file was created.
    try {
        ::DeleteFileW(widePath(path).c_str());
    } catch (...) {
    }
}

} // namespace kvl::fileos
