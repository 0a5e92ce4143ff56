// Wave files in the working format of prompt editing (PCM, 8000 samples per second, 16
// bits, one channel): a reader that delivers any wave file libsndfile can decode in that
// format (a file already in it is passed on byte for byte), a writer of RIFF/WAVE files,
// and the conversion of one file into the other that recording and import go through.
// The files are outside input: every fault is a result code, never a crash.
#pragma once
#include "Platform/Com/MediaType.h"
#include "Platform/Media/AudioFile.h"
#include "Platform/Media/RiffReader.h"
#include "Platform/Media/RiffWriter.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace KELvo::PromptEditing {

using Platform::WAVEFORMATEX;

// PCM, 1 channel, 8000 Hz, 16000 bytes per second, block 2, 16 bits, no extra bytes.
WAVEFORMATEX WorkingFormat();

class WaveFileReader {
public:
    enum Result { kOk = 0, kBadFormat = 1, kNotWave = 2, kCannotOpen = 3 };

    WaveFileReader() = default;
    ~WaveFileReader() { Close(); }
    WaveFileReader(const WaveFileReader&) = delete;
    WaveFileReader& operator=(const WaveFileReader&) = delete;

    // 0 when the file is open at its data; 1 when its format is not usable (a "fmt " under
    // 14 bytes, more than 128 extra format bytes, data before the format, no data, audio
    // the decoder refuses), 2 when it is not a RIFF/WAVE file (or a chunk overruns it, or
    // it has two "fmt " chunks), 3 when it cannot be opened. Anything but 0 leaves the
    // reader closed. blockSize is the size of the buffers the caller reads into.
    int Open(const std::filesystem::path& path, std::size_t blockSize);
    // Up to size bytes of working-format data; *count is 0 at the end. False with 0 on a
    // read error.
    bool Read(void* buffer, std::size_t size, std::size_t* count);
    void Close();

    bool IsOpen() const { return open_; }
    // Whether the data are decoded rather than passed on as they are.
    bool Converting() const { return decoder_ != nullptr; }
    // The file's own format record (the first 18 bytes of its "fmt ", zero-filled).
    const WAVEFORMATEX& SourceFormat() const { return format_; }

private:
    int Fail(int result);

    bool open_ = false;
    std::unique_ptr<Platform::Media::RiffReader> riff_;
    Platform::Media::RiffChunk data_;
    WAVEFORMATEX format_{};
    std::unique_ptr<Platform::Media::AudioFileReader> decoder_;
    // Of a block codec's file: the samples its whole blocks hold, at 8 kHz.
    std::uint64_t decodedLimit_ = 0, decoded_ = 0;
    bool limited_ = false;
};

class WaveFileWriter {
public:
    WaveFileWriter() = default;
    ~WaveFileWriter() { Close(); }
    WaveFileWriter(const WaveFileWriter&) = delete;
    WaveFileWriter& operator=(const WaveFileWriter&) = delete;

    // Writes the header for the format: "fmt " with its 18 bytes and cbSize extra bytes
    // (extra, which must hold them; zeros when null), then an open "data" chunk. Raises
    // E_FAIL "Assertion failed - !m_hmmio" when already open, else 0x8007xxxx with the
    // system's error.
    void Create(const std::filesystem::path& path, const WAVEFORMATEX& format, const std::uint8_t* extra = nullptr);
    // Appends sample bytes; E_FAIL "Assertion failed - m_bInit" before Create.
    void Write(const void* data, std::size_t size);
    // Completes both chunk sizes and closes; errors are dropped. Returns whether every step
    // worked, for callers that must know the file is whole.
    bool Close();

private:
    Platform::Media::RiffWriter riff_;
    Platform::Media::RiffWriter::Chunk wave_, data_;
    bool init_ = false;
    bool failed_ = false;
};

// Converts source into a working-format file at target: 0 done, 1 when the source cannot
// be read as a wave file (target untouched). The file is written beside target and moved
// into place only when whole, so a failure never leaves a half-written target; writing
// failures are raised as COM errors.
int ConvertWaveFile(const std::filesystem::path& source, const std::filesystem::path& target);

} // namespace KELvo::PromptEditing
