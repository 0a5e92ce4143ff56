// The RIFF writer: chunk sizes fixed when a chunk is ascended (form types counted, pad
// bytes not), nested chunks, and the file read back by the reader.
#include "Platform/Media/RiffReader.h"
#include "Platform/Media/RiffWriter.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

namespace Platform::Media::Tests {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened reads as no bytes, so a missing file shows up as a failed
// comparison in the caller.
Bytes FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(RiffWriterTest, SizesAreFixedOnAscendAndOddChunksArePadded)
{
    Testing::TempDirectory dir("riff-writer");
    const auto path = dir.Path() / "a.wav";
    RiffWriter riff;
    ASSERT_EQ(riff.Create(path), 0);
    RiffWriter::Chunk wave, fmt, data;
    ASSERT_EQ(riff.CreateChunk(wave, FourCC("RIFF"), FourCC("WAVE")), 0);
    ASSERT_EQ(riff.CreateChunk(fmt, FourCC("fmt ")), 0);
    // Write names no chunk: the bytes go to the one created last and not yet ascended, so the
    // order of CreateChunk, Write and Ascend sets the nesting.
    ASSERT_EQ(riff.Write("\x01\x02\x03", 3), 0);
    ASSERT_EQ(riff.Ascend(fmt), 0);
    ASSERT_EQ(riff.CreateChunk(data, FourCC("data")), 0);
    ASSERT_EQ(riff.Write("ab", 2), 0);
    // Two writes into one chunk add up to a single size of 4.
    ASSERT_EQ(riff.Write("cd", 2), 0);
    ASSERT_EQ(riff.Ascend(data), 0);
    // The outer form is ascended last, when its inner chunks and their padding are complete and
    // its size of 28 can be known.
    ASSERT_EQ(riff.Ascend(wave), 0);
    ASSERT_EQ(riff.Close(), 0);

    // "RIFF" <4 + (8 + 3 + 1) + (8 + 4)> "WAVE" "fmt " <3> 01 02 03 <pad> "data" <4> "abcd"
    const Bytes expected = {'R', 'I', 'F', 'F', 28, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 3, 0, 0, 0,
                            1,   2,   3,   0,   'd', 'a', 't', 'a', 4, 0, 0, 0, 'a', 'b', 'c', 'd'};
    EXPECT_EQ(FileBytes(path), expected);

    RiffReader reader;
    ASSERT_EQ(reader.Open(path), RiffError::None);
    RiffChunk riffChunk, dataChunk;
    ASSERT_EQ(reader.Descend(riffChunk, nullptr, FourCC("RIFF"), FourCC("WAVE")), RiffError::None);
    // Finding "data" at offset 24 proves the padding: the 3 bytes of "fmt " start at 20 and end at
    // 23.
    ASSERT_EQ(reader.Descend(dataChunk, &riffChunk, FourCC("data")), RiffError::None);
    EXPECT_EQ(dataChunk.size, 4u);
}

TEST(RiffWriterTest, AnEmptyChunkAndAFileThatCannotBeCreated)
{
    Testing::TempDirectory dir("riff-writer");
    RiffWriter riff;
    // Create does not make the missing parent folder, and returns the errno value itself, with 0
    // for success.
    EXPECT_EQ(riff.Create(dir.Path() / "missing" / "a.wav"), ENOENT);
    EXPECT_FALSE(riff.IsOpen());
    EXPECT_EQ(riff.Write("x", 1), EBADF);

    const auto path = dir.Path() / "empty.riff";
    // The writer that failed above is used again: a failed Create must not keep a later one from
    // working.
    ASSERT_EQ(riff.Create(path), 0);
    RiffWriter::Chunk list;
    ASSERT_EQ(riff.CreateChunk(list, FourCC("LIST"), FourCC("INFO")), 0);
    ASSERT_EQ(riff.Ascend(list), 0);
    ASSERT_EQ(riff.Close(), 0);
    // With no inner chunks the size is still 4, for the form type.
    EXPECT_EQ(FileBytes(path), (Bytes{'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'}));
}

} // namespace
} // namespace Platform::Media::Tests
