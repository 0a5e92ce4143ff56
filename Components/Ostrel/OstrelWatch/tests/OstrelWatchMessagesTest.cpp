// The supervision module's event texts as the event log renders them: each English text with
// its inserts filled, a Russian text with the same inserts and breaks, the entry's type from
// the severity of its id, and a failed statement's code, description and text in their places.
#include "Components/Ostrel/OstrelWatch/RecordingDbWriter.h"
#include "Components/Ostrel/OstrelWatch/RecordingFiles.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace KELvo::Ostrel {
namespace {

namespace Log = Platform::EventLog;

// Each event is reported through the event log into a memory sink, and the rendered entry is
// compared with a table of published English texts. The same table's ids drive a comparison of the
// English and Russian message texts, where only the inserts and line breaks have to agree. The
// fixture registers the event source and the sink before each test and takes them back afterwards,
// so a test sees just its own entries, in the order it reported them.
struct TextCase {
    std::uint32_t id;
    // An insert's position decides which place it fills, not where it shows up in the text:
    // 0x80000421 passes code, description, statement, yet its text shows the statement first.
    std::vector<std::string> inserts;
    const char* text; // the published English text with the inserts, without its last line break
};

// Written from the published message texts; every insert is a marker naming itself.
const TextCase kTexts[] = {
    {0xC000041B, {"<key>"}, "Could not read Kelvo Ostrel file storage path from registry: <key>."},
    {0xC0000405, {"<folder>", "<error>"},
     "Unable to create directory <folder>. Kelvo Ostrel can't work. Error description was: <error> Contact Vorquen "
     "support team."},
    {0x8000042E, {}, "Error occurred during accessing file storage."},
    {0x80000429, {"57"}, "Kelvo Ostrel failed to create recorder for call hub #57."},
    {0x8000042F, {"Path"}, "Could not obtain Ostrel storage path from Path."},
    {0x80000430, {"<root>", "<error>"}, "Could not connect remote directory <root>.\r\nError description: <error>"},
    {0x40000431, {"<day>"}, "Kelvo Ostrel starts to record conversations to <day>."},
    {0x4000041C, {"<info>"},
     "Connection to Kelvo Ostrel Database has been established successfully.\r\nDatabase information : <info>."},
    {0x8000041D, {"<error>"}, "Could not open Kelvo Ostrel Database Connection.\r\nError description : <error>."},
    {0x80000421, {"<code>", "<description>", "<sql>"},
     "Error occured during execution of SQL command <sql>.\r\nError code: <code>, \r\nDescription:<description>."},
    {0x80000425, {"<code>", "<description>", "<sql>"},
     "Unexpected error occured during SQL command execution. \r\nThe system will try to reconnect to the SQL server "
     "and repeat the command.\r\nError code: <code>, \r\nDescription:<description>.\r\nSQL:<sql>."},
    {0x80000424, {"<error>"},
     "Error occured during filling in Kelvo Call Center Server users cache.\r\nError description: <error>."},
    {0x8000042B, {"<error>"},
     "Could not fill in folders cache.\r\nError description : <error>.\r\nKelvo Ostrel database connection has been "
     "dropped."},
    {0x80000433, {"<error>"},
     "Could not fill in queues cache.\r\nError description : <error>.\r\nKelvo Ostrel database connection has been "
     "dropped."},
    {0x40000428, {}, "Kelvo Ostrel users cache refill operation initiated. "},
    {0x40000434, {}, "Kelvo Ostrel queues cache refill operation initiated. "},
    {0x8000041F, {"<file>", "<hub>"},
     "Could not insert call record <file> to Kelvo Ostrel database.\r\nThe system has failed to determine an "
     "originator of the conversation #<hub>."},
    {0x80000420, {"<file>", "<hub>"},
     "Could not insert call record <file> to Kelvo Ostrel database.\r\nThe system has failed to determine a "
     "destination of the conversation #<hub>."},
    {0x80000422, {"<file>", "<hub>"}, "Could not insert call record <file> to Kelvo Ostrel database.\r\nCall hub #<hub>."},
    {0x80000423, {"<file>", "<hub>"},
     "Error occured during saving conversation parties to Kelvo Ostrel database.\r\nRecording file: <file>\r\nCall "
     "hub #<hub>."},
    {0x8000042A, {"<file>", "<code>"},
     "Kelvo Ostrel failed to delete a short conversation recording file.\r\nFile name: <file>.\r\nError code: <code>"},
    {0x8000042C, {"<file>"}, "Could not find recording file <file>."},
    {0x8000042D, {"<file>"}, "Could not get size of recording file  <file>."},
};

// Returns the insert and line-break markers in order of appearance, so two texts can be compared
// whatever words stand between: "a %1%r\r\nb" gives "%1", "%r", "\r\n".
std::vector<std::string> Markup(const std::string& text)
{
    // The pair \r\n stands before the single characters because the alternatives are tried from
    // left to right; behind them, one Windows line break would count as two. The + keeps %12 one
    // marker.
    static const std::regex markup(R"(%[0-9]+|%r|\r\n|\r|\n)");
    std::vector<std::string> found;
    // The iterator refers to both the text and the regex, so both have to outlive the loop: the
    // regex is static and the text belongs to the caller. The default-constructed iterator marks
    // the end.
    for (std::sregex_iterator it(text.begin(), text.end(), markup), end; it != end; ++it)
        found.push_back(it->str());
    return found;
}

class OstrelWatchMessagesTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Log::RegisterSource(kOstrelEventSource, Log::ThisModule()), Platform::S_OK);
        // A new sink for each test lets the tests count entries from zero.
        sink_ = std::make_shared<Log::MemorySink>();
        Log::AddSink(sink_);
    }
    void TearDown() override
    {
        Log::RemoveSink(sink_);
        Log::UnregisterSource(kOstrelEventSource);
    }

    // Shared with the event log, which writes into it, while the test reads the entries from the
    // same object.
    std::shared_ptr<Log::MemorySink> sink_;
};

TEST_F(OstrelWatchMessagesTest, EveryEventIsRenderedWithItsTextAndItsType)
{
    // Entries are matched to the table by index further down, so nothing else may be reported
    // between these calls.
    for (const TextCase& c : kTexts) {
        Log::ReportEvent(kOstrelEventSource, Log::EventTypeFromId(c.id), kWriterEventCategory, c.id, c.inserts);
    }
    const auto entries = sink_->Entries();
    // Has to stop the test on a mismatch, since the loop uses the entries' index on kTexts as
    // well.
    ASSERT_EQ(entries.size(), std::size(kTexts));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << kTexts[i].id);
        // Spelled out instead of using kOstrelEventSource, so that a change of the constant shows
        // up here.
        EXPECT_EQ(entries[i].source, "Kelvo Ostrel Event Manager");
        EXPECT_EQ(entries[i].id, kTexts[i].id);
        EXPECT_EQ(entries[i].category, kWriterEventCategory);
        // The whole string has to match: trailing spaces, double spaces, \r\n and spelling all
        // count.
        EXPECT_EQ(entries[i].text, kTexts[i].text);
    }

    // The writer's reports take their type from the severity of the id.
    ReportDbEvent(0xC000041B, {"<key>"});
    ReportDbEvent(0x8000042F, {"Path"});
    ReportDbEvent(0x40000428);
    // The sink still holds the table's entries, so the new ones start at index entries.size():
    // with 23 rows they are 23, 24 and 25.
    const auto typed = sink_->Entries();
    ASSERT_EQ(typed.size(), entries.size() + 3);
    // The top two bits of the id decide: 0xC000041B has 11 and is an error, 0x8000042F has 10 and
    // is a warning, 0x40000428 has 01 and is information.
    EXPECT_EQ(typed[entries.size()].type, Log::EventType::Error);
    EXPECT_EQ(typed[entries.size() + 1].type, Log::EventType::Warning);
    EXPECT_EQ(typed[entries.size() + 2].type, Log::EventType::Information);
    EXPECT_EQ(typed[entries.size() + 2].category, kWriterEventCategory);
}

TEST_F(OstrelWatchMessagesTest, EveryEnglishTextHasARussianOneWithTheSameInsertsAndBreaks)
{
    // Matches one Cyrillic letter as its two UTF-8 bytes, a lead byte D0 or D1 and a continuation
    // byte: U+041F is D0 9F. The texts therefore have to be loaded as UTF-8.
    const std::regex cyrillic("[\xD0\xD1][\x80-\xBF]");
    for (const TextCase& c : kTexts) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.id);
        const auto english = Log::LoadMessage(Log::ThisModule(), c.id, Log::LANG_ENGLISH_US);
        const auto russian = Log::LoadMessage(Log::ThisModule(), c.id, Log::LANG_RUSSIAN);
        // Both are dereferenced below, so a missing language ends the test here.
        ASSERT_TRUE(english && russian);
        EXPECT_TRUE(std::regex_search(*russian, cyrillic)) << *russian;
        // Order counts too: a translation that puts %2 before %1 fails even though it uses the
        // same inserts.
        EXPECT_EQ(Markup(*russian), Markup(*english));
    }
}

TEST_F(OstrelWatchMessagesTest, AFailedStatementIsReportedWithItsCodeDescriptionAndText)
{
    ReportSqlError(kSqlFailure, kInsertCallRecordSql, kEventSqlFailed, "disk I/O error");
    // The event id passed in picks the text, so the same reporting function yields the plain
    // failure above and the reconnect text here.
    ReportSqlError(static_cast<Platform::HRESULT>(0x80040E14), "select 1", kEventSqlRetry, "");
    const auto entries = sink_->Entries();
    ASSERT_EQ(entries.size(), 2u);
    // The code appears as eight lower-case hex digits without a 0x prefix.
    EXPECT_EQ(entries[0].text, "Error occured during execution of SQL command exec RQ_InsertCallRecord "
                               "?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,? OUTPUT.\r\nError code: 80004005, \r\nDescription:disk "
                               "I/O error.");
    EXPECT_EQ(entries[1].text, "Unexpected error occured during SQL command execution. \r\nThe system will try to "
                               "reconnect to the SQL server and repeat the command.\r\nError code: 80040e14, "
                               "\r\nDescription:.\r\nSQL:select 1.");
}

} // namespace
} // namespace KELvo::Ostrel
