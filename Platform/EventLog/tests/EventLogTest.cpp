/*
 * Tests that a reported event reaches both an in-memory sink and the JSON log file, with its text
 * in the right language and its inserts intact. The fixture starts each test with no log file, a
 * fresh sink and a registered source; a test then reports events and compares the sink's entries
 * with the lines of the file. The sink shows the values as given, while the file shows them
 * escaped. The log's path follows the state root, which one test moves for a single call.
 */
#include "Platform/Base/StateRoot.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/FakeLocales.h"
#include "Testing/TempStateRoot.h"
#include "Platform/EventLog/tests/TestMessages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace Platform;
using namespace Platform::EventLog;

namespace {

// One element per log entry, as each entry is one line. A missing file fails to open and gives an
// empty vector.
std::vector<std::string> LogLines()
{
    std::vector<std::string> lines;
    std::ifstream in(EventLogPath());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Entries left by an earlier test would upset the line counts. Removing a file that
        // doesn't exist is no error.
        std::filesystem::remove(EventLogPath());
        AddSink(sink_);
        ASSERT_EQ(RegisterSource("Kelvo Test", ThisModule()), S_OK);
    }
    void TearDown() override
    {
        // The sink and the source were added through free functions, so they don't go away with
        // the fixture and have to be taken out here.
        RemoveSink(sink_);
        UnregisterSource("Kelvo Test");
    }
    std::shared_ptr<MemorySink> sink_ = std::make_shared<MemorySink>();
    // An empty snapshot shields the tests from the machine's own settings; under it they expect
    // English texts. A test can put another ScopedLocales on top.
    Testing::ScopedLocales locales_{LocalesSnapshot{}};
};

TEST(EventType, FromSeverityBits)
{
    // The top two bits decide: 0xC is 11 for an error, 0x8 is 10 for a warning, and both 01 and 00
    // give information.
    EXPECT_EQ(EventTypeFromId(0xC0040002), EventType::Error);
    EXPECT_EQ(EventTypeFromId(0x80040410), EventType::Warning);
    EXPECT_EQ(EventTypeFromId(0x40040411), EventType::Information);
    EXPECT_EQ(EventTypeFromId(0x00000100), EventType::Information);
}

TEST_F(EventLogTest, EntryGoesToTheSinkAndTheJsonLog)
{
    ASSERT_EQ(ReportEvent("Kelvo Test", CategoryStartup, TEST_E_LOAD_FAILED, {"/Root/A", "2147500037"}), S_OK);

    auto entries = sink_->Entries();
    ASSERT_EQ(entries.size(), 1u);
    const EventEntry& e = entries[0];
    EXPECT_EQ(e.source, "Kelvo Test");
    EXPECT_EQ(e.id, 0xC0040002u);
    EXPECT_EQ(e.type, EventType::Error);
    EXPECT_EQ(e.category, 3);
    EXPECT_EQ(e.inserts, (std::vector<std::string>{"/Root/A", "2147500037"}));
    // The second insert arrives as decimal text and is printed as hexadecimal: 2147500037 is
    // 0x80004005. The inserts checked above stay decimal.
    EXPECT_EQ(e.text, "Load of some active object failed.\r\r\nPath:        /Root/A\r\r\nHRESULT:     0x80004005");

    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    EXPECT_EQ(line.substr(0, 9), "{\"time\":\"");
    // The key with its quotes and colon takes 8 characters and the time 24, so the closing quote
    // of the time must come exactly there.
    EXPECT_EQ(line.find("\"time\":\"") + 8 + 24, line.find("\",\"source\""));  // 2026-01-31T12:00:00.000Z
    EXPECT_NE(line.find("Z\",\"source\":\"Kelvo Test\",\"id\":\"0xC0040002\",\"type\":\"error\",\"category\":3,"
                        "\"inserts\":[\"/Root/A\",\"2147500037\"],"
                        "\"text\":\"Load of some active object failed.\\r\\r\\nPath:        /Root/A\\r\\r\\n"
                        "HRESULT:     0x80004005\"}"),
              std::string::npos)
        << line;
}

TEST_F(EventLogTest, MissingInsertsStayInTheText)
{
    ASSERT_EQ(ReportEvent("Kelvo Test", CategoryGeneral, TEST_E_LOAD_FAILED, {"/Root/A"}), S_OK);
    auto entries = sink_->Entries();
    ASSERT_EQ(entries.size(), 1u);
    // Only one insert was given, so the second placeholder stays in the text with its form, and
    // the report still succeeds.
    EXPECT_EQ(entries[0].text, "Load of some active object failed.\r\r\nPath:        /Root/A\r\r\nHRESULT:     0x%2!08X!");
}

TEST_F(EventLogTest, TextInTheLanguageOfLocales)
{
    // Replaces the fixture's empty settings until the test ends, so the module's language becomes
    // Russian.
    Testing::ScopedLocales ru(Testing::Locales("1049", {"1049"}));
    ASSERT_EQ(ReportEvent("Kelvo Test", CategoryStartup, TEST_I_STARTED, {"5"}), S_OK);
    auto entries = sink_->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, EventType::Information);
    EXPECT_EQ(entries[0].text, "Тестовая программа запущена, объектов: 5.");
    EXPECT_NE(LogLines().at(0).find("\"text\":\"Тестовая программа запущена, объектов: 5.\""), std::string::npos);
}

TEST_F(EventLogTest, InsertsAreEscaped)
{
    // The last insert has 11 bytes, none of them part of a valid sequence: DF opens a two-byte
    // character, but FF can't continue it. Eleven replacement characters are therefore expected
    // below, one for each byte.
    std::vector<std::string> inserts = {"quote \" back \\ tab \t nl \n", std::string("ctl \x01 bad \xFF\xC3 end"), "жук",
                                        "\xDF\xFF\x9E\x9B\xF8\x80\x80\x80\xED\xA0\x80"};
    ASSERT_EQ(ReportEvent("Kelvo Test", EventType::Warning, CategoryGeneral, 0x80040003, inserts), S_OK);
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);  // the line break inside an insert did not split the entry
    EXPECT_NE(lines[0].find("\"type\":\"warning\""), std::string::npos);
    // Bytes that are no UTF-8 (a stray lead, bytes above F4, an encoded surrogate) become U+FFFD each.
    std::string r = "\xEF\xBF\xBD";
    EXPECT_NE(lines[0].find("[\"quote \\\" back \\\\ tab \\t nl \\n\",\"ctl \\u0001 bad " + r + r + " end\",\"жук\",\"" +
                            r + r + r + r + r + r + r + r + r + r + r + "\"]"),
              std::string::npos)
        << lines[0];
    // The sink gets the inserts as given.
    EXPECT_EQ(sink_->Entries().at(0).inserts, inserts);
}

TEST_F(EventLogTest, SourcesAndBadInput)
{
    // These five calls are refused, and the check after them makes sure that none of them left an
    // entry.
    EXPECT_EQ(ReportEvent("", CategoryGeneral, TEST_I_STARTED, {"1"}), E_INVALIDARG);
    EXPECT_EQ(ReportEvent("Kelvo Test", static_cast<EventType>(3), 0, TEST_I_STARTED, {}), E_INVALIDARG);
    EXPECT_EQ(RegisterSource("", ThisModule()), E_INVALIDARG);
    EXPECT_EQ(RegisterSource("Other", "NoSuchModule"), HRESULT_FROM_WIN32(126));
    EXPECT_EQ(UnregisterSource("Never Registered"), HRESULT_FROM_WIN32(2));
    EXPECT_TRUE(sink_->Entries().empty());

    // Source names ignore case; a source registered by module name finds the module's texts.
    ASSERT_EQ(RegisterSource("Second Source", "PlatformEventLogTests"), S_OK);
    ASSERT_EQ(ReportEvent("SECOND SOURCE", CategoryGeneral, TEST_I_STARTED, {"2"}), S_OK);
    ASSERT_EQ(UnregisterSource("second source"), S_OK);
    // An unknown source still gets its entry: without a text, or with the system's.
    ASSERT_EQ(ReportEvent("Unknown Source", CategoryGeneral, TEST_I_STARTED, {"3"}), S_OK);
    ASSERT_EQ(ReportEvent("Unknown Source", CategoryGeneral, static_cast<std::uint32_t>(E_ACCESSDENIED), {}), S_OK);

    auto entries = sink_->Entries();
    // Only the three successful reports count. The second has no text, since its id isn't among
    // the system's, but keeps its insert so that the information isn't lost.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].text, "Test program started with 2 objects.");
    EXPECT_EQ(entries[1].text, "");
    EXPECT_EQ(entries[1].inserts, std::vector<std::string>{"3"});
    EXPECT_EQ(entries[2].text, "Access is denied.");
    EXPECT_EQ(LogLines().size(), 3u);
}

TEST_F(EventLogTest, UnwritableLogDoesNotFailTheEvent)
{
    // A file where the log folder should be: the entry still reaches the sinks.
    const std::filesystem::path blocked = StateRoot() / "blocked";
    // A regular file in place of the folder blocks the log even for root, whom file permissions
    // would not stop.
    std::filesystem::create_directories(blocked / "var/log");
    std::ofstream(blocked / "var/log/kelvo") << "not a folder";
    HRESULT hr = E_FAIL;
    {
        // Only the report runs under the moved root; the result is kept outside the block and
        // checked after it.
        Testing::ScopedStateRoot moved(blocked);
        hr = ReportEvent("Kelvo Test", CategoryGeneral, TEST_I_STARTED, {"1"});
    }
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(sink_->Entries().size(), 1u);
}

TEST_F(EventLogTest, ConcurrentWritersKeepWholeLines)
{
    constexpr int kThreads = 4;
    constexpr int kEvents = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Each thread writes 2000 copies of its own letter, 'a' to 'd', so bytes from two
            // writers mixed in one insert would show.
            std::string big(2000, static_cast<char>('a' + t));
            for (int i = 0; i < kEvents; ++i)
                ReportEvent("Kelvo Test", CategoryGeneral, TEST_I_STARTED, {big});
        });
    // The file and the sink are read only after all writers have ended; 4 threads with 100 events
    // each must give 400 lines.
    for (auto& t : threads)
        t.join();
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEvents));
    for (const auto& line : lines) {
        ASSERT_EQ(line.front(), '{');
        ASSERT_EQ(line.back(), '}');
        // One writer's insert is never broken by another's bytes.
        auto at = line.find("\"inserts\":[\"");
        ASSERT_NE(at, std::string::npos);
        // The searched text is 12 characters long, so this is the insert's first letter, and the
        // 2000 characters from here must all equal it.
        char c = line[at + 12];
        ASSERT_EQ(line.substr(at + 12, 2000), std::string(2000, c));
    }
    EXPECT_EQ(sink_->Entries().size(), static_cast<std::size_t>(kThreads * kEvents));
}

} // namespace
