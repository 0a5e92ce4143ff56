// The campaign settings of an agent's outbound requests over live queues: where the settings
// of a queue come from and what the queue changes in them, the names a text lacks, the
// do-not-call set and its lists; and a text written here read unchanged by the campaign
// manager's settings object and by the outbound session handler's reading of a queue.
#include "Components/Acd/AgentDesk/AgentCampaignSettings.h"
#include "Components/Acd/AgentDesk/tests/DeskFixture.h"
#include "Components/Acd/Common/DncManagerLookup.h"
#include "Components/Acd/AgentDesk/tests/CampaignManagerReading.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/PropertySet/PropertySetText.h"

#include <functional>
#include <map>
#include <optional>
#include <set>

namespace KELvo::Acd::Desk::Tests {
namespace {

using namespace Platform;
using Outbound::ZEZOutboundDNCList;
using Outbound::ZEZOutboundDNCListManager;
namespace PS = Platform::PropertySet;

// Answers its identifier and nothing else. The remaining methods fail with E_NOTIMPL, so code that
// came to depend on one of them would show up in these tests.
class CListStandIn final : public ComObject<CListStandIn, DispatchImpl<ZEZOutboundDNCList>> {
public:
    explicit CListStandIn(std::u16string id) : id_(std::move(id)) {}
    HRESULT get_ID(Bstr* out) override { return *out = Bstr(id_), S_OK; }
    HRESULT get_DisplayName(Bstr*) override { return E_NOTIMPL; }
    HRESULT put_DisplayName(const Bstr&) override { return E_NOTIMPL; }
    HRESULT get_Count(std::int32_t*) override { return E_NOTIMPL; }
    HRESULT Test(const Bstr&, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Modify(const Bstr&, const Bstr&) override { return E_NOTIMPL; }
    HRESULT Delete() override { return E_NOTIMPL; }

private:
    std::u16string id_;
};

// The outbound session handler's catalogue: the lists it knows; any other id fails as the
// catalogue's own lookup does.
class CListManagerStandIn final : public ComObject<CListManagerStandIn, DispatchImpl<ZEZOutboundDNCListManager>> {
public:
    std::map<std::u16string, ComPtr<ZEZOutboundDNCList>> lists;
    HRESULT get_Lists(Variant*) override { return E_NOTIMPL; }
    HRESULT AddList(const Bstr&, const Bstr&, ZEZOutboundDNCList**) override { return E_NOTIMPL; }
    HRESULT GetListByID(const Bstr& id, ZEZOutboundDNCList** out) override
    {
        // Identifiers are compared exactly, case included. An unknown one leaves out untouched,
        // and a known one is handed over with a reference of its own that the caller releases,
        // while the map keeps its reference.
        auto it = lists.find(std::u16string(id.View()));
        if (it == lists.end()) return E_INVALIDARG;
        *out = ComPtr<ZEZOutboundDNCList>(it->second).Detach();
        return S_OK;
    }
};

std::vector<std::string> Ids(const std::vector<ComPtr<ZEZOutboundDNCList>>& lists)
{
    // Keeps the order of the lists, so the tests check the order as well as the members.
    std::vector<std::string> ids;
    for (const auto& list : lists) {
        Bstr id;
        EXPECT_EQ(list->get_ID(&id), S_OK);
        ids.push_back(id.Utf8());
    }
    return ids;
}

std::vector<std::string> Ids(const CCampaignSettings& s)
{
    std::vector<std::string> ids;
    // The set yields its identifiers sorted and without repeats, whatever order they were added
    // in. Expected values are therefore written in sorted order.
    for (const std::u16string& id : s.doNotCall) ids.push_back(Utf16ToUtf8(id));
    return ids;
}

// A stored text's value of that name, empty when the text lacks it.
Variant ValueOf(const Bstr& text, std::u16string_view name)
{
    // Loads the text again for each question, which is fine for the short texts here. The first
    // property of that name is returned.
    for (const PS::Property& p : PS::LoadText(text))
        if (p.name == name) return p.value;
    return Variant();
}

class AgentCampaignSettingsTest : public DeskFixture {
protected:
    void SetUp() override
    {
        DeskFixture::SetUp();
        // Done before the test body, as the texts written and read here are property sets. If it
        // fails, the body is skipped.
        ASSERT_EQ(RegisterModule(KELVO_PROPERTY_SET_MODULE), S_OK);
    }
    void TearDown() override
    {
        // Withdraws the published catalogue so that the next test starts without one. The test of
        // the lists relies on this, since it first expects a failure for want of a catalogue.
        Outbound::PublishDncListManager(nullptr);
        DeskFixture::TearDown();
    }
    static Bstr Text(const PS::Properties& values) { return Bstr(PS::SaveText(values)); }
    static void SetProperty(IACDQueue* queue, const char16_t* name, const Variant& value)
    {
        // A failed ASSERT here ends this helper and marks the test as failed, but the calling test
        // goes on.
        ASSERT_EQ(queue->put_Property(Bstr(name), &value), S_OK);
    }
};

// Each row sets up a queue and a connection default, reads the settings over the same prepared
// record and checks what was replaced and what was kept.
TEST_P(AgentCampaignSettingsTest, TheQueueOrTheConnectionDecidesTheSettings)
{
    // A record already holding the agent's own changes, so that what a parse keeps shows.
    auto start = [] {
        // The values 9, 45, 77 and "keep" are chosen to stand out, so a check can tell a kept
        // value from one that was reset or read.
        CCampaignSettings s;
        s.redial[kBusy].attempts = 9;
        s.redial[kError].redialTimeout = 45;
        s.initialPriority = 77;
        s.application = Bstr(u"keep");
        return s;
    };
    // An absent queueText or scenario means the property is not set on the queue. An absent
    // connectionText means the connection's property is set to an empty string. The scenario is a
    // Variant because it is given both as a number and as a string.
    struct Row {
        const char* name;
        std::optional<PS::Properties> queueText;
        ACDQueueType type;
        std::optional<Variant> scenario;
        std::optional<PS::Properties> connectionText;
        std::function<void(const CCampaignSettings&)> check;
    };
    const Row rows[] = {
        {"predictive settings on an outbound queue dial progressively",
         PS::Properties{{u"DialingMode", Variant(std::int32_t(2))}}, ACDQueueType_Outbound, {}, {},
         [](const CCampaignSettings& s) { EXPECT_EQ(s.dialingMode, 0); }},
        {"a predictive queue keeps predictive dialling", PS::Properties{{u"DialingMode", Variant(std::int32_t(2))}},
         ACDQueueType_OutboundPredictive, {}, {}, [](const CCampaignSettings& s) { EXPECT_EQ(s.dialingMode, 2); }},
        {"the preview flag makes mode 0 preview dialling",
         PS::Properties{{u"DialingMode", Variant(std::int32_t(0))}, {u"PreviewModeEnabled", Variant(true)}},
         ACDQueueType_Outbound, {}, {},
         [](const CCampaignSettings& s) {
             // The flag turns mode 0 into 1, and the flag itself is set in the record as well.
             EXPECT_EQ(s.dialingMode, 1);
             EXPECT_TRUE(s.previewMode);
         }},
        {"the call-progress tone is dropped in predictive dialling",
         PS::Properties{{u"PlayCallProgressTone", Variant(std::int32_t(1))}, {u"DialingMode", Variant(std::int32_t(2))}},
         ACDQueueType_OutboundPredictive, {}, {},
         [](const CCampaignSettings& s) {
             // The queue is predictive, so mode 2 stays, and the tone the text asked for with 1 is
             // switched off because of it.
             EXPECT_EQ(s.dialingMode, 2);
             EXPECT_FALSE(s.playCallProgressTone);
         }},
        {"the call-progress tone is kept in preview dialling",
         PS::Properties{{u"PlayCallProgressTone", Variant(std::int32_t(1))}, {u"DialingMode", Variant(std::int32_t(1))}},
         ACDQueueType_Outbound, {}, {}, [](const CCampaignSettings& s) { EXPECT_TRUE(s.playCallProgressTone); }},
        {"a queue's application without its scenario is empty",
         PS::Properties{{u"ApplicationPhoneNumber", Variant(Bstr(u"5100"))}}, ACDQueueType_Outbound, {}, {},
         [](const CCampaignSettings& s) { EXPECT_EQ(s.application.Utf8(), ""); }},
        {"the queue's scenario is the application", PS::Properties{{u"ApplicationPhoneNumber", Variant(Bstr(u"5100"))}},
         ACDQueueType_Outbound, Variant(std::int32_t(5200)), {},
         [](const CCampaignSettings& s) { EXPECT_EQ(s.application.Utf8(), "5200"); }},
        {"the connection's default settings keep their application and dial progressively", {}, ACDQueueType_Outbound,
         Variant(Bstr(u"5200")),
         PS::Properties{{u"ApplicationPhoneNumber", Variant(Bstr(u"5100"))}, {u"DialingMode", Variant(std::int32_t(2))}},
         [](const CCampaignSettings& s) {
             // The queue's scenario 5200 plays no part, as the settings came from the connection,
             // so 5100 stands. The queue's type still counts: mode 2 becomes 0 on an outbound
             // queue.
             EXPECT_EQ(s.application.Utf8(), "5100");
             EXPECT_EQ(s.dialingMode, 0);
         }},
        {"an empty application in the text keeps the record's", {}, ACDQueueType_Outbound, {},
         PS::Properties{{u"ApplicationPhoneNumber", Variant(Bstr(u""))}},
         [](const CCampaignSettings& s) { EXPECT_EQ(s.application.Utf8(), "keep"); }},
        {"a text without redial values keeps the rules; other names it lacks read as empty",
         PS::Properties{{u"CallerID", Variant(Bstr(u"7"))}}, ACDQueueType_Outbound, {}, {},
         [](const CCampaignSettings& s) {
             // The text names only CallerID. The redial values 9 and 45 survive, and the fax rule
             // shows its default of 1, as the prepared record did not touch it. The initial
             // priority does not survive and goes from 77 to 0.
             EXPECT_EQ(s.redial[kBusy].attempts, 9);
             EXPECT_EQ(s.redial[kError].redialTimeout, 45);
             EXPECT_EQ(s.redial[kFaxDetected].attempts, 1);
             EXPECT_EQ(s.initialPriority, 0);
             EXPECT_EQ(s.maxAgentAnswerWaitTime, 0);
             // 0 stands for a text without "IsScheduled". The next row has the name with the value
             // false and reads as 2, so the two cases stay apart.
             EXPECT_EQ(s.scheduled, 0);
             EXPECT_EQ(s.callerId.Utf8(), "7");
         }},
        {"a redial value present replaces only its own",
         PS::Properties{{u"BusyRedialTimeout", Variant(std::int32_t(30))}, {u"IsScheduled", Variant(false)}},
         ACDQueueType_Outbound, {}, {},
         [](const CCampaignSettings& s) {
             // The timeout takes the 30 from the text, while the attempts of the same rule keep
             // the prepared 9.
             EXPECT_EQ(s.redial[kBusy].redialTimeout, 30);
             EXPECT_EQ(s.redial[kBusy].attempts, 9);
             EXPECT_EQ(s.scheduled, 2);
         }},
        {"repeated do-not-call identifiers collapse",
         PS::Properties{{u"DNCListCount", Variant(std::int32_t(3))},
                        {u"DNCList0", Variant(Bstr(u"b"))},
                        {u"DNCList1", Variant(Bstr(u"a"))},
                        {u"DNCList2", Variant(Bstr(u"b"))}},
         ACDQueueType_Outbound, {}, {},
         [](const CCampaignSettings& s) {
             // The text lists b, a, b. The record holds a and b, and writing it gives a count of 2
             // with the names DNCList0 and DNCList1, so no third entry is left behind.
             EXPECT_EQ(Ids(s), (std::vector<std::string>{"a", "b"}));
             const Bstr text = FormatCampaignSettings(s);
             EXPECT_EQ(ValueOf(text, u"DNCListCount").I4(), 2);
             EXPECT_EQ(ValueOf(text, u"DNCList0").Str().Utf8(), "a");
             EXPECT_EQ(ValueOf(text, u"DNCList1").Str().Utf8(), "b");
             EXPECT_TRUE(ValueOf(text, u"DNCList2").IsEmpty());
         }},
        {"neither the queue nor the connection: the record stays", {}, ACDQueueType_Outbound, Variant(Bstr(u"5200")), {},
         [](const CCampaignSettings& s) {
             // The expected record repeats three of the prepared changes but not the application.
             // The texts match all the same, because the application is not part of the text, so
             // it is checked on its own below.
             EXPECT_EQ(FormatCampaignSettings(s).Utf8(), FormatCampaignSettings([] {
                           CCampaignSettings d;
                           d.redial[kBusy].attempts = 9;
                           d.redial[kError].redialTimeout = 45;
                           d.initialPriority = 77;
                           return d;
                       }())
                                                             .Utf8());
             EXPECT_EQ(s.application.Utf8(), "keep");
         }},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new queue for each row, named campaign0, campaign1 and so on, so no property of an
        // earlier row can be read by a later one.
        const std::u16string id = u"campaign" + Utf8ToUtf16(std::to_string(n++));
        auto queue = MakeQueue(id.c_str(), id.c_str());
        ASSERT_TRUE(queue);
        ASSERT_EQ(queue->put_QueueType(row.type), S_OK);
        if (row.queueText) SetProperty(queue.Get(), u"CampaignProperties", Variant(Text(*row.queueText)));
        if (row.scenario) SetProperty(queue.Get(), u"QueueOutgoingScenario", *row.scenario);
        // The connection is shared by the rows, so its default is written again in each of them.
        // The empty string clears the text of an earlier row.
        SetConnectionProperty(u"CampaignProperties",
                              row.connectionText ? Variant(Text(*row.connectionText)) : Variant(Bstr(u"")));
        // A fresh copy of the prepared record, since the read changes it in place.
        CCampaignSettings s = start();
        ReadQueueCampaignSettings(queue.Get(), connection_.Get(), s);
        row.check(s);
    }
}

// Failures reach the caller as exceptions that carry an HRESULT, not as a return value. Raised
// catches them and gives the code as the first part of its result.
TEST_P(AgentCampaignSettingsTest, AValueThatDoesNotConvertIsRaised)
{
    auto queue = MakeQueue(u"Broken", u"Broken");
    ASSERT_TRUE(queue);
    // "high" cannot become a number, so the read stops with a type mismatch and does not fall back
    // to 0 as it does for a name that is absent.
    SetProperty(queue.Get(), u"CampaignProperties", Variant(Text({{u"InitialPriority", Variant(Bstr(u"high"))}})));
    CCampaignSettings s;
    EXPECT_EQ(Acd::Tests::Raised([&] { ReadQueueCampaignSettings(queue.Get(), connection_.Get(), s); }).first,
              DISP_E_TYPEMISMATCH);
    // A text that is no property set fails as well, from the connection's default too.
    SetConnectionProperty(u"CampaignProperties", Variant(Bstr(u"<not a set")));
    // With a null queue there is no queue text to use, so the connection's default is read.
    EXPECT_TRUE(FAILED(Acd::Tests::Raised([&] { ReadQueueCampaignSettings(nullptr, connection_.Get(), s); }).first));
}

// Shows the difference between a missing catalogue, which is an error, and an identifier the
// catalogue does not know, which is passed over.
TEST_P(AgentCampaignSettingsTest, TheListsAreTheKnownIdentifiersInTheirOrder)
{
    CCampaignSettings s;
    // Added out of order and with one unknown name, so both the sorting and the skipping show in
    // the result.
    s.doNotCall = {u"c", u"a", u"unknown", u"b"};
    // No outbound session handler to ask: the failure is raised.
    EXPECT_TRUE(FAILED(Acd::Tests::Raised([&] { GetDoNotCallLists(s); }).first));

    auto manager = CListManagerStandIn::Make();
    for (const char16_t* id : {u"a", u"b", u"c"})
        manager->lists[id] = ComPtr<ZEZOutboundDNCList>(CListStandIn::Make(id).Get());
    Outbound::PublishDncListManager(manager.Get());
    // The catalogue fails for "unknown" with E_INVALIDARG. That entry is left out without an error
    // and the other three follow in sorted order.
    EXPECT_EQ(Ids(GetDoNotCallLists(s)), (std::vector<std::string>{"a", "b", "c"}));
    // An empty set gives an empty result even though a catalogue is published.
    EXPECT_TRUE(GetDoNotCallLists(CCampaignSettings()).empty());
}

// One text is written and then read back in three ways. Each reading is formatted again and
// compared with the first text, so a value lost or altered on the way shows as a difference.
TEST_P(AgentCampaignSettingsTest, ATextWrittenHereIsReadByTheCampaignManagerAndTheDiallerUnchanged)
{
    CCampaignSettings s;
    s.initialPriority = 41;
    s.connectedPriority = 62;
    // The five values differ within each rule and from rule to rule, so a swapped field or a
    // shifted rule changes the text. For r = 2 they are 4, 3, 2, 230 and 5.
    for (std::int32_t r = 0; r < 6; ++r)
        s.redial[static_cast<std::size_t>(r)] = {r + 2, r + 1, r, 100 * r + 30, r + 3};
    s.previewTimeout = 33;
    s.noAnswerTimeout = 21;
    s.predictiveIntensity = 85;
    s.maxAbandonedRate = 4;
    s.prefix = Bstr(u"0");
    s.callerId = Bstr(u"+4930123");
    // Contains an ampersand and angle brackets, which have to come back unchanged from the text.
    s.callerIdName = Bstr(u"Sales & <Service>");
    // Mode 1 comes through unchanged on the outbound queue below. Mode 2 would be read back as 0
    // there, and in predictive dialling the tone set on the next line would be dropped.
    s.dialingMode = 1;
    s.playCallProgressTone = true;
    s.maxAgentAnswerWaitTime = 11;
    s.multiDial = true;
    s.doNotCall = {u"{00000000-0000-0000-0000-00000000000B}", u"{00000000-0000-0000-0000-00000000000A}"};
    // Taken once and used as the reference for the three readings below.
    const Bstr text = FormatCampaignSettings(s);

    // The catalogue knows both identifiers. One it did not know would be missing from the lists
    // and the comparisons would fail.
    auto manager = CListManagerStandIn::Make();
    for (const std::u16string& id : s.doNotCall)
        manager->lists[id] = ComPtr<ZEZOutboundDNCList>(CListStandIn::Make(id).Get());
    Outbound::PublishDncListManager(manager.Get());

    auto queue = MakeQueue(u"Sales", u"Sales");
    ASSERT_TRUE(queue);
    // The type is set before the readings because it takes part in deciding the dialling mode.
    ASSERT_EQ(queue->put_QueueType(ACDQueueType_Outbound), S_OK);
    SetProperty(queue.Get(), u"CampaignProperties", Variant(text));

    // The campaign manager's settings object, member by member: what it writes of them is
    // the text; the application is the queue's (it has no scenario), and its preview flag is
    // the dialling mode's.
    const CampaignManagerReading planner = ReadThroughCampaignManager(queue.Get(), connection_.Get());
    // Checked first, since the settings mean little if the reading itself failed.
    EXPECT_EQ(planner.failed, S_OK);
    // Comparing the texts covers the values the text carries. The application is not among them,
    // so it is checked separately below.
    EXPECT_EQ(FormatCampaignSettings(planner.settings).Utf8(), text.Utf8());
    EXPECT_EQ(planner.settings.callerIdName.Utf8(), "Sales & <Service>");
    EXPECT_EQ(planner.settings.dialingMode, 1);
    EXPECT_TRUE(planner.settings.playCallProgressTone);
    EXPECT_TRUE(planner.settings.multiDial);
    EXPECT_TRUE(planner.settings.previewMode);
    EXPECT_EQ(planner.settings.application.Utf8(), "");
    EXPECT_EQ(planner.lists, Ids(s));

    // The outbound session handler's reading of the queue (its number check and the agent
    // state monitor's calls) writes the same text again; so does the facade's own.
    CCampaignSettings dialler;
    // This reading takes no connection. It finds the settings on the queue alone and reports
    // success as its result.
    ASSERT_TRUE(ReadCampaignSettings(queue.Get(), dialler));
    EXPECT_EQ(FormatCampaignSettings(dialler).Utf8(), text.Utf8());
    EXPECT_EQ(Ids(dialler), Ids(s));
    CCampaignSettings desk;
    ReadQueueCampaignSettings(queue.Get(), connection_.Get(), desk);
    EXPECT_EQ(FormatCampaignSettings(desk).Utf8(), text.Utf8());
    // Goes one step further than the identifiers: the lists are looked up in the catalogue and
    // asked for their own, which have to match in number and order.
    EXPECT_EQ(Ids(GetDoNotCallLists(desk)), Ids(s));
}

// The suite is parameterised by storage backend and is run here with one of them. Another backend
// would be added to the values.
INSTANTIATE_TEST_SUITE_P(Sqlite, AgentCampaignSettingsTest, ::testing::Values(Acd::Tests::Backend::Sqlite),
                         Acd::Tests::BackendName);

} // namespace
} // namespace KELvo::Acd::Desk::Tests
