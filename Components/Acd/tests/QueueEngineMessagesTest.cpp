// The distributor's message table: every code and event text exactly as published, a Russian
// text for each with the same inserts and line breaks, and no text for the codes that fall
// back to the system's.
#include "Platform/EventLog/Format.h"
#include "Platform/EventLog/MessageTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace Log = Platform::EventLog;

struct TextCase {
    std::uint32_t id;
    const char* english;
};

const std::vector<TextCase>& PublishedTexts()
{
    static const std::vector<TextCase> cases = {
        {0x80050900, "Agent cannot logoff until she processes a call.\r\n"},
        {0x80050901, "Cannot change state of finished session.\r\n"},
        {0x80050902, "Cannot change state of logged off agent.\r\n"},
        {0x80050903, "Cannot delete agent. Remove this agent from all the queues, she is participated in.\r\n"},
        {0x80050904, "Cannot create object. Object with this name already exists.\r\n"},
        {0x80050905, "Object with specified ID was not found.\r\n"},
        {0x80050906,
         "Cannot delete personal queue. System deletes personal queues automatically when owner agent get deleted.\r\n"},
        {0x80050907, "Cannot change personal queue properties.\r\n"},
        {0x80050908,
         "Invalid property value has been read from data base. \r\nProbably, ACD database schema version is incorrect.\r\n"},
        {0x8005090C, "ACD database command failed.\r\nCommand SQL: %2.\r\nError description: %1.\r\n"},
        {0x8005090D, "Cannot delete not empty queue.\r\n"},
        {0x80050910, "Field '%1' values is too long.\r\n"},
        {0xC005090B,
         "Kelvo ACD Connection object failed to load its configuration.\r\n"
         "ACD database is not accessible or confuguration error.\r\nError description: %1.\r\n"},
        {0x4005090E, "SQL connection established.\r\n%1\r\n"},
        {0x8005090F, "SQL connection has been dropped due to SQL errors.\r\nError description:%1\r\n"},
        {0x80040269,
         "Cannot use queue algorithm with ID: %1 for ACD queue %2. Default algorithm will be used instead configured "
         "one.\r\n"},
        {0x80040274,
         "Serialized SQL operation error occurred.\r\nSQL statement:%1\r\nError description: %2.\r\nError code: %3.\r\n"},
        {0x40040265, "Kelvo Automatic Contact Distributor has started.%r\r\n    queues: %1%r\r\n    agents: %2%r\r\n"},
        {0x40040266,
         "Kelvo ACD have initialized runtime counters.%rThe following counters have been loaded:%r\r\n"
         "    agent counters:         %1%r\r\n    agent session counters: %2%r\r\n"
         "    request counters:       %3%r\r\n    queue counters:         %4%r\r\n"
         "    global counters:        %5%r\r\n------------------------------------------%r\r\n"
         "    total:                  %6%r\r\ntotal instances:            %7%r\r\n"},
        {0x40040267, "Kelvo ACD could not create counters factroy %1.\r\n"},
        {0xC0040242,
         "CallStats was not initialized properly. \r\nRuntime statistics will not be available.\r\n"
         "Error description: %1.\r\n"},
        {0xC0040264, "Cannot initialize runtime counter: %1. \r\n"},
        {0x80040270,
         "Kelvo ACD unsuccessfully tried to distribute %1 request %2 times. Request will be removed from queue.\r\n"},
        {0x80040271,
         "Kelvo ACD unsuccessfully tried to execute SQL statement to reload requests from database.\r\n"
         "Error description: %1.\r\n"},
        {0x80040272,
         "Errors occurred during reloading persistent requests from database.\r\nFailed requests count:%1\r\n"
         "Error description: %2.\r\n"},
    };
    return cases;
}

// The inserts and hard line breaks of a text, in order: what a translation must keep so that
// the same call fills it the same way.
std::vector<std::string> Markup(const std::string& text)
{
    static const std::regex markup(R"(%[0-9]+|%r|\r\n)");
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), markup), end; it != end; ++it) {
        found.push_back(it->str());
    }
    return found;
}

std::optional<std::string> Text(std::uint32_t id, Log::LANGID language)
{
    return Log::LoadMessage(Log::ThisModule(), id, language);
}

TEST(QueueEngineMessagesTest, EveryCodeAndEventHasItsPublishedEnglishText)
{
    for (const auto& c : PublishedTexts()) {
        auto text = Text(c.id, Log::LANG_ENGLISH_US);
        ASSERT_TRUE(text.has_value()) << std::hex << "0x" << c.id;
        EXPECT_EQ(*text, c.english) << std::hex << "0x" << c.id;
    }
    // The counters' summary as the monitor writes it.
    std::string text;
    const Log::Insert counts[] = {std::string("2"), std::string("0"), std::string("1"), std::string("3"),
                                  std::string("4"), std::string("10"), std::string("29")};
    ASSERT_EQ(Log::FormatMessageText(Log::ThisModule(), 0x40040266, counts, &text), Platform::S_OK);
    EXPECT_NE(text.find("    agent counters:         2\r\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("total instances:            29\r\r\n"), std::string::npos) << text;
}

TEST(QueueEngineMessagesTest, EveryTextHasARussianOneWithTheSameInsertsAndBreaks)
{
    const std::regex cyrillic("[\xD0\xD1][\x80-\xBF]");
    for (const auto& c : PublishedTexts()) {
        auto russian = Text(c.id, Log::LANG_RUSSIAN);
        ASSERT_TRUE(russian.has_value()) << std::hex << "0x" << c.id;
        EXPECT_TRUE(std::regex_search(*russian, cyrillic)) << std::hex << "0x" << c.id << ": " << *russian;
        EXPECT_EQ(Markup(*russian), Markup(c.english)) << std::hex << "0x" << c.id;
    }
}

TEST(QueueEngineMessagesTest, CodesWithoutATextOfTheirOwnFallBackToTheSystem)
{
    // The system's text describes them (0x8005090A carries the description its raiser formatted).
    for (std::uint32_t id : {0x80050909u, 0x8005090Bu, 0x8005090Eu, 0x80050911u, 0x80050912u,
                             0x80050913u}) {
        EXPECT_FALSE(Text(id, Log::LANG_ENGLISH_US).has_value()) << std::hex << "0x" << id;
    }
}

} // namespace
