// The supervisors' counters control over a stand-in distributor whose supervisor session
// announces counters the case makes and changes: what a client's batches carry, when they
// leave (each round of the update interval on the virtual clock), what the monitored list
// lets through, and what a late subscriber and a deleted queue give.
#include "Components/Acd/CCPortal/CountersControl.h"
#include "Components/Acd/AlarmDesk/tests/AlarmDeskFixture.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Acd/tests/PortalEventRecorder.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/SafeArray.h"
#include "Testing/ErrorText.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::Acd::Tests {
namespace {

using AlarmDeskTesting::StandInCounter;
using AlarmDeskTesting::StandInSupervisor;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;
namespace Reg = Platform::Registry;

// Writes each batch down as sorted lines "<type>/<parent>/<name>=<value>", the parent of a
// system counter as "(null)", after checking that every handle resolves through the batch's
// own lists.
class CBatchSink final : public PortalEventRecorder<CBatchSink, std::vector<std::string>> {
public:
    static const Platform::IID& EventsIid() { return Portal::DIID_DCountersEvents; }
    static std::vector<std::string> Read(Platform::DISPID id, Platform::DISPPARAMS* params)
    {
        std::vector<std::string> lines;
        if (id != 2 || !params || params->cArgs != 4) {
            lines.push_back("?");
        } else {
            auto table = [](const Variant& v, bool isParent) {
                std::map<std::int32_t, std::string> texts;
                const auto items = v.Array()->Elements();
                for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
                    const Bstr& text = items[i].Str();
                    texts[items[i + 1].I4()] = isParent && text.IsNull() ? "(null)" : text.Utf8();
                }
                return texts;
            };
            auto names = table(params->rgvarg[2], false);
            auto parents = table(params->rgvarg[1], true);
            const auto values = params->rgvarg[0].Array()->Elements();
            for (std::size_t i = 0; i + 5 < values.size(); i += 6) {
                Variant text;
                Platform::ChangeType(text, values[i + 5], Platform::VT_BSTR);
                const bool known = parents.count(values[i].I4()) && names.count(values[i + 1].I4());
                lines.push_back(std::to_string(values[i + 2].I4()) + "/" + (known ? parents[values[i].I4()] : "?") + "/" +
                                (known ? names[values[i + 1].I4()] : "?") + "=" + text.Str().Utf8());
            }
            std::sort(lines.begin(), lines.end());
        }
        return lines;
    }
    std::vector<std::vector<std::string>> Batches() { return Entries(); }
};

ComPtr<Testing::StandInAcdConnection> g_connection;
HRESULT CreateConnection(Platform::IUnknown*, Platform::REFIID riid, void** ppv)
{
    return g_connection->QueryInterface(riid, ppv);
}

using Lines = std::vector<std::string>;

class CCPortalCountersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProcessTimers();
        SetModuleClock(&clock_);
        g_connection = Testing::StandInAcdConnection::Make();
        g_connection->SetSupervisorSession(ComPtr<IACDSupervisorSession>(supervisor_.Get()));
        RegisterClassObject(CLSID_ACDConnection, &CreateConnection, &cookie_);
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("CCPortal"), key_), 0);
        key_.DeleteValue("CountersUpdateInterval");
    }
    void TearDown() override
    {
        // The process's monitor goes with the last reference to a control, which a flush job
        // may still hold; its thread sleeps on this case's clock until then.
        EXPECT_TRUE(Testing::Eventually([] { return !Portal::CountersMonitorExists(); }));
        key_.DeleteValue("CountersUpdateInterval");
        Platform::CoRevokeClassObject(cookie_);
        g_connection = nullptr;
        SetModuleClock(nullptr);
    }

    ComPtr<Portal::CCountersControl> MakeControl()
    {
        ComPtr<Portal::CCountersControl> control;
        EXPECT_EQ(Portal::CCountersControl::Create(nullptr, Portal::IID_ICountersControl, control.PutVoid()), Platform::S_OK);
        return control;
    }
    ComPtr<CBatchSink> Subscribe(Portal::CCountersControl* control)
    {
        auto sink = CBatchSink::Make();
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(control->FindConnectionPoint(Portal::DIID_DCountersEvents, point.Put()), Platform::S_OK);
        Platform::DWORD cookie = 0;
        EXPECT_EQ(point->Advise(static_cast<Platform::IDispatch*>(sink.Get()), &cookie), Platform::S_OK);
        return sink;
    }
    // One round of the update thread: the interval passes and its flush is over.
    void Round(std::chrono::milliseconds interval = std::chrono::milliseconds(1000))
    {
        ASSERT_TRUE(clock_.waitForSleepers(1));
        const auto begun = clock_.sleepsBegun();
        clock_.advance(interval);
        ASSERT_TRUE(clock_.waitForSleepsBegun(begun + 1));
    }

    Testing::VirtualClock clock_;
    ComPtr<StandInSupervisor> supervisor_ = StandInSupervisor::Make();
    Platform::DWORD cookie_ = 0;
    Reg::Key key_;
    ComPtr<StandInCounter> system_ = StandInCounter::Make(Variant(std::int32_t(1)));
    ComPtr<StandInCounter> queue1_ = StandInCounter::Make(Variant(std::int32_t(10)));
    ComPtr<StandInCounter> queue2_ = StandInCounter::Make(Variant(std::int32_t(20)));
    ComPtr<StandInCounter> agent_ = StandInCounter::Make(Variant(std::int32_t(30)));
    ComPtr<StandInCounter> session_ = StandInCounter::Make(Variant(std::int32_t(40)));
    ComPtr<StandInCounter> request_ = StandInCounter::Make(Variant(std::int32_t(50)));

    void Announce()
    {
        supervisor_->Report(Bstr(), ACDObjectsType_Global, {{u"Calls", system_.Get()}});
        supervisor_->Report(Bstr(u"q1"), ACDObjectsType_Queue, {{u"Waiting", queue1_.Get()}});
        supervisor_->Report(Bstr(u"q2"), ACDObjectsType_Queue, {{u"Waiting", queue2_.Get()}});
        supervisor_->Report(Bstr(u"ann"), ACDObjectsType_Agent, {{u"Talking", agent_.Get()}});
        supervisor_->Report(Bstr(u"s1"), ACDObjectsType_AgentSession, {{u"Talking", session_.Get()}});
        supervisor_->Report(Bstr(u"r1"), ACDObjectsType_CustomerSession, {{u"Waiting", request_.Get()}});
    }
};

TEST_F(CCPortalCountersTest, ABatchCarriesEveryWatchedCounterOnceWithItsLastValueAndAQuietIntervalSendsNothing)
{
    auto control = MakeControl();
    Announce();
    // The first batch comes with the subscription: every queue, agent and system counter,
    // never one of a session, each resolved through the batch's own lists.
    auto sink = Subscribe(control.Get());
    ASSERT_TRUE(sink->WaitFor(1));
    EXPECT_EQ(sink->Batches()[0], (Lines{"0/ann/Talking=30", "3/q1/Waiting=10", "3/q2/Waiting=20", "4/(null)/Calls=1"}));

    // Three changes in one interval travel once, with the last value; sessions' changes never.
    queue1_->Change(Variant(std::int32_t(11)), 0, 1);
    queue1_->Change(Variant(std::int32_t(12)), 0, 1);
    queue1_->Change(Variant(std::int32_t(13)), 0, 1);
    session_->Change(Variant(std::int32_t(41)), 0, 1);
    Round();
    ASSERT_TRUE(sink->WaitFor(2));
    EXPECT_EQ(sink->Batches()[1], (Lines{"3/q1/Waiting=13"}));

    // A round without a change sends nothing: the next batch is the next change's alone.
    Round();
    agent_->Change(Variant(std::int32_t(31)), 0, 1);
    Round();
    ASSERT_TRUE(sink->WaitFor(3));
    EXPECT_EQ(sink->Batches().size(), 3u);
    EXPECT_EQ(sink->Batches()[2], (Lines{"0/ann/Talking=31"}));
}

TEST_F(CCPortalCountersTest, AListEntryMatchesThatCounterOfEveryObjectOfItsTypeAndBadListsSayWhy)
{
    auto control = MakeControl();
    EXPECT_EQ(control->SetMonitoredCounters(Bstr(u"<F><Node Name=\"a\"><Int Name=\"OT\">3</Int><String Name=\"CN\">Waiting</String>"
                                                 u"</Node><Int Name=\"x\">1</Int>"
                                                 u"<Node Name=\"b\"><Int Name=\"OT\">1</Int><String Name=\"CN\">Talking</String></Node></F>")),
              Platform::S_OK);
    Announce();
    auto sink = Subscribe(control.Get());
    ASSERT_TRUE(sink->WaitFor(1));
    // Listed or not, a session's counter never travels.
    EXPECT_EQ(sink->Batches()[0], (Lines{"3/q1/Waiting=10", "3/q2/Waiting=20"}));

    struct Case {
        const char16_t* data;
        HRESULT hr;
        const char* description;
    };
    const Case cases[] = {
        {u"<G/>", Platform::E_FAIL, "XML: element expected: 'F'"},
        {u"<F><Node Name=\"a\"><String Name=\"CN\">Waiting</String></Node></F>", Platform::E_INVALIDARG, "Item not found: OT"},
        {u"<F><Node Name=\"a\"><String Name=\"OT\">3</String><String Name=\"CN\">W</String></Node></F>", Platform::E_FAIL,
         "Assertion failed - TVMF_VT_INT == pType->Type()"},
        {u"<F><Node Name=\"a\"><Int Name=\"OT\">3</Int><Int Name=\"CN\">1</Int></Node></F>", Platform::E_FAIL,
         "Assertion failed - TVMF_VT_STRING == pName->Type()"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(control->SetMonitoredCounters(Bstr(c.data)), c.hr) << Platform::Utf16ToUtf8(c.data);
        EXPECT_EQ(Testing::ErrorDescription(), c.description) << Platform::Utf16ToUtf8(c.data);
    }
    // The last failure left an empty list: every counter passes again.
    agent_->Change(Variant(std::int32_t(32)), 0, 1);
    Round();
    ASSERT_TRUE(sink->WaitFor(2));
    EXPECT_EQ(sink->Batches()[1], (Lines{"0/ann/Talking=32"}));
}

TEST_F(CCPortalCountersTest, ADeletedQueueStopsUpdatingAndALateSubscriberGetsEveryLastValue)
{
    auto first = MakeControl();
    Announce();
    auto early = Subscribe(first.Get());
    ASSERT_TRUE(early->WaitFor(1));
    queue1_->Change(Variant(std::int32_t(14)), 0, 1);
    supervisor_->Deleted(Bstr(u"q1"), ACDObjectsType_Queue);
    EXPECT_EQ(queue1_->Subscribers(), 0u);
    queue1_->Change(Variant(std::int32_t(15)), 0, 1);
    Round();
    ASSERT_TRUE(early->WaitFor(2));
    EXPECT_EQ(early->Batches()[1], (Lines{"3/q1/Waiting=14"}));

    // A control subscribing now hears every last value, the deleted queue's among them;
    // the controls share one monitor, which goes with the last of them.
    auto second = MakeControl();
    auto late = Subscribe(second.Get());
    ASSERT_TRUE(late->WaitFor(1));
    EXPECT_EQ(late->Batches()[0], (Lines{"0/ann/Talking=30", "3/q1/Waiting=14", "3/q2/Waiting=20", "4/(null)/Calls=1"}));
    EXPECT_EQ(supervisor_->Monitors(), 1u);
    first = nullptr;
    EXPECT_TRUE(Portal::CountersMonitorExists());
    second = nullptr;
    EXPECT_TRUE(Testing::Eventually([] { return !Portal::CountersMonitorExists(); }));
    EXPECT_EQ(supervisor_->Monitors(), 0u);
    EXPECT_EQ(queue2_->Subscribers(), 0u);
}

TEST_F(CCPortalCountersTest, ANewIntervalTakesEffectAtTheNextRound)
{
    auto control = MakeControl();
    Announce();
    auto sink = Subscribe(control.Get());
    ASSERT_TRUE(sink->WaitFor(1));
    ASSERT_TRUE(clock_.waitForSleepers(1));
    ASSERT_EQ(key_.SetDword("CountersUpdateInterval", 5000), 0);
    // The round already waiting keeps its second; the next one waits five.
    queue2_->Change(Variant(std::int32_t(21)), 0, 1);
    Round();
    ASSERT_TRUE(sink->WaitFor(2));
    queue2_->Change(Variant(std::int32_t(22)), 0, 1);
    ASSERT_TRUE(clock_.waitForSleepers(1));
    const auto begun = clock_.sleepsBegun();
    clock_.advance(std::chrono::milliseconds(4000));
    ASSERT_TRUE(clock_.waitForSleepsBegun(begun + 1));
    EXPECT_EQ(sink->Batches().size(), 2u);
    Round(std::chrono::milliseconds(1000));
    ASSERT_TRUE(sink->WaitFor(3));
    EXPECT_EQ(sink->Batches()[2], (Lines{"3/q2/Waiting=22"}));
    // A value that is no DWORD means a second again.
    ASSERT_EQ(key_.SetString("CountersUpdateInterval", "5000"), 0);
    Round(std::chrono::milliseconds(5000));
    queue2_->Change(Variant(std::int32_t(23)), 0, 1);
    Round(std::chrono::milliseconds(1000));
    ASSERT_TRUE(sink->WaitFor(4));
    EXPECT_EQ(sink->Batches()[3], (Lines{"3/q2/Waiting=23"}));
}

} // namespace
} // namespace KELvo::Acd::Tests
