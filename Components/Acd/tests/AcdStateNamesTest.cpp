// The distributor's custom state names as its clients register them: every name of the
// three tables in table order under its own object type, the numbers kept by name, a
// refused name left at 0 without stopping the names after it.
#include "Components/Acd/Common/AcdStateNames.h"
#include "Testing/StandInAcdConnection.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo::Acd;

TEST(AcdStateNamesTest, RegistersEveryNameInTableOrderUnderItsType)
{
    auto connection = Testing::StandInAcdConnection::Make();
    CCustomStates states;
    states.Register(connection.Get());

    const auto registered = connection->Registered();
    ASSERT_EQ(registered.size(), 107u);
    EXPECT_EQ(AgentStateNames().size(), 9u);
    EXPECT_EQ(AgentSessionStateNames().size(), 22u);
    EXPECT_EQ(CustomerSessionStateNames().size(), 76u);
    std::size_t i = 0;
    for (auto [names, type] : {std::pair{AgentStateNames(), ACDObjectsType_Agent},
                               std::pair{AgentSessionStateNames(), ACDObjectsType_AgentSession},
                               std::pair{CustomerSessionStateNames(), ACDObjectsType_CustomerSession}})
        for (auto name : names) {
            EXPECT_EQ(registered[i].first, name) << i;
            EXPECT_EQ(registered[i].second, type) << i;
            ++i;
        }
    // Spot checks of the ends of each table and of names shared between tables.
    EXPECT_EQ(AgentStateNames().back(), u"Connection Lost");
    EXPECT_EQ(AgentSessionStateNames()[12], u"Idle");
    EXPECT_EQ(CustomerSessionStateNames()[2], u"Consulting with Agent");
    EXPECT_EQ(CustomerSessionStateNames().back(), u"Connected with External");

    EXPECT_NE(states.Agent(u"Wrapup"), 0);
    EXPECT_NE(states.AgentSession(u"No Answer"), 0);
    EXPECT_NE(states.Agent(u"No Answer"), states.AgentSession(u"No Answer"));
    EXPECT_NE(states.CustomerSession(u"No Answer"), states.AgentSession(u"No Answer"));
    // Names match exactly.
    EXPECT_EQ(states.AgentSession(u"idle"), 0);
    EXPECT_EQ(states.AgentSession(u"Wrapup"), 0);
}

TEST(AcdStateNamesTest, ARefusedNameKeepsZeroAndTheRestAreRegistered)
{
    auto connection = Testing::StandInAcdConnection::Make();
    connection->Refuse(u"Alerting", ACDObjectsType_AgentSession);
    CCustomStates states;
    states.Register(connection.Get());

    EXPECT_EQ(states.AgentSession(u"Alerting"), 0);
    EXPECT_NE(states.AgentSession(u"No Answer"), 0);
    EXPECT_NE(states.CustomerSession(u"Connected with External"), 0);
    EXPECT_EQ(connection->Registered().size(), 106u);

    // A later registration overwrites the numbers: a name the distributor now accepts gets one.
    auto restarted = Testing::StandInAcdConnection::Make();
    states.Register(restarted.Get());
    EXPECT_NE(states.AgentSession(u"Alerting"), 0);
    // Without a connection nothing is registered.
    states.Register(nullptr);
    EXPECT_EQ(states.Agent(u"Logon"), 0);
}

TEST(AcdStateNamesTest, TheModulesTableRegisteredAgainKeepsItsNumbersAndAddsNothing)
{
    auto connection = Testing::StandInAcdConnection::Make();
    RegisterStateNames(connection.Get());
    CCustomStates& states = StateDisplayNames();
    EXPECT_EQ(&states, &StateDisplayNames());
    std::vector<std::int32_t> first;
    for (const auto* table : {&states.AgentTable(), &states.AgentSessionTable(), &states.CustomerSessionTable()})
        for (std::size_t i = 0; i < table->Size(); ++i) first.push_back(table->IdAt(i));
    RegisterStateNames(connection.Get());
    std::vector<std::int32_t> second;
    for (const auto* table : {&states.AgentTable(), &states.AgentSessionTable(), &states.CustomerSessionTable()})
        for (std::size_t i = 0; i < table->Size(); ++i) second.push_back(table->IdAt(i));
    EXPECT_EQ(second, first);
    EXPECT_EQ(connection->Registered().size(), 107u);
    // "No Answer" stands in all three tables, with an identifier per object type.
    const std::int32_t ids[] = {states.Agent(u"No Answer"), states.AgentSession(u"No Answer"),
                                states.CustomerSession(u"No Answer")};
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    EXPECT_NE(ids[0], ids[2]);
}

TEST(AcdStateNamesTest, OutboundIvrServiceAgentsAreKnownByTheirLoginName)
{
    struct Case {
        std::u16string_view login;
        bool service;
    } cases[] = {
        {u"Autoinformer", true},     {u"Autoinformer7", true},   {u"KELVO\\Autoinformer", true},
        {u"MyAutoinformer", true},   {u"autoinformer", false},   {u"AUTOINFORMER", false},
        {u"KELVO\\alice", false},   {u"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsOutboundIvrServiceAgent(c.login), c.service) << Platform::Bstr(c.login).Utf8();
}

} // namespace
