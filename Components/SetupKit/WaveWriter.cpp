/*
 * Writes a WAVE file under a temporary name and renames it to the destination at the end. Open
 * creates the temporary file and leaves the "data" chunk open, Write appends to that chunk, and
 * Commit closes the chunks and the file before the rename. A step that fails once the file exists
 * discards it; temp_ holds a name just while there is a file to remove.
 */
#include "Components/SetupKit/WaveWriter.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/SetupKit/SystemErrors.h"
#include "Components/SetupKit/WaveReader.h"

#include <cstdio>
#include <openssl/rand.h>
#include <unistd.h>

namespace KELvo::SetupKit {

using Platform::Media::FourCC;

namespace {

void Check(int error)
{
    if (error != 0)
        RaiseComError(HresultFromWin32(Win32ErrorOfErrno(error)), nullptr);
}

// A name beside the destination that no other writer picks.
std::filesystem::path TempNameBeside(const std::filesystem::path& dest)
{
    unsigned char r[6];
    if (RAND_bytes(r, sizeof r) != 1)
        ThrowComError(Platform::E_FAIL);
    char suffix[32];
    // For "a.wav" this gives ".a.wav.", twelve hex digits and ".tmp". The folder is the
    // destination's own because rename cannot cross file systems.
    std::snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x%02x%02x.tmp", r[0], r[1], r[2], r[3], r[4], r[5]);
    return dest.parent_path() / ("." + dest.filename().string() + suffix);
}

} // namespace

WaveWriter::~WaveWriter()
{
    Discard();
}

void WaveWriter::Discard() noexcept
{
    riff_.Close();
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
    init_ = false;
}

void WaveWriter::Open(const std::filesystem::path& dest)
{
    if (riff_.IsOpen())
        ThrowAssertionFailed(Platform::E_FAIL, "!m_hmmio");
    dest_ = dest;
    std::filesystem::path temp = TempNameBeside(dest);
    Check(riff_.Create(temp));
    // Set only after Create has succeeded, so a failed Create leaves Discard nothing to unlink.
    temp_ = temp;
    // The two bytes after the 16 copied stay zero: PCM has no extra format data.
    std::uint8_t format[18] = {};
    std::copy(std::begin(kPureWaveFormat), std::end(kPureWaveFormat), format);
    Platform::Media::RiffWriter::Chunk fmt;
    try {
        Check(riff_.CreateChunk(wave_, FourCC("RIFF"), FourCC("WAVE")));
        Check(riff_.CreateChunk(fmt, FourCC("fmt ")));
        Check(riff_.Write(format, sizeof format));
        Check(riff_.Ascend(fmt));
        Check(riff_.CreateChunk(data_, FourCC("data")));
    } catch (...) {
        Discard();
        throw;
    }
    init_ = true;
}

void WaveWriter::Write(const void* data, std::size_t size, bool last)
{
    if (!init_)
        ThrowAssertionFailed(Platform::E_FAIL, "m_bInit");
    (void)last;  // the data are written as they come: nothing is held back for the end
    if (size == 0)
        return;
    try {
        Check(riff_.Write(data, size));
    } catch (...) {
        Discard();
        throw;
    }
}

void WaveWriter::Commit()
{
    if (!init_)
        ThrowAssertionFailed(Platform::E_FAIL, "m_bInit");
    try {
        // Inner chunk first: "data" lies inside the RIFF chunk.
        Check(riff_.Ascend(data_));
        Check(riff_.Ascend(wave_));
        Check(riff_.Close());
        if (std::rename(temp_.c_str(), dest_.c_str()) != 0)
            Check(errno);
    } catch (...) {
        Discard();
        throw;
    }
    // The file now bears the destination's name, so the destructor must find nothing to unlink.
    temp_.clear();
    init_ = false;
}

} // namespace KELvo::SetupKit
