/*
 * Writes a WAVE file through a RIFF writer whose error numbers become ComErrors. Open leaves the
 * form and its data chunk open, Write appends to that chunk, and Close ends both, inner one first.
 */
#include "Components/Acd/Outbound/OutDialer/WaveFileWriter.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Base/Win32Errors.h"

#include <cerrno>

namespace KELvo::Outbound {

namespace {

using Platform::Media::FourCC;

[[noreturn]] void RaiseOpenError(int e)
{
    Platform::LONG code = Platform::ERROR_CANTOPEN;
    if (e == EACCES || e == EPERM || e == EROFS) code = Platform::ERROR_ACCESS_DENIED;
    else if (e == ENOENT || e == ENOTDIR) code = Platform::ERROR_BAD_PATHNAME;
    else if (e == ENOSPC) code = Platform::ERROR_DISK_FULL;
    ThrowComError(Platform::HRESULT_FROM_WIN32(code));
}

void RaiseWriteError(int e)
{
    // Zero means success and returns, so each writer call can be wrapped directly.
    if (e) ThrowComError(Platform::HRESULT_FROM_WIN32(e == ENOSPC ? Platform::ERROR_DISK_FULL : Platform::ERROR_WRITE_FAULT));
}

// Low byte first, as RIFF requires, moving the cursor on: 8000 (0x1F40) becomes 40 1F.
void Put16(std::uint8_t*& at, std::uint16_t v)
{
    *at++ = static_cast<std::uint8_t>(v);
    *at++ = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t*& at, std::uint32_t v)
{
    Put16(at, static_cast<std::uint16_t>(v));
    Put16(at, static_cast<std::uint16_t>(v >> 16));
}

} // namespace

void CWaveFileWriter::Open(const std::filesystem::path& fileName, const Platform::WAVEFORMATEX& format)
{
    if (riff_.IsOpen()) ThrowAssertionFailed(Platform::E_FAIL, "!m_hmmio");
    if (int e = riff_.Create(fileName)) RaiseOpenError(e);
    try {
        RaiseWriteError(riff_.CreateChunk(wave_, FourCC("RIFF"), FourCC("WAVE")));
        Platform::Media::RiffWriter::Chunk fmt;
        RaiseWriteError(riff_.CreateChunk(fmt, FourCC("fmt ")));
        std::uint8_t record[18];
        std::uint8_t* at = record;
        Put16(at, format.wFormatTag);
        Put16(at, format.nChannels);
        Put32(at, format.nSamplesPerSec);
        Put32(at, format.nAvgBytesPerSec);
        Put16(at, format.nBlockAlign);
        Put16(at, format.wBitsPerSample);
        // The size of the extra data, written as 0 whatever the format's own field says.
        Put16(at, 0);
        RaiseWriteError(riff_.Write(record, sizeof record));
        // The format chunk must end before the data chunk starts, or the latter would be nested in
        // it.
        RaiseWriteError(riff_.Ascend(fmt));
        RaiseWriteError(riff_.CreateChunk(data_, FourCC("data")));
    } catch (...) {
        riff_.Close();
        throw;
    }
    // Set last, so Close ascends only out of chunks that were really created.
    initialised_ = true;
}

void CWaveFileWriter::Write(const void* data, std::size_t n)
{
    if (!initialised_) ThrowAssertionFailed(Platform::E_FAIL, "m_bInit");
    if (n == 0) return;
    RaiseWriteError(riff_.Write(data, n));
}

void CWaveFileWriter::Close() noexcept
{
    if (initialised_) {
        riff_.Ascend(data_);
        riff_.Ascend(wave_);
        initialised_ = false;
    }
    if (riff_.IsOpen()) riff_.Close();
}

} // namespace KELvo::Outbound
