/*
 * Converts incoming 16-bit linear audio to a telephone format and writes it into a RIFF/WAVE file.
 * Open writes the headers and leaves the outer chunk and the data chunk open; Write encodes whole
 * samples or whole GSM blocks and keeps the rest in remainder_; Close flushes a partial GSM block
 * and ascends out of both chunks. Write needs a successful Open before it, and after Close the
 * writer can be opened again.
 */
#include "Components/ServiceBlocks/Tapi/WaveFileWriter.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Media/G711.h"
#include "Platform/Media/Gsm610.h"

#include <cstring>

namespace KELvo::CallControl {

namespace {

namespace Media = Platform::Media;

// Builds a Win32-facility HRESULT from the error number, so 2 becomes 0x80070002.
HRESULT FromErrno(int error)
{
    return static_cast<HRESULT>(0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFFu));
}

// Writes the low byte first, as RIFF requires, whatever the machine's byte order, and moves the
// caller's pointer on.
void Put16(std::uint8_t*& out, std::uint16_t v)
{
    *out++ = static_cast<std::uint8_t>(v);
    *out++ = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t*& out, std::uint32_t v)
{
    Put16(out, static_cast<std::uint16_t>(v));
    Put16(out, static_cast<std::uint16_t>(v >> 16));
}

// The format chunk's bytes: the wave format with its extra-bytes count, and for GSM the
// samples of a block.
std::vector<std::uint8_t> FormatChunk(RecordFormat format)
{
    // The fixed fields take 16 bytes and the extra-bytes count 2, making 18; GSM adds 2 for the
    // samples of a block. The Put calls below must add up to exactly this size.
    std::vector<std::uint8_t> bytes(format == RecordFormat::Gsm ? 20 : 18);
    std::uint8_t* out = bytes.data();
    switch (format) {
    case RecordFormat::Gsm:
        Put16(out, 0x31);
        Put16(out, 1);
        Put32(out, 8000);
        // Bytes per second: 8000 samples make 25 blocks of 320, and 25 times 65 bytes is 1625.
        Put32(out, 1625);
        Put16(out, static_cast<std::uint16_t>(Media::kGsmBlockBytes));
        Put16(out, 0);
        Put16(out, 2);
        Put16(out, static_cast<std::uint16_t>(Media::kGsmBlockSamples));
        break;
    case RecordFormat::Ulaw:
    case RecordFormat::Alaw:
        Put16(out, format == RecordFormat::Ulaw ? 7 : 6);
        Put16(out, 1);
        Put32(out, 8000);
        Put32(out, 8000);
        Put16(out, 1);
        Put16(out, 8);
        Put16(out, 0);
        break;
    }
    return bytes;
}

// count is in samples, so twice as many bytes are read. Bytes 0x34, 0x12 give 0x1234, and
// assembling them one by one needs no alignment.
std::vector<std::int16_t> Samples(const std::uint8_t* bytes, std::size_t count)
{
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

} // namespace

RecordFormat RecordFormatOf(std::int32_t mediaFormat)
{
    if (mediaFormat == 1) return RecordFormat::Ulaw;
    if (mediaFormat == 2) return RecordFormat::Gsm;
    return RecordFormat::Alaw;
}

CWaveFileWriter::CWaveFileWriter() = default;
CWaveFileWriter::~CWaveFileWriter() { Close(); }

void CWaveFileWriter::Open(const std::string& path, RecordFormat format)
{
    if (open_) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - !m_hmmio");
    if (int error = riff_.Create(path)) ThrowComError(FromErrno(error));
    format_ = format;
    remainder_.clear();
    gsm_.reset();
    if (format == RecordFormat::Gsm) gsm_ = std::make_unique<Media::Gsm610Encoder>();
    const std::vector<std::uint8_t> fmt = FormatChunk(format);
    Media::RiffWriter::Chunk fmtChunk;
    // Each step runs only if those before it succeeded, so error keeps the first failure. The
    // format chunk is ascended at once, while wave_ and data_ stay open for the audio.
    int error = riff_.CreateChunk(wave_, Media::FourCC("RIFF"), Media::FourCC("WAVE"));
    if (!error) error = riff_.CreateChunk(fmtChunk, Media::FourCC("fmt "));
    if (!error) error = riff_.Write(fmt.data(), fmt.size());
    if (!error) error = riff_.Ascend(fmtChunk);
    if (!error) error = riff_.CreateChunk(data_, Media::FourCC("data"));
    if (error) {
        riff_.Close();
        ThrowComError(FromErrno(error));
    }
    open_ = true;
}

void CWaveFileWriter::WriteFile(const void* data, std::size_t size)
{
    if (size == 0) return;
    if (int error = riff_.Write(data, size)) ThrowComError(FromErrno(error));
}

// Five bytes of A-law input give two samples and leave one byte waiting. For GSM, 700 bytes are
// 350 samples: 320 are encoded and the other 60 bytes wait for the next call.
void CWaveFileWriter::Write(const std::uint8_t* data, std::size_t size, bool final)
{
    if (!open_) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_bInit");
    if (size == 0 && !final) return;
    std::vector<std::uint8_t> input = std::move(remainder_);
    remainder_.clear();
    if (size > 0) input.insert(input.end(), data, data + size);
    std::size_t samples = input.size() / 2;
    // A GSM block takes whole frames; the last one of the recording is filled with silence.
    if (format_ == RecordFormat::Gsm) {
        if (final && samples % Media::kGsmBlockSamples != 0) {
            // Rounds up to whole blocks: 350 samples become 640, and the input grows to 1280 bytes
            // with zeros.
            const std::size_t padded = (samples / Media::kGsmBlockSamples + 1) * Media::kGsmBlockSamples;
            input.resize(padded * 2, 0);
            samples = padded;
        }
        samples -= samples % Media::kGsmBlockSamples;
    }
    const std::size_t used = samples * 2;
    // On the final call nothing is kept, so an odd last byte that belongs to no whole sample is
    // dropped.
    if (!final) remainder_.assign(input.begin() + static_cast<std::ptrdiff_t>(used), input.end());
    if (samples == 0) return;
    const std::vector<std::int16_t> linear = Samples(input.data(), samples);
    std::vector<std::uint8_t> out;
    switch (format_) {
    case RecordFormat::Alaw:
        out.resize(samples);
        Media::EncodeAlaw(linear.data(), out.data(), samples);
        break;
    case RecordFormat::Ulaw:
        out.resize(samples);
        Media::EncodeUlaw(linear.data(), out.data(), samples);
        break;
    case RecordFormat::Gsm: {
        const std::size_t blocks = samples / Media::kGsmBlockSamples;
        out.resize(blocks * Media::kGsmBlockBytes);
        gsm_->Encode(linear.data(), out.data(), blocks);
        break;
    }
    }
    WriteFile(out.data(), out.size());
}

void CWaveFileWriter::Close() noexcept
{
    if (open_) {
        try {
            // Only GSM can have whole samples waiting; for the other formats the remainder is at
            // most half a sample.
            if (format_ == RecordFormat::Gsm && !remainder_.empty()) Write(nullptr, 0, true);
        } catch (...) {
        }
        // The data chunk lies inside the outer one, so it is closed first and the outer size can
        // cover it.
        riff_.Ascend(data_);
        riff_.Ascend(wave_);
        riff_.Close();
        open_ = false;
    }
    gsm_.reset();
    remainder_.clear();
}

} // namespace KELvo::CallControl
