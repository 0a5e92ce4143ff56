// Any bytes as a WAVE file: the reader answers one of its open results, reads what it
// accepted in bounded steps to its end, and never reads past what it was given.
#include "Components/SetupKit/WaveReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace KELvo::SetupKit;
    Platform::Media::MemoryRiffSource source(data, size);
    WaveReader reader;
    int result = reader.Open(source, 4096);
    if (result < WaveOpen_Ready || result > WaveOpen_CannotOpen)
        std::abort();
    if (result != WaveOpen_Ready)
        return 0;
    std::uint8_t buffer[4096];
    // A decoder may give more samples than bytes came in (a low rate resampled up), never
    // without end: the output is bounded by the input's frames at the lowest rate.
    std::size_t total = 0;
    for (int i = 0; i < 100000; ++i) {
        std::size_t count = 0;
        if (!reader.Read(buffer, sizeof buffer, &count) || count == 0)
            return 0;
        if (count > sizeof buffer || count % 2 != 0)
            std::abort();
        total += count;
        if (total > 64 * 1024 * 1024)
            return 0;
    }
    return 0;
}
