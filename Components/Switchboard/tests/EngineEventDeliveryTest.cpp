// Queued connection points: each subscriber is called on its own queue, never on the
// raising thread; busy subscribers are retried on the module's clock; a subscriber that
// falls too far behind is cut off; one that has gone is removed.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Switchboard/Engine/QueuedConnectionPoint.h"
#include "Components/Switchboard/Engine/SharedExclusiveLock.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/Object.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using Testing::Eventually;

using namespace KELvo;
using Platform::ComPtr;
using Platform::HRESULT;

// A subscriber answering this keeps its event: the point calls it again with the same one after
// 200 ms.
constexpr HRESULT kRetryLater = static_cast<HRESULT>(0x8001010A);
// A subscriber answering this loses its connections to the point.
constexpr HRESULT kServerUnavailable = static_cast<HRESULT>(0x800706BA);

// An owner with one point for the PBX's first event interface; it can tell when it goes.
class COwner final : public Platform::ComObject<COwner, Platform::IConnectionPointContainer> {
public:
    // The last reference may go on a delivery thread, so the flag is atomic; it has to outlive the
    // owner, and null means nobody asked.
    ~COwner() override
    {
        if (gone) *gone = true;
    }
    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints**) override { return Platform::E_NOTIMPL; }
    HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** pp) override { return point.Find(riid, pp); }
    void Raise(int n) { for (int i = 0; i < n; ++i) point.Raise(&ISwitchboardEventNotification::OnShutdown); }
    CQueuedConnectionPoint<ISwitchboardEventNotification> point{this};
    std::atomic<bool>* gone = nullptr;
};

// What an event holds (a call, a line, an idle guard): it tells when its last reference went.
class CHeld final : public Platform::ComObject<CHeld, Platform::IUnknown> {
public:
    static constexpr bool aggregatable = false;
    explicit CHeld(std::atomic<bool>* gone) : gone_(gone) {}
    // Writes without a null check, so the flag is required here, unlike the owner's.
    ~CHeld() override { *gone_ = true; }

private:
    std::atomic<bool>* gone_;
};

// A subscriber whose answers are scripted: the first answers in order, then S_OK; it can
// be held at a gate inside its first call.
class CSubscriber final : public Platform::ComObject<CSubscriber, ISwitchboardEventNotification> {
public:
    // Counts a call on entry and a delivery only when it gives S_OK, so tests can tell attempts
    // from successes. With three scripted answers and two events there are five calls and two
    // deliveries.
    HRESULT OnShutdown() override
    {
        calls.Add();
        // Waits before taking the lock. Once opened, the gate lets later calls through as well, so
        // one Open is enough for a whole backlog.
        if (block) gate.Wait();
        std::lock_guard<std::mutex> g(lock);
        if (answered < answers.size()) return answers[answered++];
        delivered.Add();
        return Platform::S_OK;
    }
    HRESULT OnLineCreated(ISwitchboardLine*) override { return Platform::S_OK; }
    HRESULT OnLineDeleted(ISwitchboardLine*) override { return Platform::S_OK; }

    // Read on the delivery thread without the lock, so it has to be set before the first event is
    // raised.
    bool block = false;
    Testing::Gate gate;
    Testing::Counter calls, delivered;
    std::mutex lock;
    std::vector<HRESULT> answers;
    std::size_t answered = 0;
};

Platform::DWORD Advise(COwner* owner, CSubscriber* s)
{
    Platform::DWORD cookie = 0;
    EXPECT_EQ(owner->point.Advise(static_cast<ISwitchboardEventNotification*>(s), &cookie), Platform::S_OK);
    return cookie;
}

// Counts connections, not distinct subscribers: an object advised twice counts twice.
std::size_t ConnectionCount(COwner* owner)
{
    ComPtr<Platform::IEnumConnections> e;
    EXPECT_EQ(owner->point.EnumConnections(e.Put()), Platform::S_OK);
    std::size_t n = 0;
    Platform::CONNECTDATA cd;
    Platform::ULONG fetched = 0;
    while (e->Next(1, &cd, &fetched) == Platform::S_OK && fetched == 1) {
        // Each entry comes with a reference of its own, which the caller has to release or the
        // subscriber would never go.
        cd.pUnk->Release();
        ++n;
    }
    return n;
}

TEST(EngineEventDeliveryTest, BlockedSubscriberDelaysOnlyItself)
{
    auto owner = COwner::Make();
    auto slow = CSubscriber::Make(), quick = CSubscriber::Make();
    slow->block = true;
    Advise(owner.Get(), slow.Get());
    Advise(owner.Get(), quick.Get());
    owner->Raise(3);
    EXPECT_TRUE(quick->delivered.WaitFor(3));
    // Still inside its first call, so none of its three events has been counted as delivered.
    EXPECT_EQ(slow->delivered.Value(), 0);
    slow->gate.Open();
    EXPECT_TRUE(slow->delivered.WaitFor(3));
}

TEST(EngineEventDeliveryTest, RetryLaterIsRetriedEvery200MsOnTheClockWithLaterEventsBehind)
{
    Testing::VirtualClock clock;
    SetModuleClock(&clock);
    {
        // The inner scope lets go of the owner and the subscriber while the virtual clock is still
        // installed.
        auto owner = COwner::Make();
        auto busy = CSubscriber::Make();
        busy->answers = {kRetryLater, kRetryLater, kRetryLater};
        Advise(owner.Get(), busy.Get());
        owner->Raise(2);
        for (int attempt = 1; attempt <= 3; ++attempt) {
            ASSERT_TRUE(busy->calls.WaitFor(attempt));
            // The retry has to be scheduled before the clock moves; otherwise its 200 ms would
            // start from the advanced time and the steps below would miss it.
            ASSERT_TRUE(Eventually([&] { return owner->point.SubscribersWaitingToRetry() == 1; }));
            EXPECT_EQ(busy->delivered.Value(), 0) << "no event overtakes the one being retried";
            clock.advance(std::chrono::milliseconds(199));
            // Lets the timer queue finish whatever 199 ms made due, so that an early retry would
            // already show in the count.
            ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
            EXPECT_EQ(busy->calls.Value(), attempt) << "retried before 200 ms";
            clock.advance(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(busy->delivered.WaitFor(2));
        // Three refused attempts at the first event, its fourth call that succeeds, and one call
        // for the second event.
        EXPECT_EQ(busy->calls.Value(), 5);
    }
    SetModuleClock(nullptr);
}

TEST(EngineEventDeliveryTest, StalledSubscriberIsCutOffAt10000)
{
    auto owner = COwner::Make();
    auto stalled = CSubscriber::Make();
    stalled->block = true;
    Advise(owner.Get(), stalled.Get());
    owner->Raise(1);
    // With the first event already in the subscriber's hands, the next 10005 all pile up behind
    // it.
    ASSERT_TRUE(stalled->calls.WaitFor(1));
    owner->Raise(10005);
    stalled->gate.Open();
    // Of the 10006 events raised, the first 10000 still arrive, counting the one held at the gate;
    // being cut off does not discard what was queued before.
    ASSERT_TRUE(stalled->delivered.WaitFor(static_cast<int>(kSubscriberQueueLimit)));
    owner->Raise(1); // even after catching up
    auto probe = CSubscriber::Make();
    // The probe joins after the cut-off and gets the last event, which shows that the point still
    // serves others while the stalled subscriber's count stays put.
    Advise(owner.Get(), probe.Get());
    owner->Raise(1);
    ASSERT_TRUE(probe->delivered.WaitFor(1));
    EXPECT_EQ(stalled->delivered.Value(), static_cast<int>(kSubscriberQueueLimit));
}

TEST(EngineEventDeliveryTest, CookiesAndRemoval)
{
    auto owner = COwner::Make(), other = COwner::Make();
    auto s = CSubscriber::Make();
    Platform::DWORD cookie = 0;
    EXPECT_EQ(owner->point.Advise(s.Get(), nullptr), Platform::E_INVALIDARG);
    // An owner does not implement the event interface, so the point refuses it as a sink.
    auto notASink = COwner::Make();
    EXPECT_EQ(owner->point.Advise(static_cast<Platform::IConnectionPointContainer*>(notASink.Get()), &cookie),
              Platform::CONNECT_E_CANNOTCONNECT);
    cookie = Advise(owner.Get(), s.Get());
    // The refusal leaves the connection alone: the same cookie still works on its own point in the
    // next step.
    EXPECT_EQ(other->point.Unadvise(cookie), Platform::CONNECT_E_NOCONNECTION) << "a foreign cookie";
    EXPECT_EQ(owner->point.Unadvise(cookie), Platform::S_OK);
    EXPECT_EQ(owner->point.Unadvise(cookie), Platform::CONNECT_E_NOCONNECTION) << "a second Unadvise";
    EXPECT_EQ(owner->point.Unadvise(12345678), Platform::CONNECT_E_NOCONNECTION);
}

TEST(EngineEventDeliveryTest, GoneSubscriberIsRemovedAtItsNextDelivery)
{
    auto owner = COwner::Make();
    auto gone = CSubscriber::Make(), alive = CSubscriber::Make();
    // One scripted answer for two connections: a second call would get S_OK, so the single failure
    // has to remove both.
    gone->answers = {kServerUnavailable};
    Advise(owner.Get(), gone.Get());
    Advise(owner.Get(), gone.Get()); // advised twice: both go
    Advise(owner.Get(), alive.Get());
    EXPECT_EQ(ConnectionCount(owner.Get()), 3u);
    owner->Raise(1);
    ASSERT_TRUE(alive->delivered.WaitFor(1));
    ASSERT_TRUE(gone->calls.WaitFor(1));
    // Removal follows the return of the failed call on another thread, hence the polling; of three
    // connections only the live one is left.
    EXPECT_TRUE(Eventually([&] { return ConnectionCount(owner.Get()) == 1; }));
}

// What an unadvised subscriber had waiting goes in the Unadvise itself, not later on a pool
// thread, and the owner lives until the delivery under way has returned: nothing an event
// held is let go after its owner or behind the back of whoever unadvised.
TEST(EngineEventDeliveryTest, UnadviseDropsWhatWaitsAndTheOwnerOutlivesTheDeliveryUnderWay)
{
    std::atomic<bool> ownerGone{false}, heldGone{false};
    auto owner = COwner::Make();
    owner->gone = &ownerGone;
    auto slow = CSubscriber::Make();
    slow->block = true;
    const Platform::DWORD cookie = Advise(owner.Get(), slow.Get());
    owner->Raise(1);
    // The first event must be inside the call before the next is raised, so that the second one is
    // surely waiting.
    ASSERT_TRUE(slow->calls.WaitFor(1));
    {
        // When this scope ends, the queued event's captured copy is the only reference left to the
        // object.
        ComPtr<CHeld> held = CHeld::Make(&heldGone);
        owner->point.Raise([held](Platform::IUnknown* sink) {
            return static_cast<ISwitchboardEventNotification*>(sink)->OnShutdown();
        });
    }
    EXPECT_FALSE(heldGone) << "the waiting event holds its object";
    ASSERT_EQ(owner->point.Unadvise(cookie), Platform::S_OK);
    // Checked at once, without polling, because the release has to happen inside Unadvise.
    EXPECT_TRUE(heldGone) << "the waiting event went with the Unadvise";

    // Valid only while the blocked delivery keeps the owner alive; not to be used once the gate is
    // open.
    COwner* raw = owner.Get();
    owner = nullptr;
    EXPECT_FALSE(ownerGone) << "the delivery under way holds the owner";
    EXPECT_EQ(raw->point.SubscriberCount(), 0u);
    slow->gate.Open();
    EXPECT_TRUE(Eventually([&] { return ownerGone.load(); }));
    EXPECT_EQ(slow->calls.Value(), 1) << "nothing after the Unadvise";
}

TEST(EngineEventDeliveryTest, WaitingExclusiveAcquirerHoldsBackLaterSharedOnes)
{
    CSharedExclusiveLock lock;
    // Two shared holds, so the exclusive acquirer has to wait for both releases.
    lock.AcquireShared();
    lock.AcquireShared();
    std::atomic<int> order{0};
    int exclusiveAt = 0, sharedAt = 0;
    std::thread exclusive([&] {
        lock.AcquireExclusive();
        exclusiveAt = ++order;
        lock.ReleaseExclusive();
    });
    // Wait until the exclusive acquirer waits inside the entry section.
    EXPECT_TRUE(Eventually([&] { return lock.AcquirersInProgress() == 1; }));
    // Starts while both shared holds are still in place: a lock that let it join them could give
    // it number 1 ahead of the waiting exclusive acquirer.
    std::thread shared([&] {
        lock.AcquireShared();
        sharedAt = ++order;
        lock.ReleaseShared();
    });
    lock.ReleaseShared();
    lock.ReleaseShared();
    // The joins also make the plain integers written by the two threads readable here.
    exclusive.join();
    shared.join();
    EXPECT_EQ(exclusiveAt, 1);
    EXPECT_EQ(sharedAt, 2);
}

} // namespace
