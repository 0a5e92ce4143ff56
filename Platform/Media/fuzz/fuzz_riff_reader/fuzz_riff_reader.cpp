// RIFF files are outside input (recordings written by clients): the reader walks every
// chunk of any bytes, descending into RIFF and LIST chunks, without reading outside the
// buffer or looping for ever.
#include "Platform/Media/RiffReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Platform::Media;

namespace {

void Walk(RiffReader& riff, const RiffChunk* parent, int depth, std::uint64_t size)
{
    RiffChunk chunk;
    for (int n = 0; n < 4096 && riff.DescendNext(chunk, parent) == RiffError::None; ++n) {
        if (chunk.dataOffset + chunk.size > size) std::abort();
        if (parent && chunk.end > parent->end + 1) std::abort();
        std::uint8_t buffer[64];
        std::size_t got = 0;
        riff.Read(chunk, buffer, sizeof buffer, &got);
        if (got > chunk.size) std::abort();
        if (chunk.formType != 0 && depth < 8) Walk(riff, &chunk, depth + 1, size);
        riff.Ascend(chunk);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MemoryRiffSource source(data, size);
    RiffReader riff;
    riff.Open(source);
    Walk(riff, nullptr, 0, size);
    // The path of a wave's duration.
    riff.Open(source);
    RiffChunk wave, fmt, body;
    if (riff.Descend(wave, nullptr, FourCC("RIFF"), FourCC("WAVE")) == RiffError::None &&
        riff.Descend(fmt, &wave, FourCC("fmt ")) == RiffError::None) {
        std::uint8_t format[14];
        std::size_t got = 0;
        riff.Read(fmt, format, sizeof format, &got);
        riff.Ascend(fmt);
        riff.Descend(body, &wave, FourCC("data"));
    }
    return 0;
}
