/*
 * Finds the format and sample data in a RIFF file and delivers the samples in PureWaveFormat. Open
 * makes a new State and lets Walk step through the chunks; Read then either copies bytes straight
 * from the data chunk or, if the format differs, takes 16-bit samples from a decoder. A failed
 * Open discards the State, so Read reports failure until a later Open succeeds.
 */
#include "Components/SetupKit/WaveReader.h"

#include "Platform/Media/AudioFile.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace KELvo::SetupKit {

using Platform::Media::FourCC;
using Platform::Media::RiffSource;

namespace {

constexpr std::uint32_t kMaxExtraFormat = 128;

// Assembling the value byte by byte avoids any dependence on alignment or host byte order.
std::uint32_t Le32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

} // namespace

struct WaveReader::State {
    // Set only when the reader opened the file itself. It is declared before decoder and so
    // destroyed after it, which matters because the decoder was opened on this source.
    std::unique_ptr<RiffSource> owned;
    RiffSource* source = nullptr;
    std::uint64_t dataStart = 0;
    std::uint64_t dataSize = 0;
    std::uint64_t position = 0;
    // Conversion, when the file is not in PureWaveFormat.
    std::unique_ptr<Platform::Media::AudioFileReader> decoder;
    std::vector<std::int16_t> samples;
};

WaveReader::WaveReader() = default;
// Defined here, where State is a complete type.
WaveReader::~WaveReader() = default;

// False before a successful Open as well as for a file copied unchanged.
bool WaveReader::Converts() const
{
    return state_ && state_->decoder;
}

void WaveReader::Close()
{
    state_.reset();
}

int WaveReader::Open(const std::filesystem::path& file, std::size_t blockSize)
{
    Close();
    int error = 0;
    std::unique_ptr<RiffSource> source = Platform::Media::OpenFileSource(file, &error);
    if (!source)
        return WaveOpen_CannotOpen;
    state_ = std::make_unique<State>();
    state_->owned = std::move(source);
    state_->source = state_->owned.get();
    int result = Walk(blockSize);
    if (result != WaveOpen_Ready)
        Close();
    return result;
}

// The source is borrowed: the caller must keep it alive until Close or the next Open.
int WaveReader::Open(RiffSource& source, std::size_t blockSize)
{
    Close();
    state_ = std::make_unique<State>();
    state_->source = &source;
    int result = Walk(blockSize);
    if (result != WaveOpen_Ready)
        Close();
    return result;
}

// Goes through the chunks up to the first data chunk, which ends the search either way. The format
// chunk must come before it; unknown chunks are skipped.
int WaveReader::Walk(std::size_t)
{
    State& s = *state_;
    std::uint8_t header[12];
    std::size_t got = 0;
    if (!s.source->ReadAt(0, header, sizeof header, &got) || got < sizeof header || Le32(header) != FourCC("RIFF") ||
        Le32(header + 8) != FourCC("WAVE"))
        return WaveOpen_NotRiffWave;
    // The size field leaves out its own 8-byte header: a value of 36 puts the end at 44. Working
    // in 64 bits keeps sizes near 4 GiB from wrapping.
    const std::uint64_t riffEnd = 8 + std::uint64_t{Le32(header + 4)};
    std::uint64_t at = 12;
    bool haveFormat = false;
    std::uint8_t format[18] = {};
    while (at + 8 <= riffEnd) {
        std::uint8_t chunk[8];
        if (!s.source->ReadAt(at, chunk, sizeof chunk, &got) || got < sizeof chunk)
            break;  // the file ends before the RIFF chunk does: no more chunks
        const std::uint32_t id = Le32(chunk);
        const std::uint64_t size = Le32(chunk + 4);
        // A chunk may not reach past the RIFF chunk that holds it.
        if (at + 8 + size > riffEnd)
            return WaveOpen_NotRiffWave;
        if (id == FourCC("fmt ")) {
            if (haveFormat)
                return WaveOpen_NotRiffWave;
            if (size < 14)
                return WaveOpen_NoUsableFormatOrData;
            // At most 18 bytes are kept. A 16-byte format chunk leaves the last two at zero, which
            // the check further down reads as no extra format data.
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof format));
            if (!s.source->ReadAt(at + 8, format, want, &got) || got < want)
                return WaveOpen_NoUsableFormatOrData;
            haveFormat = true;
        } else if (id == FourCC("data")) {
            if (!haveFormat)
                return WaveOpen_NoUsableFormatOrData;
            s.dataStart = at + 8;
            s.dataSize = size;
            s.position = s.dataStart;
            // An exact match with the target format needs no decoder, and Read can pass the bytes
            // through.
            if (std::memcmp(format, kPureWaveFormat, sizeof kPureWaveFormat) == 0)
                return WaveOpen_Ready;
            // Bytes 16 and 17 hold the length of the extra format data, low byte first; more than
            // 128 is refused before the decoder is tried.
            if ((format[16] | format[17] << 8) > static_cast<int>(kMaxExtraFormat))
                return WaveOpen_NoUsableFormatOrData;
            // libsndfile walks the file again on its own to decode it.
            s.decoder = std::make_unique<Platform::Media::AudioFileReader>();
            std::string why;
            if (!s.decoder->Open(*s.source, why))
                return WaveOpen_NoUsableFormatOrData;
            return WaveOpen_Ready;
        }
        // Chunks start at even offsets: one of 5 bytes is followed by a pad byte, so the next
        // begins 8 + 5 + 1 = 14 further on.
        at += 8 + size + (size & 1);
    }
    return WaveOpen_NoUsableFormatOrData;
}

// Returns false when nothing is open or the source fails; the end of the data is true with a count
// of 0. The size is rounded down to whole 16-bit samples, so a request of 0 or 1 bytes also gives
// 0 and looks like the end.
bool WaveReader::Read(void* buffer, std::size_t size, std::size_t* count)
{
    *count = 0;
    if (!state_)
        return false;
    State& s = *state_;
    size &= ~std::size_t{1};
    if (!s.decoder) {
        // Measured from the chunk's declared size, so chunks after the data are not read as sound.
        // A truncated file shows up as a short read instead.
        const std::uint64_t left = s.dataStart + s.dataSize - s.position;
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
        std::size_t got = 0;
        if (!s.source->ReadAt(s.position, buffer, want, &got))
            return false;
        // A file cut inside a sample keeps only whole samples.
        got &= ~std::size_t{1};
        s.position += got;
        *count = got;
        return true;
    }
    // Half as many samples as bytes: a request of 4096 bytes takes up to 2048.
    s.samples.resize(size / 2);
    const std::size_t take = s.decoder->Read(s.samples.data(), s.samples.size());
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    // Samples go out low byte first on any host: -2 is 0xFFFE and becomes FE FF.
    for (std::size_t i = 0; i < take; ++i) {
        const auto v = static_cast<std::uint16_t>(s.samples[i]);
        bytes[2 * i] = static_cast<std::uint8_t>(v);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    *count = take * 2;
    return true;
}

} // namespace KELvo::SetupKit
