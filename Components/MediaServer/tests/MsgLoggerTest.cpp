/*
 * Runs the message logger from its registry settings to the lines in its files, and checks record
 * formatting on its own without a running logger. The formatting cases build a stream, release its
 * buffer into a hand-made record and compare the text. The others store settings first, then let a
 * CLoggerHolder start the logger, and mostly read the files after the holder's scope has closed,
 * when the stop line is in place. Settings, wall clock and the running logger are shared by the
 * whole process, so each case depends on the cleanup after the one before.
 */
#include <gtest/gtest.h>

#include "Components/MediaServer/tests/MediaLogSupport.h"
#include "Testing/Wait.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using MediaLog::Lines;
using MediaLog::PathOf;

class MsgLoggerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The clock is set through a static call and would otherwise stay fixed for later cases.
        // The holders are locals of the test bodies, so they are gone before the settings key is
        // deleted here, and the next case starts from defaults.
        CMsgLogger::setWallClock(nullptr);
        Platform::Registry::Key key;
        if (Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine).Open(CMsgLoggerConfig::kKeyPath, key) == 0)
            key.DeleteTree();
    }

    // A record made by hand, as a thread 1234 would have made it at 13:05:07.042 on
    // 3 February 2026.
    static CEvtRecord Record(CEvtStream& stream, const char* func = "CNode::sendEvent")
    {
        CEvtRecord r;
        r.year = 2026;
        r.month = 2;
        r.day = 3;
        r.hour = 13;
        r.minute = 5;
        r.second = 7;
        r.milliseconds = 42;
        r.threadId = 1234;
        r.funcName = func;
        // release() hands over the stream's buffer and sets r.length; from here the caller of
        // Record has to free r.data.
        r.data = stream.release(r.length);
        return r;
    }
    static std::string Format(CEvtStream& stream, std::uint32_t flags, const char* func = "CNode::sendEvent")
    {
        CEvtRecord r = Record(stream, func);
        std::string text = CMsgLogger::format(r, flags);
        // format() leaves the record's buffer alone, so it is freed here, once the text has been
        // built.
        lf_free(r.data);
        return text;
    }
};

TEST_F(MsgLoggerTest, PrefixesFollowTheFlags)
{
    struct Case {
        std::uint32_t flags;
        const char* line;
    };
    // The order within a prefix is fixed: thread, date, time, function. Numbers are padded, so day
    // 3 of month 2 gives 03.02.2026 and 42 milliseconds give .042.
    const Case cases[] = {
        {mpf_time | mpf_mSec | mpf_threadID, "[1234] 13:05:07.042 text"},
        {mpf_date | mpf_time | mpf_mSec, "03.02.2026 13:05:07.042 text"},
        {mpf_threadID | mpf_funcName, "[1234] CNode::sendEvent text"},
        {mpf_funcName, "CNode::sendEvent text"},
        {0, "text"},
    };
    for (const Case& c : cases) {
        CEvtStream s;
        s << "text";
        EXPECT_EQ(Format(s, c.flags), c.line) << c.flags;
    }
    CEvtStream s;
    s << "x";
    // An empty function name still leaves its separating space, whereas flags of 0 give no prefix
    // and no space.
    EXPECT_EQ(Format(s, mpf_funcName, ""), " x");
}

TEST_F(MsgLoggerTest, EveryTagIsWrittenAsItsValue)
{
    CEvtStream s;
    s << 'c' << static_cast<unsigned char>('u') << std::int16_t(-5) << std::uint16_t(65535) << std::int32_t(-7)
      << std::uint32_t(7) << std::int64_t(-9000000000) << std::uint64_t(9000000000) << std::string_view("copied")
      << "|" << mp_hex << std::int32_t(255) << mp_dec << std::int32_t(255) << "|" << mp_width(6) << std::uint32_t(42)
      << std::uint32_t(42) << "|" << 1.5f << " " << 2.25 << "|" << MPNodeRef{31, "rtp"} << " " << std::uint32_t(31);
    // The first nine values run together without separators. mp_hex holds until mp_dec, so 255
    // gives ff and then 255. mp_width(6) covers one value only: 42 is padded to six places and the
    // next 42 follows directly, giving "    4242". A node reference writes its number in
    // hexadecimal (31 is 1f) without changing the base for the plain 31 after it.
    EXPECT_EQ(Format(s, 0), "cu-565535-77-90000000009000000000copied|ff255|    4242|1.5 2.25|rtp_1f 31");
}

TEST_F(MsgLoggerTest, AStreamGrowsByDoublingAndKeepsItsValues)
{
    CEvtStream s;
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        s << std::string_view("0123456789");
        expected += "0123456789";
    }
    // The 100 pieces make 1,000 characters; comparing all of them shows that what was stored
    // before each growth is still there, in order.
    EXPECT_EQ(Format(s, 0), expected);
}

// The default settings: "[tid] hh:mm:ss.mmm " lines in mproc.0 of the log folder, mode
// 0640, from "--- MP log started ---" to "--- MP log stopped ---"; unknown values dropped
// and values of the wrong type ignored at start.
TEST_F(MsgLoggerTest, DefaultsAndTheSettingsWrittenBack)
{
    Platform::Registry::Key key, cfg, categories;
    ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine).Create(CMsgLoggerConfig::kKeyPath, key), 0);
    ASSERT_EQ(key.Create("Cfg", cfg), 0);
    ASSERT_EQ(key.Create("Categories", categories), 0);
    ASSERT_EQ(cfg.SetString("flushPeriod", "fast"), 0);   // wrong type: ignored
    ASSERT_EQ(cfg.SetDword("colour", 3), 0);              // unknown: dropped
    ASSERT_EQ(categories.SetDword("JITTER", 1), 0);       // names match without regard to case
    ASSERT_EQ(categories.SetString("mainLoop", "1"), 0);  // wrong type: ignored
    {
        // The settings have to be stored before this line, because the logger reads them as it
        // starts. Closing the block stops it, which adds the third line checked below.
        CLoggerHolder holder;
        CLogMessage("CNode::sendEvent") << "hello " << std::uint32_t(7);
        EXPECT_TRUE(MPLogOn(mpl_jitter));
        EXPECT_FALSE(MPLogOn(mpl_mainLoop));
    }
    const std::vector<std::string> lines = Lines(PathOf("mproc.0"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("--- MP log started ---"), std::string::npos);
    EXPECT_EQ(lines[0][0], '[');
    EXPECT_EQ(lines[1].substr(lines[1].size() - 8), " hello 7");
    EXPECT_NE(lines[2].find("--- MP log stopped ---"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat(PathOf("mproc.0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    std::vector<std::string> names;
    // Opened again to see what the logger wrote back: "colour" is gone, and the text in
    // flushPeriod has been replaced by the number 500.
    ASSERT_EQ(key.Open("Cfg", cfg), 0);
    ASSERT_EQ(cfg.ValueNames(names), 0);
    EXPECT_EQ(names.size(), 9u);
    std::uint32_t value = 0;
    EXPECT_EQ(cfg.QueryDword("colour", value), Platform::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(cfg.QueryDword("flushPeriod", value), 0);
    EXPECT_EQ(value, 500u);
    ASSERT_EQ(key.Open("Categories", categories), 0);
    ASSERT_EQ(categories.ValueNames(names), 0);
    // "JITTER" was taken as the existing class jitter, so it keeps its 1 and adds no extra name to
    // the 28.
    EXPECT_EQ(names.size(), 28u);
    EXPECT_EQ(categories.QueryDword("jitter", value), 0);
    EXPECT_EQ(value, 1u);
}

std::chrono::system_clock::time_point FebruaryThird()
{
    // 3 February 2026, 07:05:09 UTC.
    return std::chrono::system_clock::time_point(std::chrono::seconds(1770102309));
}

TEST_F(MsgLoggerTest, ATaggedFileNameCarriesItsCreationTimeAndFilesAlternate)
{
    CMsgLogger::setWallClock(&FebruaryThird);
    // With a limit of 230, the start line takes about 43 bytes and each letter line about 121. The
    // first file stands near 164 after 'a' and 285 after 'b'; the second reaches about 242 after
    // 'd'. The line that crosses the limit stays whole in its file, and the switch follows it. The
    // file name is checked straight after each message, which relies on flushPeriod 0.
    MediaLog::Write({{{"taggedLogFile", 1}, {"flushPeriod", 0}, {"logFileSize", 230}}, {}, "mproc"});
    const std::string base = PathOf("mproc_03-02-26_07.05.09");
    // Lines of 100 letters and a prefix of about 20 bytes: the start line and two of them
    // reach the limit in the first file, two in the second.
    auto line = [](char c) { CLogMessage("") << std::string_view(std::string(100, c)); };
    {
        CLoggerHolder holder;
        EXPECT_EQ(CMsgLogger::running()->currentFile(), base + ".0");
        line('a');
        EXPECT_EQ(CMsgLogger::running()->currentFile(), base + ".0");
        line('b');
        EXPECT_EQ(CMsgLogger::running()->currentFile(), base + ".1");
        line('c');
        line('d');
        EXPECT_EQ(CMsgLogger::running()->currentFile(), base + ".0");
        line('e');
    }
    const std::vector<std::string> one = Lines(base + ".1");
    // There is no start line here: it is written when the logger starts, not when it changes
    // files.
    ASSERT_EQ(one.size(), 2u);
    EXPECT_NE(one[0].find(std::string(100, 'c')), std::string::npos);
    EXPECT_NE(one[1].find(std::string(100, 'd')), std::string::npos);
    const std::vector<std::string> zero = Lines(base + ".0");
    ASSERT_EQ(zero.size(), 2u); // truncated when reopened
    EXPECT_NE(zero[0].find(std::string(100, 'e')), std::string::npos);
    EXPECT_NE(zero[1].find("--- MP log stopped ---"), std::string::npos);
}

TEST_F(MsgLoggerTest, AnAbsoluteLogFileIsUsedAsItStandsAndAnUnopenableOneDropsLines)
{
    const std::string dir = PathOf("elsewhere");
    std::filesystem::create_directories(dir);
    MediaLog::Write({{{"flushPeriod", 0}}, {}, dir + "/mp"});
    {
        CLoggerHolder holder;
        EXPECT_EQ(CMsgLogger::running()->currentFile(), dir + "/mp.0");
    }
    EXPECT_EQ(Lines(dir + "/mp.0").size(), 2u);

    // The folder "missing" does not exist and the logger does not create it, so opening fails. The
    // current file name is then empty, and messages are discarded instead of waiting in the queue.
    MediaLog::Write({{{"flushPeriod", 0}}, {}, dir + "/missing/mp"});
    {
        CLoggerHolder holder;
        EXPECT_EQ(CMsgLogger::running()->currentFile(), "");
        CLogMessage("") << "dropped";
        EXPECT_EQ(CMsgLogger::running()->queued(), 0u);
        // A reconfiguration to a file that can be opened writes again, without a restart.
        MediaLog::Write({{{"flushPeriod", 0}}, {"jitter"}, dir + "/mp"});
        CMsgLogger::running()->wake();
        ASSERT_TRUE(Testing::Eventually([] { return !CMsgLogger::running()->currentFile().empty(); }));
        // Checked without waiting, so the classes must already be in force when the new file name
        // becomes visible.
        EXPECT_TRUE(MPLogOn(mpl_jitter));
        CLogMessage("") << "written";
    }
    const std::vector<std::string> lines = Lines(dir + "/mp.0");
    // Opening the file again emptied it of the two lines from the first run. The logger was not
    // restarted, so only "written" and the stop line are in it.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("written"), std::string::npos);
}

// With the writer held off, the queue keeps 199,999 records and "Log queue overflow" as the
// 200,000th; the next is dropped.
TEST_F(MsgLoggerTest, AFullQueueEndsWithTheOverflowRecord)
{
    // The size limit, 67,108,864 bytes, is far above what some 200,000 short lines need, so
    // everything stays in mproc.0 and can be counted there.
    MediaLog::Write({{{"flushPeriod", 3600000}, {"logFileSize", 64 << 20}}, {}, "mproc"});
    {
        CLoggerHolder holder;
        CMsgLogger* logger = CMsgLogger::running();
        // "--- MP log started ---" is the first record.
        for (std::uint32_t i = 2; i <= CMsgLogger::kQueueLimit + 1; ++i)
            CLogMessage("") << i;
        // Counting from 2 makes each number equal its record's place in the queue. 199999 is the
        // last number kept, the overflow text takes the place of 200000, and 200001 is dropped.
        EXPECT_EQ(logger->queued(), CMsgLogger::kQueueLimit);
        // Empties the full queue, so that the stop record finds room when the holder goes; that
        // makes one line more than the limit.
        logger->writeOut();
    }
    const std::vector<std::string> lines = Lines(PathOf("mproc.0"));
    ASSERT_EQ(lines.size(), CMsgLogger::kQueueLimit + 1);
    // Indexes start at 0, so kQueueLimit - 2 is the 199,999th line.
    EXPECT_EQ(lines[CMsgLogger::kQueueLimit - 2].substr(lines[CMsgLogger::kQueueLimit - 2].size() - 7), " 199999");
    EXPECT_EQ(lines[CMsgLogger::kQueueLimit - 1].substr(lines[CMsgLogger::kQueueLimit - 1].size() - 19),
              " Log queue overflow");
    EXPECT_NE(lines[CMsgLogger::kQueueLimit].find("--- MP log stopped ---"), std::string::npos);
}

// A class switched on in the settings while the logger runs takes effect at the writer's
// next look at them.
TEST_F(MsgLoggerTest, AClassSetWhileRunningTakesEffect)
{
    MediaLog::Write({{{"flushPeriod", 500}}, {}, "mproc"});
    CLoggerHolder holder;
    EXPECT_FALSE(MPLogOn(mpl_jitter));
    Platform::Registry::Key categories;
    ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
                  .Open(std::string(CMsgLoggerConfig::kKeyPath) + "\\Categories", categories),
              0);
    // This changes only the stored value; MPLogOn changes once the running logger has read it,
    // hence the wake and the wait.
    ASSERT_EQ(categories.SetDword("jitter", 1), 0);
    CMsgLogger::running()->wake();
    EXPECT_TRUE(Testing::Eventually([] { return MPLogOn(mpl_jitter); }));
}

} // namespace
