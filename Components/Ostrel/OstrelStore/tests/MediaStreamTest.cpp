// Listening to a recording: chunks of its file with their length marker, moving within it,
// and the files that cannot be opened.
#include "Components/Ostrel/OstrelStore/MediaStream.h"

#include "Platform/Com/SafeArray.h"
#include "Testing/RunProgram.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace KELvo::Ostrel::Tests {
namespace {

using namespace Platform;

// A chunk uses the Bstr as a carrier of raw bytes, two to each UTF-16 unit, so the result has an
// even length. That is why a chunk needs a marker to tell its true length.
std::string BytesOf(const Bstr& text)
{
    const std::u16string_view units = text.View();
    std::string bytes(units.size() * 2, '\0');
    std::memcpy(bytes.data(), units.data(), bytes.size());
    return bytes;
}

// The data of a chunk: the marker's last byte says how many bytes to drop.
std::string DataOf(const Bstr& chunk)
{
    // The marker counts itself. "012" plus 01 is 4 bytes, minus 1 leaves 3; "3456" plus 00 02 is
    // 6, minus 2 leaves 4; a bare 00 02 leaves nothing. The text must not be empty, since back()
    // needs a byte.
    std::string bytes = BytesOf(chunk);
    bytes.resize(bytes.size() - static_cast<unsigned char>(bytes.back()));
    return bytes;
}

class MediaStreamTest : public Testing::TempStateRootTest {};

TEST_F(MediaStreamTest, ChunksCarryTheirMarkerAndSeekGivesTheTwoHalvesOfThePosition)
{
    const std::string file = (Root() / "ten.bin").string();
    // The unnamed stream closes at the end of the statement, so all ten bytes are in the file
    // before it is opened for reading.
    std::ofstream(file, std::ios::binary) << "0123456789";
    ComPtr<IOstrelMediaStream> stream;
    ASSERT_EQ(COstrelMediaStream::Open(file, stream.Put()), S_OK);

    Bstr chunk;
    // Refused reads must not move the position: the first good read below still starts at byte 0.
    EXPECT_EQ(stream->ReadNext(0, &chunk), E_INVALIDARG);
    EXPECT_EQ(stream->ReadNext(-1, &chunk), E_INVALIDARG);
    EXPECT_EQ(stream->ReadNext(3, nullptr), E_INVALIDARG);
    ASSERT_EQ(stream->ReadNext(3, &chunk), S_OK);
    // The length is given because a literal holding a zero byte would otherwise be cut there. An
    // odd count takes a one-byte marker, an even one takes two, so both fill whole units.
    EXPECT_EQ(BytesOf(chunk), std::string("012\x01", 4));
    ASSERT_EQ(stream->ReadNext(4, &chunk), S_OK);
    EXPECT_EQ(BytesOf(chunk), std::string("3456\x00\x02", 6));
    ASSERT_EQ(stream->ReadNext(100, &chunk), S_OK);
    EXPECT_EQ(DataOf(chunk), "789");
    ASSERT_EQ(stream->ReadNext(5, &chunk), S_OK);
    // The end of the file is a success with no data, not an error.
    EXPECT_EQ(BytesOf(chunk), std::string("\x00\x02", 2)) << "a read at the end";

    Variant position;
    // The position comes back as two 32-bit numbers, low half first: 10 and 0 for this file.
    ASSERT_EQ(stream->Seek(0, 0, OstrelMediaStreamSeekOrigin_End, &position), S_OK);
    ASSERT_TRUE(position.Array());
    ASSERT_EQ(position.Array()->Count(), 2u);
    EXPECT_EQ(position.Array()->Elements()[0].I4(), 10);
    EXPECT_EQ(position.Array()->Elements()[1].I4(), 0);
    // The offset is split the same way: low -4 with high -1 is the 64-bit value -4, so 10 becomes
    // 6.
    ASSERT_EQ(stream->Seek(-4, -1, OstrelMediaStreamSeekOrigin_Current, &position), S_OK);
    EXPECT_EQ(position.Array()->Elements()[0].I4(), 6);
    ASSERT_EQ(stream->ReadNext(2, &chunk), S_OK);
    EXPECT_EQ(DataOf(chunk), "67");
    EXPECT_NE(stream->Seek(-20, -1, OstrelMediaStreamSeekOrigin_Begin, &position), S_OK);
}

TEST_F(MediaStreamTest, AWaveFileReadsBackWholeAndMissingFilesAreOpenErrors)
{
    const std::string file = (Root() / "tone.wav").string();
    // One second of 8000 samples at 2 bytes each is 16000 bytes, and the header makes the file
    // longer than that.
    const Testing::ProgramRun run =
        Testing::RunProgram("sox", {"-n", "-r", "8000", "-b", "16", "-c", "1", file, "synth", "1", "sine", "440"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses keep the compiler from reading this line as a function declaration.
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(expected.size(), 16000u);

    ComPtr<IOstrelMediaStream> stream;
    ASSERT_EQ(COstrelMediaStream::Open(file, stream.Put()), S_OK);
    std::string back;
    for (;;) {
        Bstr chunk;
        // 4095 is odd, so a full chunk is 4096 bytes with its marker, or 2048 units.
        ASSERT_EQ(stream->ReadNext(4095, &chunk), S_OK);
        const std::string data = DataOf(chunk);
        if (data.empty()) break;
        back += data;
    }
    EXPECT_EQ(back, expected);

    ComPtr<IOstrelMediaStream> none;
    // Code 2 is the system's "file not found".
    EXPECT_EQ(COstrelMediaStream::Open((Root() / "gone.wav").string(), none.Put()), HRESULT_FROM_WIN32(2));
    EXPECT_EQ(COstrelMediaStream::Open("", none.Put()), HRESULT_FROM_WIN32(2)) << "a record without a file";
    EXPECT_FALSE(none);
}

} // namespace
} // namespace KELvo::Ostrel::Tests
