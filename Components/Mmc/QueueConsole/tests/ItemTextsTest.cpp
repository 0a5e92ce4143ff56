// The folders' column texts over a model read from a stand-in facade, the name of a created
// queue, and the status texts of selections and deletion runs, in English and Russian.
#include "Components/Mmc/QueueConsole/ItemTexts.h"
#include "Components/Mmc/QueueConsole/tests/FakePortal.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo;
using namespace KELvo::QueueConsole;
namespace Log = Platform::EventLog;

// Checks the texts the console shows for agents, queues, selections, deletion runs and the root
// node. The fixture reads the model first; its tests then change agents or queues in that model
// and ask for the column texts again, so each expectation reflects the model's current state. The
// status and root texts are checked without a model, since they depend only on their arguments and
// the language.
constexpr Log::LANGID kEnglish = Log::LANG_ENGLISH_US;

class ItemTexts : public ::testing::Test {
protected:
    void SetUp() override { model.EnsureRead(); }

    QueueConsoleTesting::LoadedModel loaded;
    CObjConfiguration& model = loaded.model;
    // Replaces the lookup of algorithm names: one known id has a name, and any other gives an
    // empty string, which the column then shows as it is.
    AlgorithmName algorithms = [](std::u16string_view id) {
        return id == kDefaultAlgorithmId ? std::u16string(u"Idlest agent") : std::u16string();
    };
};

TEST_F(ItemTexts, AgentColumnsLeaveHiddenQueuesOut)
{
    // Ann is in the hidden PQ-ann and in Sales.
    const ItemColumns ann = AgentItemColumns(model, u"AG-ANN", kEnglish);
    EXPECT_TRUE(ann.found);
    EXPECT_EQ(ann.text[0], u"Ann");
    EXPECT_EQ(ann.text[1], u"AG-ANN");
    // The count and the names in the next column follow the same rule: the hidden queue is in
    // neither.
    EXPECT_EQ(ann.text[3], u"1");
    EXPECT_EQ(ann.text[4], u"Sales");
    EXPECT_EQ(ann.image, kAgentImage);

    const ItemColumns bob = AgentItemColumns(model, u"AG-BOB", kEnglish);
    EXPECT_EQ(bob.text[2], u"202");
    // An agent in no visible queue shows the number 0, not an empty cell, while the list of names
    // is empty.
    EXPECT_EQ(bob.text[3], u"0");
    EXPECT_EQ(bob.text[4], u"");

    model.FindAgent(u"AG-BOB")->agentType = 3;
    // The image is chosen from the agent type at the time of the call, so the change above shows
    // without another read.
    EXPECT_EQ(AgentItemColumns(model, u"AG-BOB", kEnglish).image, kKnowledgeWorkerImage);
}

TEST_F(ItemTexts, QueueColumnsCountDeletedMembersButNameOnlyTheLiving)
{
    // 0 is set here so that the limit column has to show it as Unlimited.
    model.FindQueue(u"Q-SALES")->agentLimit = 0;
    // Sales lists AG-SVC, whom the configuration no longer holds.
    ASSERT_EQ(model.FindAgent(u"AG-SVC"), nullptr);
    const ItemColumns sales = QueueItemColumns(model, u"Q-SALES", algorithms, 0, kEnglish);
    EXPECT_EQ(sales.text[0], u"Sales");
    EXPECT_EQ(sales.text[1], u"Idlest agent");
    // The count comes from the queue's member list, so AG-SVC is included; names need a living
    // agent, which leaves only Ann in the last column.
    EXPECT_EQ(sales.text[2], u"2");
    EXPECT_EQ(sales.text[3], u"Unlimited");
    EXPECT_EQ(sales.text[4], u"Ann");

    struct Case {
        std::int32_t limit, type;
        const char16_t* limitText;
        int image;
    };
    // A limit of 0 or below reads as Unlimited. Types 0, 1 and 2 give images 4, 5 and 6; type 3
    // has no image of its own, so the caller's current image, 9, is returned.
    const Case cases[] = {
        {-1, 0, u"Unlimited", 4}, {0, 1, u"Unlimited", 5}, {7, 2, u"7", 6}, {1, 3, u"1", 9 /* kept */},
    };
    for (const Case& c : cases) {
        CObjQueue* queue = model.FindQueue(u"Q-SALES");
        queue->agentLimit = c.limit;
        queue->queueType = c.type;
        const ItemColumns columns = QueueItemColumns(model, u"Q-SALES", algorithms, 9, kEnglish);
        EXPECT_EQ(columns.text[3], c.limitText) << c.limit;
        EXPECT_EQ(columns.image, c.image) << c.type;
    }
    // An id the lookup does not know leaves the algorithm column empty rather than showing the raw
    // id.
    model.FindQueue(u"Q-SALES")->algorithmId = u"{unknown}";
    EXPECT_EQ(QueueItemColumns(model, u"Q-SALES", algorithms, 4, kEnglish).text[1], u"");
}

TEST_F(ItemTexts, ObjectsGoneFromTheModelShowProbablyDeleted)
{
    for (Log::LANGID language : {kEnglish, Log::LANG_RUSSIAN}) {
        const ItemColumns agent = AgentItemColumns(model, u"AG-GONE", language);
        const ItemColumns queue = QueueItemColumns(model, u"Q-GONE", algorithms, 4, language);
        EXPECT_FALSE(agent.found);
        EXPECT_FALSE(queue.found);
        // Only the first column carries the message; the other four must be empty.
        for (int column = 1; column < 5; ++column)
            EXPECT_TRUE(agent.text[column].empty() && queue.text[column].empty()) << column;
        if (language == kEnglish) {
            EXPECT_EQ(agent.text[0], u"Object is probably deleted");
            EXPECT_EQ(queue.text[0], u"Queue is probably deleted. Refresh the configuration");
        } else {
            EXPECT_EQ(agent.text[0], u"Объект, вероятно, удалён");
            EXPECT_EQ(queue.text[0], u"Очередь, вероятно, удалена. Обновите конфигурацию");
        }
    }
}

TEST_F(ItemTexts, NewQueueTakesTheFirstFreeCounter)
{
    // The plain name comes first, without a counter, as long as no queue has it.
    EXPECT_EQ(NewQueueName(model, kEnglish), u"New queue");
    model.CreateQueue(u"New queue");
    model.CreateQueue(u"New queue1");
    model.CreateQueue(u"New queue3");
    model.CreateQueue(u"new queue2"); // the comparison is case-sensitive
    // The plain name and 1 are taken. "new queue2" differs in case and does not block 2, so the
    // gap is filled before the 3 that is already in use.
    EXPECT_EQ(NewQueueName(model, kEnglish), u"New queue2");
    // The counter depends on the localized base name; no queue has the Russian one, so it stays
    // plain.
    EXPECT_EQ(NewQueueName(model, Log::LANG_RUSSIAN), u"Новая очередь");
}

TEST(ItemStatusTexts, SelectionAndDeletionRuns)
{
    EXPECT_EQ(SelectionStatus(u"Agents", 3, kEnglish), u"Agents||3 selected");
    EXPECT_EQ(SelectionStatus(u"Агенты", 3, Log::LANG_RUSSIAN), u"Агенты||выбрано: 3");
    // The bars divide the status bar into panes, and a percent sign with a number in the middle
    // pane makes the console draw a progress bar. Percentages are cut, not rounded: 2 of 3 is 66.
    const char16_t* progress[] = {
        u"Deleting items (hold down ESC for several seconds to break)|%33|1/3 done",
        u"Deleting items (hold down ESC for several seconds to break)|%66|2/3 done",
        u"Deleting items (hold down ESC for several seconds to break)|%100|3/3 done",
    };
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(DeletionProgress(k, 3, kEnglish), progress[k - 1]) << k;
    // The number is the size of the selection, not how many items were deleted before the break.
    EXPECT_EQ(DeletionCancelled(5, kEnglish), u"Operation cancelled||5 selected");
    EXPECT_EQ(DeletionDone(kEnglish), u"Done");
    EXPECT_EQ(DeletionDone(Log::LANG_RUSSIAN), u"Готово");
}

TEST(RootTexts, NameErrorViewHelpTopicsAndVersion)
{
    // Without an address the root shows its bare name, with no empty parentheses.
    EXPECT_EQ(RootDisplayName(u"", kEnglish), u"Call Center Administration");
    EXPECT_EQ(RootDisplayName(u"ccserver:12400", kEnglish), u"Call Center Administration (ccserver:12400)");
    const std::u16string tail =
        u"\nPlease, make sure that Kelvo Call Center server is correctly installed at the given address.";
    EXPECT_EQ(RootConnectFailedText(u"ccserver", u"Connection refused.", kEnglish),
              u"Impossible to connect Kelvo Call Center at the address ccserver:\nConnection refused." + tail);
    // An empty address is replaced by a localized placeholder, so the sentence still names a
    // place.
    EXPECT_EQ(RootConnectFailedText(u"", u"Connection refused.", kEnglish),
              u"Impossible to connect Kelvo Call Center at the address <local computer>:\nConnection refused." + tail);
    EXPECT_NE(RootConnectFailedText(u"", u"x", Log::LANG_RUSSIAN).find(u"<локальный компьютер>"), std::u16string::npos);

    EXPECT_EQ(PageHelpTopic(233), u"Standard_system_auto_attendants.htm");
    // These eight dialogs share one topic, while 233 has its own.
    for (int dialog : {235, 236, 237, 238, 239, 240, 241, 242})
        EXPECT_EQ(PageHelpTopic(dialog), u"Call_Centre_Queue_and_Agent_Management_Tools.htm") << dialog;

    EXPECT_EQ(SnapinVersionText(4, 0, 1234, 5, false), u"4.0 (Build 1234.5)");
    // The debug mark goes inside the parentheses, after the build and revision numbers.
    EXPECT_EQ(SnapinVersionText(4, 0, 1234, 5, true), u"4.0 (Build 1234.5 DEBUG)");
}

} // namespace
