// The recorder's session filter: the stop two seconds after only the recorder and its owner
// are left, voided by a party that joins in time, and never for a session without owner or
// one shut down; the clock is the module's, virtual.
#include "Components/Ostrel/OstrelWatch/CallEventFilter.h"

#include "Components/Common/Module/ModuleClock.h"
#include "Components/Orb/Orb.h"
#include "Components/ServiceBlocks/ServiceBlock.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/FakeTapiContext.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

namespace KELvo::Ostrel::Tests {
namespace {

using Testing::CFakeCall;
using Testing::CFakeSwitchboardCall;
namespace Tel = Platform::Telephony;

class CallEventFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Platform::RegisterModule(KELVO_LOOM_MODULE), Platform::S_OK);
        SetModuleClock(&clock_);
        ASSERT_EQ(CreateCallEventFilter(nullptr, IWorkingObjectPool::iid, pool_.PutVoid()), Platform::S_OK);
        recorderSb_ = CFakeSwitchboardCall::Make(nullptr);
        ownerSb_ = CFakeSwitchboardCall::Make(nullptr);
        recorder_ = CFakeCall::Make(u"Recorder");
        recorder_->SetSwitchboardCall(recorderSb_);
        owner_ = CFakeCall::Make(u"Phone201");
        owner_->SetSwitchboardCall(ownerSb_);
        ownerSb_->KeepCallToDisconnectOnIdle(kRecorderOwnerKey, recorderSb_);
        other_ = CFakeCall::Make(u"Phone202");
        context_ = Testing::CFakeTapiContext::Make(recorder_);
        context_->SetGroup({recorder_, owner_, other_});
        stop_ = ServiceBlocks::CreateEventObject();
        ComPtr<Platform::IUnknown> filter;
        ASSERT_EQ(pool_->Get(filter.Put()), Platform::S_OK);
        ASSERT_EQ(filter->QueryInterface(ITAPIEventNotificationFilter::iid, filter_.PutVoid()), Platform::S_OK);
    }
    void TearDown() override
    {
        if (filter_) filter_->Shutdown();
        filter_ = nullptr;
        ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
        SetModuleClock(nullptr);
    }
    void Initialize() { ASSERT_EQ(filter_->Initialize(context_.Get(), stop_.Get()), Platform::S_OK); }
    HRESULT Event(Tel::TAPI_EVENT type = Tel::TE_CALLSTATE)
    {
        TAPI_SESSION_COMMAND command = TSC_STOP;
        const HRESULT hr = filter_->OnTAPIEvent(type, nullptr, &command);
        EXPECT_EQ(command, TSC_IGNORE);
        return hr;
    }
    void Advance(int ms)
    {
        clock_.advance(std::chrono::milliseconds(ms));
        ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
    }
    bool Fired()
    {
        Platform::VARIANT_BOOL fired = Platform::VARIANT_FALSE;
        EXPECT_EQ(stop_->get_IsFired(&fired), Platform::S_OK);
        return fired != Platform::VARIANT_FALSE;
    }

    Testing::TempStateRoot root_;
    Testing::VirtualClock clock_;
    ComPtr<IWorkingObjectPool> pool_;
    ComPtr<CFakeSwitchboardCall> recorderSb_, ownerSb_;
    ComPtr<CFakeCall> recorder_, owner_, other_;
    ComPtr<Testing::CFakeTapiContext> context_;
    ComPtr<IEventObject> stop_;
    ComPtr<ITAPIEventNotificationFilter> filter_;
};

TEST_F(CallEventFilterTest, TheSessionStopsTwoSecondsAfterTheOthersLeft)
{
    Initialize();
    EXPECT_EQ(Event(), Platform::S_OK);
    other_->SetState(Tel::CS_DISCONNECTED);
    EXPECT_EQ(Event(Tel::TE_CALLHUB), Platform::S_OK);
    Advance(1999);
    EXPECT_FALSE(Fired());
    Advance(1);
    EXPECT_TRUE(Fired());
}

TEST_F(CallEventFilterTest, APartyWithinTwoSecondsVoidsTheStopAndEachEmptySpellWaitsAgain)
{
    Initialize();
    other_->SetState(Tel::CS_DISCONNECTED);
    EXPECT_EQ(Event(), Platform::S_OK);
    Advance(1500);
    other_->SetState(Tel::CS_CONNECTED); // a third party in time
    EXPECT_EQ(Event(), Platform::S_OK);
    Advance(1000);
    EXPECT_FALSE(Fired());
    other_->SetState(Tel::CS_DISCONNECTED); // empty again: a new wait of its own
    EXPECT_EQ(Event(), Platform::S_OK);
    Advance(1999);
    EXPECT_FALSE(Fired());
    Advance(1);
    EXPECT_TRUE(Fired());
}

TEST_F(CallEventFilterTest, OnlyCallAndHubEventsOfAnOwnedSessionCount)
{
    // The recorder and its owner alone from the start: stopped two seconds after the first
    // examined event; a media event examines nothing.
    context_->SetGroup({recorder_, owner_});
    Initialize();
    EXPECT_EQ(Event(Tel::TE_CALLMEDIA), Platform::S_OK);
    Advance(5000);
    EXPECT_FALSE(Fired());
    EXPECT_EQ(Event(Tel::TE_CALLSTATE), Platform::S_OK);
    Advance(2000);
    EXPECT_TRUE(Fired());
}

TEST_F(CallEventFilterTest, NoOwnerOrAShutdownNeverFires)
{
    ownerSb_->KeepCallToDisconnectOnIdle(kRecorderOwnerKey, nullptr);
    context_->SetGroup({recorder_, owner_});
    Initialize();
    for (auto type : {Tel::TE_CALLSTATE, Tel::TE_CALLHUB}) EXPECT_EQ(Event(type), Platform::S_OK);
    Advance(5000);
    EXPECT_FALSE(Fired());

    // Found later, then shut down while the stop is pending.
    ownerSb_->KeepCallToDisconnectOnIdle(kRecorderOwnerKey, recorderSb_);
    EXPECT_EQ(Event(), Platform::S_OK);
    EXPECT_EQ(filter_->Shutdown(), Platform::S_OK);
    Advance(5000);
    EXPECT_FALSE(Fired());
    EXPECT_EQ(Event(), Platform::S_FALSE); // no session call any more
}

TEST(CallEventFilterPool, ItsActiveObject)
{
    ComPtr<IActiveObject> active;
    ASSERT_EQ(CreateCallEventFilter(nullptr, IActiveObject::iid, active.PutVoid()), Platform::S_OK);
    std::int32_t flags = 0;
    EXPECT_EQ(active->Load(nullptr, &flags), Platform::S_OK);
    EXPECT_EQ(flags, 1);
    EXPECT_EQ(active->BeforeReload(nullptr), Platform::E_FAIL);
    EXPECT_EQ(active->Reload(nullptr), Platform::E_FAIL);
    ComPtr<IWorkingObjectPool> pool;
    ASSERT_EQ(active->QueryInterface(IWorkingObjectPool::iid, pool.PutVoid()), Platform::S_OK);
    EXPECT_EQ(pool->Get(nullptr), Platform::E_INVALIDARG);
    ComPtr<Platform::IUnknown> a, b;
    ASSERT_EQ(pool->Get(a.Put()), Platform::S_OK);
    ASSERT_EQ(pool->Get(b.Put()), Platform::S_OK);
    EXPECT_NE(a.Get(), b.Get()); // one per session
    ComPtr<IWorkingObjectPool> notThere;
    EXPECT_EQ(a->QueryInterface(IWorkingObjectPool::iid, notThere.PutVoid()), Platform::E_NOINTERFACE);
    Platform::IUnknown* outer = a.Get();
    ComPtr<Platform::IUnknown> aggregated;
    EXPECT_EQ(CreateCallEventFilter(outer, Platform::IID_IUnknown, aggregated.PutVoid()), Platform::CLASS_E_NOAGGREGATION);
}

} // namespace
} // namespace KELvo::Ostrel::Tests
