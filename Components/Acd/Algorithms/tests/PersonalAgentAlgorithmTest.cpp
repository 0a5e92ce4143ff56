// The personal-agent algorithm over the distributor's database on both backends, with seeded
// history: requests without address or customer identifier and a switched-off history never
// reach the database, the kinds score the history and the live conversations, the CRM agent
// and the tie, one history query per request and address, and a request's conversations
// written at its end steering the next request of the same address.
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouter/PersonalAgentAlgorithm.h"
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouter/PersonalAgentHistory.h"
#include "Components/Acd/Algorithms/tests/AlgorithmStandIns.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Platform/Db/Schema.h"
#include "Testing/ErrorText.h"

#include <gtest/gtest.h>

namespace KELvo::Acd {
extern const char kQueueEngineSchemaSql[];

namespace {

using Platform::Bstr;
using Platform::Variant;
using Platform::Db::Value;
using Tests::CStandInAgentSession;
using Tests::CStandInRequest;
using Tests::Backend;
using Tests::BackendName;

constexpr double kNow = 46000.5;
constexpr double kTie = 1.1573940116433837e-5;

class PersonalAgentAlgorithmTest : public Tests::AcdDbTest {
protected:
    void SetUp() override
    {
        Tests::AcdDbTest::SetUp();
        SetLocalDateSource([] { return kNow; });
        auto c = Look();
        Platform::Db::InstallSchema(c, "QueueEngine", 3, kQueueEngineSchemaSql);
        // Request 11 and 12 come from the address 5550100; 13 is the customer "c-7" elsewhere.
        for (const auto& [number, customer, address] :
             {std::tuple{11, "", "5550100"}, std::tuple{12, "", "5550100"}, std::tuple{13, "c-7", "5550999"}})
            c.Execute("INSERT INTO ACD_CustomerSession (SessionNumber, CustomerID, Address) VALUES (?, ?, ?)",
                      {Value(number), *customer ? Value(customer) : Value(), Value(address)});
        // At 5550100 agent 2 talked 300 s over five days ago, agent 4 100 s then 20 s lately;
        // a conversation of agent 6 forty days ago is older than the default period.
        const struct {
            std::int32_t agent;
            const char* address;
            const char* customer;
            std::int32_t talk;
            double date;
        } rows[] = {{2, "5550100", nullptr, 300, kNow - 5}, {4, "5550100", nullptr, 100, kNow - 3},
                    {4, "5550100", nullptr, 20, kNow - 1},  {6, "5550100", nullptr, 900, kNow - 40},
                    {8, "other", "c-7", 50, kNow - 2}};
        for (const auto& r : rows)
            c.Execute("INSERT INTO ALG_PersonalAgent (AgentNumber, SessionNumber, Address, CustomerID, TalkTime, "
                      "ConversationDate) VALUES (?, 1, ?, ?, ?, ?)",
                      {Value(r.agent), Value(r.address), r.customer ? Value(r.customer) : Value(), Value(r.talk),
                       Value(r.date)});
    }
    void TearDown() override
    {
        SetLocalDateSource({});
        Tests::AcdDbTest::TearDown();
    }

    static Platform::ComPtr<CStandInRequest> Request(std::int32_t number, std::u16string address,
                                                     std::u16string customer = u"")
    {
        auto request = CStandInRequest::Make();
        request->sessionNumber = number;
        request->address = std::move(address);
        request->customerId = std::move(customer);
        return request;
    }
    static double Priority(CPersonalAgent& algorithm, CStandInRequest& request, std::int32_t agent,
                           std::int32_t seconds = 0, std::u16string login = u"")
    {
        auto session = CStandInAgentSession::Make();
        session->agentNumber = agent;
        session->secondsInState = seconds;
        session->agent->login = std::move(login);
        double priority = -1;
        EXPECT_EQ(algorithm.GetPriority(session.Get(), &request, &priority), Platform::S_OK)
            << Testing::ErrorDescription();
        return priority;
    }
};

TEST_P(PersonalAgentAlgorithmTest, KindsScoreTheHistoryOfTheAddressOrTheCustomer)
{
    auto algorithm = CPersonalAgent::Make();
    auto request = Request(11, u"5550100");
    EXPECT_EQ(Priority(*algorithm, *request, 2), 300.0);
    EXPECT_EQ(Priority(*algorithm, *request, 4), 120.0);
    EXPECT_EQ(Priority(*algorithm, *request, 6), 0.0); // beyond the 30 days
    EXPECT_EQ(Priority(*algorithm, *request, 9, 60), 60 * kTie);

    ASSERT_EQ(algorithm->Initialize(Bstr(u"<personal_agent_algorithm period=\"60\" use_current_statistics=\"yes\" "
                                         u"use_crm_agent=\"no\" select_kind=\"1\"/>")),
              Platform::S_OK);
    EXPECT_EQ(Priority(*algorithm, *request, 4), 2147483646.0); // the latest conversation
    EXPECT_EQ(Priority(*algorithm, *request, 2), 2147483645.0);
    EXPECT_EQ(Priority(*algorithm, *request, 6), 2147483644.0);
    // This request's own conversation that just ended ranks above every history.
    AcquireConversationTable()->AddConversation(11, 2, 15);
    EXPECT_EQ(Priority(*algorithm, *request, 2), 2147483647.0);
    AcquireConversationTable()->EndRequest(11);

    ASSERT_EQ(algorithm->Initialize(Bstr(u"<personal_agent_algorithm period=\"30\" use_current_statistics=\"yes\" "
                                         u"use_crm_agent=\"no\" select_kind=\"2\"/>")),
              Platform::S_OK);
    EXPECT_EQ(Priority(*algorithm, *request, 4), 2.0);
    // By customer identifier alone.
    auto customer = Request(13, u"", u"c-7");
    EXPECT_EQ(Priority(*algorithm, *customer, 8), 1.0);
}

TEST_P(PersonalAgentAlgorithmTest, NoAddressOrNoHistoryNeverReachesTheDatabase)
{
    auto algorithm = CPersonalAgent::Make();
    SetConnectString("sqlite:/nonexistent/folder/acd.db");
    auto anonymous = Request(14, u"");
    EXPECT_EQ(Priority(*algorithm, *anonymous, 2, 500), 0.0);

    ASSERT_EQ(algorithm->Initialize(Bstr(u"<personal_agent_algorithm period=\"0\" use_current_statistics=\"no\" "
                                         u"use_crm_agent=\"yes\" select_kind=\"0\"/>")),
              Platform::S_OK);
    auto request = Request(11, u"5550100");
    request->properties[u"CRMDefinedAgent"] = Variant(Bstr(u"agent12"));
    EXPECT_EQ(Priority(*algorithm, *request, 2, 0, u"agent1"), 2147483647.0);
    EXPECT_EQ(Priority(*algorithm, *request, 2, 100000, u"agent12"), 2147483647.0 + 86400 * kTie);
    EXPECT_EQ(Priority(*algorithm, *request, 2, 0, u"agent2"), 0.0);
    request->properties[u"CRMDefinedAgent"] = Variant(std::int32_t{1});
    EXPECT_EQ(Priority(*algorithm, *request, 2, 0, u"agent1"), 0.0);

    // With the history on, the unreachable database fails the call.
    ASSERT_EQ(algorithm->Initialize(Bstr()), Platform::S_OK);
    auto session = CStandInAgentSession::Make();
    session->agentNumber = 2;
    double priority = -1;
    EXPECT_EQ(algorithm->GetPriority(session.Get(), request.Get(), &priority), Platform::E_FAIL);
    EXPECT_EQ(priority, -1);
}

TEST_P(PersonalAgentAlgorithmTest, ARequestsConversationsSteerTheNextRequestOfItsAddress)
{
    auto table = AcquireConversationTable();
    table->EnableDatabaseWrite();
    // Request 12 talked with agent 5 for 400 s, more than agent 2's 300 s of history.
    table->AddConversation(12, 5, 400);
    auto algorithm = CPersonalAgent::Make();
    auto live = Request(12, u"5550100");
    EXPECT_GT(Priority(*algorithm, *live, 5), Priority(*algorithm, *live, 2));
    table->EndRequest(12); // no view of the request: read from its row
    auto rows = Look().Query("SELECT AgentNumber, SessionNumber, Address, TalkTime, ConversationDate "
                             "FROM ALG_PersonalAgent WHERE SessionNumber = 12");
    ASSERT_EQ(rows.Size(), 1u);
    EXPECT_EQ(rows[0]["AgentNumber"].AsInt32(), 5);
    EXPECT_EQ(rows[0]["Address"].AsText(), "5550100");
    EXPECT_EQ(rows[0]["TalkTime"].AsInt32(), 400);
    EXPECT_EQ(rows[0]["ConversationDate"].AsDouble(), kNow);

    // A new algorithm, as after a restart: the history alone now prefers agent 5.
    SetLocalDateSource([] { return kNow + 0.001; });
    algorithm = CPersonalAgent::Make();
    auto next = Request(11, u"5550100");
    EXPECT_EQ(Priority(*algorithm, *next, 5), 400.0);
    EXPECT_GT(Priority(*algorithm, *next, 5), Priority(*algorithm, *next, 2));
}

// A request that is not restorable has no row in the distributor's database (its events
// are not logged by default): the address and customer identifier its end reports are
// written with its conversation, and the next request of that customer finds the agent.
TEST_P(PersonalAgentAlgorithmTest, AConversationOfARequestWithoutARowIsKept)
{
    auto table = AcquireConversationTable();
    table->EnableDatabaseWrite();
    table->AddConversation(21, 7, 250);
    table->EndRequest(21, RequestCustomer{true, u"5550777", u"c-21"});
    auto rows = Look().Query("SELECT AgentNumber, Address, CustomerID, TalkTime, ConversationDate "
                             "FROM ALG_PersonalAgent WHERE SessionNumber = 21");
    ASSERT_EQ(rows.Size(), 1u);
    EXPECT_EQ(rows[0]["AgentNumber"].AsInt32(), 7);
    EXPECT_EQ(rows[0]["Address"].AsText(), "5550777");
    EXPECT_EQ(rows[0]["CustomerID"].AsText(), "c-21");
    EXPECT_EQ(rows[0]["TalkTime"].AsInt32(), 250);
    EXPECT_EQ(rows[0]["ConversationDate"].AsDouble(), kNow);

    SetLocalDateSource([] { return kNow + 0.001; });
    auto algorithm = CPersonalAgent::Make();
    auto byCustomer = Request(22, u"", u"c-21");
    EXPECT_EQ(Priority(*algorithm, *byCustomer, 7), 250.0);
}

KELVO_ACD_ON_BOTH_BACKENDS(PersonalAgentAlgorithmTest);

} // namespace
} // namespace KELvo::Acd
