// Reading a RIFF WAVE file as PureWaveFormat data (PCM, one channel, 8000 samples a second,
// 16 bits), for the WAV copy.
//
// The walk over the chunks is our own: a "RIFF" chunk of form "WAVE" first, then its
// sub-chunks in order, each checked against the RIFF chunk's end (not the file's: a file cut
// short still reads as far as it goes). A file already in PureWaveFormat is read as it lies;
// any other format is decoded by libsndfile (PCM, float, mu-law, A-law, ADPCM, GSM 6.10),
// mixed to one channel by averaging, resampled to 8000 Hz and rounded to 16 bits.
#pragma once
#include "Platform/Media/RiffReader.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace KELvo::SetupKit {

// The format every copy is made in: its 16 bytes from format tag to bits per sample.
inline constexpr std::uint8_t kPureWaveFormat[16] = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0};

enum WaveOpenResult {
    WaveOpen_Ready = 0,
    WaveOpen_NoUsableFormatOrData = 1,
    WaveOpen_NotRiffWave = 2,
    WaveOpen_CannotOpen = 3,
};

class WaveReader {
public:
    WaveReader();
    ~WaveReader();
    WaveReader(const WaveReader&) = delete;
    WaveReader& operator=(const WaveReader&) = delete;

    // One of the results above; on any but Ready the reader is closed again. The block size
    // is what each Read is asked for at most.
    int Open(const std::filesystem::path& file, std::size_t blockSize);
    // The same over bytes the caller keeps alive while the reader is open.
    int Open(Platform::Media::RiffSource& source, std::size_t blockSize);
    // Up to `size` bytes of PureWaveFormat data (an even count); *count 0 at the end. False
    // (and 0) when the file cannot be read.
    bool Read(void* buffer, std::size_t size, std::size_t* count);
    void Close();

    bool Converts() const;

private:
    int Walk(std::size_t blockSize);

    struct State;
    std::unique_ptr<State> state_;
};

} // namespace KELvo::SetupKit
