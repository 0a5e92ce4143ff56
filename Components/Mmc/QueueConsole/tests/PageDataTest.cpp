// The data objects of the three property sheets over a model read from a stand-in facade:
// what each part loads, what one Apply commits, and the values the pages show for stored
// numbers outside their spins' ranges.
#include "Components/Mmc/QueueConsole/PageData.h"
#include "Components/Mmc/QueueConsole/tests/FakePortal.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace KELvo;
using namespace KELvo::QueueConsole;
using QueueConsoleTesting::DataFile;

// Drives the data objects behind the property pages without any window. A case loads parts by
// number, edits the public fields, raises kChanged and calls Save, then looks at the change
// documents kept by the portal and at the model. The flags word ties the steps together: it
// records which parts are loaded and whether there is anything to commit. Two fixtures derived
// from PageData feed in a configuration with altered status lists, while the PageValues cases need
// no model at all.
TEST(PageValues, StoredNumbersOutsideTheSpinsShowTheDefault)
{
    struct Case {
        const char* label;
        // A pointer to the function under test, so that one table covers all the fields.
        std::int32_t (*shown)(std::int32_t);
        std::int32_t stored, expected;
    };
    // A number within the range comes back unchanged and one outside it becomes a fixed default,
    // not the nearest bound: an agent timeout of 999 stays 999, while 1500 gives 5. The rows sit
    // at or near the bounds, so a range moved by one shows up, as with 1 and 2 or 32000 and 32001.
    const Case cases[] = {
        {"agent timeout off", Shown::AgentTimeout, 0, 5},
        {"agent timeout 1", Shown::AgentTimeout, 1, 5},
        {"agent timeout lowest", Shown::AgentTimeout, 2, 2},
        {"agent timeout highest", Shown::AgentTimeout, 999, 999},
        {"agent timeout 1500", Shown::AgentTimeout, 1500, 5},
        {"agent percent 0", Shown::AgentWrapupPercent, 0, 100},
        {"agent percent 1", Shown::AgentWrapupPercent, 1, 1},
        {"agent percent 1000", Shown::AgentWrapupPercent, 1000, 100},
        {"queue timeout off", Shown::QueueTimeout, 0, 15},
        // The queue's spin reaches 32000: what it let the user store shows again as stored.
        {"queue timeout 1500", Shown::QueueTimeout, 1500, 1500},
        {"queue timeout spin top", Shown::QueueTimeout, 32000, 32000},
        {"queue timeout past spin", Shown::QueueTimeout, 32001, 15},
        {"suggested 5", Shown::QueueSuggestedLimit, 5, 120},
        {"suggested 10", Shown::QueueSuggestedLimit, 10, 10},
        {"suggested 1000", Shown::QueueSuggestedLimit, 1000, 120},
        {"wrap-up 0", Shown::QueueWrapupTime, 0, 0},
        {"wrap-up 60000", Shown::QueueWrapupTime, 60000, 60000},
        {"wrap-up 70000", Shown::QueueWrapupTime, 70000, 60},
        {"wrap-up negative", Shown::QueueWrapupTime, -1, 60},
        {"settings timeout 1", Shown::SettingsTimeout, 1, 5},
        {"settings timeout 0", Shown::SettingsTimeout, 0, 5},
        {"settings timeout 30", Shown::SettingsTimeout, 30, 30},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.shown(c.stored), c.expected) << c.label;
}

TEST(PageValues, NumberFieldsOnStoreAndTheNumberOfAgentsEdit)
{
    // Leading digits count and reading ends at the first other character; with no digit in front
    // the result is 0, not an error.
    EXPECT_EQ(ReadUnsigned(u"120"), 120);
    EXPECT_EQ(ReadUnsigned(u""), 0);
    EXPECT_EQ(ReadUnsigned(u"abc"), 0);
    EXPECT_EQ(ReadUnsigned(u"12a"), 12);

    struct Case {
        std::u16string typed, kept;
        bool removed;
        std::size_t caret;
    };
    // The caret lands after the digits kept ahead of the last removed character: "1a2" loses "a"
    // behind one digit, which gives 1, and "12a" gives 2. When only other characters were typed, a
    // "1" takes their place and the caret stands behind it.
    const Case cases[] = {
        {u"12a", u"12", true, 2},
        {u"x", u"1", true, 1},
        {u"1a2", u"12", true, 1},
        {u"a1b2", u"12", true, 1}, // the caret stands where "b" stood
        {u"", u"", false, 0}, // cleared with the keyboard: stays empty, the store reads 0
        {u"42", u"42", false, 0},
    };
    for (const Case& c : cases) {
        const DigitsOnly d = KeepDigits(c.typed);
        EXPECT_EQ(d.text, c.kept) << Platform::Utf16ToUtf8(c.typed);
        EXPECT_EQ(d.removed, c.removed) << Platform::Utf16ToUtf8(c.typed);
        // Without a removal the caret has no meaning, and the 0 in those rows is not compared.
        if (c.removed)
            EXPECT_EQ(d.caret, c.caret) << Platform::Utf16ToUtf8(c.typed);
    }
}

// The configuration's agent_buttons (in the OP after NRID) replaced by `items`.
std::u16string WithConfigurationButtons(const std::u16string& items)
{
    std::u16string text = DataFile("configuration.xml");
    const std::u16string empty = u"<String Name=\"agent_buttons\"></String>";
    const std::size_t at = text.find(empty, text.find(u"NRID"));
    // If the expected element is not found, the position is npos and replace throws, so a changed
    // data file stops the case instead of letting it run on the unaltered text.
    text.replace(at, empty.size(), u"<Node Name=\"agent_buttons\">" + items + u"</Node>");
    return text;
}

// Both references point into loaded, which therefore has to be declared before them. Tests read
// what was sent through portal and what the model holds through model.
class PageData : public ::testing::Test {
protected:
    explicit PageData(std::u16string configuration = DataFile("configuration.xml")) : loaded(std::move(configuration))
    {
        // Collects what the model reports about saves, so a case can check that a failure was left
        // to the sheet's own display.
        model.SetReporter([this](CObjConfiguration::SaveReport, const std::u16string& text) { reports.push_back(text); });
    }
    // Refused changes count too: a failed save followed by a good one makes 2.
    std::size_t Sent() const { return portal->changes.size(); }

    QueueConsoleTesting::LoadedModel loaded;
    Platform::ComPtr<QueueConsoleTesting::FakePortal>& portal = loaded.portal;
    CObjConfiguration& model = loaded.model;
    std::vector<std::u16string> reports;
};

TEST_F(PageData, AgentGeneralLoadsAndOneApplyCommitsTheSheet)
{
    CAgentPageData data(model, u"AG-ANN");
    data.Load(0);
    EXPECT_EQ(data.displayName, u"Ann");
    EXPECT_EQ(data.pin, u"4711");
    // The data object keeps the stored 0; a default such as 5 comes from the Shown functions and
    // not from loading.
    EXPECT_EQ(data.noAnswerTimeout, 0);
    EXPECT_EQ(data.queueIds, model.QueuesOfAgent(u"AG-ANN"));

    // Nothing changed: Apply reports success and sends nothing.
    EXPECT_TRUE(data.Save());
    EXPECT_EQ(Sent(), 0u);

    data.displayName = u"Ann Lee";
    // Editing a field does not mark the object; without this flag Save returns true and sends
    // nothing.
    data.flags |= kChanged;
    EXPECT_TRUE(data.Save());
    ASSERT_EQ(Sent(), 1u);
    EXPECT_NE(portal->changes[0].find(u"Ann Lee"), std::u16string::npos);
    // The PIN goes back as it came; a timeout left off stays 0.
    EXPECT_EQ(model.FindAgent(u"AG-ANN")->GetString(u"PIN"), u"4711");
    EXPECT_EQ(model.FindAgent(u"AG-ANN")->GetInt(u"AgentNoAnswerTimeout"), 0);
    // The other pages' Apply finds nothing left to commit.
    EXPECT_FALSE(data.flags & kChanged);
    EXPECT_TRUE(data.Save());
    EXPECT_EQ(Sent(), 1u);
}

TEST_F(PageData, AgentLeavesOneQueueAndJoinsAnotherInOneSave)
{
    CAgentPageData data(model, u"AG-ANN");
    data.Load(1);
    EXPECT_TRUE(data.flags & kSecondPartLoaded);
    std::erase(data.queueIds, u"Q-SALES");
    data.queueIds.push_back(u"PQ-svc");
    data.flags |= kChanged;
    EXPECT_TRUE(data.Save());
    EXPECT_EQ(Sent(), 1u);
    std::vector<std::u16string> queues = model.QueuesOfAgent(u"AG-ANN");
    // The order of the queues is not part of what is checked, so they are sorted before the
    // comparison.
    std::sort(queues.begin(), queues.end());
    // PQ-ann was in the list from the start and must survive an edit that touches only the other
    // two.
    EXPECT_EQ(queues, (std::vector<std::u16string>{u"PQ-ann", u"PQ-svc"}));
}

TEST_F(PageData, MissingAgentLoadsNothingAndSavesNothing)
{
    CAgentPageData data(model, u"AG-GONE");
    data.Load(0);
    data.Load(2);
    EXPECT_EQ(data.displayName, u"");
    // No part counts as loaded when the agent is not in the model.
    EXPECT_EQ(data.flags, 0);
    data.flags |= kChanged;
    EXPECT_FALSE(data.Save());
    EXPECT_EQ(Sent(), 0u);
    // The mark stays because nothing was committed.
    EXPECT_TRUE(data.flags & kChanged);
}

class ConfigurationStatuses : public PageData {
protected:
    ConfigurationStatuses() : PageData(WithConfigurationButtons(u"<Int Name=\"3\">3</Int><Int Name=\"5\">5</Int>")) {}
};

TEST_F(ConfigurationStatuses, AgentWithoutStatusesShowsTheConfigurationsAndGetsHisOwnCopy)
{
    CAgentPageData data(model, u"AG-ANN");
    data.Load(2);
    // Ann has no statuses of her own, so the list comes from the configuration.
    EXPECT_EQ(data.statusIds, (std::vector<std::int32_t>{3, 5}));
    data.Load(0);
    data.displayName = u"Ann B";
    data.flags |= kChanged;
    ASSERT_TRUE(data.Save());
    // Only the name was edited, yet the loaded list goes along and becomes the agent's own node.
    CPropertyMapPtr own = model.FindAgent(u"AG-ANN")->GetNode(u"agent_buttons");
    EXPECT_EQ(StatusIds(*own), (std::vector<std::int32_t>{3, 5}));
    EXPECT_NE(portal->changes.at(0).find(u"agent_buttons"), std::u16string::npos);

    // Settings: the General page alone writes neither status list.
    CSettingsPageData settings(model);
    settings.Load(0);
    settings.Load(1);
    EXPECT_EQ(settings.agentStatuses, (std::vector<std::int32_t>{3, 5}));
    settings.agentNoAnswerTimeout = 30;
    settings.flags |= kChanged;
    ASSERT_TRUE(settings.Save());
    ASSERT_EQ(Sent(), 2u);
    // Loading the status part is not enough to send it: the lists stay out while only the timeout
    // was edited. Index 1 is used because the agent's save above took index 0.
    EXPECT_EQ(portal->changes[1].find(u"agent_buttons"), std::u16string::npos);
    EXPECT_EQ(portal->changes[1].find(u"supervisor_statuses"), std::u16string::npos);
    EXPECT_EQ(model.GetInt(u"AgentNoAnswerTimeout"), 30);
}

class ForeignStatus : public PageData {
protected:
    // The item is named like a status but holds a string, which makes reading it as an integer
    // fail.
    ForeignStatus() : PageData(WithConfigurationButtons(u"<String Name=\"3\">Ready</String>")) {}
};

TEST_F(ForeignStatus, AStatusThatIsNotAnIntegerIsATypeMismatch)
{
    for (int sheet = 0; sheet < 2; ++sheet) {
        try {
            if (sheet == 0)
                CAgentPageData(model, u"AG-ANN").Load(2);
            else
                CSettingsPageData(model).Load(1);
            // Reached only if Load returned, so a missing exception is reported together with the
            // sheet it concerns.
            ADD_FAILURE() << "sheet " << sheet;
        } catch (const Platform::ComError& e) {
            EXPECT_EQ(e.Error(), Platform::E_FAIL);
            EXPECT_EQ(e.Description().Utf8(), "CPropertyMapItem: type mismatch");
        }
    }
}

TEST_F(PageData, StatusListsWriteOneItemPerIdInListOrder)
{
    CPropertyMapPtr map(new CPropertyMap);
    // Each id is stored under its own decimal text, so 12 becomes the item "12" with the value 12.
    WriteStatusIds({12, 3}, *map);
    ASSERT_EQ(map->GetCount(), 2u);
    EXPECT_EQ(map->GetItem(u"12").GetScalar(), 12);
    EXPECT_EQ(map->GetItem(u"3").GetScalar(), 3);
}

TEST_F(PageData, QueueFailedSaveShowsTheErrorAndTheNextApplyRetries)
{
    CQueuePageData data(model, u"Q-SALES");
    std::vector<std::u16string> shown;
    data.showError = [&shown](const std::u16string& text) { shown.push_back(text); };
    data.Load(0);
    EXPECT_EQ(data.displayName, u"Sales");
    EXPECT_TRUE(data.flags & kGeneralLoaded);
    // Both stored identifiers are kept, including that of the deleted agent, which the Members
    // page does not show.
    EXPECT_EQ(data.agentIds.size(), 2u);
    // The integration part is not loaded, so it is not written.
    data.displayName = u"Sales East";
    data.flags |= kChanged;
    portal->changeResult = Platform::E_FAIL;
    portal->changeError = u"server down";
    EXPECT_FALSE(data.Save());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(u"server down"), std::u16string::npos);
    EXPECT_TRUE(reports.empty()); // the queue sheet shows the dialog itself
    // The mark survives the refusal, which is why the second Save below sends again without a new
    // edit.
    EXPECT_TRUE(data.flags & kChanged);

    portal->changeResult = Platform::S_OK;
    EXPECT_TRUE(data.Save());
    EXPECT_EQ(Sent(), 2u);
    // Only loaded parts are written; an unread address would otherwise overwrite the stored one
    // with an empty text.
    EXPECT_EQ(portal->changes[1].find(u"SolutionURL"), std::u16string::npos);
    EXPECT_FALSE(data.flags & kChanged);
    EXPECT_EQ(model.FindQueue(u"Q-SALES")->readDisplayName, u"Sales East");
}

TEST_F(PageData, QueueIntegrationPartLoadsOnceAndIsWritten)
{
    CQueuePageData data(model, u"Q-SALES");
    data.Load(2);
    // Equality, not a bit test: loading this part must not mark any other part as loaded or the
    // object as changed.
    EXPECT_EQ(data.flags, kThirdPartLoaded);
    data.queuePageAddress = u"http://crm.example/queue";
    data.Load(2); // a second load keeps what the page stored
    EXPECT_EQ(data.queuePageAddress, u"http://crm.example/queue");
    data.flags |= kChanged;
    ASSERT_TRUE(data.Save());
    EXPECT_EQ(model.FindQueue(u"Q-SALES")->GetString(u"SolutionURL"), u"http://crm.example/queue");
}

} // namespace
