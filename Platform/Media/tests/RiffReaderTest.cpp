/*
 * Builds RIFF files byte by byte in memory and checks what RiffReader finds in them. PutId and
 * Put32 lay down header fields, Chunk puts a header before data, and Form nests finished chunks
 * behind a form type; the claimed size lets a header state a length its data does not have. The
 * tests descend into the outer form first and then pass it as the parent of each inner search,
 * comparing sizes, bytes and error codes. The last test goes through a file on disk to cover
 * opening and the system error behind a failure.
 */
#include "Platform/Media/RiffReader.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

namespace Platform::Media::Tests {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Lowest byte first, as RIFF stores its sizes, whatever the byte order of the host: 300 (0x12C)
// becomes 2C 01 00 00.
void Put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutId(Bytes& b, std::string_view id) { b.insert(b.end(), id.begin(), id.end()); }

// A chunk with the size its header claims (the real size unless told otherwise), padded
// to an even length.
Bytes Chunk(std::string_view id, const Bytes& data, std::int64_t claimed = -1)
{
    Bytes b;
    PutId(b, id);
    // The parameter is 64 bits wide so that -1 can mean the real size while 0xFFFFFFFF still
    // passes as a claim.
    Put32(b, claimed < 0 ? static_cast<std::uint32_t>(data.size()) : static_cast<std::uint32_t>(claimed));
    b.insert(b.end(), data.begin(), data.end());
    // Padding follows the real length, not the claimed one, and is not counted in the size field:
    // 5 bytes of data give 8 + 5 + 1 = 14 bytes with a size of 5.
    if (data.size() & 1) b.push_back(0);
    return b;
}
Bytes Form(std::string_view id, std::string_view form, const std::vector<Bytes>& chunks, std::int64_t claimed = -1)
{
    // The form type is the first 4 bytes of the chunk's data, so the size counts it: the LIST form
    // below holds 4 + (8 + 2) = 14 bytes.
    Bytes data;
    PutId(data, form);
    for (const Bytes& c : chunks) data.insert(data.end(), c.begin(), c.end());
    return Chunk(id, data, claimed);
}

TEST(RiffReaderTest, DescendReadAndAscendFollowTheChunks)
{
    // An odd-sized chunk with its padding byte before the one looked for, and a LIST form.
    const Bytes file = Form("RIFF", "WAVE",
                            {Chunk("junk", Bytes{1, 2, 3}), Chunk("fmt ", Bytes{10, 11, 12, 13, 14}),
                             Form("LIST", "INFO", {Chunk("INAM", Bytes{'a', 'b'})}), Chunk("data", Bytes(6, 7))});
    MemoryRiffSource source(file.data(), file.size());
    RiffReader riff;
    riff.Open(source);
    RiffChunk wave, fmt, list, name, data;
    ASSERT_EQ(riff.Descend(wave, nullptr, FourCC("RIFF"), FourCC("WAVE")), RiffError::None);
    EXPECT_EQ(wave.formType, FourCC("WAVE"));
    // 8 bytes of header and 4 of form type come before the first inner chunk.
    EXPECT_EQ(wave.dataOffset, 12u);
    // The search has to step over "junk" with its 3 bytes and the pad byte; without the pad it
    // would look for the next header one byte early.
    ASSERT_EQ(riff.Descend(fmt, &wave, FourCC("fmt ")), RiffError::None);
    EXPECT_EQ(fmt.size, 5u);
    std::uint8_t buffer[16] = {};
    std::size_t got = 0;
    ASSERT_EQ(riff.Read(fmt, buffer, 3, &got), RiffError::None);
    EXPECT_EQ(got, 3u);
    // The second read goes on where the first stopped. 5 - 3 leaves 2 bytes, and the shortfall
    // shows in got, not as an error.
    ASSERT_EQ(riff.Read(fmt, buffer + 3, 16, &got), RiffError::None);
    EXPECT_EQ(got, 2u) << "a read never passes the chunk's end";
    EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{10, 11, 12, 13, 14}));
    riff.Ascend(fmt);
    ASSERT_EQ(riff.Descend(list, &wave, FourCC("LIST"), FourCC("INFO")), RiffError::None);
    ASSERT_EQ(riff.Descend(name, &list, FourCC("INAM")), RiffError::None);
    // Inner chunks are ascended before the ones that hold them, so that the next search under wave
    // starts after the whole LIST form.
    riff.Ascend(name);
    riff.Ascend(list);
    ASSERT_EQ(riff.Descend(data, &wave, FourCC("data")), RiffError::None);
    EXPECT_EQ(data.size, 6u);
    EXPECT_EQ(riff.Descend(data, &wave, FourCC("data")), RiffError::NotFound) << "the search goes on from after it";
    riff.Ascend(data);
    RiffChunk next;
    EXPECT_EQ(riff.DescendNext(next, &wave), RiffError::NotFound) << "past the last chunk nothing starts over";
    RiffChunk other;
    // The form type takes part in the match: the file's one top-level form is a WAVE.
    EXPECT_EQ(riff.Descend(other, nullptr, FourCC("RIFF"), FourCC("AVI ")), RiffError::NotFound);
}

TEST(RiffReaderTest, ChunksThatClaimMoreThanThereIsAreRefused)
{
    struct Case {
        const char* name;
        Bytes file;
        const char* look; // the chunk looked for inside the RIFF form
        RiffError expected;
    };
    const Bytes fmt = Chunk("fmt ", Bytes(16, 1));
    // A false size in the chunk looked for gives Truncated; one in a chunk on the way there ends
    // the search with NotFound. The sizes near 4 GiB catch 32-bit sums that wrap: the junk data
    // starts at 20, and 20 + 0xFFFFFFF0 would come out as 4, sending the search backwards.
    const std::vector<Case> cases = {
        {"data beyond the file", Form("RIFF", "WAVE", {fmt, Chunk("data", Bytes(4, 0), 4000)}), "data",
         RiffError::Truncated},
        {"data size near 4 GiB", Form("RIFF", "WAVE", {fmt, Chunk("data", Bytes(4, 0), 0xFFFFFFFF)}), "data",
         RiffError::Truncated},
        {"a chunk before it beyond the form", Form("RIFF", "WAVE", {Chunk("junk", Bytes(2, 0), 0xFFFFFFF0), fmt}),
         "fmt ", RiffError::NotFound},
        {"half a header at the end", [&] {
             Bytes b = Form("RIFF", "WAVE", {fmt});
             // Added after the form is built, so its size does not count these 3 bytes, which are
             // also too few for an 8-byte header.
             b.insert(b.end(), {'d', 'a', 't'});
             return b;
         }(), "data", RiffError::NotFound},
        {"no data chunk", Form("RIFF", "WAVE", {fmt}), "data", RiffError::NotFound},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MemoryRiffSource source(k.file.data(), k.file.size());
        RiffReader riff;
        riff.Open(source);
        RiffChunk wave, chunk;
        // Form sums the bytes really present, so the outer size is true in each case and the
        // expected error comes from the inner search.
        ASSERT_EQ(riff.Descend(wave, nullptr, FourCC("RIFF"), FourCC("WAVE")), RiffError::None);
        EXPECT_EQ(riff.Descend(chunk, &wave, FourCC(k.look)), k.expected);
    }
    // A RIFF form that claims more than the file is itself refused.
    const Bytes big = Form("RIFF", "WAVE", {fmt}, 1 << 20);
    // The header claims 1048576 bytes where 28 follow it: 4 of form type and 8 + 16 of the "fmt "
    // chunk.
    MemoryRiffSource source(big.data(), big.size());
    RiffReader riff;
    riff.Open(source);
    RiffChunk wave;
    EXPECT_EQ(riff.Descend(wave, nullptr, FourCC("RIFF"), FourCC("WAVE")), RiffError::Truncated);
}

TEST(RiffReaderTest, FilesAreReadFromDiskAndMissingOnesSayWhy)
{
    Testing::TempDirectory dir("kelvo-riff");
    const Bytes file = Form("RIFF", "WAVE", {Chunk("data", Bytes{1, 2, 3, 4})});
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the reader opens the file. Binary mode keeps line-end translation away from the data.
    std::ofstream(dir.Path() / "a.wav", std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                                  static_cast<std::streamsize>(file.size()));
    RiffReader riff;
    ASSERT_EQ(riff.Open(dir.Path() / "a.wav"), RiffError::None);
    RiffChunk wave, data;
    ASSERT_EQ(riff.Descend(wave, nullptr, FourCC("RIFF"), FourCC("WAVE")), RiffError::None);
    ASSERT_EQ(riff.Descend(data, &wave, FourCC("data")), RiffError::None);
    std::uint8_t buffer[8];
    std::size_t got = 0;
    EXPECT_EQ(riff.Read(data, buffer, sizeof buffer, &got), RiffError::None);
    EXPECT_EQ(got, 4u);
    // The same reader is opened again without a close in between, and the failure has to leave its
    // own cause in SystemError.
    EXPECT_EQ(riff.Open(dir.Path() / "missing.wav"), RiffError::OpenFailed);
    EXPECT_EQ(riff.SystemError(), ENOENT);
    EXPECT_EQ(riff.Open(dir.Path()), RiffError::OpenFailed) << "a folder is no file";
}

} // namespace
} // namespace Platform::Media::Tests
