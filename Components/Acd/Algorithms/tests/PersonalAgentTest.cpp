// The personal-agent algorithm's parts: the live conversation table (a move-to-front list of
// a request's agents, written to the history at the request's end), the settings text, the
// history score of an agent from the history and the live table, the history loaded once per
// request and address, and the CRM and tie terms.
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouter/ConversationTable.h"
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouter/PersonalAgent.h"
#include "Platform/Com/ErrorInfo.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>
#include <vector>

namespace KELvo::Acd {
namespace {

using Written = std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>>;

// A live table whose writes land in a vector, or throw while fail is set. The lambda captures
// this, so the object must not be copied or moved, and the fields it uses stand before the table.
struct RecordingTable {
    Written written;
    bool fail = false;
    // The write function receives the agent first and the request second, the reverse of
    // AddConversation and FindConversation.
    LiveConversationTable table{[this](std::int32_t agent, std::int32_t request, std::int32_t seconds,
                                       const RequestCustomer&) {
        // Thrown before anything is recorded, so a failed attempt leaves no trace in written.
        if (fail) throw std::runtime_error("the history is not reachable");
        written.emplace_back(agent, request, seconds);
    }};
};

TEST(LiveConversationTableTest, RanksMoveToFrontAndTimesAndCountsAdd)
{
    RecordingTable t;
    t.table.AddConversation(7, 3, 30);
    t.table.AddConversation(7, 5, 20);
    t.table.AddConversation(7, 3, 10);
    // The fields are seconds, rank and count. Agent 3 talked 30 and then 10 seconds, which gives
    // 40 in 2 conversations, and the second of them brought it back to rank 0, pushing agent 5 to
    // rank 1.
    EXPECT_EQ(t.table.FindConversation(7, 3), (ConversationStats{40, 0, 2}));
    EXPECT_EQ(t.table.FindConversation(7, 5), (ConversationStats{20, 1, 1}));
    EXPECT_FALSE(t.table.FindConversation(7, 4));
    EXPECT_FALSE(t.table.FindConversation(8, 3));
    // A conversation of no seconds still counts and comes to the front.
    t.table.AddConversation(7, 5, 0);
    EXPECT_EQ(t.table.FindConversation(7, 5), (ConversationStats{20, 0, 2}));
    EXPECT_EQ(t.table.FindConversation(7, 3), (ConversationStats{40, 1, 2}));
    // Agent 0 is no agent.
    t.table.AddConversation(7, 0, 5);
    EXPECT_FALSE(t.table.FindConversation(7, 0));
}

TEST(LiveConversationTableTest, EndRequestWritesOnlyWhenEnabledAndKeepsEntriesOnFailure)
{
    RecordingTable t;
    t.table.AddConversation(7, 5, 20);
    t.table.AddConversation(7, 3, 30);
    t.table.AddConversation(9, 3, 1);
    // Ending a request removes its entries whether or not they are written, so the table does not
    // keep the agents of finished requests.
    t.table.EndRequest(7); // writing off: only forgotten
    EXPECT_TRUE(t.written.empty());
    EXPECT_FALSE(t.table.FindConversation(7, 3));

    t.table.EnableDatabaseWrite();
    t.table.EndRequest(42); // nothing of it: nothing written
    EXPECT_TRUE(t.written.empty());
    t.table.AddConversation(7, 5, 20);
    t.table.AddConversation(7, 3, 30);
    t.fail = true;
    // The exception reaches the caller, and the entries are removed only after the writing has
    // succeeded. Removing them first would lose the conversations when the history is out of
    // reach.
    EXPECT_THROW(t.table.EndRequest(7), std::runtime_error);
    EXPECT_TRUE(t.table.FindConversation(7, 3));
    t.fail = false;
    // The same call repeated is the retry: it finds both entries still there, writes each of them
    // once and then forgets them.
    t.table.EndRequest(7);
    EXPECT_EQ(t.written, (Written{{3, 7, 30}, {5, 7, 20}})); // in ascending agent number
    EXPECT_FALSE(t.table.FindConversation(7, 5));
    // Request 9 has been in the table since the start, and neither the failure nor the success of
    // request 7 touched it.
    EXPECT_TRUE(t.table.FindConversation(9, 3));
}

TEST(PersonalAgentSettingsTest, TextsReadAsTheirFields)
{
    const PersonalAgentSettings defaults{};
    // Numbers take a leading part and ignore the rest: " -3days" is -3 and "abc" is 0, while
    // 99999999999 is held at 2147483647. "Yes" with a capital does not count as yes, and a
    // select_kind of 5 falls back to 0.
    const struct {
        const char16_t* text;
        PersonalAgentSettings expected;
    } cases[] = {
        {u"", defaults},
        {u"<personal_agent_algorithm period=\"7\"/>", {7, true, false, 0}},
        // The reading stops at the missing period.
        {u"<personal_agent_algorithm use_crm_agent=\"yes\"/>", defaults},
        {u"<personal_agent_algorithm period=\" -3days\" use_current_statistics=\"no\" use_crm_agent=\"true\" "
         u"select_kind=\"2\"/>",
         {-3, false, true, 2}},
        {u"<personal_agent_algorithm period=\"abc\" use_current_statistics=\"Yes\" use_crm_agent=\"&#121;es\" "
         u"select_kind=\"5\"/>",
         {0, false, true, 0}},
        {u"<personal_agent_algorithm period=\"99999999999\" use_current_statistics=\"yes\" use_crm_agent=\"no\" "
         u"select_kind=\"1\"/>",
         {2147483647, true, false, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadPersonalAgentSettings(c.text), c.expected) << Platform::Utf16ToUtf8(c.text);
    // A text with another algorithm's element is refused with an exception, unlike a missing or
    // odd attribute, which falls back to a value.
    EXPECT_THROW(ReadPersonalAgentSettings(u"<least_occupied_algorithm period=\"1\"/>"), Platform::ComError);
    EXPECT_EQ(WritePersonalAgentSettings(defaults),
              u"<personal_agent_algorithm period=\"30\" use_current_statistics=\"yes\" use_crm_agent=\"no\" "
              u"select_kind=\"0\"/>");
    // Each field differs from its default, so a field lost in writing or reading would show up as
    // a difference.
    const PersonalAgentSettings odd{365, false, true, 2};
    EXPECT_EQ(ReadPersonalAgentSettings(WritePersonalAgentSettings(odd)), odd);
}

// A history of the customer at the address "5550100": agent 4 talked last, agent 2 before.
struct History {
    // Counts the loader's calls and keeps their cut-off dates. The loader captures this, so it is
    // valid only as long as this object stays in place.
    int queries = 0;
    std::vector<double> cutOffs;
    HistoryLoader loader = [this](std::u16string_view address, std::u16string_view, double cutOff) {
        ++queries;
        cutOffs.push_back(cutOff);
        ConversationHistory h;
        // Entries are seconds, rank and count, with ranks starting at 1 for the latest agent. Rank
        // 0 is thus left to the live table. The customer identifier is ignored here.
        if (address == u"5550100") {
            h[4] = {100, 1, 2};
            h[2] = {300, 2, 5};
        }
        return h;
    };
};

TEST(PersonalAgentScoreTest, KindsScoreTheHistoryAndTheLiveConversations)
{
    // No write function is needed, as this test never ends a request.
    auto table = std::make_shared<LiveConversationTable>(nullptr);
    table->AddConversation(11, 2, 40); // this request talked with agent 2 last
    const double now = 46000.5;
    // Kind 0 scores seconds, 300 + 40 = 340 for agent 2; kind 2 scores conversations, 5 + 1 = 6.
    // Kind 1 takes the rank away from 2147483647, so rank 1 gives 2147483646, and agent 2 scores
    // by its live rank 0 instead of its history rank 2. Without the live table that history rank
    // counts and gives 2147483645.
    const struct {
        PersonalAgentSettings settings;
        std::int32_t agent;
        double expected;
    } cases[] = {
        {{30, true, false, 0}, 4, 100},
        {{30, true, false, 0}, 2, 340}, // history and live added
        {{30, true, false, 2}, 2, 6},
        {{30, true, false, 1}, 4, 2147483646.0},
        {{30, true, false, 1}, 2, 2147483647.0}, // the live rank 0 wins
        {{30, false, false, 1}, 2, 2147483645.0},
        {{30, true, false, 1}, 9, 0.0}, // nothing known
        {{30, true, false, 0}, 0, 0.0},
        {{0, true, false, 0}, 4, 0.0},  // history off: only the live table
        {{0, true, false, 0}, 2, 40.0},
        {{0, false, false, 2}, 2, 0.0},
    };
    for (const auto& c : cases) {
        History history;
        // New for each case, because the data remembers its loaded history and the query count
        // below is meant per case.
        PersonalAgentRequestData data(11, c.settings, table);
        EXPECT_EQ(data.GetAgentPriority(c.agent, u"", u"5550100", history.loader, now), c.expected)
            << "agent " << c.agent << " kind " << c.settings.select_kind;
        // A period of 0 switches the history off, so the loader is not called. With a period it is
        // called once, even for agent 0, whose score is 0 anyway.
        EXPECT_EQ(history.queries, c.settings.period ? 1 : 0);
        // The period is in days, like the date itself: 46000.5 - 30 = 45970.5.
        if (!history.cutOffs.empty()) EXPECT_EQ(history.cutOffs[0], now - 30);
    }
}

TEST(PersonalAgentScoreTest, OneQueryPerRequestAndAddressWhateverTheCandidates)
{
    History history;
    RequestDataCache cache;
    const PersonalAgentSettings settings{};
    // Sixty scorings, of 20 agents in 3 rounds, share one query because the cache returns the same
    // data for request 11.
    for (int push = 0; push < 3; ++push)
        for (std::int32_t agent = 1; agent <= 20; ++agent)
            cache.Get(11, settings, nullptr)->GetAgentPriority(agent, u"", u"5550100", history.loader, 0);
    EXPECT_EQ(history.queries, 1);
    // Another address of the request queries again; back to the first queries again too.
    auto data = cache.Get(11, settings, nullptr);
    // Only the history of the last address is kept, so this query replaces the loaded one and the
    // return to the first address below needs a third.
    data->GetAgentPriority(4, u"", u"5550199", history.loader, 0);
    EXPECT_EQ(history.queries, 2);
    // The live table is null although the settings ask for it; the score is then the history's 100
    // seconds alone.
    EXPECT_EQ(data->GetAgentPriority(4, u"", u"5550100", history.loader, 0), 100);
    EXPECT_EQ(history.queries, 3);
    // A failed query is not remembered as made.
    int failures = 0;
    // The return type has to be spelled out: a body that only throws would deduce void, and the
    // lambda would not fit the loader type.
    HistoryLoader failing = [&](std::u16string_view, std::u16string_view, double) -> ConversationHistory {
        ++failures;
        throw std::runtime_error("no database");
    };
    auto other = cache.Get(12, settings, nullptr);
    EXPECT_THROW(other->GetAgentPriority(4, u"c-1", u"", failing, 0), std::runtime_error);
    // The address and customer are marked as loaded only on success, so the second call tries
    // again instead of scoring from an empty history.
    EXPECT_THROW(other->GetAgentPriority(4, u"c-1", u"", failing, 0), std::runtime_error);
    EXPECT_EQ(failures, 2);
}

TEST(PersonalAgentScoreTest, TheCacheKeepsTheLatestRequests)
{
    RequestDataCache cache;
    const PersonalAgentSettings settings{};
    auto first = cache.Get(1, settings, nullptr);
    EXPECT_EQ(cache.Get(1, settings, nullptr), first);
    // Adds kCapacity further requests to the one already there, one more than fit, so request 1,
    // the oldest, has to go.
    for (std::int32_t n = 2; n <= static_cast<std::int32_t>(RequestDataCache::kCapacity) + 1; ++n)
        cache.Get(n, settings, nullptr);
    EXPECT_EQ(cache.Size(), RequestDataCache::kCapacity);
    // Request 1 gets new data, which means its history would be queried again.
    EXPECT_NE(cache.Get(1, settings, nullptr), first);
}

TEST(PersonalAgentScoreTest, CrmAgentByLoginSubstringAndTheTieCappedAtADay)
{
    const std::optional<std::u16string> crm = u"agent12";
    // The bonus of 2147483647 is added when the agent's login occurs within the CRM text. The
    // search is for the login inside that text, so "agent1" matches "agent12" as well, and letter
    // case counts.
    EXPECT_EQ(PersonalAgentPriority(5, true, crm, u"agent12", 0), 5 + 2147483647.0);
    EXPECT_EQ(PersonalAgentPriority(5, true, crm, u"agent1", 0), 5 + 2147483647.0);
    EXPECT_EQ(PersonalAgentPriority(5, true, crm, u"Agent1", 0), 5.0);
    EXPECT_EQ(PersonalAgentPriority(5, false, crm, u"agent12", 0), 5.0);
    EXPECT_EQ(PersonalAgentPriority(5, true, std::nullopt, u"agent12", 0), 5.0);
    constexpr double kTie = 1.1573940116433837e-5;
    // Seconds beyond a day add nothing: 100000 and 86400 give the same term.
    EXPECT_EQ(PersonalAgentPriority(0, false, crm, u"x", 100000), 86400 * kTie);
    EXPECT_EQ(PersonalAgentPriority(0, false, crm, u"x", 86400), 86400 * kTie);
    // The largest tie term is about 0.99999, so waiting time can order agents of equal
    // whole-number scores but cannot make up for one point of difference.
    EXPECT_LT(86400 * kTie, 1.0);
    EXPECT_EQ(PersonalAgentPriority(3, false, crm, u"x", 60), 3 + 60 * kTie);
    EXPECT_EQ(PersonalAgentPriority(0, false, crm, u"x", -5), -5 * kTie); // no lower bound
}

} // namespace
} // namespace KELvo::Acd
