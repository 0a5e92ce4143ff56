// Writing a RIFF WAVE file of PureWaveFormat data: an 18-byte "fmt " chunk and the "data"
// chunk, whose sizes are fixed when the writer closes.
//
// Nothing is ever half-written: the file is written under a new name beside the
// destination and renamed over it only when Commit has closed it whole, so the destination
// stays as it was when any step fails or the writer is dropped before Commit.
#pragma once
#include "Platform/Media/RiffWriter.h"

#include <cstddef>
#include <filesystem>

namespace KELvo::SetupKit {

class WaveWriter {
public:
    WaveWriter() = default;
    ~WaveWriter();
    WaveWriter(const WaveWriter&) = delete;
    WaveWriter& operator=(const WaveWriter&) = delete;

    // Each raises ComError: the Win32 error of a failed system call as an HRESULT; E_FAIL
    // "Assertion failed - !m_hmmio" for an open writer and "Assertion failed - m_bInit" for a
    // write before Open.
    void Open(const std::filesystem::path& dest);
    // A last write ends the data; an empty write that is not the last does nothing.
    void Write(const void* data, std::size_t size, bool last);
    // Fixes the sizes, closes the file and puts it in the destination's place.
    void Commit();

private:
    void Discard() noexcept;

    Platform::Media::RiffWriter riff_;
    Platform::Media::RiffWriter::Chunk wave_, data_;
    std::filesystem::path dest_, temp_;
    bool init_ = false;
};

} // namespace KELvo::SetupKit
