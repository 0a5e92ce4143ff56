// The campaign settings the agent state monitor reads from an outbound queue: the record's
// defaults for what the text lacks, the dialling mode as preview mode and the queue's type
// decide it, the call-progress tone, the do-not-call set and the queue's own scenario.
#include "Components/Acd/Common/CampaignSettings.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/PropertySet/PropertySetText.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

namespace {

using namespace KELvo::Acd;
using Platform::Bstr;
using Platform::HRESULT;
using Platform::Variant;
namespace PS = Platform::PropertySet;

// A queue with properties and a type; everything else is not asked for.
class CQueue final : public Platform::ComObject<CQueue, Platform::DispatchImpl<IACDQueue>> {
public:
    // Names are matched exactly. The tests fill this map directly, since put_Property answers
    // E_NOTIMPL.
    std::map<std::u16string, Variant> properties;
    // Outbound unless a test says otherwise; the dialling mode test overwrites it for each of its
    // rows.
    ACDQueueType type = ACDQueueType_Outbound;

    HRESULT get_Property(const Bstr& name, Variant* value) override
    {
        // A name missing from the map answers S_OK with an empty Variant, not an error, so an
        // absent property reaches the reader as a value it has to recognise as "nothing there".
        auto it = properties.find(std::u16string(name.View()));
        *value = it == properties.end() ? Variant() : it->second;
        return Platform::S_OK;
    }
    HRESULT get_QueueType(ACDQueueType* out) override
    {
        *out = type;
        return Platform::S_OK;
    }
    // From here to the end of the class every method answers E_NOTIMPL and leaves its out
    // parameter untouched. A reader that starts to depend on one of them meets a failed call, not
    // a made-up value.
    HRESULT get_QueueID(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_DisplayName(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT put_DisplayName(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT put_Property(const Bstr&, const Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Algorithm(IACDAlgorithm**) override { return Platform::E_NOTIMPL; }
    HRESULT SetAlgorithm(const Bstr&, const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_AlgorithmData(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Sessions(IACDCustomerSessionCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT OpenCustomerSession(const Bstr&, Platform::VARIANT_BOOL, IACDCustomerSession**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT OpenCustomerSessionEx(IACDSessionCreationParameters*, IACDCustomerSession**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT get_Agents(IACDAgentCollection**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Statistics(IACDRuntimeStatistics**) override { return Platform::E_NOTIMPL; }
    HRESULT get_AgentAvailableStatus(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_AgentAvailableStatus(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_DistributionLimit(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_DistributionLimit(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_WaitingLimit(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_WaitingLimit(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_Enabled(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Enabled(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT get_Properties(IACDProperties**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Personal(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT ClearRequests() override { return Platform::E_NOTIMPL; }
    HRESULT get_ActivationTime(IActivationTime**) override { return Platform::E_NOTIMPL; }
    HRESULT BulkImport(const Bstr&, std::int32_t, const Variant&, const Variant&, const Variant&,
                       const Variant&) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT put_QueueType(ACDQueueType) override { return Platform::E_NOTIMPL; }
};

class AgentWatchCampaignTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        // ASSERT rather than EXPECT: after a fatal failure in SetUp GoogleTest skips the test
        // body, so no test reads campaign text without the property set module registered.
        ASSERT_EQ(Platform::RegisterModule(KELVO_PROPERTY_SET_MODULE), Platform::S_OK);
    }

    // The queue's "CampaignProperties" in the property set's own text form.
    void SetCampaign(const PS::Properties& values)
    {
        // Each call replaces the whole text, so nothing of an earlier SetCampaign in the same test
        // remains in the queue. Other properties, such as QueueOutgoingScenario, stay as they
        // were.
        queue_->properties[u"CampaignProperties"] = Variant(Bstr(PS::SaveText(values)));
    }

    // GoogleTest builds a new fixture for each test, so properties and type set in one test do not
    // reach the next.
    Platform::ComPtr<CQueue> queue_ = CQueue::Make();
};

// Builds one entry for the property set text. The third member of PS::Property is left
// value-initialised, as these tests choose only name and value.
PS::Property Value(std::u16string name, Variant value) { return PS::Property{std::move(name), std::move(value), {}}; }

TEST_F(AgentWatchCampaignTest, AQueueWithoutCampaignPropertiesHasNone)
{
    CCampaignSettings s;
    // Having no campaign is an ordinary answer, false, and not an exception. Here the property is
    // missing altogether, and further down the queue pointer itself is null; both have to end the
    // same way.
    EXPECT_FALSE(ReadCampaignSettings(queue_.Get(), s));
    queue_->properties[u"CampaignProperties"] = Variant(Bstr(u""));
    EXPECT_FALSE(ReadCampaignSettings(queue_.Get(), s));
    EXPECT_FALSE(ReadCampaignSettings(nullptr, s));
}

TEST_F(AgentWatchCampaignTest, WhatTheTextLacksKeepsTheDefaults)
{
    // One value is enough for the text to count as a campaign, so the read succeeds and everything
    // checked after the caller ID shows a default.
    SetCampaign({Value(u"CallerID", Variant(Bstr(u"4951234567")))});
    CCampaignSettings s;
    ASSERT_TRUE(ReadCampaignSettings(queue_.Get(), s));
    EXPECT_EQ(s.callerId.Utf8(), "4951234567");
    // A text the campaign lacks stays a null Bstr, which is how a caller can tell that no name was
    // given.
    EXPECT_TRUE(s.callerIdName.IsNull());
    EXPECT_EQ(s.initialPriority, 50);
    EXPECT_EQ(s.connectedPriority, 51);
    EXPECT_EQ(s.previewTimeout, 60);
    EXPECT_EQ(s.noAnswerTimeout, 60);
    EXPECT_EQ(s.predictiveIntensity, 50);
    EXPECT_EQ(s.maxAbandonedRate, 5);
    EXPECT_EQ(s.maxAgentAnswerWaitTime, 7);
    // An absent IsScheduled gives 0. That is not the same as an explicit false, which the next
    // test reads as 2.
    EXPECT_EQ(s.scheduled, 0);
    EXPECT_EQ(s.dialingMode, 0);
    EXPECT_FALSE(s.previewMode);
    EXPECT_FALSE(s.playCallProgressTone);
    EXPECT_FALSE(s.multiDial);
    EXPECT_TRUE(s.doNotCall.empty());
    // The defaults differ by outcome: a detected fax gets a single attempt and no wait, abandoned
    // calls and errors get 10 attempts, the rest 3.
    const struct {
        RedialOutcome outcome;
        std::int32_t attempts, timeout;
    } redial[] = {{kNoAnswer, 3, 600},  {kBusy, 3, 600},  {kDetectionAbandoned, 10, 600},
                  {kFaxDetected, 1, 0}, {kAnsweringMachineDetected, 3, 600}, {kError, 10, 600}};
    for (const auto& r : redial) {
        const CRedialRule& rule = s.redial[r.outcome];
        EXPECT_EQ(rule.attempts, r.attempts) << r.outcome;
        EXPECT_EQ(rule.redialTimeout, r.timeout) << r.outcome;
        // The remaining three fields are expected to be 0 and are checked through their sum; the
        // outcome is streamed so that a failure names its row.
        EXPECT_EQ(rule.dailyAttempts + rule.firstDayAttempts + rule.priorityDecrement, 0) << r.outcome;
    }
}

TEST_F(AgentWatchCampaignTest, ValuesOfTheTextAreConvertedToTheirFields)
{
    // Some values have another type than their field on purpose: the string "72" becomes the
    // number 72, and the integer 1 becomes true. The redial names are made of outcome and field,
    // so BusyAttempts lands in redial[kBusy].attempts and ErrorPriorityDecrement in
    // redial[kError].priorityDecrement.
    SetCampaign({Value(u"InitialPriority", Variant(std::int32_t(70))), Value(u"ConnectedPriority", Variant(Bstr(u"72"))),
                 Value(u"BusyAttempts", Variant(std::int32_t(5))), Value(u"ErrorPriorityDecrement", Variant(std::int32_t(2))),
                 Value(u"IsScheduled", Variant(bool(false))), Value(u"EnableMultidial", Variant(std::int32_t(1))),
                 Value(u"StartTime", Variant::Date(45000.5)), Value(u"ApplicationPhoneNumber", Variant(Bstr(u"700")))});
    CCampaignSettings s;
    ASSERT_TRUE(ReadCampaignSettings(queue_.Get(), s));
    EXPECT_EQ(s.initialPriority, 70);
    EXPECT_EQ(s.connectedPriority, 72);
    EXPECT_EQ(s.redial[kBusy].attempts, 5);
    EXPECT_EQ(s.redial[kError].priorityDecrement, 2);
    EXPECT_EQ(s.scheduled, 2);
    EXPECT_TRUE(s.multiDial);
    // The half day is exact in a double, so the date can be compared for equality.
    EXPECT_EQ(s.startTime, 45000.5);
    // The campaign's application gives way to the queue's scenario, none here.
    EXPECT_TRUE(s.application.IsNull());

    // The campaign text still holds ApplicationPhoneNumber 700, so the name read next can come
    // only from the queue's own property.
    queue_->properties[u"QueueOutgoingScenario"] = Variant(Bstr(u"OutboundScenario"));
    ASSERT_TRUE(ReadCampaignSettings(queue_.Get(), s));
    EXPECT_EQ(s.application.Utf8(), "OutboundScenario");

    // A value that is there but does not convert fails the read.
    SetCampaign({Value(u"InitialPriority", Variant(Bstr(u"high")))});
    // Missing and malformed are kept apart: a missing InitialPriority would leave 50, while "high"
    // throws. A caller has to expect ComError besides the false result.
    EXPECT_THROW(ReadCampaignSettings(queue_.Get(), s), Platform::ComError);
}

TEST_F(AgentWatchCampaignTest, DialingModePreviewModeQueueTypeAndTheTone)
{
    // Mode 0 keeps the tone that was asked for, modes 2 and 3 drop it. In the fourth row mode 2
    // first drops the tone, then the inbound queue turns the mode into 0; the result is mode 0
    // without a tone, unlike the first row, which is mode 0 with one.
    const struct {
        const char* what;
        std::optional<std::int32_t> mode;
        bool preview;
        ACDQueueType type;
        std::int32_t dialingMode;
        bool tone;
    } cases[] = {
        {"progressive without preview", 0, false, ACDQueueType_Outbound, 0, true},
        {"preview mode turns mode 0 into preview dialling", 0, true, ACDQueueType_Outbound, 1, true},
        {"predictive on a predictive queue", 2, false, ACDQueueType_OutboundPredictive, 2, false},
        // The tone is decided before the queue's type is read.
        {"predictive on an inbound queue falls back", 2, false, ACDQueueType_Inbound, 0, false},
        {"mode 3 keeps no tone", 3, true, ACDQueueType_Outbound, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The tone is asked for in every row, so a false result comes from the rules and not from
        // the default.
        PS::Properties values = {Value(u"PreviewModeEnabled", Variant(bool(c.preview))),
                                 Value(u"PlayCallProgressTone", Variant(std::int32_t(1)))};
        // A row without a mode would leave DialingMode out of the text instead of writing 0.
        if (c.mode)
            values.push_back(Value(u"DialingMode", Variant(*c.mode)));
        SetCampaign(values);
        queue_->type = c.type;
        // A new record for each row, so that no field can carry over from the row before.
        CCampaignSettings s;
        ASSERT_TRUE(ReadCampaignSettings(queue_.Get(), s));
        // The preview flag is reported as given even where it does not change the mode: the last
        // row keeps mode 3 with the flag still true.
        EXPECT_EQ(s.previewMode, c.preview);
        EXPECT_EQ(s.dialingMode, c.dialingMode);
        EXPECT_EQ(s.playCallProgressTone, c.tone);
    }
}

TEST_F(AgentWatchCampaignTest, DoNotCallNumbersUpToTheirCountCollapseInOrder)
{
    // The count decides, not the entries present: with 2, DNCList0 and DNCList1 are read and "333"
    // in DNCList2 is ignored.
    SetCampaign({Value(u"DNCListCount", Variant(std::int32_t(2))), Value(u"DNCList0", Variant(Bstr(u"555"))),
                 Value(u"DNCList1", Variant(Bstr(u"444"))), Value(u"DNCList2", Variant(Bstr(u"333")))});
    CCampaignSettings s;
    ASSERT_TRUE(ReadCampaignSettings(queue_.Get(), s));
    // Copied into a vector so that the order is compared too: 555 was given before 444, yet 444
    // comes out first.
    EXPECT_EQ(std::vector<std::u16string>(s.doNotCall.begin(), s.doNotCall.end()),
              (std::vector<std::u16string>{u"444", u"555"}));

    // The record still holds 444 and 555 from the first read. A size of 1 therefore shows two
    // things: the repeated 555 collapses, and a read replaces the old numbers, since adding to
    // them would give 2.
    SetCampaign({Value(u"DNCListCount", Variant(std::int32_t(2))), Value(u"DNCList0", Variant(Bstr(u"555"))),
                 Value(u"DNCList1", Variant(Bstr(u"555")))});
    ASSERT_TRUE(ReadCampaignSettings(queue_.Get(), s));
    EXPECT_EQ(s.doNotCall.size(), 1u);
}

} // namespace
