// Writing RIFF files chunk by chunk, the counterpart of RiffReader: create a chunk (with a
// form type for "RIFF" and "LIST"), write its data, ascend out of it, which writes the size
// the data came to into its header and pads it to an even length. A file can be written
// while its length is not known yet; the sizes are right once every chunk is ascended.
//
//     Platform::Media::RiffWriter riff;
//     if (int error = riff.Create(path)) ...
//     RiffWriter::Chunk wave = riff.CreateChunk(FourCC("RIFF"), FourCC("WAVE"));
//     RiffWriter::Chunk fmt = riff.CreateChunk(FourCC("fmt "));
//     riff.Write(format, 18);
//     riff.Ascend(fmt);
//     ...
//     riff.Ascend(wave);
//     riff.Close();
#pragma once
#include "Platform/Media/RiffReader.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace Platform::Media {

class RiffWriter {
public:
    struct Chunk {
        std::uint64_t headerOffset = 0; // of the chunk's id
        std::uint64_t dataOffset = 0;   // of the data (after the form type of RIFF and LIST)
    };

    RiffWriter() = default;
    ~RiffWriter() { Close(); }
    RiffWriter(const RiffWriter&) = delete;
    RiffWriter& operator=(const RiffWriter&) = delete;

    // Creates (or truncates) the file for writing, readable by others but not writable by
    // them; 0 or the errno of the failure.
    int Create(const std::filesystem::path& path);
    bool IsOpen() const { return fd_ >= 0; }

    // Each returns 0 or the errno of the write that failed (ENOSPC for a short write).
    // A chunk's header with size 0, the form type after it when formType is not 0.
    int CreateChunk(Chunk& chunk, std::uint32_t id, std::uint32_t formType = 0);
    int Write(const void* data, std::size_t size);
    // The chunk's size becomes what was written since its data began; an odd size gets a
    // pad byte. The position is the end of the file afterwards.
    int Ascend(const Chunk& chunk);
    // Closes the file; 0 or the errno of the close.
    int Close();

    std::uint64_t Position() const { return position_; }

private:
    int WriteAt(std::uint64_t offset, const void* data, std::size_t size);

    int fd_ = -1;
    std::uint64_t position_ = 0;
};

} // namespace Platform::Media
