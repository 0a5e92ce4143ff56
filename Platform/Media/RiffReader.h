// Reading RIFF files (WAVE and the like) chunk by chunk: descend into a chunk found by its
// id (and form type, for "RIFF" and "LIST"), read its data, ascend out of it to the next.
//
//     Platform::Media::RiffReader riff;
//     if (riff.Open(path) != RiffError::None) ...
//     RiffChunk wave, fmt;
//     riff.Descend(wave, nullptr, FourCC("RIFF"), FourCC("WAVE"));
//     riff.Descend(fmt, &wave, FourCC("fmt "));
//     riff.Read(buffer, 14, &got);
//     riff.Ascend(fmt);
//
// The file is outside input: a chunk that claims more bytes than its parent (or the file)
// holds is refused (Truncated) instead of being read past, and every offset is computed in
// 64 bits, so no size in a file can wrap an offset. The reader never reads more than it was
// asked for, whatever a size field says.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace Platform::Media {

// A four-character code as it lies in the file, first character in the lowest byte.
constexpr std::uint32_t FourCC(std::string_view code)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(i < code.size() ? code[i] : ' ')) << (8 * i);
    return v;
}

enum class RiffError {
    None,
    OpenFailed, // the file cannot be opened (errno is kept by the reader)
    NotFound,   // no chunk of that id (and form type) before the end of the parent
    Truncated,  // a chunk header or a chunk's data lies beyond its parent or the file's end
    ReadFailed, // the system refused a read
};

// Where the bytes come from: a file, or memory (tests, fuzzing).
class RiffSource {
public:
    virtual ~RiffSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Reads up to `count` bytes at `offset`; false when the system refused the read. Fewer
    // bytes than asked only at the end of the source.
    virtual bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) = 0;
};

// A source over a regular file, opened for reading; null, with the errno, when the file
// cannot be opened or is not a regular file.
std::unique_ptr<RiffSource> OpenFileSource(const std::filesystem::path& path, int* error);

// One chunk the reader descended into.
struct RiffChunk {
    std::uint32_t id = 0;
    std::uint32_t size = 0;       // of the data, as the header says
    std::uint32_t formType = 0;   // of a "RIFF" or "LIST" chunk, else 0
    std::uint64_t dataOffset = 0; // of the data (after the form type of RIFF and LIST)
    std::uint64_t end = 0;        // just after the data, padding to an even offset included
};

class RiffReader {
public:
    RiffReader();
    ~RiffReader();
    RiffReader(const RiffReader&) = delete;
    RiffReader& operator=(const RiffReader&) = delete;

    // Opens a file for reading (OpenFailed, with the errno in SystemError()).
    RiffError Open(const std::filesystem::path& path);
    // Reads from a source the caller keeps alive while the reader uses it.
    void Open(RiffSource& source);
    int SystemError() const { return systemError_; }

    // Finds the next chunk with this id from the current position up to the end of the
    // parent (or of the file, without a parent) and moves to the start of its data. For the
    // ids "RIFF" and "LIST" the form type must match too, unless it is 0. With a parent the
    // search starts at the parent's data when the current position lies before it, and
    // finds nothing when it lies at or past the parent's end.
    RiffError Descend(RiffChunk& chunk, const RiffChunk* parent, std::uint32_t id, std::uint32_t formType = 0);
    // The next chunk of any id inside the parent (or the file), as Descend finds it.
    RiffError DescendNext(RiffChunk& chunk, const RiffChunk* parent);
    // Reads up to `count` bytes of the data of `chunk` from the current position, never past
    // its end; *got says how many (0 at its end).
    RiffError Read(const RiffChunk& chunk, void* buffer, std::size_t count, std::size_t* got);
    // Moves to just after the chunk (its padding byte included).
    void Ascend(const RiffChunk& chunk);

    std::uint64_t Position() const { return position_; }

private:
    RiffError Find(RiffChunk& chunk, const RiffChunk* parent, bool anyId, std::uint32_t id, std::uint32_t formType);

    std::unique_ptr<RiffSource> file_;
    RiffSource* source_ = nullptr;
    std::uint64_t position_ = 0;
    int systemError_ = 0;
};

// A source over bytes in memory, which must outlive it.
class MemoryRiffSource final : public RiffSource {
public:
    MemoryRiffSource(const void* data, std::size_t size) : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

} // namespace Platform::Media
