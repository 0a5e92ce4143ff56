/*
 * Turns working-format samples into a wave file of a requested format, and uses the same writer to
 * bring a readable wave file into the stored format. Open chooses between plain copying and
 * converting and sets up the resampler; Process joins bytes into whole samples and hands them to
 * Convert, which resamples first, then encodes and repeats each sample for every channel. A
 * converted run must end with a call marked last, since what the resampler still holds is written
 * then; Close alone does not flush it.
 */
#include "Components/Mmc/PromptVaultConsole/WaveConversion.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/PromptVault/Browser/FileRoutines.h"
#include "Platform/Media/G711.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace KELvo::PromptVaultConsole {

using namespace Platform;

namespace {

bool SameAsWorking(const WAVEFORMATEX& f)
{
    // Tag, channels, rate and sample width decide; block alignment, average byte rate and cbSize
    // are not compared.
    const WAVEFORMATEX w = PromptEditing::WorkingFormat();
    return f.wFormatTag == w.wFormatTag && f.nChannels == w.nChannels && f.nSamplesPerSec == w.nSamplesPerSec &&
           f.wBitsPerSample == w.wBitsPerSample;
}

bool CanMake(const WAVEFORMATEX& f)
{
    if (f.nChannels == 0 || f.nChannels > 8 || f.nSamplesPerSec < 1000 || f.nSamplesPerSec > 384000) return false;
    if (f.wFormatTag == WAVE_FORMAT_PCM) return f.wBitsPerSample == 8 || f.wBitsPerSample == 16;
    if (f.wFormatTag == kWaveFormatAlaw || f.wFormatTag == kWaveFormatMulaw) return f.wBitsPerSample == 8;
    return false;
}

[[noreturn]] void ThrowErrno(int error)
{
    // An errno of 0 is replaced by EIO, so that a failure is not raised with a code that means no
    // error.
    ThrowComError(HresultFromWin32(error ? error : EIO));
}

} // namespace

CWaveFileWriter::~CWaveFileWriter()
{
    Close();
}

void CWaveFileWriter::Open(const std::filesystem::path& path, const WAVEFORMATEX& format, std::size_t block,
                           const std::uint8_t* extra)
{
    if (init_) ThrowComErrorDescription(E_FAIL, "Assertion failed - !m_hmmio");
    converting_ = !SameAsWorking(format);
    // A format that cannot be made is refused before anything is written.
    if (converting_ && !CanMake(format))
        ThrowComErrorDescription(kConversionNotPossible, "The sound cannot be converted into the file's format.");
    file_.Create(path, format, extra);
    format_ = format;
    resampler_.reset();
    // At 8000 samples per second only the encoding or the channel count changes, so no resampler
    // is made and Convert copies the samples.
    if (converting_ && format.nSamplesPerSec != 8000) {
        try {
            resampler_ = std::make_unique<Media::Resampler>(8000.0, double(format.nSamplesPerSec));
        } catch (const std::runtime_error&) {
            // The file has already been created here, so it is closed and removed; init_ is still
            // false, which leaves the writer unopened.
            file_.Close();
            ::unlink(path.c_str());
            ThrowComErrorDescription(kConversionNotPossible, "The sound cannot be converted into the file's format.");
        }
    }
    carried_.clear();
    carried_.reserve(2);
    resampled_.reserve(block);
    init_ = true;
    first_ = true;
}

void CWaveFileWriter::Process(const void* data, std::size_t n, bool last)
{
    if (!init_) ThrowComErrorDescription(E_FAIL, "Assertion failed - m_bInit");
    // An empty last block goes on, because it still has to flush the resampler.
    if (n == 0 && !last) return;
    if (!converting_) {
        if (n) file_.Write(data, n);
        first_ = last;
        return;
    }
    // Whole samples only: an odd byte waits for the next block.
    std::vector<std::int16_t> samples((carried_.size() + n) / 2);
    // One carried byte and a block of 4 make 5 bytes: two samples now and one byte carried on. An
    // odd byte at the very end of a run is dropped.
    std::vector<std::uint8_t> bytes(carried_);
    if (n) bytes.insert(bytes.end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + n);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    carried_.clear();
    if (!last && bytes.size() % 2) carried_.push_back(bytes.back());
    Convert(samples.data(), samples.size(), last);
    first_ = last;
}

void CWaveFileWriter::Convert(const std::int16_t* samples, std::size_t count, bool last)
{
    resampled_.clear();
    if (resampler_) {
        resampler_->Process(std::span<const std::int16_t>(samples, count), resampled_);
        if (last) resampler_->Flush(resampled_);
    } else {
        resampled_.assign(samples, samples + count);
    }
    const std::size_t channels = format_.nChannels;
    out_.clear();
    if (format_.wFormatTag == WAVE_FORMAT_PCM && format_.wBitsPerSample == 16) {
        out_.resize(resampled_.size() * channels * 2);
        auto* o = reinterpret_cast<std::int16_t*>(out_.data());
        for (std::int16_t s : resampled_)
            for (std::size_t c = 0; c < channels; ++c) *o++ = s;
    } else {
        std::vector<std::uint8_t> mono(resampled_.size());
        if (format_.wFormatTag == WAVE_FORMAT_PCM) {
            // Signed 16 bits become unsigned 8 bits through the high byte: -32768 gives 0, 0 gives
            // 128 and 32767 gives 255.
            for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<std::uint8_t>((resampled_[i] >> 8) + 128);
        } else if (format_.wFormatTag == kWaveFormatAlaw) {
            Media::EncodeAlaw(resampled_.data(), mono.data(), mono.size());
        } else {
            Media::EncodeUlaw(resampled_.data(), mono.data(), mono.size());
        }
        out_.reserve(mono.size() * channels);
        // Equal bytes side by side, one per channel, make up one interleaved frame.
        for (std::uint8_t b : mono) out_.insert(out_.end(), channels, b);
    }
    if (!out_.empty()) file_.Write(out_.data(), out_.size());
}

bool CWaveFileWriter::Close()
{
    resampler_.reset();
    carried_.clear();
    if (!init_) return false;
    init_ = false;
    return file_.Close();
}

int ConvertToPromptFormat(const std::filesystem::path& source, const std::filesystem::path& target)
{
    constexpr std::size_t kBlock = 4096;
    PromptEditing::WaveFileReader reader;
    if (reader.Open(source, kBlock) != PromptEditing::WaveFileReader::kOk) return 1;
    PromptEditing::CTempFile partial;
    // The temporary lies beside the target so that the rename below can replace the target in one
    // step.
    if (!partial.RecreateBeside(target)) ThrowErrno(errno);
    {
        CWaveFileWriter writer;
        // Opened in the working format, the writer copies the reader's bytes unchanged.
        writer.Open(partial.GetPathFile(), PromptEditing::WorkingFormat(), kBlock);
        std::vector<std::uint8_t> buffer(kBlock);
        for (;;) {
            std::size_t count = 0;
            // A source that cannot be read to its end leaves the previous target.
            if (!reader.Read(buffer.data(), buffer.size(), &count)) ThrowErrno(EIO);
            writer.Process(buffer.data(), count, count == 0);
            if (count == 0) break;
        }
        // Closed explicitly because the destructor drops the result, and a failed write must stop
        // the rename.
        if (!writer.Close()) ThrowErrno(EIO);
    }
    // The target keeps the permissions it had (the store's folder decides a new one's),
    // not the temporary file's private ones.
    struct stat st {};
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    ::chmod(partial.GetPathFile().c_str(), mode);
    if (std::rename(partial.GetPathFile().c_str(), target.c_str()) != 0) ThrowErrno(errno);
    partial.Release();
    return 0;
}

} // namespace KELvo::PromptVaultConsole
