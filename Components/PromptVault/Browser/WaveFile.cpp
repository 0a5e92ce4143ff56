#include "Components/PromptVault/Browser/WaveFile.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/PromptVault/Browser/FileRoutines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace KELvo::PromptEditing {

using namespace Platform;
using Platform::Media::FourCC;
using Platform::Media::RiffChunk;
using Platform::Media::RiffError;

namespace {

constexpr std::size_t kMaxExtraFormat = 128;

[[noreturn]] void ThrowErrno(int error)
{
    ThrowComError(HresultFromWin32(error ? error : EIO));
}

} // namespace

WAVEFORMATEX WorkingFormat()
{
    return WAVEFORMATEX{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
}

int WaveFileReader::Fail(int result)
{
    Close();
    return result;
}

int WaveFileReader::Open(const std::filesystem::path& path, std::size_t blockSize)
{
    (void)blockSize; // the decoder keeps its own buffers
    Close();
    riff_ = std::make_unique<Platform::Media::RiffReader>();
    if (riff_->Open(path) != RiffError::None) return Fail(kCannotOpen);
    RiffChunk wave;
    if (riff_->Descend(wave, nullptr, FourCC("RIFF"), FourCC("WAVE")) != RiffError::None) return Fail(kNotWave);
    bool haveFormat = false;
    std::uint16_t samplesPerBlock = 0;
    for (;;) {
        RiffChunk chunk;
        const RiffError e = riff_->DescendNext(chunk, &wave);
        if (e == RiffError::NotFound) return Fail(kBadFormat); // no "data"
        if (e != RiffError::None) return Fail(kNotWave);
        if (chunk.id == FourCC("fmt ")) {
            if (haveFormat) return Fail(kNotWave);
            haveFormat = true;
            if (chunk.size < 14) return Fail(kBadFormat);
            format_ = WAVEFORMATEX{};
            std::size_t got = 0;
            const std::size_t want = std::min<std::size_t>(chunk.size, sizeof format_);
            if (riff_->Read(chunk, &format_, want, &got) != RiffError::None || got != want) return Fail(kNotWave);
            const WAVEFORMATEX working = WorkingFormat();
            if (std::memcmp(&format_, &working, 16) != 0) {
                if (format_.cbSize > kMaxExtraFormat) return Fail(kBadFormat);
                // The block codecs' first extra field is their samples per block.
                if (format_.cbSize >= 2 && chunk.size >= sizeof format_ + 2 &&
                    riff_->Read(chunk, &samplesPerBlock, 2, &got) != RiffError::None)
                    return Fail(kNotWave);
                // Anything else is decoded; the decoder reads the format from the file
                // itself and refuses what it cannot decode.
                decoder_ = std::make_unique<Platform::Media::AudioFileReader>();
                std::string error;
                if (!decoder_->Open(path, error)) {
                    decoder_.reset();
                    return Fail(kBadFormat);
                }
            }
            riff_->Ascend(chunk);
        } else if (chunk.id == FourCC("data")) {
            if (!haveFormat) return Fail(kBadFormat);
            // A block codec's last block cut short is not decoded (the decoder would make a
            // whole block of it).
            if (decoder_ && samplesPerBlock && format_.nBlockAlign > 1 && format_.nSamplesPerSec) {
                const std::uint64_t frames = std::uint64_t(chunk.size / format_.nBlockAlign) * samplesPerBlock;
                limited_ = true;
                decodedLimit_ = (frames * 8000 + format_.nSamplesPerSec / 2) / format_.nSamplesPerSec;
            }
            data_ = chunk;
            open_ = true;
            return kOk;
        } else {
            riff_->Ascend(chunk);
        }
    }
}

bool WaveFileReader::Read(void* buffer, std::size_t size, std::size_t* count)
{
    *count = 0;
    if (!open_) return false;
    if (decoder_) {
        std::size_t want = size / 2;
        if (limited_) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, decodedLimit_ - decoded_));
        const std::size_t samples = want ? decoder_->Read(static_cast<std::int16_t*>(buffer), want) : 0;
        decoded_ += samples;
        *count = samples * 2;
        return true;
    }
    std::size_t got = 0;
    if (riff_->Read(data_, buffer, size, &got) != RiffError::None) return false;
    *count = got;
    return true;
}

void WaveFileReader::Close()
{
    open_ = false;
    limited_ = false;
    decodedLimit_ = decoded_ = 0;
    if (decoder_) decoder_->Close();
    decoder_.reset();
    riff_.reset();
}

void WaveFileWriter::Create(const std::filesystem::path& path, const WAVEFORMATEX& format, const std::uint8_t* extra)
{
    if (riff_.IsOpen()) ThrowComErrorDescription(E_FAIL, "Assertion failed - !m_hmmio");
    failed_ = false;
    if (int e = riff_.Create(path)) ThrowErrno(e);
    const auto fail = [this](int e) {
        riff_.Close();
        ThrowErrno(e);
    };
    if (int e = riff_.CreateChunk(wave_, FourCC("RIFF"), FourCC("WAVE"))) fail(e);
    Platform::Media::RiffWriter::Chunk fmt;
    if (int e = riff_.CreateChunk(fmt, FourCC("fmt "))) fail(e);
    if (int e = riff_.Write(&format, sizeof format)) fail(e);
    if (format.cbSize) {
        std::vector<std::uint8_t> bytes(format.cbSize);
        if (extra) std::memcpy(bytes.data(), extra, bytes.size());
        if (int e = riff_.Write(bytes.data(), bytes.size())) fail(e);
    }
    if (int e = riff_.Ascend(fmt)) fail(e);
    if (int e = riff_.CreateChunk(data_, FourCC("data"))) fail(e);
    init_ = true;
}

void WaveFileWriter::Write(const void* data, std::size_t size)
{
    if (!init_) ThrowComErrorDescription(E_FAIL, "Assertion failed - m_bInit");
    if (size == 0) return;
    if (int e = riff_.Write(data, size)) {
        failed_ = true;
        ThrowErrno(e);
    }
}

bool WaveFileWriter::Close()
{
    bool whole = !failed_;
    if (init_ && riff_.IsOpen()) {
        whole = riff_.Ascend(data_) == 0 && whole;
        whole = riff_.Ascend(wave_) == 0 && whole;
    } else {
        whole = false;
    }
    init_ = false;
    if (riff_.IsOpen() && riff_.Close() != 0) whole = false;
    return whole;
}

int ConvertWaveFile(const std::filesystem::path& source, const std::filesystem::path& target)
{
    constexpr std::size_t kBlock = 4096;
    WaveFileReader reader;
    if (reader.Open(source, kBlock) != WaveFileReader::kOk) return 1;
    CTempFile partial;
    if (!partial.RecreateBeside(target)) ThrowErrno(errno);
    {
        WaveFileWriter writer;
        writer.Create(partial.GetPathFile(), WorkingFormat());
        std::vector<std::uint8_t> buffer(kBlock);
        for (;;) {
            std::size_t count = 0;
            // A source that cannot be read to its end leaves the previous target.
            if (!reader.Read(buffer.data(), buffer.size(), &count)) ThrowErrno(EIO);
            if (count == 0) break;
            writer.Write(buffer.data(), count);
        }
        if (!writer.Close()) ThrowErrno(EIO);
    }
    // The target keeps the permissions it had (the repository's folder decides them for a
    // new one), not the temporary file's private ones.
    struct stat st {};
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    ::chmod(partial.GetPathFile().c_str(), mode);
    if (std::rename(partial.GetPathFile().c_str(), target.c_str()) != 0) ThrowErrno(errno);
    partial.Release();
    return 0;
}

} // namespace KELvo::PromptEditing
