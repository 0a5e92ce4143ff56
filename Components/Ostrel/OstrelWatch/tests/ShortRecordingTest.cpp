// Short recordings: deleted and counted instead of stored, kept with DeleteShortFiles 0, and
// a file that resists deletion tried again on the module's clock.
#include "Components/Ostrel/OstrelWatch/ConversationStorage.h"
#include "Components/Ostrel/OstrelWatch/OstrelCounters.h"

#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace KELvo::Ostrel::Tests {
namespace {

namespace fs = std::filesystem;

class ShortRecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock goes in first, so that a retry scheduled by a test is timed by it and real
        // time plays no part.
        SetModuleClock(&clock_);
        fs::create_directories(Platform::StateDir());
        events_ = std::make_shared<Platform::EventLog::MemorySink>();
        Platform::EventLog::AddSink(events_);
    }
    void TearDown() override
    {
        Platform::EventLog::RemoveSink(events_);
        // The module holds a plain pointer to clock_, a member of the fixture, so it must be taken
        // back before the fixture is destroyed.
        SetModuleClock(nullptr);
    }
    // Moves the clock, then waits until the timer queue is idle, so that callbacks due by the new
    // time have finished when the test looks at files and events.
    void Advance(int ms)
    {
        clock_.advance(std::chrono::milliseconds(ms));
        ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
    }
    CallRecord Record(const fs::path& file, std::int32_t seconds)
    {
        CallRecord r;
        r.fileName = file.string();
        r.duration = seconds;
        return r;
    }
    // Gives each event of this module as one line, the id and then the inserts, joined by " | ";
    // entries from other sources are left out.
    std::vector<std::string> Events() const
    {
        std::vector<std::string> out;
        for (const auto& e : events_->Entries())
            if (e.source == kOstrelEventSource) {
                std::string line = std::to_string(e.id);
                for (const std::string& i : e.inserts) line += " | " + i;
                out.push_back(line);
            }
        return out;
    }

    Testing::TempStateRoot stateRoot_;
    Testing::VirtualClock clock_;
    std::shared_ptr<Platform::EventLog::MemorySink> events_;
};

TEST_F(ShortRecordingTest, TwoSecondsAreDeletedWithTheDefaultsAndKeptWithoutDeleteShortFiles)
{
    const fs::path file = Platform::StateDir() / "short.wav";
    struct Case {
        const char* what;
        bool deleteShortFiles;
        std::int32_t seconds;
        bool dropped;
    };
    // With the defaults 2 s is dropped and 3 s is kept, which pins the limit from both sides.
    for (const Case& c : {Case{"2 s, defaults", true, 2, true}, Case{"2 s, DeleteShortFiles 0", false, 2, false},
                          Case{"3 s, defaults", true, 3, false}}) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, since a dropped recording takes the file with it. The
        // temporary stream closes at the end of the statement, so the file is complete before the
        // drop.
        std::ofstream(file) << "RIFF";
        WriterSettings s;
        s.deleteShortFiles = c.deleteShortFiles;
        // The counter carries over from case to case, so the difference is compared and not the
        // total.
        const std::int32_t before = OstrelCounters().Read(Counter::ShortRecordingsDeleted);
        EXPECT_EQ(DropShortRecording(s, Record(file, c.seconds)), c.dropped);
        EXPECT_EQ(fs::exists(file), !c.dropped);
        EXPECT_EQ(OstrelCounters().Read(Counter::ShortRecordingsDeleted), before + (c.dropped ? 1 : 0));
    }
    // A file already gone is no failure.
    fs::remove(file);
    EXPECT_TRUE(DropShortRecording(WriterSettings{}, Record(file, 1)));
    EXPECT_TRUE(Events().empty());
}

TEST_F(ShortRecordingTest, AFileThatResistsIsTriedAgainAfterTenSecondsThenReported)
{
    // A directory in the file's place: unlink refuses it, as a locked file would be refused.
    const fs::path locked = Platform::StateDir() / "locked.wav";
    // The inner directory keeps the outer one from being empty, so a call that also removes empty
    // directories fails on it too.
    fs::create_directories(locked / "inside");
    // True although the file is still there: the recording counts as dropped, and the deletion is
    // left to the retry.
    EXPECT_TRUE(DropShortRecording(WriterSettings{}, Record(locked, 2)));
    EXPECT_TRUE(Events().empty());
    // 9999 ms and then 1 ms more: the second attempt comes at 10000 ms exactly, and not before.
    Advance(9999);
    EXPECT_TRUE(Events().empty());
    Advance(1);
    const std::vector<std::string> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::to_string(kEventShortFileNotDeleted) + " | " + locked.string() + " | " +
                             std::to_string(EISDIR));

    // Freed before the second attempt: deleted then, nothing reported.
    const fs::path freed = Platform::StateDir() / "freed.wav";
    fs::create_directories(freed / "inside");
    EXPECT_TRUE(DropShortRecording(WriterSettings{}, Record(freed, 2)));
    fs::remove_all(freed);
    std::ofstream(freed) << "RIFF";
    Advance(10000);
    EXPECT_FALSE(fs::exists(freed));
    // The one event is still that of locked.wav. Ten more seconds have passed for that file as
    // well, so it was not reported a second time.
    EXPECT_EQ(Events().size(), 1u);
}

} // namespace
} // namespace KELvo::Ostrel::Tests
