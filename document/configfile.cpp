/*
 * Loads and saves a configuration record as the raw bytes of TConfigData. Loading checks the size
 * of the opened file before it reads and copies out the first record. Saving normally fills a
 * temporary file beside the target and then moves it into place, but writes over the existing file
 * when a replacement would lose something or cannot be created there.
 */
#include "document/configfile.h"

#include "document/configfile_os.h"
#include "document/errors.h"
#include "document/kvlGlobals01.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kvl {
namespace {

using fileos::Access;
using fileos::OsFile;
using fileos::SaveTarget;

// Records are copied to and from bytes with memcpy and casts, which is only valid for such a type.
// It also makes the struct's memory layout the file format.
static_assert(std::is_trivially_copyable_v<TConfigData>);

// One readAt may deliver only part of the bytes, hence the loop. A return of 0 means the file
// ended early, for instance because it shrank after its size was taken.
void readBytes(OsFile &file, char *bytes, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const std::size_t n = file.readAt(bytes + done, size - done, done);
        if (n == 0)
            throw EInOutError(InOutCode::ReadBeyondEnd);
        done += n;
    }
}

void writeRecord(OsFile &file, const TConfigData &record)
{
    const auto *bytes = reinterpret_cast<const char *>(&record);
    std::size_t done = 0;
    while (done < sizeof record) {
        const std::size_t n = file.writeAt(bytes + done, sizeof record - done, done);
        if (n == 0)
            throw EInOutError(InOutCode::DiskFull);
        done += n;
    }
}

// A new file beside the target; removed again unless it has taken the target's place.
class TemporaryFile
{
public:
    // A failed creation does not throw but leaves created() false and the code in error(), so that
    // WriteConfigFile can still choose to write in place.
    explicit TemporaryFile(const std::string &stem)
    {
        static const char alphabet[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::random_device entropy;
        std::mt19937 random(entropy());
        // sizeof counts the terminating null, so the last of the 62 characters has index sizeof
        // alphabet - 2.
        std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string candidate = stem;
            for (int i = 0; i < 8; ++i)
                candidate += alphabet[pick(random)];
            candidate += ".tmp";
            m_outcome = fileos::CreateNewFile(candidate, m_file);
            if (m_outcome.code == 0) {
                m_path = std::move(candidate);
                return;
            }
            // Another name only helps when this one was taken; other failures would just repeat.
            if (!m_outcome.nameTaken)
                return;
        }
    }

    ~TemporaryFile() { discard(); }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    bool created() const { return !m_path.empty(); }
    int error() const { return m_outcome.code; }
    OsFile &file() { return m_file; }

    // The path is forgotten only after ReplaceWith succeeds; if that or the close throws, the
    // destructor still removes the temporary file.
    void replace(const SaveTarget &target)
    {
        m_file.close();
        fileos::ReplaceWith(m_path, target);
        m_path.clear();
    }

    // May be called twice, as the destructor does after an explicit call: the path is emptied as
    // it is handed to RemoveFile.
    void discard()
    {
        m_file.discard();
        if (!m_path.empty())
            fileos::RemoveFile(std::exchange(m_path, std::string()));
    }

private:
    OsFile m_file;
    fileos::CreateOutcome m_outcome;
    std::string m_path;
};

// No new disk space is needed when the file already holds a record, and its
// identity (its names, owner and attributes) stays as it was.
void overwriteInPlace(const SaveTarget &target, const TConfigData &record)
{
    OsFile file = fileos::OpenExisting(target.path, Access::Write);
    writeRecord(file, record);
    // Cuts off whatever followed the first record in the old file.
    file.truncate(ConfigDataSize);
    file.sync();
    file.close();
}

// A configuration file holds one record, and less than another after it,
// which is never read.
bool holdsOneRecord(std::uint64_t size)
{
    // Integer division accepts sizes from one record up to a byte short of two; an empty or
    // shorter file gives 0.
    return size / ConfigDataSize == 1;
}

// The caller must have checked that bytes holds at least a whole record, since memcpy does not.
TConfigData firstRecord(std::string_view bytes)
{
    TConfigData record;
    std::memcpy(&record, bytes.data(), sizeof record);
    return record;
}

// Opening for writing as well is how the window has always refused a file it
// could not save back, with "File access denied".
bool loadRecord(const std::string &path, Access access, TConfigData &record,
                std::string *whole = nullptr)
{
    OsFile file = fileos::OpenExisting(path, access);
    const std::uint64_t size = file.size();
    if (!holdsOneRecord(size)) {
        file.close();
        return false;
    }

    // Without whole, only the first record is read and any bytes after it are left alone.
    std::string bytes(whole ? static_cast<std::size_t>(size) : sizeof(TConfigData), '\0');
    readBytes(file, bytes.data(), bytes.size());
    file.close();
    record = firstRecord(bytes);
    if (whole)
        *whole = std::move(bytes);
    return true;
}

} // namespace

std::string FileBytesOfRecord(const TConfigData &record)
{
    return std::string(reinterpret_cast<const char *>(&record), sizeof record);
}

namespace {

Problem notConfiguration()
{
    return {Failure::NotConfiguration, NotKvlFileMessage};
}

} // namespace

Result<TConfigData> RecordFromFileBytes(std::string_view bytes)
{
    if (!holdsOneRecord(bytes.size()))
        return notConfiguration();
    return firstRecord(bytes);
}

Result<TConfigData> LoadConfigFile(const std::string &path)
{
    TConfigData record{};
    if (!loadRecord(path, Access::ReadWrite, record))
        return notConfiguration();
    return record;
}

Result<TConfigData> ReadConfigFile(const std::string &path, std::string *fileBytes)
{
    TConfigData record{};
    if (!loadRecord(path, Access::Read, record, fileBytes))
        return notConfiguration();
    return record;
}

void WriteConfigFile(const std::string &path, const TConfigData &record)
{
    const SaveTarget target = fileos::ResolveSaveTarget(path);
    if (target.exists && target.writeInPlace) {
        overwriteInPlace(target, record);
        return;
    }

    TemporaryFile temporary(fileos::TemporaryStem(target.path));
    if (!temporary.created()) {
        // A folder closed to new files, holding a file the user may change.
        if (target.exists && temporary.error() == InOutCode::AccessDenied) {
            overwriteInPlace(target, record);
            return;
        }
        throw EInOutError(temporary.error());
    }
    // Done before any content is written, so that falling back to the old file costs nothing but
    // the empty temporary one.
    if (target.exists && !fileos::TakeOver(temporary.file(), target)) {
        temporary.discard();
        overwriteInPlace(target, record);
        return;
    }

    // The order matters: the content must be durable before the new file takes the target's name,
    // or a crash could leave that name on an incomplete record.
    writeRecord(temporary.file(), record);
    temporary.file().sync();
    temporary.replace(target);
}

} // namespace kvl
