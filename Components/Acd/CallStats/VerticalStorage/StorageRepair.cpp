// Putting a storage file back in order when a writer reopens it: a crash or a full disk may
// have left half a record at its end, and the parallel streams of a series may hold more or
// fewer records than its main stream.
#include "Components/Acd/CallStats/VerticalStorage/BufferedFile.h"
#include "Components/Acd/CallStats/VerticalStorage/StorageFiles.h"
#include "Components/Acd/CallStats/VerticalStorage/VerticalStorage.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KELvo::CallStats {
namespace {

bool ReadAt(int fd, void* into, std::size_t n, off_t at)
{
    auto* p = static_cast<std::uint8_t*>(into);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
        at += got;
    }
    return true;
}

bool AppendZeros(int fd, std::uint64_t n)
{
    static const std::uint8_t zeros[4096] = {};
    if (::lseek(fd, 0, SEEK_END) < 0)
        return false;
    while (n > 0) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof zeros));
        if (!WriteAll(fd, zeros, piece))
            return false;
        n -= piece;
    }
    return true;
}

bool Cut(int fd, std::uint64_t size, std::uint64_t fileSize)
{
    return size == fileSize || ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

// Brings the records after the header to the expected count.
bool Align(int fd, std::uint64_t headerSize, std::uint32_t recordSize, std::uint64_t fileSize, std::uint64_t& expected)
{
    if (recordSize > 0) {
        const std::uint64_t whole = (fileSize - headerSize) / recordSize;
        if (expected == kUnknownCount)
            expected = whole;
        if (whole >= expected)
            return Cut(fd, headerSize + recordSize * expected, fileSize);
        return Cut(fd, headerSize + recordSize * whole, fileSize) && AppendZeros(fd, (expected - whole) * recordSize);
    }
    if (expected == 0)
        return Cut(fd, headerSize, fileSize);
    std::uint64_t at = headerSize, count = 0;
    while (count != expected) {
        std::uint8_t length[4];
        if (at + 4 > fileSize || !ReadAt(fd, length, 4, static_cast<off_t>(at)) || at + 4 + LoadNumber(length) > fileSize)
            break;
        at += 4 + LoadNumber(length);
        ++count;
    }
    if (!Cut(fd, at, fileSize))
        return false;
    if (expected == kUnknownCount)
        expected = count;
    // Empty records (a zero length each) stand in for the ones the stream lost.
    return count >= expected || AppendZeros(fd, (expected - count) * 4);
}

} // namespace

int RepairStorageFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& header, std::uint64_t& expected)
{
    int fd = OpenStorageFileForRepair(path);
    if (fd < 0)
        return -1;
    struct stat st{};
    std::uint8_t head[VerticalStorage::HeaderSize];
    bool keep = ::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(VerticalStorage::HeaderSize) &&
                ReadAt(fd, head, sizeof head, 0);
    const std::uint32_t headerSize = keep ? LoadNumber(head) : 0;
    keep = keep && headerSize >= VerticalStorage::HeaderSize && headerSize <= static_cast<std::uint64_t>(st.st_size);
    std::uint32_t recordSize = keep ? LoadNumber(head + 8) : 0;
    std::uint64_t fileSize = keep ? static_cast<std::uint64_t>(st.st_size) : 0;
    std::uint64_t start = headerSize;
    if (!keep) {
        // No header to trust: the file starts again, and so do the other streams' counts.
        if (header.size() < VerticalStorage::HeaderSize || ::ftruncate(fd, 0) != 0 || !WriteAll(fd, header.data(), header.size())) {
            ::close(fd);
            return -1;
        }
        recordSize = LoadNumber(header.data() + 8);
        fileSize = start = header.size();
        expected = 0;
    }
    // The mended form of a repair that filled the stream up: the file is consistent, so the
    // event being appended goes in.
    if (!Align(fd, start, recordSize, fileSize, expected) || ::fcntl(fd, F_SETFL, O_APPEND) != 0 || ::lseek(fd, 0, SEEK_END) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace KELvo::CallStats
