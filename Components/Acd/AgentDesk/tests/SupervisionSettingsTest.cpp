// The settings read from a live distributor: registered statuses shown by name when they
// have no display name, the agent buttons with their fall-backs, the exit codes listed in
// "KelvoExitCodes" (each id followed by "~;~") per queue, and a personal queue's owner.
#include "Components/Acd/AgentDesk/SupervisionSettings.h"
#include "Components/Acd/AgentDesk/tests/DeskFixture.h"

#include <algorithm>

namespace KELvo::Acd::Desk::Tests {
namespace {

using namespace Platform;

class SupervisionSettingsTest : public DeskFixture {
protected:
    // Builds the button list with a count that matches the ids. Each button has the display name
    // "x", so a status shown under its proper name cannot have taken it from here.
    std::u16string Buttons(std::initializer_list<const char16_t*> ids)
    {
        std::u16string out = u"<agent_buttons count=\"" + Utf8ToUtf16(std::to_string(ids.size())) + u"\">";
        for (const char16_t* id : ids) out += u"<agent_button version=\"2\" id=\"" + std::u16string(id) + u"\" dn=\"x\"/>";
        return out + u"</agent_buttons>";
    }
    // Returns the names of the statuses the agent may choose, in the order ReadStatuses yields
    // them. On the way it checks that each status carries the display name the connection gives
    // for its id.
    std::vector<std::string> AllowedNames(IACDAgent* agent)
    {
        std::vector<std::string> names;
        for (const auto& [name, s] : ReadStatuses(AllowedStatusesText(agent, connection_.Get()))) {
            Bstr display;
            EXPECT_EQ(connection_->GetStateDisplayName(s.id, ACDObjectsType_Agent, &display), S_OK);
            EXPECT_EQ(Utf16ToUtf8(s.displayName), display.Utf8());
            names.push_back(Utf16ToUtf8(name));
        }
        return names;
    }
};

TEST_P(SupervisionSettingsTest, RegisteredStatusWithoutDisplayNameShowsItsName)
{
    std::int32_t id = 0;
    ASSERT_EQ(connection_->RegisterCustomState(Bstr(u"Lunch"), ACDObjectsType_Agent, Bstr(u""), &id), S_OK);
    // Reuses id, which from here on holds the id of "Away"; the last check relies on that.
    ASSERT_EQ(connection_->RegisterCustomState(Bstr(u"Away"), ACDObjectsType_Agent, Bstr(u"Out of office"), &id), S_OK);
    const StatusTable statuses = ReadRegisteredStatuses(connection_.Get());
    EXPECT_EQ(statuses.at(u"Lunch").displayName, u"Lunch");
    EXPECT_EQ(statuses.at(u"Away").displayName, u"Out of office");
    EXPECT_EQ(statuses.at(u"Away").id, id);
}

TEST_P(SupervisionSettingsTest, AgentButtonsComeFromTheAgentElseTheConnectionElseReadyAndNotReady)
{
    auto agent = MakeAgent(u"KELVO\\ann", u"Ann");
    // Neither the agent nor the connection has buttons yet, so the built-in pair is used.
    EXPECT_EQ(AllowedNames(agent.Get()), (std::vector<std::string>{"Not Ready", "Ready"}));
    // The buttons are given as Ready, Break and come back as Break, Ready: the expected lists
    // follow the names, not the order of the buttons.
    SetConnectionProperty(u"agent_buttons", Variant(Bstr(Buttons({u"Ready", u"Break"}))));
    EXPECT_EQ(AllowedNames(agent.Get()), (std::vector<std::string>{"Break", "Ready"}));
    // The agent's own list replaces the connection's and is not merged with it, so only "Lunch"
    // remains.
    const Variant own(Bstr(Buttons({u"Lunch"})));
    ASSERT_EQ(agent->put_Property(Bstr(u"agent_buttons"), &own), S_OK);
    EXPECT_EQ(AllowedNames(agent.Get()), (std::vector<std::string>{"Lunch"}));
}

TEST_P(SupervisionSettingsTest, ExitCodesNeedTheirIdListedWithTheSeparator)
{
    struct Row {
        const char16_t* list;
        std::vector<const char16_t*> listed;
    };
    // An id counts only with the separator behind it, so "a~;~b" lists a but not b. An empty entry
    // ends the list: "~;~a~;~" lists nothing, and "a~;~~;~b~;~" stops after a.
    const Row rows[] = {
        {u"a~;~b~;~", {u"a", u"b"}},
        {u"a~;~b", {u"a"}},
        {u"~;~a~;~", {}},
        {u"a~;~~;~b~;~", {u"a"}},
        {u"", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf16ToUtf8(row.list));
        SetConnectionProperty(u"KelvoExitCodes", Variant(Bstr(row.list)));
        // "A" is in none of the rows, so it shows that ids are compared by case even where "a" is
        // listed.
        for (const char16_t* id : {u"a", u"b", u"A"}) {
            const bool expected = std::find_if(row.listed.begin(), row.listed.end(), [&](const char16_t* l) {
                                      // Wrapping one side in a string view compares the texts; two
                                      // bare pointers would compare addresses.
                                      return std::u16string_view(l) == id;
                                  }) != row.listed.end();
            EXPECT_EQ(IsListedExitCode(connection_.Get(), id), expected) << Utf16ToUtf8(id);
        }
    }
    // A property that is not a string lists no codes, even when the id asked for looks like its
    // number.
    SetConnectionProperty(u"KelvoExitCodes", Variant(std::int32_t(5)));
    EXPECT_FALSE(IsListedExitCode(connection_.Get(), u"5"));
}

TEST_P(SupervisionSettingsTest, ExitCodeTableHoldsTheListedCodesOfEveryQueue)
{
    auto first = MakeQueue(u"First", u"q1");
    auto second = MakeQueue(u"Second", u"q2");
    // The first queue has three codes and the second only "sale", under another display name and
    // number, so the checks can tell which queue an entry came from.
    const Variant firstCodes(Bstr(
        u"<QueueExitCodes count=\"3\"><QueueExitCode version=\"2\" id=\"sale\" dn=\"Sale\" guid=\"x\" long_id=\"7\"/>"
        u"<QueueExitCode version=\"2\" id=\"later\" dn=\"Later\" guid=\"x\" long_id=\"8\"/>"
        u"<QueueExitCode version=\"2\" id=\"gone\" dn=\"Gone\" guid=\"x\" long_id=\"9\"/></QueueExitCodes>"));
    const Variant secondCodes(Bstr(u"<QueueExitCodes count=\"1\"><QueueExitCode version=\"2\" id=\"sale\" dn=\"Sold\" "
                                   u"guid=\"y\" long_id=\"17\"/></QueueExitCodes>"));
    ASSERT_EQ(first->put_Property(Bstr(u"QueueExitCodes"), &firstCodes), S_OK);
    ASSERT_EQ(second->put_Property(Bstr(u"QueueExitCodes"), &secondCodes), S_OK);
    // "sale" is listed. "gone" lacks its closing separator and "later" is absent, so one code per
    // queue passes and the table has two entries.
    SetConnectionProperty(u"KelvoExitCodes", Variant(Bstr(u"sale~;~gone")));
    const ExitCodeTable table = ReadExitCodes(connection_.Get());
    ASSERT_EQ(table.size(), 2u);
    // The table is keyed by queue id. The entry's number comes from long_id, 7 for the first
    // queue, and its text from dn.
    EXPECT_EQ(table.find(u"q1")->second.displayName, u"Sale");
    EXPECT_EQ(table.find(u"q1")->second.id, 7);
    EXPECT_EQ(table.find(u"q2")->second.displayName, u"Sold");
    EXPECT_EQ(table.find(u"q2")->second.queueId, u"q2");
}

TEST_P(SupervisionSettingsTest, PersonalQueueIsOwnedByItsAgent)
{
    ComPtr<IACDAgent> bob;
    // The third argument is the id of the personal queue created along with the agent, under which
    // the connection finds it below.
    ASSERT_EQ(admin_->CreateAgent2(Bstr(u"KELVO\\bob"), Bstr(u"Bob"), Bstr(u"pq-bob"), bob.Put()), S_OK);
    ComPtr<IACDQueue> personal;
    ASSERT_EQ(connection_->GetQueueByID(Bstr(u"pq-bob"), personal.Put()), S_OK);
    // The owner is the agent's login name, not the display name "Bob".
    EXPECT_EQ(ReadQueueRecord(personal.Get()).owner, u"KELVO\\bob");
    auto shared = MakeQueue(u"Shared", u"q-shared");
    const Variant url(Bstr(u"http://help/")), limit(std::int32_t(90));
    ASSERT_EQ(shared->put_Property(Bstr(u"SolutionURL"), &url), S_OK);
    ASSERT_EQ(shared->put_Property(Bstr(u"SuggestedTimeLimit"), &limit), S_OK);
    const QueueRecord record = ReadQueueRecord(shared.Get());
    // A queue that belongs to no agent has an empty owner; the other fields are read all the same.
    EXPECT_EQ(record.owner, u"");
    EXPECT_EQ(record.url, u"http://help/");
    EXPECT_EQ(record.timeLimit, 90);
    EXPECT_EQ(record.displayName, u"Shared");
}

// The cases are parameterised by storage backend and run once each, on Sqlite.
INSTANTIATE_TEST_SUITE_P(Sqlite, SupervisionSettingsTest, ::testing::Values(Acd::Tests::Backend::Sqlite),
                         Acd::Tests::BackendName);

} // namespace
} // namespace KELvo::Acd::Desk::Tests
