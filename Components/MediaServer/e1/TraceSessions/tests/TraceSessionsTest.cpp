// The suite's trace sessions: the controller over the session folders, the writer that
// finds the sessions enabling a provider, the log file in sequence and circular order, and
// the real-time delivery with its count of lost records.
#include "Components/MediaServer/e1/TraceSessions/trace_sessions.h"

#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include "Platform/Base/Win32Errors.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using etw::Guid;

const Guid kProvider{0x1C0AA37C, 0x4617, 0x4D5D, {0xAD, 0x1F, 0x53, 0x5E, 0x32, 0x70, 0xE7, 0x76}};
const Guid kOther{0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
const Guid kClass{0x1049C0EF, 0x4D0E, 0x4FAC, {0x95, 0xDF, 0x07, 0x9F, 0x23, 0x55, 0xD6, 0x16}};

class TraceSessionsTest : public Testing::TempStateRootTest {
protected:
    etw::SessionProperties file_session(const std::string& file, std::uint32_t size_mb, bool real_time = false)
    {
        etw::SessionProperties p;
        p.log_file_mode = size_mb ? etw::kFileModeCircular : etw::kFileModeSequential;
        if (real_time)
            p.log_file_mode |= etw::kRealTimeMode;
        p.maximum_file_size_mb = size_mb;
        p.log_file_name = file.empty() ? std::string() : (Root() / file).string();
        return p;
    }

    etw::TraceHandle start(const std::string& name, const etw::SessionProperties& p)
    {
        etw::TraceHandle h = etw::kEmptyHandle;
        EXPECT_EQ(controller_.start(name, p, h), 0u);
        return h;
    }

    std::vector<std::uint32_t> read_back(const fs::path& file)
    {
        trace::LogFileReader reader;
        EXPECT_EQ(reader.open(file), 0u);
        std::vector<std::uint32_t> numbers;
        EXPECT_EQ(reader.process([&](const trace::Record& r) {
            EXPECT_EQ(r.event_class, kClass);
            EXPECT_EQ(r.payload.size(), 4u);
            std::uint32_t n = 0;
            std::memcpy(&n, r.payload.data(), 4);
            numbers.push_back(n);
            return true;
        }),
                  0u);
        return numbers;
    }

    static void write_number(trace::Writer& w, std::uint32_t n, const Guid& provider = kProvider)
    {
        std::uint8_t bytes[4];
        std::memcpy(bytes, &n, 4);
        w.write(provider, kClass, bytes);
    }

    trace::SessionController controller_;
};

TEST_F(TraceSessionsTest, SessionsAreFoldersThatEveryControllerSees)
{
    etw::TraceHandle h = 0;
    EXPECT_EQ(controller_.query("Board Log", h), trace::kNoSuchSession);
    const etw::TraceHandle started = start("Board Log", file_session("logs/b.etl", 8, true));
    EXPECT_TRUE(fs::is_directory(trace::session_folder("Board Log")));
    EXPECT_TRUE(fs::exists(Root() / "logs/b.etl"));

    // Another controller (another process) finds the same session under the same handle.
    trace::SessionController other;
    EXPECT_EQ(other.query("Board Log", h), 0u);
    EXPECT_EQ(h, started);
    etw::TraceHandle again = 0;
    EXPECT_EQ(other.start("Board Log", file_session("", 0, true), again), static_cast<std::uint32_t>(Platform::ERROR_ALREADY_EXISTS));

    EXPECT_EQ(other.enable(h, kProvider), 0u);
    EXPECT_EQ(other.enable(h, kOther), 0u);
    EXPECT_EQ(other.enable(h, kProvider), 0u); // enabled twice, listed once
    EXPECT_EQ(other.disable(h, kOther), 0u);
    std::vector<trace::SessionInfo> sessions;
    ASSERT_EQ(controller_.list(sessions), 0u);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].name, "Board Log");
    EXPECT_EQ(sessions[0].log_file_mode, etw::kFileModeCircular | etw::kRealTimeMode);
    EXPECT_EQ(sessions[0].maximum_file_size_mb, 8u);
    EXPECT_EQ(sessions[0].log_file_name, (Root() / "logs/b.etl").string());
    EXPECT_EQ(sessions[0].providers, std::vector<Guid>{kProvider});

    const std::string stamp = trace::change_stamp();
    EXPECT_EQ(controller_.stop("Board Log"), 0u);
    EXPECT_NE(trace::change_stamp(), stamp);
    EXPECT_FALSE(fs::exists(trace::session_folder("Board Log")));
    EXPECT_EQ(controller_.stop("Board Log"), trace::kNoSuchSession);
    EXPECT_EQ(other.enable(h, kProvider), trace::kNoSuchSession);
    // The log file stays where it was written.
    EXPECT_TRUE(fs::exists(Root() / "logs/b.etl"));
}

TEST_F(TraceSessionsTest, NamesThatAreNotSessionNamesAreRefused)
{
    for (const char* name : {"", ".", "..", "a/b", "../up", "tab\tname", "semi;colon", "\xC3\xA9"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(trace::valid_session_name(name));
        etw::TraceHandle h = 0;
        EXPECT_EQ(controller_.start(name, file_session("", 0, true), h),
                  static_cast<std::uint32_t>(Platform::ERROR_INVALID_PARAMETER));
        EXPECT_EQ(controller_.query(name, h), static_cast<std::uint32_t>(Platform::ERROR_INVALID_PARAMETER));
    }
    for (const char* name : {"a", "Board Log", "x.y-z_1"})
        EXPECT_TRUE(trace::valid_session_name(name)) << name;
}

TEST_F(TraceSessionsTest, WriterSendsAProviderToTheSessionsThatEnableIt)
{
    const etw::TraceHandle a = start("a", file_session("a.etl", 0));
    const etw::TraceHandle b = start("b", file_session("b.etl", 0));
    ASSERT_EQ(controller_.enable(a, kProvider), 0u);
    ASSERT_EQ(controller_.enable(b, kOther), 0u);
    trace::Writer w;
    EXPECT_TRUE(w.enabled(kProvider));
    write_number(w, 1);
    write_number(w, 2, kOther);
    // A change is seen at the next look at the sessions, not at every record.
    ASSERT_EQ(controller_.enable(b, kProvider), 0u);
    write_number(w, 3);
    w.refresh_now();
    write_number(w, 4);
    EXPECT_EQ(read_back(Root() / "a.etl"), (std::vector<std::uint32_t>{1, 3, 4}));
    EXPECT_EQ(read_back(Root() / "b.etl"), (std::vector<std::uint32_t>{2, 4}));
}

TEST_F(TraceSessionsTest, SequentialFileGrowsAndCircularFileKeepsTheNewestBuffersInOrder)
{
    const etw::TraceHandle seq = start("seq", file_session("seq.etl", 0));
    const etw::TraceHandle ring = start("ring", file_session("ring.etl", 1));
    ASSERT_EQ(controller_.enable(seq, kProvider), 0u);
    ASSERT_EQ(controller_.enable(ring, kProvider), 0u);
    trace::Writer w;
    // 48 bytes a record, 1365 to a buffer: 30 buffers, where 1 MB holds 16.
    constexpr std::uint32_t kRecords = 40000;
    for (std::uint32_t n = 0; n < kRecords; ++n)
        write_number(w, n);
    const auto all = read_back(Root() / "seq.etl");
    ASSERT_EQ(all.size(), kRecords);
    for (std::uint32_t n = 0; n < kRecords; ++n)
        ASSERT_EQ(all[n], n);
    EXPECT_GT(fs::file_size(Root() / "seq.etl"), 29u * trace::kBufferSize);

    EXPECT_LE(fs::file_size(Root() / "ring.etl"), trace::kFileHeaderSize + 16u * trace::kBufferSize);
    const auto newest = read_back(Root() / "ring.etl");
    ASSERT_FALSE(newest.empty());
    EXPECT_LT(newest.size(), kRecords);
    EXPECT_EQ(newest.back(), kRecords - 1);
    for (std::size_t i = 1; i < newest.size(); ++i)
        ASSERT_EQ(newest[i], newest[i - 1] + 1) << "at " << i;
}

TEST_F(TraceSessionsTest, AFileOfAnotherFormatIsABadFormat)
{
    trace::LogFileReader reader;
    EXPECT_EQ(reader.open(Root() / "missing.etl"), static_cast<std::uint32_t>(Platform::ERROR_FILE_NOT_FOUND));
    for (const std::string& text : {std::string(), std::string("KELVOTR"), std::string(64, 'x'),
                                   std::string("KELVOTRC\x02\0\0\0", 12) + std::string(52, '\0')}) {
        std::ofstream(Root() / "other.etl", std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(reader.open(Root() / "other.etl"), trace::kBadFormat) << text.size();
    }
}

TEST_F(TraceSessionsTest, RealTimeReaderGetsRecordsAndTheCountLostWithoutIt)
{
    const etw::TraceHandle rt = start("live", file_session("", 0, true));
    ASSERT_EQ(controller_.enable(rt, kProvider), 0u);
    trace::Writer w;
    // No reader yet: three records are lost, and the next one that arrives says so.
    for (std::uint32_t n = 0; n < 3; ++n)
        write_number(w, n);
    trace::RealTimeReader reader;
    ASSERT_EQ(reader.open("live"), 0u);
    write_number(w, 10);
    write_number(w, 11);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
    EXPECT_EQ(reader.process([&](const trace::Record& r, std::uint32_t lost) {
        std::uint32_t n = 0;
        std::memcpy(&n, r.payload.data(), 4);
        got.emplace_back(n, lost);
        if (got.size() == 2) {
            EXPECT_EQ(controller_.stop("live"), 0u); // the reader ends once the session has gone
        }
        return true;
    }),
              0u);
    EXPECT_EQ(got, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{10, 3}, {11, 0}}));
    trace::RealTimeReader late;
    EXPECT_EQ(late.open("live"), trace::kNoSuchSession);
}

TEST_F(TraceSessionsTest, AReaderThatFallsBehindIsToldHowManyRecordsItLost)
{
    const etw::TraceHandle rt = start("live", file_session("", 0, true));
    ASSERT_EQ(controller_.enable(rt, kProvider), 0u);
    trace::Writer w;
    trace::RealTimeReader reader;
    ASSERT_EQ(reader.open("live"), 0u);
    // The reader takes nothing while 2000 records of 2 KB go: its connection holds only a part.
    constexpr std::uint32_t kRecords = 2000;
    std::vector<std::uint8_t> payload(2048);
    for (std::uint32_t n = 0; n < kRecords; ++n) {
        std::memcpy(payload.data(), &n, 4);
        w.write(kProvider, kClass, payload);
    }
    std::uint32_t delivered = 0, lost_told = 0;
    bool marker_sent = false;
    EXPECT_EQ(reader.process([&](const trace::Record& r, std::uint32_t lost) {
        std::uint32_t n = 0;
        std::memcpy(&n, r.payload.data(), 4);
        if (n == 0xFFFFFFFFu) {
            lost_told = lost;
            return false;
        }
        EXPECT_EQ(n, delivered); // the first ones, in order
        EXPECT_EQ(lost, 0u);
        ++delivered;
        if (!marker_sent) {
            // Room for one more now: the next record carries the count.
            marker_sent = true;
            write_number(w, 0xFFFFFFFFu);
        }
        return true;
    }),
              0u);
    EXPECT_GT(delivered, 0u);
    EXPECT_LT(delivered, kRecords);
    EXPECT_EQ(delivered + lost_told, kRecords);
}

} // namespace
