// An item's file: its duration read from the RIFF/WAVE structure, its stream, and whether
// it exists.
#include "Components/PromptVault/tests/VaultFixture.h"
#include "Platform/Com/Stream.h"

#include <fcntl.h>
#include <unistd.h>

namespace KELvo::PromptVault::Tests {
namespace {

using Bytes = std::string;

// Writes the low byte first, as RIFF stores its numbers, independent of the byte order of the
// machine. Put32 does the same for four bytes, and Chunk, Format and Wave build whole files in
// memory from the two.
void Put16(Bytes& b, std::uint16_t v)
{
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}
// Builds the id, a 32-bit size and the data. The size is that of the data unless claimed is given,
// which lets a test write a header that promises more than follows. Data of odd length gets a
// padding byte that the size leaves out: 3 bytes of "fact" take 12 bytes in the file, with 3 as
// the size.
Bytes Chunk(std::string_view id, const Bytes& data, std::int64_t claimed = -1)
{
    Bytes b(id);
    Put32(b, claimed < 0 ? static_cast<std::uint32_t>(data.size()) : static_cast<std::uint32_t>(claimed));
    b += data;
    if (data.size() & 1) b.push_back(0);
    return b;
}
// "fmt " of 16-bit mono PCM at the rate, with the average byte rate given.
Bytes Format(std::uint32_t rate, std::uint32_t bytesPerSecond, std::size_t length = 16)
{
    // The byte rate is written as given and need not match the other fields, so a test can tell
    // which one the duration uses. It ends at byte 12, so a length of 12 cuts off only the block
    // size and the bits per sample.
    Bytes f;
    Put16(f, 1);
    Put16(f, 1);
    Put32(f, rate);
    Put32(f, bytesPerSecond);
    Put16(f, 2);
    Put16(f, 16);
    f.resize(length);
    return f;
}
Bytes Wave(const std::vector<Bytes>& chunks)
{
    // The form type counts as part of the RIFF data, so the outer size covers "WAVE" and all
    // chunks with their padding.
    Bytes body = "WAVE";
    for (const Bytes& c : chunks) body += c;
    return Chunk("RIFF", body);
}

class VaultItemFileTest : public VaultTest {};

// One item stays open while its file is overwritten for each case, so get_Duration has to read the
// file on every call.
TEST_P(VaultItemFileTest, DurationsComeFromTheDataChunkAndTheAverageByteRate)
{
    Seed(u"alice", u"Voice", u"Wave", 1033, "");
    ComPtr<IMRItem> item;
    ASSERT_EQ(Connect(u"alice")->OpenItem(0, Bstr(u"Voice"), Bstr(u"Wave"), 1033, Bstr(), item.Put()), S_OK);
    const std::filesystem::path file = FileOf(item.Get());
    struct Case {
        const char* what;
        Bytes content;
        HRESULT hr;
        std::int32_t duration = 0;
        std::uint64_t sparseSize = 0; // the file is extended to this size without writing
    };
    // Durations are in milliseconds, data bytes * 1000 / byte rate: 24000 at 16000 gives 1500, and
    // 25 gives 1.56, rounded to 2. In the case with "fact" the byte rate is 8000, so 800 bytes
    // make 100; computed from the sample rate and block size it would be 50.
    const std::vector<Case> cases = {
        {"8000 Hz, 24000 bytes", Wave({Chunk("fmt ", Format(8000, 16000)), Chunk("data", Bytes(24000, '\0'))}), S_OK, 1500},
        {"rounded to the nearest", Wave({Chunk("fmt ", Format(8000, 16000)), Chunk("data", Bytes(25, '\0'))}), S_OK, 2},
        {"a short fmt chunk", Wave({Chunk("fmt ", Format(8000, 16000, 12)), Chunk("data", Bytes(16000, '\0'))}), S_OK, 1000},
        {"other chunks between", Wave({Chunk("fmt ", Format(8000, 8000)), Chunk("fact", Bytes(3, 'x')),
                                       Chunk("data", Bytes(800, '\0'))}), S_OK, 100},
        {"no data chunk", Wave({Chunk("fmt ", Format(8000, 16000))}), E_FAIL},
        {"no fmt chunk", Wave({Chunk("data", Bytes(10, '\0'))}), E_FAIL},
        {"a byte rate of 0", Wave({Chunk("fmt ", Format(8000, 0)), Chunk("data", Bytes(10, '\0'))}), E_FAIL},
        {"truncated", Wave({Chunk("fmt ", Format(8000, 16000)), Chunk("data", Bytes(100, '\0'), 24000)}), E_FAIL},
        {"not RIFF", "just text", E_FAIL},
        {"empty", "", E_FAIL},
        // 2^28 bytes at one byte a second: more milliseconds than a long holds.
        {"a duration that overflows", [] {
             // Only the header of the data chunk is built here. It claims 2^28 bytes, which the
             // loop below supplies by extending the file.
             Bytes b = Wave({Chunk("fmt ", Format(8000, 1))});
             Bytes data = Chunk("data", "", 1u << 28);
             b += data;
             return b;
         }(), E_FAIL, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Bytes content = k.content;
        std::uint64_t sparse = 0;
        if (std::string_view(k.what) == "a duration that overflows") {
            // The RIFF size must cover the data too.
            const std::uint32_t riffSize = static_cast<std::uint32_t>(content.size() - 8 + (1u << 28));
            for (int i = 0; i < 4; ++i) content[4 + i] = static_cast<char>(riffSize >> (8 * i));
            sparse = content.size() + (1u << 28);
        }
        WriteText(file, content);
        // Lengthening by truncate fills the gap with zero bytes without writing 256 MiB.
        if (sparse) ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(sparse)), 0);
        // No case expects -7, so a call that succeeds without setting the result is noticed.
        std::int32_t duration = -7;
        EXPECT_EQ(item->get_Duration(&duration), k.hr);
        if (SUCCEEDED(k.hr)) EXPECT_EQ(duration, k.duration);
    }
    std::filesystem::remove(file);
    std::int32_t duration = 0;
    // A missing file has its own code, apart from the E_FAIL of a file that cannot be understood.
    EXPECT_EQ(item->get_Duration(&duration), MR_E_NOT_EXISTS);
    EXPECT_EQ(Testing::ErrorDescription(), "Object not exists.\r\n");
    // The file is already gone here, so this also shows that the null pointer is checked before
    // the file.
    EXPECT_EQ(item->get_Duration(nullptr), E_INVALIDARG);
}

TEST_P(VaultItemFileTest, TheStreamAndTheExistenceOfTheFile)
{
    ComPtr<IMRConnection> c = Connect(u"alice");
    ComPtr<IMRItem> item;
    // Opening a new item chooses a file name but creates no file; the file appears only when a
    // stream is opened with STGM_CREATE.
    ASSERT_EQ(c->OpenItem(25, Bstr(u"Voice"), Bstr(u"Streamed"), 1033, Bstr(u"raw"), item.Put()), S_OK);
    VARIANT_BOOL exists = VARIANT_TRUE;
    ASSERT_EQ(item->DoesFileExist(&exists), S_OK);
    EXPECT_EQ(exists, VARIANT_FALSE);
    ComPtr<IStream> stream;
    EXPECT_EQ(item->GetStream(STGM_READ, stream.Put()), HRESULT_FROM_WIN32(2)) << "the service's own result";
    ASSERT_EQ(item->GetStream(STGM_READWRITE | STGM_CREATE, stream.Put()), S_OK);
    ULONG n = 0;
    ASSERT_EQ(stream->Write("abc", 3, &n), S_OK);
    // The stream is released before the file is looked at, so the checks do not depend on a stream
    // still open.
    stream = nullptr;
    ASSERT_EQ(item->DoesFileExist(&exists), S_OK);
    EXPECT_EQ(exists, VARIANT_TRUE);
    EXPECT_EQ(ReadText(FileOf(item.Get())), "abc");
    EXPECT_EQ(FileOf(item.Get()).extension(), ".raw");
    ComPtr<IMRItem> bad;
    // The extension ends up in the file name, so one with path separators could lead out of the
    // owner's folder and is refused.
    EXPECT_EQ(c->OpenItem(25, Bstr(u"Voice"), Bstr(u"Bad"), 1033, Bstr(u"x/../../y"), bad.Put()), E_INVALIDARG)
        << "an extension is part of a file name";
}

KELVO_VAULT_ON_BOTH_BACKENDS(VaultItemFileTest);

} // namespace
} // namespace KELvo::PromptVault::Tests
