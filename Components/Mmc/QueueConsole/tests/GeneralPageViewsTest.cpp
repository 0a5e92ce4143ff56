// The General pages' controls as values: what each shows for stored data, and what a store
// after any change writes back.
#include "Components/Mmc/QueueConsole/GeneralPageViews.h"
#include "Components/Mmc/QueueConsole/tests/FakePortal.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo;
using namespace KELvo::QueueConsole;

// Runs the agent, queue and settings General pages without windows: a test fills the page data,
// Load turns it into the view's texts and switches, and Store writes the view back. The cases
// centre on stored values the controls cannot show, where a default appears instead, and on what a
// store then does to the original number.
class GeneralPages : public ::testing::Test {
protected:
    QueueConsoleTesting::LoadedModel loaded;
    CObjConfiguration& model = loaded.model;
};

TEST_F(GeneralPages, AgentTimeoutAndPercentOutsideTheSpins)
{
    struct Case {
        std::int32_t storedTimeout, storedPercent;
        bool timeoutOn;
        const char16_t *shownTimeout, *shownPercent;
        std::int32_t storedAfterApply;
    };
    // The timeout switch follows whether the stored number is nonzero, not whether it fits the
    // spin: 1500 is on although the edit falls back to 5.
    const Case cases[] = {
        {0, 0, false, u"5", u"100", 0},   // off: the edit shows 5, disabled, and 0 is kept
        {1500, 20, true, u"5", u"20", 5}, // past the spin: shows 5, which a store then writes
        {30, 1000, true, u"30", u"100", 30},
    };
    for (const Case& c : cases) {
        CAgentPageData data(model, u"AG-ANN");
        data.noAnswerTimeout = c.storedTimeout;
        data.wrapupPercent = c.storedPercent;
        const AgentGeneralView view = AgentGeneralView::Load(data);
        EXPECT_EQ(view.timeoutOn, c.timeoutOn) << c.storedTimeout;
        EXPECT_EQ(view.TimeoutEnabled(), c.timeoutOn) << c.storedTimeout;
        EXPECT_EQ(view.timeout, c.shownTimeout) << c.storedTimeout;
        EXPECT_EQ(view.percent, c.shownPercent) << c.storedPercent;
        view.Store(data);
        EXPECT_EQ(data.noAnswerTimeout, c.storedAfterApply) << c.storedTimeout;
        // The changed flag is set after a store even where the timeout comes back as it was, as
        // with 0 and 30.
        EXPECT_TRUE(data.flags & kChanged);
    }
}

TEST_F(GeneralPages, AgentTypeAndHireDate)
{
    CAgentPageData data(model, u"AG-ANN");
    data.hireDate = 45000;
    AgentGeneralView view = AgentGeneralView::Load(data);
    EXPECT_FALSE(view.knowledgeWorker);
    view.knowledgeWorker = true;
    view.hireDate.reset(); // no date shown: the stored one is kept
    view.Store(data);
    // 3 is the stored type of a knowledge worker.
    EXPECT_EQ(data.type, 3);
    EXPECT_EQ(data.hireDate, 45000);
    // A stored 0 means no date, so the view's optional stays empty.
    data.hireDate = 0;
    EXPECT_FALSE(AgentGeneralView::Load(data).hireDate);
}

TEST_F(GeneralPages, QueueValuesOutsideTheSpinsAndTheAgentLimit)
{
    struct Case {
        std::int32_t timeout, suggested, wrapup;
        const char16_t *shownTimeout, *shownSuggested, *shownWrapup;
    };
    // Each field has its own range and default. Suggested limits 5 and 1000 both fall back to 120
    // while 10 is kept; a wrap-up of 0 is valid and shown, while a timeout of 0 means off and
    // shows 15.
    const Case cases[] = {
        {0, 5, 70000, u"15", u"120", u"60"},
        {1500, 10, 60000, u"1500", u"10", u"60000"}, // the timeout spin reaches 32000
        {40000, 1000, 0, u"15", u"120", u"0"},
    };
    for (const Case& c : cases) {
        CQueuePageData data(model, u"Q-SALES");
        data.noAnswerTimeout = c.timeout;
        data.suggestedTimeLimit = c.suggested;
        data.wrapupTime = c.wrapup;
        const QueueGeneralView view = QueueGeneralView::Load(data);
        EXPECT_EQ(view.timeout, c.shownTimeout) << c.timeout;
        // 40000 is past the spin but not 0, so the edit stays enabled while showing 15.
        EXPECT_EQ(view.TimeoutEnabled(), c.timeout != 0) << c.timeout;
        EXPECT_EQ(view.suggestedLimit, c.shownSuggested) << c.suggested;
        EXPECT_EQ(view.wrapup, c.shownWrapup) << c.wrapup;
    }

    CQueuePageData data(model, u"Q-SALES");
    // -1 stands for no limit, which leaves the limit edit disabled.
    data.agentLimit = -1;
    QueueGeneralView view = QueueGeneralView::Load(data);
    EXPECT_FALSE(view.AgentLimitEnabled());
    // Turning the restriction on offers 1 rather than the stored -1.
    view.ToggleRestrict(data, true);
    EXPECT_EQ(view.agentLimit, u"1");
    view.agentLimit = u""; // cleared with the keyboard: the store reads 0
    view.Store(data);
    EXPECT_EQ(data.agentLimit, 0);
    // 0 is a real restriction on this page, distinct from -1.
    data.agentLimit = 0;
    view = QueueGeneralView::Load(data);
    EXPECT_TRUE(view.restrictAgents);
    EXPECT_EQ(view.agentLimit, u"0");
    // Turning the restriction off makes the store write -1, whatever the edit held.
    view.ToggleRestrict(data, false);
    view.Store(data);
    EXPECT_EQ(data.agentLimit, -1);
}

TEST_F(GeneralPages, SettingsEventIsExactAndTheTimeoutDefaultIsStored)
{
    CSettingsPageData data(model);
    struct Case {
        const char16_t* stored;
        bool afterConnection;
        const char16_t* storedAfterApply;
    };
    // The match is case-sensitive: "connected" loads as not set, and the store then replaces it
    // with an empty string.
    const Case cases[] = {
        {u"Connected", true, u"Connected"},
        {u"connected", false, u""},
        {u"", false, u""},
    };
    for (const Case& c : cases) {
        data.popupEvent = c.stored;
        data.agentNoAnswerTimeout = 0;
        const SettingsGeneralView view = SettingsGeneralView::Load(data);
        EXPECT_EQ(view.afterConnection, c.afterConnection) << Platform::Utf16ToUtf8(c.stored);
        EXPECT_EQ(view.timeout, u"5");
        view.Store(data);
        EXPECT_EQ(data.popupEvent, c.storedAfterApply) << Platform::Utf16ToUtf8(c.stored);
        // Unlike the agent page, which keeps 0 as off, this page has no off state in the test: the
        // 5 shown for 0 is written back.
        EXPECT_EQ(data.agentNoAnswerTimeout, 5);
    }
}

} // namespace
