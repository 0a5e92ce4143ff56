/*
 * Checks how exceptions and events are written to the event log and what is raised when that
 * fails. For each test the fixture attaches a memory sink and opens the source; the tests write
 * through utils::report_event or utils::report_exception and read the sink's entries back. The
 * open source is the shared handle utils::event_log, so a test that closes it opens it again
 * before it ends. The message table is read directly through that handle, without the sink.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Components/MediaServer/utils/event_log.h"
#include "Components/MediaServer/utils/win32_error.h"
#include "Platform/EventLog/EventLog.h"

namespace {

using Platform::EventLog::EventType;

class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::EventLog::AddSink(sink_);
        utils::open_event_log();
    }
    void TearDown() override
    {
        utils::close_event_log();
        Platform::EventLog::RemoveSink(sink_);
    }

    // Returns a list of its own, so entries written later do not show in one already taken.
    std::vector<Platform::EventLog::EventEntry> Entries() const { return sink_->Entries(); }

    std::shared_ptr<Platform::EventLog::MemorySink> sink_ = std::make_shared<Platform::EventLog::MemorySink>();
};

TEST_F(EventLogTest, ReportExceptionWritesTheExceptionMessage)
{
    utils::report_exception(std::runtime_error("Error opening log file."));
    // Only the message of the exception is logged; its code 5 appears nowhere in the entry's text.
    utils::report_exception(utils::win32_error(5, "Report Event"));

    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].source, "Dored Everer");
    EXPECT_EQ(entries[0].id, 0xC0000000u);
    EXPECT_EQ(entries[0].type, EventType::Error);
    EXPECT_EQ(entries[0].category, 0);
    EXPECT_EQ(entries[0].inserts, std::vector<std::string>{"Error opening log file."});
    // The text is the message table's "Exception occured: %1" with the insert put in for %1 and
    // the closing line break dropped.
    EXPECT_EQ(entries[0].text, "Exception occured: Error opening log file.");
    EXPECT_EQ(entries[1].text, "Exception occured: Report Event");
}

TEST_F(EventLogTest, MessageTableHoldsTheTextInEnglishAndRussian)
{
    const auto module = utils::event_log.load();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(Platform::EventLog::LoadMessage(module, 0xC0000000u, Platform::EventLog::LANG_ENGLISH_US),
              "Exception occured: %1\r\n");
    EXPECT_EQ(Platform::EventLog::LoadMessage(module, 0xC0000000u, Platform::EventLog::LANG_RUSSIAN),
              "Произошло исключение: %1\r\n");
}

TEST_F(EventLogTest, KindsMapToEventTypes)
{
    struct Case {
        int kind;
        EventType type;
    };
    const Case cases[] = {
        {0, EventType::Success},
        {1, EventType::Error},
        {2, EventType::Warning},
        {3, EventType::Information},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Emptied for each case, so that the single entry checked below is the one this case
        // wrote.
        sink_->Clear();
        utils::report_event(c.kind, 7, 0x40000001u, "text");
        const auto entries = Entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].type, c.type);
        EXPECT_EQ(entries[0].category, 7);
        EXPECT_EQ(entries[0].id, 0x40000001u);
    }
}

TEST_F(EventLogTest, EmptyTextGivesNoInsert)
{
    utils::report_event(utils::event_error, 0, 0, "");
    // Differs from the call before in its text alone, so the insert can only depend on that.
    utils::report_event(utils::event_error, 0, 0, "one");
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].inserts.empty());
    EXPECT_EQ(entries[1].inserts, std::vector<std::string>{"one"});
}

TEST_F(EventLogTest, FailuresRaiseReportEvent)
{
    struct Case {
        const char* name;
        bool open;
        int kind;
        std::uint32_t code;
    };
    // Kinds run from 0 to 3, so 4 and -1 fall just outside and give 87. The last case uses a valid
    // kind, which leaves the closed source as the only cause of its 6.
    const Case cases[] = {
        {"kind out of range", true, 4, 87},
        {"negative kind", true, -1, 87},
        {"source closed", false, 1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.open)
            utils::close_event_log();
        // Caught by hand because both the message and the code are checked, which EXPECT_THROW
        // does not allow.
        try {
            utils::report_event(c.kind, 0, 0, "x");
            ADD_FAILURE() << "no exception";
        } catch (const utils::win32_error& error) {
            EXPECT_STREQ(error.what(), "Report Event");
            EXPECT_EQ(error.code(), c.code);
        }
        if (!c.open)
            utils::open_event_log();
    }
    // The sink stayed attached throughout, so a call that fails leaves no entry behind.
    EXPECT_TRUE(Entries().empty());
}

TEST_F(EventLogTest, CloseForgetsTheSourceAndIsHarmlessTwice)
{
    utils::close_event_log();
    EXPECT_EQ(utils::event_log.load(), nullptr);
    utils::close_event_log();
    EXPECT_EQ(utils::event_log.load(), nullptr);
    // report_exception passes its own failure on: with no source open it throws win32_error, so a
    // caller in a catch block must expect that.
    EXPECT_THROW(utils::report_exception(std::runtime_error("lost")), utils::win32_error);
    utils::open_event_log();
    EXPECT_NE(utils::event_log.load(), nullptr);
}

} // namespace
