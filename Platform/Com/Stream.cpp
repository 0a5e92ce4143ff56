/*
 * Gives a file on disk the IStream interface. CreateStreamOnFile checks the mode, opens the file
 * and hands the descriptor to a shared OpenFile; Clone makes further streams on that same
 * OpenFile. Each stream keeps its own position and passes it to pread and pwrite, so the
 * descriptor's own offset plays no part. System errors come back as HRESULTs through FromErrno.
 */
#include "Platform/Com/Stream.h"

#include "Platform/Base/Win32Errors.h"
#include "Platform/Com/Object.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// The access mode is a number in these two bits, not a set of flags, so it is masked and compared
// as a whole; the value with both bits set is refused on opening.
constexpr DWORD kAccessMask = 0x3;
constexpr DWORD kShareMask = 0x70;
constexpr DWORD kKnownFlags = kAccessMask | kShareMask | STGM_CREATE | STGM_DELETEONRELEASE;

HRESULT FromErrno(int error)
{
    switch (error) {
    case ENOENT: return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR: return HRESULT_FROM_WIN32(3);   // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM:
    case EISDIR: return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case ENOSPC: return HRESULT_FROM_WIN32(112);  // ERROR_DISK_FULL
    case EMFILE:
    case ENFILE: return HRESULT_FROM_WIN32(4);    // ERROR_TOO_MANY_OPEN_FILES
    case ENAMETOOLONG: return HRESULT_FROM_WIN32(206); // ERROR_FILENAME_EXCED_RANGE
    default: return HRESULT_FROM_WIN32(31);       // ERROR_GEN_FAILURE
    }
}

// The open file every clone of a stream shares.
struct OpenFile {
    OpenFile(int fd, std::filesystem::path path, DWORD mode) : fd(fd), path(std::move(path)), mode(mode) {}
    ~OpenFile()
    {
        // Runs when the last stream sharing the file goes, so releasing one clone does not remove
        // the file under the others.
        if (mode & STGM_DELETEONRELEASE) ::unlink(path.c_str());
        ::close(fd);
    }
    int fd;
    std::filesystem::path path;
    DWORD mode;
};

// The mutex guards this stream's position alone. Clones do not lock each other out, so overlapping
// reads and writes through two of them are not ordered here.
class CFileStream final : public ComObject<CFileStream, IStream, Via<ISequentialStream, IStream>> {
public:
    static constexpr bool aggregatable = false;

    CFileStream(std::shared_ptr<OpenFile> file, std::uint64_t position) : file_(std::move(file)), position_(position) {}

    HRESULT Read(void* buffer, ULONG count, ULONG* read) override
    {
        if (read) *read = 0;
        if (!buffer && count) return E_POINTER;
        if ((file_->mode & kAccessMask) == STGM_WRITE) return STG_E_ACCESSDENIED;
        std::lock_guard lock(mutex_);
        ULONG done = 0;
        auto* out = static_cast<std::uint8_t*>(buffer);
        while (done < count) {
            const ssize_t n = ::pread(file_->fd, out + done, count - done, static_cast<off_t>(position_ + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                // A failed read leaves the position and the reported count as they were at the
                // start, even if earlier rounds filled part of the buffer.
                return FromErrno(errno);
            }
            // End of file is a success with a smaller count: asking for 20 bytes at position 90 of
            // a 100-byte file gives 10 and S_OK.
            if (n == 0) break;
            done += static_cast<ULONG>(n);
        }
        position_ += done;
        if (read) *read = done;
        return S_OK;
    }

    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override
    {
        if (written) *written = 0;
        if (!buffer && count) return E_POINTER;
        if ((file_->mode & kAccessMask) == STGM_READ) return STG_E_ACCESSDENIED;
        std::lock_guard lock(mutex_);
        ULONG done = 0;
        const auto* in = static_cast<const std::uint8_t*>(buffer);
        while (done < count) {
            const ssize_t n = ::pwrite(file_->fd, in + done, count - done, static_cast<off_t>(position_ + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                // Bytes already written stay in the file, so the position moves past them and the
                // caller learns how many there were.
                position_ += done;
                if (written) *written = done;
                return FromErrno(errno);
            }
            done += static_cast<ULONG>(n);
        }
        position_ += done;
        if (written) *written = done;
        return S_OK;
    }

    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition) override
    {
        std::lock_guard lock(mutex_);
        std::int64_t base = 0;
        switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<std::int64_t>(position_); break;
        case STREAM_SEEK_END: {
            struct stat st{};
            if (::fstat(file_->fd, &st) != 0) return FromErrno(errno);
            base = st.st_size;
            break;
        }
        default: return STG_E_INVALIDFUNCTION;
        }
        // The first test keeps the sum from overflowing, so it must come before the addition. From
        // base 10, a move of -11 gives -1 and is refused with the position unchanged; moving
        // beyond the end of the file is allowed.
        if ((move > 0 && base > std::numeric_limits<std::int64_t>::max() - move) || base + move < 0)
            return STG_E_INVALIDFUNCTION;
        position_ = static_cast<std::uint64_t>(base + move);
        if (newPosition) *newPosition = position_;
        return S_OK;
    }

    HRESULT SetSize(std::uint64_t size) override
    {
        if ((file_->mode & kAccessMask) == STGM_READ) return STG_E_ACCESSDENIED;
        // Checked before the cast, as a larger size would not fit off_t. The position is not
        // adjusted when the file shrinks below it.
        if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return STG_E_INVALIDFUNCTION;
        return ::ftruncate(file_->fd, static_cast<off_t>(size)) == 0 ? S_OK : FromErrno(errno);
    }

    HRESULT CopyTo(IStream* target, std::uint64_t count, std::uint64_t* read, std::uint64_t* written) override
    {
        if (read) *read = 0;
        if (written) *written = 0;
        if (!target) return E_POINTER;
        std::uint8_t buffer[65536];
        // Read takes mutex_ itself, and it is not recursive, so no lock may be held here; that
        // also lets target be this same stream. A count of 150000 goes in pieces of 65536, 65536
        // and 18928. The totals grow with each piece, so after a failure they show how far the
        // copy came.
        while (count > 0) {
            ULONG got = 0, put = 0;
            HRESULT hr = Read(buffer, static_cast<ULONG>(std::min<std::uint64_t>(count, sizeof buffer)), &got);
            if (FAILED(hr)) return hr;
            if (got == 0) break;
            if (read) *read += got;
            hr = target->Write(buffer, got, &put);
            if (written) *written += put;
            if (FAILED(hr)) return hr;
            count -= got;
        }
        return S_OK;
    }

    HRESULT Commit(DWORD) override
    {
        // A stream opened for reading has written nothing to flush.
        if ((file_->mode & kAccessMask) == STGM_READ) return S_OK;
        return ::fsync(file_->fd) == 0 ? S_OK : FromErrno(errno);
    }
    // Writes go to the file at once: there is nothing to take back.
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(std::uint64_t, std::uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(std::uint64_t, std::uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }

    HRESULT Stat(STATSTG* stat, DWORD flags) override
    {
        if (!stat) return E_POINTER;
        struct stat st{};
        if (::fstat(file_->fd, &st) != 0) return FromErrno(errno);
        stat->name = (flags & STATFLAG_NONAME) ? Bstr() : Bstr(Utf8ToUtf16(file_->path.string()));
        stat->type = STGTY_STREAM;
        stat->size = static_cast<std::uint64_t>(st.st_size);
        stat->mode = file_->mode;
        return S_OK;
    }

    HRESULT Clone(IStream** clone) override
    {
        if (!clone) return E_POINTER;
        // The clone starts at this stream's current position, read under the lock, and moves on
        // its own afterwards.
        std::lock_guard lock(mutex_);
        *clone = CFileStream::Make(file_, position_).Detach();
        return S_OK;
    }

private:
    std::shared_ptr<OpenFile> file_;
    std::mutex mutex_; // guards position_
    std::uint64_t position_;
};

} // namespace

HRESULT CreateStreamOnFile(const std::filesystem::path& path, DWORD mode, IStream** stream)
{
    if (!stream) return E_POINTER;
    *stream = nullptr;
    if ((mode & ~kKnownFlags) != 0 || (mode & kAccessMask) == kAccessMask) return STG_E_INVALIDFLAG;
    int flags = O_CLOEXEC;
    switch (mode & kAccessMask) {
    case STGM_READ: flags |= O_RDONLY; break;
    case STGM_WRITE: flags |= O_WRONLY; break;
    default: flags |= O_RDWR; break;
    }
    // An existing file is emptied. Without this flag a missing file is an error and an existing
    // one keeps its contents.
    if (mode & STGM_CREATE) flags |= O_CREAT | O_TRUNC;
    const int fd = ::open(path.c_str(), flags, 0660);
    if (fd < 0) return FromErrno(errno);
    struct stat st{};
    // Opening a directory for reading succeeds, so it has to be refused here.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // Saved before close, which may change errno. If fstat failed, st is still all zero and
        // does not look like a directory, so errno is used.
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return FromErrno(error);
    }
    std::shared_ptr<OpenFile> file;
    try {
        file = std::make_shared<OpenFile>(fd, path, mode);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return E_OUTOFMEMORY;
    }
    // The OpenFile now owns the descriptor, so a failure here must not close it again: dropping
    // the last reference does that.
    try {
        *stream = CFileStream::Make(std::move(file), 0).Detach();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

} // namespace Platform
