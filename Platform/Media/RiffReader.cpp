/*
 * Walks the chunks of a RIFF stream over a source that can be read at any offset, a file or
 * memory. The reader has a single position: Find searches from it and moves it to the data of the
 * chunk found, Read advances it within that data, and Ascend puts it behind the chunk. Descending
 * again without Ascend therefore looks for chunks inside the data, which suits RIFF and LIST but
 * would take the content of other chunks for headers. Until a source is open, Find and Read return
 * OpenFailed.
 */
#include "Platform/Media/RiffReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Media {

namespace {

constexpr std::uint32_t kRiff = FourCC("RIFF");
constexpr std::uint32_t kList = FourCC("LIST");

// Built byte by byte, so the result does not depend on the byte order of the host or on the
// alignment of p.
std::uint32_t Le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Owns the descriptor and closes it at the end. The size is the one seen at opening; a file that
// shrinks later shows up as a short read, not in Size().
class FileRiffSource final : public RiffSource {
public:
    explicit FileRiffSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FileRiffSource() override { ::close(fd_); }
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) override
    {
        *got = 0;
        auto* out = static_cast<std::uint8_t*>(buffer);
        // pread may give less than asked, so it is repeated until the count is reached. A return
        // of 0 is the end of the file: the result is then true with *got below count, and the
        // caller has to compare the two.
        while (*got < count) {
            const ssize_t n = ::pread(fd_, out + *got, count - *got, static_cast<off_t>(offset + *got));
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (n == 0) break;
            *got += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_;
    std::uint64_t size_;
};

} // namespace

bool MemoryRiffSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got)
{
    *got = 0;
    // Must come before the subtraction below, which would wrap for an offset past the end.
    if (offset >= size_) return true;
    *got = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    std::memcpy(buffer, data_ + offset, *got);
    return true;
}

RiffReader::RiffReader() = default;
RiffReader::~RiffReader() = default;

std::unique_ptr<RiffSource> OpenFileSource(const std::filesystem::path& path, int* error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = fd < 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : errno);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    return std::make_unique<FileRiffSource>(fd, static_cast<std::uint64_t>(st.st_size));
}

RiffError RiffReader::Open(const std::filesystem::path& path)
{
    // Cleared first, so that a failed open leaves the reader without a source instead of pointing
    // at the previous file, which the assignment to file_ destroys.
    source_ = nullptr;
    position_ = 0;
    file_ = OpenFileSource(path, &systemError_);
    if (!file_)
        return RiffError::OpenFailed;
    source_ = file_.get();
    return RiffError::None;
}

void RiffReader::Open(RiffSource& source)
{
    // Closes a file opened earlier. The new source is only pointed to, so file_ stays empty.
    file_.reset();
    source_ = &source;
    position_ = 0;
}

RiffError RiffReader::Descend(RiffChunk& chunk, const RiffChunk* parent, std::uint32_t id, std::uint32_t formType)
{
    return Find(chunk, parent, false, id, formType);
}

RiffError RiffReader::DescendNext(RiffChunk& chunk, const RiffChunk* parent)
{
    return Find(chunk, parent, true, 0, 0);
}

// Steps from header to header without reading the data between them. `chunk` and the position
// change only on success, so after NotFound another id can be searched from the same place.
RiffError RiffReader::Find(RiffChunk& chunk, const RiffChunk* parent, bool anyId, std::uint32_t id,
                           std::uint32_t formType)
{
    if (!source_) return RiffError::OpenFailed;
    const std::uint64_t fileSize = source_->Size();
    std::uint64_t start = 0;
    // A parent's data ends where its header says, but never past the file.
    std::uint64_t limit = fileSize;
    if (parent) {
        start = parent->dataOffset;
        limit = std::min(parent->dataOffset + parent->size, fileSize);
    }
    // From the current position on; before the parent's data, from its start. A position
    // at or past the parent's end finds nothing.
    std::uint64_t at = std::max(position_, start);
    // Fewer than 8 remaining bytes cannot hold a header and end the search as NotFound, not as an
    // error.
    while (at + 8 <= limit) {
        std::uint8_t header[12];
        std::size_t got = 0;
        if (!source_->ReadAt(at, header, 8, &got)) return RiffError::ReadFailed;
        if (got < 8) return RiffError::Truncated;
        RiffChunk found;
        found.id = Le32(header);
        found.size = Le32(header + 4);
        found.dataOffset = at + 8;
        const bool hasForm = found.id == kRiff || found.id == kList;
        if (hasForm) {
            if (found.size < 4 || at + 12 > limit) return RiffError::Truncated;
            if (!source_->ReadAt(at + 8, header + 8, 4, &got)) return RiffError::ReadFailed;
            if (got < 4) return RiffError::Truncated;
            found.formType = Le32(header + 8);
        }
        // A chunk at offset 12 with size 5 has its data from 20 to 25 and its end at 26. Only the
        // 25 is held against the limit, so a last chunk without its pad byte is still accepted.
        const std::uint64_t dataEnd = found.dataOffset + found.size;
        found.end = dataEnd + (found.size & 1);
        if (dataEnd > limit) {
            // The chunk claims more than there is; only the one asked for is an error, any
            // other simply ends the search (nothing after it can be trusted).
            if (anyId || (found.id == id && (!hasForm || formType == 0 || found.formType == formType)))
                return RiffError::Truncated;
            return RiffError::NotFound;
        }
        if (anyId || (found.id == id && (!hasForm || formType == 0 || found.formType == formType))) {
            // The size field counts the form type, which callers do not see as data: a RIFF chunk
            // at 0 with size 36 gets data offset 12 and size 32, while its end stays at 44.
            if (hasForm) {
                found.dataOffset += 4;
                found.size -= 4;
            }
            chunk = found;
            position_ = found.dataOffset;
            return RiffError::None;
        }
        at = found.end;
    }
    return RiffError::NotFound;
}

RiffError RiffReader::Read(const RiffChunk& chunk, void* buffer, std::size_t count, std::size_t* got)
{
    *got = 0;
    if (!source_) return RiffError::OpenFailed;
    const std::uint64_t end = chunk.dataOffset + chunk.size;
    // A position outside the chunk reads as its end: None with *got 0. The check also keeps the
    // next subtraction from wrapping. With data at 44, size 100 and the position at 140, a request
    // for 10 bytes is cut to 4.
    if (position_ < chunk.dataOffset || position_ >= end) return RiffError::None;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, end - position_));
    if (!source_->ReadAt(position_, buffer, want, got)) {
        *got = 0;
        return RiffError::ReadFailed;
    }
    // Moves by what really came, also when the result is Truncated, so the caller can use those
    // *got bytes.
    position_ += *got;
    return *got < want ? RiffError::Truncated : RiffError::None;
}

void RiffReader::Ascend(const RiffChunk& chunk)
{
    position_ = chunk.end;
}

} // namespace Platform::Media
