/*
 * Writes a RIFF file front to back, going back only to fill in sizes. CreateChunk and Write append
 * at the position, and Ascend patches the header through WriteAt, which leaves the position at the
 * end. Nested chunks are ascended from the inside out, since a chunk's size is the distance from
 * its header to the current position.
 */
#include "Platform/Media/RiffWriter.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Platform::Media {

namespace {

void Put32(std::uint8_t* out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

int RiffWriter::Create(const std::filesystem::path& path)
{
    Close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return errno;
    position_ = 0;
    return 0;
}

int RiffWriter::WriteAt(std::uint64_t offset, const void* data, std::size_t size)
{
    if (fd_ < 0) return EBADF;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, bytes, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return 0;
}

int RiffWriter::CreateChunk(Chunk& chunk, std::uint32_t id, std::uint32_t formType)
{
    std::uint8_t header[12];
    Put32(header, id);
    Put32(header + 4, 0);
    std::size_t size = 8;
    if (formType != 0) {
        Put32(header + 8, formType);
        size = 12;
    }
    chunk.headerOffset = position_;
    if (int error = WriteAt(position_, header, size)) return error;
    position_ += size;
    chunk.dataOffset = position_;
    return 0;
}

int RiffWriter::Write(const void* data, std::size_t size)
{
    if (int error = WriteAt(position_, data, size)) return error;
    // Moved only after full success; a repeated call after an error writes from the same offset
    // again.
    position_ += size;
    return 0;
}

int RiffWriter::Ascend(const Chunk& chunk)
{
    // The size counts the form type but not the pad byte.
    const std::uint64_t size = position_ - (chunk.headerOffset + 8);
    // The size field has 32 bits. A larger chunk keeps the 0 that CreateChunk wrote.
    if (size > 0xFFFFFFFFu) return EFBIG;
    // Going through Write moves the position, so the pad byte counts in the parent's size. For 5
    // bytes of data the field says 5 and the parent grows by 6.
    if (size % 2 != 0) {
        const std::uint8_t pad = 0;
        if (int error = Write(&pad, 1)) return error;
    }
    std::uint8_t field[4];
    Put32(field, static_cast<std::uint32_t>(size));
    return WriteAt(chunk.headerOffset + 4, field, 4);
}

int RiffWriter::Close()
{
    if (fd_ < 0) return 0;
    const int result = ::close(fd_) == 0 ? 0 : errno;
    // Reset even when close fails, so the descriptor is not closed a second time by the
    // destructor.
    fd_ = -1;
    return result;
}

} // namespace Platform::Media
