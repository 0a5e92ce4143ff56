// The statistics folder's buffered reader and writer: when bytes reach the file, the number
// and string encoding (an empty and a null string alike), a short file failing the read that
// needs the missing bytes and every read after it, the reader growing for one large item;
// and the object state files built on them.
#include "Components/Acd/CallStats/VerticalStorage/BufferedFile.h"
#include "Components/Acd/CallStats/VerticalStorage/StateFile.h"
#include "Components/Acd/CallStats/VerticalStorage/StorageFiles.h"
#include "Testing/TempDirectory.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace KELvo::CallStats {
namespace {

using Platform::Bstr;

// Exercises the buffered reader and writer on real files in a temporary directory, then the state
// objects that save and load themselves through them, and last the path and name helpers. The
// buffer tests write in an inner scope, so that the writer's destructor puts its remaining bytes
// in the file before a reader opens it; where both are open together, an explicit flush does that.
// The state tests go through a small list-of-names state, whose count-then-strings layout must be
// the same in its write and read halves. Each fixture test gets its own directory, so files never
// carry over.
std::uintmax_t SizeOf(const std::filesystem::path& p) { return std::filesystem::file_size(p); }

class BufferedFileTest : public ::testing::Test {
protected:
    // Must stay declared before the path below, whose initializer calls dir.Path(); members are
    // initialized in declaration order.
    Testing::TempDirectory dir{"kelvo-callstats-files"};
    std::filesystem::path file = dir.Path() / "f.bin";

    // Yields a bare descriptor, or -1 when the open is refused. The tests hand it to a writer, or
    // close it themselves.
    int Append() { return OpenStorageFileForAppending(file); }
    int Read() { return OpenStorageFileForReading(file); }
};

TEST_F(BufferedFileTest, SmallWritesGatherUntilTheNextWouldOverflowAndLargeBlocksGoStraightThrough)
{
    // The sizes pin the buffer between two bounds: 1000 bytes fit, 1000 + 100 do not, and 5000 is
    // far above it. The fill values 1, 2 and 3 differ so that the read at the end can tell the
    // blocks and their order apart.
    const std::vector<std::uint8_t> thousand(1000, 1), hundred(100, 2), big(5000, 3);
    {
        BufferedFileWriter w(Append());
        ASSERT_TRUE(w.Write(thousand.data(), thousand.size()));
        EXPECT_EQ(SizeOf(file), 0u);
        ASSERT_TRUE(w.Write(hundred.data(), hundred.size()));
        EXPECT_EQ(SizeOf(file), 1000u) << "the 1000 bytes go out before the 100 are buffered";
        EXPECT_EQ(w.Buffered(), 100u);
        w.Flush();
        EXPECT_EQ(SizeOf(file), 1100u);
        // The flush above emptied the buffer, so the growth from 1100 to 6100 is this block alone.
        ASSERT_TRUE(w.Write(big.data(), big.size()));
        EXPECT_EQ(SizeOf(file), 6100u) << "a block above the buffer's size is written directly";
        EXPECT_EQ(w.Buffered(), 0u);
    }
    BufferedFileReader r(Read());
    // The blocks lie at 0 to 999, 1000 to 1099 and 1100 to 6099, so the offsets checked below are
    // the first byte of the first two blocks and the last byte of the third.
    const std::uint8_t* p = r.Read(6100);
    ASSERT_NE(p, nullptr) << "the reader grows for an item larger than its buffer";
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1000], 2);
    EXPECT_EQ(p[6099], 3);
    EXPECT_EQ(r.Read(1), nullptr);
}

TEST_F(BufferedFileTest, NumbersAndStringsRoundTripAndEmptyAndNullReadBackAsEmpty)
{
    {
        BufferedFileWriter w(Append());
        ASSERT_TRUE(w.WriteNumber(0x01020304));
        ASSERT_TRUE(w.WriteString(Bstr(u"Ann")));
        // The explicit length 5 keeps the embedded zero and "cd" in the source string; built from
        // the bare literal it would end at "ab" and the case would test nothing.
        ASSERT_TRUE(w.WriteString(Bstr(std::u16string(u"ab\0cd", 5))));
        ASSERT_TRUE(w.WriteString(Bstr(u"")));
        ASSERT_TRUE(w.WriteString(Bstr()));
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(bytes.size(), 14u);
    // Numbers are four bytes, lowest first. A string is its length in bytes, then UTF-16 units:
    // "Ann" is 3 units of 2 bytes, hence the 6, and 4 + 4 + 6 gives the 14 bytes compared.
    EXPECT_EQ(std::vector<char>(bytes.begin(), bytes.begin() + 14),
              (std::vector<char>{4, 3, 2, 1, 6, 0, 0, 0, 'A', 0, 'n', 0, 'n', 0}));
    BufferedFileReader r(Read());
    std::uint32_t n = 0;
    ASSERT_TRUE(r.ReadNumber(n));
    EXPECT_EQ(n, 0x01020304u);
    Bstr s;
    ASSERT_TRUE(r.ReadString(s));
    EXPECT_EQ(s.Str(), u"Ann");
    ASSERT_TRUE(r.ReadString(s));
    EXPECT_EQ(s.Str(), u"ab") << "the length counts up to the first zero character";
    for (const char* which : {"empty", "null"}) {
        // Starts out non-empty, so a read that succeeded without assigning would be noticed.
        Bstr back(u"x");
        ASSERT_TRUE(r.ReadString(back)) << which;
        EXPECT_FALSE(back.IsNull()) << which;
        EXPECT_TRUE(back.Empty()) << which;
    }
    EXPECT_FALSE(r.ReadNumber(n));
}

TEST_F(BufferedFileTest, AStringLongerThanTheFileFailsAndSoDoesTheNextRead)
{
    {
        BufferedFileWriter w(Append());
        // Stands where a string's length is expected: it promises 10 bytes and 6 follow.
        w.WriteNumber(10);
        w.Write("abcdef", 6);
    }
    // The promised 10 bytes would fit a 16-byte buffer, so the failure comes from the end of the
    // file and not from the buffer's size.
    BufferedFileReader r(Read(), 16);
    Bstr s;
    EXPECT_FALSE(r.ReadString(s));
    // Six bytes were left after the length, enough for a four-byte number, yet this read must fail
    // too; otherwise a caller would take string bytes for a number.
    std::uint32_t n = 0;
    EXPECT_FALSE(r.ReadNumber(n)) << "the partial bytes are dropped";
}

TEST_F(BufferedFileTest, ALengthBeyondTheFileIsRefusedWithoutGrowingTheBuffer)
{
    {
        BufferedFileWriter w(Append());
        // A length of 2147483647 with four bytes behind it. A damaged length must not cause an
        // allocation of that size, so the capacity is checked as well as the result.
        w.WriteNumber(0x7fffffff);
        w.Write("abcd", 4);
    }
    BufferedFileReader r(Read());
    Bstr s;
    EXPECT_FALSE(r.ReadString(s));
    EXPECT_EQ(r.Capacity(), BufferedFileReader::kDefaultCapacity);
}

TEST_F(BufferedFileTest, ASecondWriterIsRefusedWhileReadersStillRead)
{
    BufferedFileWriter first(Append());
    ASSERT_TRUE(first.IsOpen());
    first.WriteNumber(7);
    // The writer stays open to keep its lock, so the bytes have to be pushed out for the reader to
    // find them.
    first.Flush();
    EXPECT_EQ(Append(), -1) << "a file has one writer";
    BufferedFileReader r(Read());
    std::uint32_t n = 0;
    ASSERT_TRUE(r.ReadNumber(n));
    EXPECT_EQ(n, 7u);
    first.Close();
    // No writer takes over this descriptor, so the test closes it itself.
    const int again = Append();
    EXPECT_GE(again, 0) << "the lock goes with the writer";
    ::close(again);
}

// A state object of one list of names.
class NamesState final : public CStateFile {
public:
    explicit NamesState(std::u16string name = u"names") : name_(std::move(name)) {}
    std::vector<std::u16string> names;
    // Marks the state as changed, which SaveIfChanged depends on; assigning to the list directly,
    // as some tests do, leaves the mark alone.
    void Add(std::u16string n)
    {
        names.push_back(std::move(n));
        changed = true;
    }

protected:
    std::u16string GetName() const override { return name_; }
    void Clear() override { names.clear(); }
    // Appends to the list without emptying it, so it relies on Clear having run first. The loop
    // stops at the first string that cannot be read, which keeps a count larger than the file's
    // content from running on.
    void ReadState(BufferedFileReader& r) override
    {
        std::uint32_t n = 0;
        Bstr s;
        if (r.ReadNumber(n))
            for (std::uint32_t i = 0; i < n && r.ReadString(s); ++i)
                names.push_back(s.Str());
    }
    void WriteState(BufferedFileWriter& w) override
    {
        // The count goes first because ReadState needs it to know how many strings follow.
        w.WriteNumber(static_cast<std::uint32_t>(names.size()));
        for (const auto& n : names)
            w.WriteString(Bstr(n));
    }

private:
    std::u16string name_;
};

class StateFileTest : public ::testing::Test {
protected:
    Testing::TempDirectory dir{"kelvo-callstats-state"};
    std::u16string folder = Platform::Utf8ToUtf16(dir.Path().string());
};

TEST_F(StateFileTest, SavedStateLoadsBackFromTheFolderWithOrWithoutItsTrailingSeparator)
{
    NamesState saved;
    saved.Add(u"ann");
    saved.Add(u"bob");
    ASSERT_TRUE(saved.Save(folder));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "names.ved"));
    for (const std::u16string& f : {folder, folder + u"/", folder + u"\\"}) {
        NamesState loaded;
        // Would show up ahead of "ann" if Load did not clear before reading.
        loaded.names = {u"stale"};
        ASSERT_TRUE(loaded.Load(f));
        EXPECT_EQ(loaded.names, (std::vector<std::u16string>{u"ann", u"bob"}));
    }
}

TEST_F(StateFileTest, AMissingFileOrAnotherVersionLeavesTheStateCleared)
{
    NamesState missing;
    missing.names = {u"stale"};
    EXPECT_FALSE(missing.Load(folder));
    EXPECT_TRUE(missing.names.empty());

    {
        std::ofstream out(dir.Path() / "names.ved", std::ios::binary);
        // The first four bytes are the number 2, lowest byte first, which Load refuses as another
        // version. The inner scope closes the stream before Load opens the file.
        const char bytes[] = {2, 0, 0, 0, 0, 0, 0, 0};
        out.write(bytes, sizeof bytes);
    }
    NamesState foreign;
    foreign.names = {u"stale"};
    EXPECT_FALSE(foreign.Load(folder));
    EXPECT_TRUE(foreign.names.empty());
}

TEST_F(StateFileTest, SaveIfChangedWritesOnlyAfterAChange)
{
    NamesState state;
    EXPECT_TRUE(state.SaveIfChanged(folder));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "names.ved")) << "nothing changed, nothing written";
    state.Add(u"ann");
    ASSERT_TRUE(state.SaveIfChanged(folder));
    // With the file gone, a second write would show itself by bringing the file back.
    std::filesystem::remove(dir.Path() / "names.ved");
    EXPECT_TRUE(state.SaveIfChanged(folder));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "names.ved")) << "saved once, unchanged since";
}

TEST_F(StateFileTest, NamesThatWouldLeaveTheFolderAreFlattenedOrRefused)
{
    // The slash turns into an underscore, giving ".._x.ved" inside the folder, while the names
    // below have no separator to replace and are refused outright.
    NamesState climbing(u"../x");
    climbing.Add(u"a");
    ASSERT_TRUE(climbing.Save(folder));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / ".._x.ved"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path().parent_path() / "x.ved"));
    for (const std::u16string name : {u"", u".", u".."}) {
        NamesState refused(name);
        refused.Add(u"a");
        EXPECT_FALSE(refused.Save(folder)) << Platform::Utf16ToUtf8(name);
    }
}

TEST(StoragePathTest, BackslashesBecomeSlashesAndARelativeFolderLiesUnderTheStateRoot)
{
    Testing::TempStateRoot root;
    // The trailing separator is dropped as well, here and for the absolute path below, which stays
    // outside the state root.
    EXPECT_EQ(ResolveStoragePath(u"stats\\agents\\"), root.Path() / "var/lib/kelvo/callstats/stats/agents");
    EXPECT_EQ(ResolveStoragePath(u"/srv/stats/"), std::filesystem::path("/srv/stats"));
}

TEST(StorageNameTest, PatternsMatchWithoutRegardToAsciiCase)
{
    // A pattern has to cover the whole name: ".ves" does not match "a.ves", nor "*b" "ab.ves". In
    // "abnxn.ves" the two stars of "a*n*.ves" can take "b" and "xn".
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.ves", "ann.ves", true},      {"ANN.ves", "ann.VES", true}, {"a?n.ves", "ann.ves", true}, {"a*n*.ves", "abnxn.ves", true},
        {".ves", ".ves", true},          {".ves", "a.ves", false},     {"ann.ves", "ann.ved", false}, {"*b", "ab.ves", false},
        {"q1_*.ves", "q1_a1.ves", true}, {"*_a1.ves", "q2_a1.ves", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchStorageName(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

} // namespace
} // namespace KELvo::CallStats
