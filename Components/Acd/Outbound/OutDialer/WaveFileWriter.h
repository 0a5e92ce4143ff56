// A WAVE file written as audio arrives: Open creates the RIFF form, its format record and
// the data chunk; each Write appends to the data; Close ascends out of the data and the
// form, which sets both sizes. Failures raise ComError.
#pragma once
#include "Platform/Com/MediaType.h"
#include "Platform/Media/RiffWriter.h"

#include <cstddef>
#include <filesystem>

namespace KELvo::Outbound {

// PCM, one channel, 8000 samples a second, 16 bits: the audio of a call's stream.
inline constexpr Platform::WAVEFORMATEX kCallAudioFormat{1, 1, 8000, 16000, 2, 16, 0};

class CWaveFileWriter {
public:
    CWaveFileWriter() = default;
    ~CWaveFileWriter() { Close(); }
    CWaveFileWriter(const CWaveFileWriter&) = delete;
    CWaveFileWriter& operator=(const CWaveFileWriter&) = delete;

    // Creates (or truncates) the file, others may read it but not write it; E_FAIL while a
    // file is open. The format is written as its 18-byte record with no extra bytes.
    void Open(const std::filesystem::path& fileName, const Platform::WAVEFORMATEX& format);
    void OpenDefault(const std::filesystem::path& fileName) { Open(fileName, kCallAudioFormat); }
    // E_FAIL unless a file was opened; nothing for n = 0.
    void Write(const void* data, std::size_t n);
    // Fixes the sizes and closes the file; nothing when none is open. Errors are ignored.
    void Close() noexcept;

private:
    Platform::Media::RiffWriter riff_;
    Platform::Media::RiffWriter::Chunk wave_, data_;
    bool initialised_ = false;
};

} // namespace KELvo::Outbound
