/*
 * Copies a WAVE file block by block, the reader supplying samples in the target format and the
 * writer making the destination.
 */
#include "Components/SetupKit/WavCopy.h"

#include "Components/SetupKit/WaveReader.h"
#include "Components/SetupKit/WaveWriter.h"

namespace KELvo::SetupKit {

namespace {
constexpr std::size_t kBlock = 4096;
}

Platform::HRESULT CopyWavToPureFormat(const std::filesystem::path& src, const std::filesystem::path& dest)
{
    WaveReader reader;
    // The source is checked before the writer is opened, so an unusable one leaves the destination
    // alone.
    if (reader.Open(src, kBlock) != WaveOpen_Ready)
        return Platform::S_FALSE;
    WaveWriter writer;
    writer.Open(dest);
    std::uint8_t buffer[kBlock];
    while (true) {
        std::size_t count = 0;
        // A read error is treated like the end.
        if (!reader.Read(buffer, sizeof buffer, &count))
            count = 0;
        writer.Write(buffer, count, count == 0);
        if (count == 0)
            break;
    }
    reader.Close();
    writer.Commit();
    return Platform::S_OK;
}

} // namespace KELvo::SetupKit
