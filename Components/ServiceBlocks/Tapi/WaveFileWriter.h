// The file a recording goes into: a RIFF/WAVE file in one of the telephone formats (A-law,
// mu-law, or GSM 6.10 in its WAV49 packing), written while the 16-bit linear audio of the
// recorder arrives. The format chunk is the full one (18 bytes and its extra bytes); the
// chunk sizes are fixed when the writer closes.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Media/RiffWriter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform::Media {
class Gsm610Encoder;
}

namespace KELvo::CallControl {

using Platform::HRESULT;

// The file formats by the block's "MediaFormat": 1 mu-law, 2 GSM 6.10, any other A-law.
enum class RecordFormat { Alaw, Ulaw, Gsm };
RecordFormat RecordFormatOf(std::int32_t mediaFormat);

class CWaveFileWriter {
public:
    CWaveFileWriter();
    ~CWaveFileWriter();
    CWaveFileWriter(const CWaveFileWriter&) = delete;
    CWaveFileWriter& operator=(const CWaveFileWriter&) = delete;

    // Creates the file (truncating one that is there) and writes the headers up to the
    // "data" chunk's; E_FAIL when open already, 0x80070000 + errno when the file cannot
    // be made. Raised as ComError.
    void Open(const std::string& path, RecordFormat format);
    // Linear 16-bit little-endian audio; a sample split between two calls, or GSM samples
    // short of a block, wait for the next. With final set, what is left is written (the
    // last GSM block filled up with silence). E_FAIL when not open; a failed write raised
    // as 0x80070000 + errno.
    void Write(const std::uint8_t* data, std::size_t size, bool final);
    // Fixes the sizes and closes the file; errors are dropped.
    void Close() noexcept;
    bool IsOpen() const { return open_; }

private:
    void WriteFile(const void* data, std::size_t size);

    Platform::Media::RiffWriter riff_;
    Platform::Media::RiffWriter::Chunk wave_, data_;
    bool open_ = false;
    RecordFormat format_ = RecordFormat::Alaw;
    std::unique_ptr<Platform::Media::Gsm610Encoder> gsm_;
    std::vector<std::uint8_t> remainder_; // input not converted yet
};

} // namespace KELvo::CallControl
