// Vertical storage on temporary folders: day folders and the two day slots of the writer,
// the repair of fixed and variable files when they are reopened, the day scan, the two
// readers' ranges, filters and orders, foreign headers, one writer per file, a writer killed
// in the middle of its appends, and names that would leave the folder.
#include "Components/Acd/CallStats/VerticalStorage/StorageFiles.h"
#include "Components/Acd/CallStats/VerticalStorage/StorageReaders.h"
#include "Components/Acd/CallStats/VerticalStorage/StorageWriter.h"
#include "Platform/Com/DateTime.h"
#include "Testing/AgentStateFormat.h"
#include "Testing/ChildProcess.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace KELvo::CallStats {
namespace {

using Testing::AgentStateRecord;

// Days are doubles in which 1.0 is one day and the fraction is the time of day, so kAug9 + 0.5 is
// noon. The result is dereferenced unchecked, so the date has to be a valid one.
double Day(int y, int m, int d) { return *Platform::DateFromCalendar({y, m, d}); }
const double kAug9 = Day(2010, 8, 9);

// Reads the whole file as raw bytes. A file that can't be opened gives an empty vector rather than
// an error.
std::vector<std::uint8_t> Bytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// Replaces whatever the file held and creates its day and stream folders first, so a test can lay
// down a damaged file before a writer opens it. The stream closes on return, which makes the bytes
// visible to the next open.
void Put(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Appends the number with its lowest byte first, whatever the machine's own order: 300 (0x12C)
// becomes 2C 01 00 00.
void Number(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Builds the 12-byte file header of three 32-bit numbers: the header's own size, the version and
// the record size. A record size of 0 marks a file of variable records, each led by its length.
std::vector<std::uint8_t> Header(std::uint32_t recordSize, std::uint32_t version = VerticalStorage::FileVersion)
{
    std::vector<std::uint8_t> h;
    Number(h, 12);
    Number(h, version);
    Number(h, recordSize);
    return h;
}

// The file holds the struct's bytes exactly as they lie in memory, 16 for each record: two 32-bit
// numbers and a double.
std::vector<std::uint8_t> Record(const AgentStateRecord& r)
{
    std::vector<std::uint8_t> b(sizeof r);
    std::memcpy(b.data(), &r, sizeof r);
    return b;
}

// Gives each test its own folder, one writer and one source whose record is overwritten for each
// append. Member order matters: format takes its root from dir, so dir has to be built first, and
// writer is destroyed before dir, while the folder's owner still exists.
class VerticalStorageTest : public ::testing::Test {
protected:
    Testing::TempDirectory dir{"kelvo-callstats-vs"};
    Testing::AgentStateFormat format{Platform::Utf8ToUtf16(dir.Path().string())};
    CStorageWriter writer;
    Testing::AgentStateSource source;

    // An empty folder means the main stream; an extra stream lives in a subfolder of the day under
    // the same file name. File(kAug9, "ann", "Extra") gives 20100809/Extra/ann.ves below the root.
    std::filesystem::path File(double day, const std::string& series, const std::string& folder = {}) const
    {
        std::filesystem::path p = dir.Path() / DayFolderName(day);
        if (!folder.empty())
            p /= folder;
        return p / (series + ".ves");
    }
    // The same time goes into the record and to the writer, which picks the day folder from it.
    // source.values is left as it was, so a test with extra streams has to set it beforehand. The
    // record takes the session before the event, the reverse of the parameters here.
    bool Append(const std::u16string& series, double at, std::int32_t event, std::int32_t session = 0)
    {
        source.record = {session, event, at};
        return writer.AppendRecord(format, source, series, at);
    }
    // The events each reader hands out, as (event, series day) pairs in order.
    template <class Reader>
    std::vector<std::int32_t> Events(double start, double end, std::u16string_view filter = {})
    {
        // Works for both reader classes because they share these calls. Open's result is ignored:
        // a range with nothing to read simply yields an empty list.
        Reader reader;
        reader.Open(format, start, end, filter);
        std::vector<std::int32_t> out;
        for (; !reader.IsEOF(); reader.MoveNext()) {
            std::size_t size = 0;
            const void* p = reader.GetRecord(0, size);
            EXPECT_EQ(size, sizeof(AgentStateRecord));
            AgentStateRecord r;
            // Copied out because the pointer leads into the reader's memory, which need not be
            // aligned for the struct.
            std::memcpy(&r, p, sizeof r);
            out.push_back(r.eventId);
        }
        return out;
    }
    static std::size_t Records(const std::filesystem::path& p)
    {
        // Valid only for a main stream whose header has no extension, since it subtracts exactly
        // 12 bytes. The division drops a partial record, so a file of 12 + 35 bytes counts as 2;
        // tests that care about the tail compare the file size as well.
        return (std::filesystem::file_size(p) - 12) / sizeof(AgentStateRecord);
    }
};

TEST_F(VerticalStorageTest, DaysRollOverAtMidnightAndTheDayBeforeStaysOpenForLateEvents)
{
    // 23.9 / 24 is 23:54 on the 9th; the next event falls 36 seconds after midnight, and the late
    // one at 23:57 of the 9th again.
    ASSERT_TRUE(Append(u"ann", kAug9 + 23.9 / 24, 1));
    ASSERT_TRUE(Append(u"ann", kAug9 + 1 + 0.01 / 24, 2));
    ASSERT_TRUE(Append(u"ann", kAug9 + 23.95 / 24, 3)) << "a late event of the day before";
    // Appends may still sit in the writer's buffers, so file sizes and readers are checked after a
    // flush.
    writer.FlushAll();
    EXPECT_EQ(DayFolderName(kAug9), "20100809");
    EXPECT_EQ(Records(File(kAug9, "ann")), 2u);
    EXPECT_EQ(Records(File(kAug9 + 1, "ann")), 1u);
    EXPECT_EQ(OpenStorageFileForAppending(File(kAug9, "ann")), -1) << "still held by the writer";

    ASSERT_TRUE(Append(u"ann", kAug9 + 1 + 0.02 / 24, 5)) << "back to the new day";

    // The day before is cut short by a crash: its reopening repairs it.
    Put(File(kAug9 - 1, "ann"), [] {
        // 12 + 16 + 3 = 31 bytes. Reopening cuts the file to 28, and the append below brings it to
        // 44.
        auto b = Header(16);
        auto r = Record({0, 9, kAug9 - 0.5});
        b.insert(b.end(), r.begin(), r.end());
        b.insert(b.end(), {1, 2, 3});
        return b;
    }());
    // The writer holds two days, the 9th and the 10th. The 8th is a third, so it takes the place
    // of the 9th, while the 10th stays open.
    ASSERT_TRUE(Append(u"ann", kAug9 - 1 + 0.5, 4)) << "an event two days old";
    writer.FlushAll();
    EXPECT_EQ(Records(File(kAug9 - 1, "ann")), 2u);
    EXPECT_EQ(std::filesystem::file_size(File(kAug9 - 1, "ann")), 12u + 32u) << "the partial record was cut";
    const int freed = OpenStorageFileForAppending(File(kAug9, "ann"));
    EXPECT_GE(freed, 0) << "the files of the day before the current one were closed";
    ::close(freed);
    EXPECT_EQ(OpenStorageFileForAppending(File(kAug9 + 1, "ann")), -1);
    // Days come in order, and within a day the records come as they were appended: 9 and 4 from
    // the 8th, 1 and 3 from the 9th, 2 and 5 from the 10th. The reader gets them while the writer
    // still holds files open.
    EXPECT_EQ(Events<CSequenceReader>(kAug9 - 1, kAug9 + 2), (std::vector<std::int32_t>{9, 4, 1, 3, 2, 5}));
}

TEST_F(VerticalStorageTest, ThePreviousDaysFilesCloseAfter8192AppendsToTheNewDay)
{
    // Opens the 9th, which then gets no more events; the appends for the 10th count towards
    // closing it.
    ASSERT_TRUE(Append(u"ann", kAug9 + 0.5, 1));
    for (unsigned i = 0; i < CStorageWriter::kAppendsBeforeClosingPreviousDay; ++i)
        ASSERT_TRUE(Append(u"bob", kAug9 + 1.5, 2));
    // Pins the exact limit: after kAppendsBeforeClosingPreviousDay appends to the new day the old
    // file is still held, and one more append releases it.
    EXPECT_EQ(OpenStorageFileForAppending(File(kAug9, "ann")), -1);
    ASSERT_TRUE(Append(u"bob", kAug9 + 1.5, 2));
    const int freed = OpenStorageFileForAppending(File(kAug9, "ann"));
    EXPECT_GE(freed, 0);
    ::close(freed);
}

TEST_F(VerticalStorageTest, ReopenedFixedFilesAreCutOrFilledToTheirMainStream)
{
    // Stream 0 is the main one, so Extra is stream 1 and Short is stream 2, each with 8-byte
    // records. source.values below follows the same order without the main stream.
    format.streams = {{u"Extra", 8}, {u"Short", 8}};
    const std::string main = "ann";
    auto withRecords = [](std::uint32_t size, std::size_t n, std::size_t tail) {
        auto b = Header(size);
        b.insert(b.end(), n * size + tail, 0x11);
        return b;
    };
    // The main stream decides the count. Its 53 bytes of data are cut to 48, three records; Extra
    // then drops from five records to three, and Short loses its 3 stray bytes and is filled from
    // one record to three. The append makes four in each.
    Put(File(kAug9, main), withRecords(16, 3, 5));              // three records and a partial one
    Put(File(kAug9, main, "Extra"), withRecords(8, 5, 0));      // more than the main stream
    Put(File(kAug9, main, "Short"), withRecords(8, 1, 3));      // fewer, and a partial one
    source.values = {std::vector<std::uint8_t>(8, 0x22), std::vector<std::uint8_t>(8, 0x33)};
    ASSERT_TRUE(Append(u"ann", kAug9 + 0.5, 1)) << "a repair that fills a stream up lets the event in";
    writer.FlushAll();
    EXPECT_EQ(std::filesystem::file_size(File(kAug9, main)), 12u + 4 * 16);
    const auto extra = Bytes(File(kAug9, main, "Extra"));
    ASSERT_EQ(extra.size(), 12u + 4 * 8);
    // Offset 12 + 3 * 8 is the fourth record. Finding the new value there shows that the two
    // surplus records were removed before the append.
    EXPECT_EQ(extra[12 + 3 * 8], 0x22);
    const auto shorter = Bytes(File(kAug9, main, "Short"));
    ASSERT_EQ(shorter.size(), 12u + 4 * 8);
    EXPECT_EQ(shorter[12 + 8], 0) << "zero records stand in for the lost ones";
    EXPECT_EQ(shorter[12 + 3 * 8], 0x33);

    // Read back side by side: record n of every stream belongs to record n of the main one.
    CSequenceReader reader;
    // Three moves lead to the fourth record, the appended one, where stream 2 has to show the
    // value written with it.
    reader.Open(format, kAug9, kAug9 + 1, u"ann");
    for (int i = 0; i < 3; ++i)
        reader.MoveNext();
    ASSERT_FALSE(reader.IsEOF());
    std::size_t size = 0;
    const auto* s2 = static_cast<const std::uint8_t*>(reader.GetRecord(2, size));
    ASSERT_NE(s2, nullptr);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(s2[0], 0x33);
}

TEST_F(VerticalStorageTest, ReopenedVariableFilesKeepTheirWholeRecords)
{
    format.streams = {{u"Address", 0}};
    // Puts a 4-byte length before each record and then adds the tail as it is, which allows a file
    // that breaks off inside a length or a body.
    auto variable = [](std::initializer_list<std::vector<std::uint8_t>> records, std::vector<std::uint8_t> tail) {
        auto b = Header(0);
        for (const auto& r : records) {
            Number(b, static_cast<std::uint32_t>(r.size()));
            b.insert(b.end(), r.begin(), r.end());
        }
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // The expected sizes are the 12-byte header, the records kept and the appended 6 bytes (length
    // 4, body 2). {1, 2} takes 6 bytes and {3} takes 5. With more records than the main stream,
    // the third is cut; with fewer, two empty records of 4 bytes each, a bare length of 0, fill
    // the gap.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> address;
        std::size_t mainRecords;
        std::size_t addressSize; // after the repair and the append of a 2-byte address
    } cases[] = {
        {"a truncated length", variable({{1, 2}, {3}}, {9, 0}), 2, 12 + 6 + 5 + 6},
        {"a truncated body", variable({{1, 2}, {3}}, {5, 0, 0, 0, 1}), 2, 12 + 6 + 5 + 6},
        {"more records", variable({{1}, {2}, {3}}, {}), 2, 12 + 5 + 5 + 6},
        {"fewer records", variable({}, {}), 2, 12 + 4 + 4 + 6},
    };
    // A separate folder and writer for each case keep open files and earlier repairs from reaching
    // the next one.
    for (const Case& c : cases) {
        Testing::TempDirectory root("kelvo-callstats-vs");
        Testing::AgentStateFormat f(Platform::Utf8ToUtf16(root.Path().string()));
        f.streams = format.streams;
        auto main = Header(16);
        for (std::size_t i = 0; i < c.mainRecords; ++i) {
            auto r = Record({0, 1, kAug9});
            main.insert(main.end(), r.begin(), r.end());
        }
        const auto day = root.Path() / DayFolderName(kAug9);
        Put(day / "ann.ves", main);
        Put(day / "Address" / "ann.ves", c.address);
        CStorageWriter w;
        Testing::AgentStateSource s;
        s.record = {0, 2, kAug9 + 0.5};
        s.values = {{7, 7}};
        ASSERT_TRUE(w.AppendRecord(f, s, u"ann", kAug9 + 0.5)) << c.what;
        w.FlushAll();
        EXPECT_EQ(std::filesystem::file_size(day / "Address" / "ann.ves"), c.addressSize) << c.what;
    }
}

TEST_F(VerticalStorageTest, FilesWithoutATrustworthyHeaderStartAnew)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"under 12 bytes", {12, 0, 0, 0, 100}},
        {"header size 0", [] { auto b = Header(16); b[0] = 0; b.insert(b.end(), 16, 1); return b; }()},
        {"header larger than the file", [] { auto b = Header(16); b[0] = 200; return b; }()},
    };
    // The old content is dropped, not repaired: each case ends with a fresh 12-byte header and the
    // one new record, 28 bytes. In the second case the 16 bytes after the header would have
    // counted as a record had the header been believed, giving 44.
    for (const Case& c : cases) {
        Put(File(kAug9, "ann"), c.bytes);
        CStorageWriter w;
        source.record = {0, 5, kAug9 + 0.5};
        ASSERT_TRUE(w.AppendRecord(format, source, u"ann", kAug9 + 0.5)) << c.what;
        w.FlushAll();
        const auto bytes = Bytes(File(kAug9, "ann"));
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 12), Header(16)) << c.what;
        EXPECT_EQ(bytes.size(), 12u + 16) << c.what;
    }
}

TEST_F(VerticalStorageTest, TheMainStreamsHeaderCarriesTheFormatsExtension)
{
    format.agents[u"ann"] = {7, u"Ann", u"ann", 1};
    ASSERT_TRUE(Append(u"ann", kAug9 + 0.5, 1));
    writer.FlushAll();
    CSequenceReader reader;
    reader.Open(format, kAug9, kAug9 + 1, u"ANN");
    ASSERT_FALSE(reader.IsEOF()) << "names match without regard to case";
    std::size_t size = 0;
    const std::uint8_t* ext = HeaderExtension(reader, 0, size);
    // The 28 bytes are the number 7, a byte length of 6, "Ann" in UTF-16, a second length and name
    // of the same sizes, and the closing 1: 4 + 4 + 6 + 4 + 6 + 4. That puts the first name at
    // offset 8 and the last number at 24.
    ASSERT_EQ(size, 16u + 6 + 6);
    EXPECT_EQ(ext[0], 7);
    EXPECT_EQ(ext[4], 6);
    EXPECT_EQ(ext[8], 'A');
    EXPECT_EQ(ext[24], 1);
    EXPECT_EQ(Bytes(File(kAug9, "ann"))[0], 12 + 28) << "the header size counts the extension";
}

TEST_F(VerticalStorageTest, TheDayScanTakesOnlyFoldersNamedAsDates)
{
    // Only the first two are dates. The others have seven digits, nine digits, a letter, and a
    // month 13.
    for (const char* name : {"20100805", "20100812", "2010080", "201008090", "2010a801", "20101340"})
        std::filesystem::create_directories(dir.Path() / name);
    // A plain file with a valid date for a name. It is later than both folders, so counting it
    // would move the last day to the 20th.
    Put(dir.Path() / "20100820", {1});
    double first = 0, last = 0;
    ASSERT_TRUE(ScanDays(format, first, last));
    EXPECT_EQ(first, Day(2010, 8, 5));
    // The last value is close to the end of the last day, not its midnight, so a range up to it
    // takes in that day.
    EXPECT_DOUBLE_EQ(last, Day(2010, 8, 12) + 0.99999);

    Testing::TempDirectory empty("kelvo-callstats-vs");
    Testing::AgentStateFormat none(Platform::Utf8ToUtf16((empty.Path() / "missing").string()));
    // first and last still hold the values of the scan above, so the zeros show that a failed scan
    // resets them.
    EXPECT_FALSE(ScanDays(none, first, last));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
}

TEST_F(VerticalStorageTest, RangesOutsideTheStoredDaysReadNothing)
{
    ASSERT_TRUE(Append(u"ann", kAug9 + 0.5, 1));
    ASSERT_TRUE(Append(u"ann", kAug9 + 1.5, 2));
    writer.FlushAll();
    // The range selects whole days, not single records: a start at 0.7 still returns the event at
    // 0.5 of that day, and an end at 1.2 returns the one at 1.5. An end exactly at midnight leaves
    // out the day that begins there.
    struct Case {
        const char* what;
        double start, end;
        std::vector<std::int32_t> events;
    } cases[] = {
        {"the whole range", kAug9 - 5, kAug9 + 5, {1, 2}},
        {"before the first day", kAug9 - 5, kAug9 - 1, {}},
        {"after the last day", kAug9 + 3, kAug9 + 9, {}},
        {"an end at the second day's midnight", kAug9 + 0.7, kAug9 + 1, {1}},
        {"the second day only", kAug9 + 1, kAug9 + 1.2, {2}},
        {"an empty range", kAug9 + 1, kAug9 + 1, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Events<CSequenceReader>(c.start, c.end), c.events) << "sequence: " << c.what;
        EXPECT_EQ(Events<CMergingReader>(c.start, c.end), c.events) << "merging: " << c.what;
    }
    CMergingReader reader;
    EXPECT_FALSE(reader.Open(format, kAug9 + 1, kAug9 + 1, {})) << "an end at the start's day is no range";
}

TEST_F(VerticalStorageTest, TheSequenceReaderReadsEachNameWholeAndTheMergingReaderEachDayInOrder)
{
    ASSERT_TRUE(Append(u"bob", kAug9 + 0.2, 21));
    ASSERT_TRUE(Append(u"ann", kAug9 + 0.3, 11));
    ASSERT_TRUE(Append(u"bob", kAug9 + 0.4, 22));
    // Same time as bob's event 22 but session 5 against 0, so the merging reader puts 22 first.
    // Ordering by name or by event number would put 12 first.
    ASSERT_TRUE(Append(u"ann", kAug9 + 0.4, 12, 5));
    ASSERT_TRUE(Append(u"ann", kAug9 + 1.1, 13));
    // Appended after ann's 13 but earlier in time, so the merging reader has to return 23 before
    // 13.
    ASSERT_TRUE(Append(u"bob", kAug9 + 1.0, 23));
    writer.FlushAll();
    EXPECT_EQ(Events<CSequenceReader>(kAug9, kAug9 + 2), (std::vector<std::int32_t>{11, 12, 13, 21, 22, 23}));
    EXPECT_EQ(Events<CMergingReader>(kAug9, kAug9 + 2), (std::vector<std::int32_t>{21, 11, 22, 12, 23, 13}))
        << "equal times order by session, then event";
    EXPECT_EQ(Events<CSequenceReader>(kAug9, kAug9 + 2, u"bob,ann"), (std::vector<std::int32_t>{11, 12, 13, 21, 22, 23}))
        << "files are read by name, not by filter order";
    EXPECT_EQ(Events<CMergingReader>(kAug9, kAug9 + 2, u"b*"), (std::vector<std::int32_t>{21, 22, 23}));
}

TEST_F(VerticalStorageTest, AnEmptyPatternBetweenTwoCommasMatchesOnlyTheBareExtension)
{
    ASSERT_TRUE(Append(u"ann", kAug9 + 0.5, 1));
    writer.FlushAll();
    // A file named by the extension alone, as an empty series name would give. Event 99 alone
    // comes back, so the empty pattern does not act as a wildcard that also takes ann.
    auto bare = Header(16);
    auto r = Record({0, 99, kAug9 + 0.6});
    bare.insert(bare.end(), r.begin(), r.end());
    Put(dir.Path() / DayFolderName(kAug9) / ".ves", bare);
    EXPECT_EQ(Events<CSequenceReader>(kAug9, kAug9 + 1, u"x,,y"), (std::vector<std::int32_t>{99}));
    EXPECT_EQ(Events<CMergingReader>(kAug9, kAug9 + 1, u"x,,y"), (std::vector<std::int32_t>{99}));
}

TEST_F(VerticalStorageTest, AForeignVersionIsSkippedByReadersButAppendedToByTheWriter)
{
    // Well formed except for its version. The writer adds event 51 to the file, yet both readers
    // pass over the whole file, including that new record.
    auto foreign = Header(16, 99);
    auto r = Record({0, 50, kAug9 + 0.1});
    foreign.insert(foreign.end(), r.begin(), r.end());
    Put(File(kAug9, "old"), foreign);
    ASSERT_TRUE(Append(u"ann", kAug9 + 0.5, 1));
    ASSERT_TRUE(Append(u"old", kAug9 + 0.6, 51));
    writer.FlushAll();
    EXPECT_EQ(Records(File(kAug9, "old")), 2u);
    EXPECT_EQ(Events<CSequenceReader>(kAug9, kAug9 + 1), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(Events<CMergingReader>(kAug9, kAug9 + 1), (std::vector<std::int32_t>{1}));
}

TEST_F(VerticalStorageTest, ASecondWriterIsRefusedWhileAReaderReads)
{
    ASSERT_TRUE(Append(u"ann", kAug9 + 0.5, 1));
    writer.FlushAll();
    CSequenceReader reader;
    reader.Open(format, kAug9, kAug9 + 1, u"ann");
    ASSERT_FALSE(reader.IsEOF());
    // The first writer still holds ann's file, so the second one's append fails, while the reader
    // opened the same file without trouble.
    CStorageWriter second;
    source.record = {0, 2, kAug9 + 0.6};
    EXPECT_FALSE(second.AppendRecord(format, source, u"ann", kAug9 + 0.6));
    EXPECT_EQ(second.OpenSeries(), 0u) << "a failed open keeps no files";
    ASSERT_TRUE(Append(u"ann", kAug9 + 0.7, 3)) << "the first writer goes on";
}

TEST_F(VerticalStorageTest, NamesThatWouldLeaveTheFolderStayInside)
{
    // Both kinds of slash become an underscore, which leaves a plain file name. A series named
    // ".." or nothing at all is refused, and the append returns false.
    ASSERT_TRUE(Append(u"../x", kAug9 + 0.5, 1));
    ASSERT_TRUE(Append(u"dom\\ann", kAug9 + 0.5, 2));
    EXPECT_FALSE(Append(u"..", kAug9 + 0.5, 3));
    EXPECT_FALSE(Append(u"", kAug9 + 0.5, 3));
    writer.FlushAll();
    EXPECT_TRUE(std::filesystem::exists(File(kAug9, ".._x")));
    EXPECT_TRUE(std::filesystem::exists(File(kAug9, "dom_ann")));
    // A file beside the day folder that "../x" would name if it were taken as a path.
    auto outside = Header(16);
    auto r = Record({0, 66, kAug9 + 0.1});
    outside.insert(outside.end(), r.begin(), r.end());
    Put(dir.Path() / "x.ves", outside);
    // The filter goes through the same replacement as the series name, so either slash finds
    // .._x.ves with event 1, and event 66 in the outer file stays unread.
    EXPECT_EQ(Events<CSequenceReader>(kAug9, kAug9 + 1, u"../x"), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(Events<CMergingReader>(kAug9, kAug9 + 1, u"..\\x"), (std::vector<std::int32_t>{1}));
}

TEST_F(VerticalStorageTest, AWriterKilledInItsAppendsLeavesWholeRecordsThatAreReadAndRepaired)
{
    // The child appends without end, numbering events from 1, and returns only if an append fails.
    // Its signal at 5000 tells the parent that enough has been written; it keeps appending until
    // the kill lands, so the file may hold more than 5000.
    Testing::ChildProcess child([this](int channel) {
        CStorageWriter w;
        Testing::AgentStateSource s;
        for (std::int32_t i = 1;; ++i) {
            s.record = {0, i, kAug9 + 0.5};
            if (!w.AppendRecord(format, s, u"ann", kAug9 + 0.5))
                return 1;
            if (i == 5000)
                Testing::ChildSend(channel, 'g');
        }
    });
    ASSERT_EQ(child.Receive(), 'g');
    ::kill(child.Pid(), SIGKILL);
    EXPECT_EQ(child.Join(), 128 + SIGKILL);

    const std::vector<std::int32_t> events = Events<CSequenceReader>(kAug9, kAug9 + 1);
    ASSERT_GE(events.size(), 4000u) << "what the buffers had written out";
    // Record i has to carry event i + 1, so what survived is an unbroken run from the first
    // append, with no gap or torn record.
    for (std::size_t i = 0; i < events.size(); ++i)
        ASSERT_EQ(events[i], static_cast<std::int32_t>(i + 1));
    // The child's hold on the file ended with its process, so this writer can open it. Any partial
    // record at the end is cut before -1 is added.
    ASSERT_TRUE(Append(u"ann", kAug9 + 0.6, -1));
    writer.FlushAll();
    const std::vector<std::int32_t> after = Events<CSequenceReader>(kAug9, kAug9 + 1);
    ASSERT_EQ(after.size(), events.size() + 1);
    EXPECT_EQ(after.back(), -1) << "the new record follows the last whole one";
}

} // namespace
} // namespace KELvo::CallStats
