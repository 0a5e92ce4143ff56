// The list pages' rows, candidates and Add rules over a model read from a stand-in facade, and
// the queue General page's per-algorithm settings records.
#include "Components/Mmc/QueueConsole/PageLists.h"
#include "Components/Mmc/QueueConsole/tests/FakePortal.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo;
using namespace KELvo::QueueConsole;

// Checks the functions that turn a model and a page's working list of identifiers into visible
// rows, into candidates for adding and into the state of the Add button. The working list may hold
// identifiers that get no row, so rows and list are compared separately. Keys reduces rows to
// their identifiers, which makes the comparisons cover their order as well. The last case needs no
// model and works on a catalogue built by hand.
std::vector<std::u16string> Keys(const std::vector<ListRow>& rows)
{
    std::vector<std::u16string> keys;
    for (const ListRow& row : rows)
        keys.push_back(row.key);
    return keys;
}

class PageLists : public ::testing::Test {
protected:
    // The cases look up agents and queues directly, so the model has to be read beforehand.
    void SetUp() override { model.EnsureRead(); }
    QueueConsoleTesting::LoadedModel loaded;
    CObjConfiguration& model = loaded.model;
};

TEST_F(PageLists, MemberOfHidesHiddenQueuesAndRefusesKnowledgeWorkers)
{
    // PQ-ann is hidden: kept in the working list, shown nowhere, never offered.
    const std::vector<std::u16string> working = {u"PQ-ann", u"Q-SALES", u"Q-GONE"};
    // Q-GONE is not in the model and gets no row either.
    EXPECT_EQ(Keys(AgentQueueRows(model, working)), (std::vector<std::u16string>{u"Q-SALES"}));
    const std::vector<ListRow> offered = AgentQueueCandidates(model, working);
    for (const ListRow& row : offered)
        EXPECT_FALSE(model.FindQueue(row.key)->psn) << Platform::Utf16ToUtf8(row.key);
    EXPECT_EQ(AgentQueuesAddEnabled(model, working, 0), !offered.empty());
    EXPECT_FALSE(AgentQueuesAddEnabled(model, working, 3));
    // With every candidate already in the list nothing is left to add.
    EXPECT_FALSE(AgentQueuesAddEnabled(model, Keys(AgentQueueCandidates(model, {})), 0));
}

TEST_F(PageLists, MembersNeverOfferKnowledgeWorkers)
{
    model.FindAgent(u"AG-BOB")->agentType = 3;
    const std::vector<std::u16string> working = {u"AG-ANN", u"AG-SVC"}; // AG-SVC is gone
    EXPECT_EQ(Keys(QueueMemberRows(model, working)), (std::vector<std::u16string>{u"AG-ANN"}));
    // Bob is not listed, so Add stays enabled, but a knowledge worker is not offered.
    EXPECT_TRUE(QueueMembersAddEnabled(model, working));
    EXPECT_TRUE(QueueMemberCandidates(model, working).empty());
    // Add depends on whether some agent is still unlisted, not on whether the candidates are
    // empty; once Bob is listed too it is disabled.
    EXPECT_FALSE(QueueMembersAddEnabled(model, {u"AG-ANN", u"AG-BOB"}));
}

TEST_F(PageLists, StatusListsFollowTheStatesInIdOrder)
{
    const std::vector<std::int32_t> working = {5, 3, 99};
    const std::vector<ListRow> rows = StatusRows(model, working);
    // 99 matches no state and is dropped, and 5, 3 comes out as 3, 5.
    EXPECT_EQ(Keys(rows), (std::vector<std::u16string>{u"3", u"5"}));
    EXPECT_EQ(rows[0].name, u"Ready");
    EXPECT_EQ(Keys(StatusCandidates(model, working)), (std::vector<std::u16string>{u"1", u"2", u"4"}));
    EXPECT_TRUE(StatusAddEnabled(model, working));
    EXPECT_FALSE(StatusAddEnabled(model, {1, 2, 3, 4, 5}));
}

TEST_F(PageLists, AlgorithmSettingsGetEveryMemberRowAndEmptyRowsForTheMissing)
{
    const std::vector<ListRow> rows = AlgorithmAgentRows(model, {u"AG-ANN", u"AG-SVC", u"AG-BOB"});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].key, u"AG-ANN");
    EXPECT_EQ(rows[0].name, u"Ann");
    // The missing agent keeps its place as an empty row, so row i still belongs to identifier i;
    // QueueMemberRows leaves such agents out.
    EXPECT_TRUE(rows[1].key.empty() && rows[1].name.empty());
    EXPECT_EQ(rows[2].name, u"Bob");
}

TEST(AlgorithmChoices, EachAlgorithmKeepsItsEditedSettings)
{
    std::map<std::u16string, AlgorithmEntry, std::less<>> catalogue;
    catalogue[u"{B}"] = AlgorithmEntry{nullptr, u"{B}", u"Preferred agent", u"b-default"};
    catalogue[u"{A}"] = AlgorithmEntry{nullptr, u"{A}", u"Idlest agent", u"a-default"};
    // The queue's own settings replace the default of its algorithm only: {B} starts with
    // "b-queue" and {A} keeps "a-default".
    CAlgorithmChoices choices(catalogue, u"{B}", u"b-queue");
    ASSERT_EQ(choices.Records().size(), 2u);
    EXPECT_EQ(choices.Records()[0].displayName, u"Idlest agent");
    ASSERT_EQ(choices.Initial(), 1);
    EXPECT_EQ(choices.At(1).settings, u"b-queue");
    EXPECT_EQ(choices.At(0).settings, u"a-default");
    // Edit A, switch to B and back: A's edit is still there.
    choices.At(0).settings = u"a-edited";
    EXPECT_EQ(choices.At(1).settings, u"b-queue");
    EXPECT_EQ(choices.At(0).settings, u"a-edited");

    // An algorithm that is not in the catalogue gives -1, meaning no choice.
    EXPECT_EQ(CAlgorithmChoices(catalogue, u"{unknown}", u"x").Initial(), -1);
}

} // namespace
