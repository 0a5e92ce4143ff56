#include "Platform/Com/Stream.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace Platform::Tests {
namespace {

std::string ReadAll(IStream* s)
{
    std::string text;
    char buffer[4];
    ULONG got = 0;
    while (s->Read(buffer, sizeof buffer, &got) == S_OK && got > 0) text.append(buffer, got);
    return text;
}

class StreamTest : public ::testing::Test {
protected:
    std::filesystem::path File(const char* name, const char* content = nullptr)
    {
        const auto path = dir_.Path() / name;
        if (content) std::ofstream(path) << content;
        return path;
    }
    Testing::TempDirectory dir_{"kelvo-stream"};
};

TEST_F(StreamTest, AccessAndCreationFlagsDecideWhatOpensAndWhatIsAllowed)
{
    File("there", "hello");
    struct Case {
        const char* name;
        DWORD mode;
        HRESULT open;
        bool canRead, canWrite;
        const char* after; // after reading a byte and writing "x"; null: no file
    };
    const Case cases[] = {
        {"there", STGM_READ, S_OK, true, false, "hello"},
        {"there", STGM_WRITE | STGM_SHARE_DENY_NONE, S_OK, false, true, "xello"},
        {"there", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, S_OK, true, true, "hxllo"},
        {"there", STGM_READWRITE | STGM_CREATE, S_OK, true, true, "x"},
        {"missing", STGM_READ, HRESULT_FROM_WIN32(2), false, false, nullptr},
        {"missing", STGM_READWRITE | STGM_FAILIFTHERE, HRESULT_FROM_WIN32(2), false, false, nullptr},
        {"new", STGM_WRITE | STGM_CREATE, S_OK, false, true, "x"},
        {"there", STGM_READ | STGM_TRANSACTED, STG_E_INVALIDFLAG, false, false, "hello"},
        {"there", STGM_READ | STGM_CONVERT, STG_E_INVALIDFLAG, false, false, "hello"},
        {"there", 3, STG_E_INVALIDFLAG, false, false, "hello"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " mode " + std::to_string(k.mode));
        File("there", "hello");
        std::filesystem::remove(dir_.Path() / "new");
        ComPtr<IStream> s;
        ASSERT_EQ(CreateStreamOnFile(dir_.Path() / k.name, k.mode, s.Put()), k.open);
        if (FAILED(k.open)) {
            EXPECT_FALSE(s);
            EXPECT_EQ(std::filesystem::exists(dir_.Path() / k.name), k.after != nullptr);
            continue;
        }
        char c;
        ULONG n = 0;
        EXPECT_EQ(SUCCEEDED(s->Read(&c, 1, &n)), k.canRead);
        EXPECT_EQ(s->Write("x", 1, &n), k.canWrite ? S_OK : STG_E_ACCESSDENIED);
        s = nullptr;
        std::ifstream in(dir_.Path() / k.name);
        std::string content((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(content, k.after);
    }
    ComPtr<IStream> s;
    EXPECT_EQ(CreateStreamOnFile(dir_.Path(), STGM_READ, s.Put()), HRESULT_FROM_WIN32(5)) << "a folder is no file";
}

TEST_F(StreamTest, SeekSizeCloneAndCopyWorkOnTheSameFile)
{
    ComPtr<IStream> s;
    ASSERT_EQ(CreateStreamOnFile(File("f"), STGM_READWRITE | STGM_CREATE, s.Put()), S_OK);
    ULONG n = 0;
    ASSERT_EQ(s->Write("abcdef", 6, &n), S_OK);
    EXPECT_EQ(n, 6u);
    std::uint64_t at = 0;
    EXPECT_EQ(s->Seek(-2, STREAM_SEEK_END, &at), S_OK);
    EXPECT_EQ(at, 4u);
    EXPECT_EQ(s->Seek(-5, STREAM_SEEK_CUR, &at), STG_E_INVALIDFUNCTION) << "before the start";
    EXPECT_EQ(s->Seek(0, 7, &at), STG_E_INVALIDFUNCTION);
    ComPtr<IStream> clone;
    ASSERT_EQ(s->Clone(clone.Put()), S_OK);
    EXPECT_EQ(ReadAll(clone.Get()), "ef") << "a clone starts where its original was";
    EXPECT_EQ(s->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(ReadAll(s.Get()), "abcdef") << "and keeps its own position";
    EXPECT_EQ(s->SetSize(3), S_OK);
    STATSTG stat;
    ASSERT_EQ(s->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.size, 3u);
    EXPECT_EQ(stat.name.Utf8(), (dir_.Path() / "f").string());
    ASSERT_EQ(s->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_TRUE(stat.name.IsNull());
    ComPtr<IStream> target;
    ASSERT_EQ(CreateStreamOnFile(File("g"), STGM_READWRITE | STGM_CREATE | STGM_DELETEONRELEASE, target.Put()), S_OK);
    EXPECT_EQ(s->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    std::uint64_t read = 0, written = 0;
    EXPECT_EQ(s->CopyTo(target.Get(), 100, &read, &written), S_OK);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(target->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(ReadAll(target.Get()), "abc");
    EXPECT_EQ(s->Commit(0), S_OK);
    EXPECT_EQ(s->LockRegion(0, 1, 0), STG_E_INVALIDFUNCTION);
    target = nullptr;
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "g")) << "deleted on release";
}

} // namespace
} // namespace Platform::Tests
