// The event-delivery layer on the virtual clock: each case raises events through a delivery
// connection point to subscribers that answer as the case says, and checks what each heard.
#include "Components/Common/Delivery/DeliveryConnectionPoint.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Crew/CrewPool.h"
#include "Platform/Com/Object.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace KELvo;
using Platform::ComPtr;
using Platform::DWORD;
using Platform::HRESULT;

// Raises numbered events through a CDeliveryConnectionPoint, whose deliveries run on a crew pool,
// and checks what recording sinks heard, in which order and after how many tries. DeliveryTest
// gives each case a fresh pool, virtual clock and owner; the case body subscribes sinks, raises
// through the owner and waits for results. Retry delays pass only when the case moves the clock,
// so a case first waits until a retry is pending and then calls Advance. Gates hold a sink inside
// its call where a case needs a delivery to be under way.
struct IDeliveryTestEvents : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{5B1A2E41-7C9D-4F3B-9E21-6A0D4C8B1F37}");
    virtual HRESULT OnEvent(std::int32_t n) = 0;

protected:
    // Protected, so that nobody deletes a sink through this interface; its life is ruled by AddRef
    // and Release.
    ~IDeliveryTestEvents() = default;
};

// A subscriber: `answer` says what it answers to each try of an event (S_OK when unset),
// `during` runs inside the call before it answers; it records the events it took.
class TestSink final : public Platform::ComObject<TestSink, IDeliveryTestEvents> {
public:
    HRESULT OnEvent(std::int32_t n) override
    {
        int attempt;
        {
            std::lock_guard g(lock_);
            // Counted before `during` and `answer` run, so a try that blocks or is refused already
            // shows in Tries.
            attempt = ++tries_[n];
        }
        // Called with the lock free: `during` may block on a gate while the test thread still
        // reads Heard and Tries.
        if (during)
            during(n);
        const HRESULT hr = answer ? answer(n, attempt) : Platform::S_OK;
        if (hr == Platform::S_OK) {
            std::lock_guard g(lock_);
            heard_.push_back(n);
        }
        // Counted last, so once calls.WaitFor(n) returns true, the outcome of those n calls is
        // already in heard_.
        calls.Add();
        return hr;
    }
    std::vector<int> Heard() const
    {
        std::lock_guard g(lock_);
        return heard_;
    }
    int Tries(int n) const
    {
        std::lock_guard g(lock_);
        auto it = tries_.find(n);
        // An event never offered gives 0, which lets a case show that a later event has not
        // overtaken a waiting one.
        return it == tries_.end() ? 0 : it->second;
    }
    // Waits for at least `count` events and does not notice extra ones; cases that care compare
    // the whole list afterwards.
    bool HeardAll(int count) const
    {
        return Testing::Eventually([&] { return static_cast<int>(Heard().size()) >= count; });
    }

    // Both functions are read without the lock during deliveries, so set them before the first
    // event is raised.
    std::function<HRESULT(int n, int attempt)> answer;
    std::function<void(int n)> during;
    Testing::Counter calls;

private:
    mutable std::mutex lock_;
    std::map<int, int> tries_;
    std::vector<int> heard_;
};

// The object that raises the events; it tells when it is destroyed.
class TestOwner final : public Platform::ComObject<TestOwner, Platform::IConnectionPointContainer> {
public:
    // The point is given its owner's interface, through which pending deliveries can keep the
    // owner alive; the last case depends on that.
    TestOwner(DeliveryPointPolicy policy, std::atomic<bool>* gone)
        : point(static_cast<Platform::IConnectionPointContainer*>(this), IDeliveryTestEvents::iid, policy), gone_(gone)
    {
    }
    // The flag must outlive the owner. In the fixture ownerGone_ is declared before owner_, so it
    // is destroyed after it.
    ~TestOwner() override { *gone_ = true; }
    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints**) override { return Platform::E_NOTIMPL; }
    HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** cp) override
    {
        return point.Find(riid, cp);
    }
    void Raise(int n)
    {
        // An unchecked cast: it is right only because the subscribers of this point are advised as
        // IDeliveryTestEvents.
        point.Raise([n](Platform::IUnknown* s) { return static_cast<IDeliveryTestEvents*>(s)->OnEvent(n); });
    }
    void RaiseRange(int from, int to)
    {
        for (int n = from; n < to; ++n)
            Raise(n);
    }

    CDeliveryConnectionPoint point;

private:
    std::atomic<bool>* gone_;
};

// Release returns the count left after undoing the AddRef, which is the count before the call. It
// is a snapshot, so callers poll it while another thread may still let go.
Platform::ULONG References(Platform::IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// Half open: Range(1, 4) gives 1, 2, 3, and equal bounds give an empty list.
std::vector<int> Range(int from, int to)
{
    std::vector<int> r;
    for (int n = from; n < to; ++n)
        r.push_back(n);
    return r;
}

class DeliveryTest;

struct DeliveryCase {
    const char* name;
    DeliveryPointPolicy policy;
    std::function<void(DeliveryTest&)> body;
};

// GoogleTest finds this by its name and prints the case name in failures instead of the raw bytes
// of the struct.
void PrintTo(const DeliveryCase& c, std::ostream* os) { *os << c.name; }

class DeliveryTest : public Testing::TempStateRootTest, public ::testing::WithParamInterface<DeliveryCase> {
public:
    void SetUp() override
    {
        // Pool and module clock are process-wide, so they are set before the owner is made. The
        // pool runs on the steady clock and its threads work in real time; the virtual clock
        // governs the module's timers.
        Crew::InstallProcessPool(nullptr);
        pool_ = std::make_unique<Crew::CCrewPool>(Crew::ReadCrewSettings(), Platform::Sync::SteadyClock::instance());
        Crew::InstallProcessPool(pool_.get());
        SetModuleClock(&clock_);
        owner_ = TestOwner::Make(GetParam().policy, &ownerGone_);
    }
    void TearDown() override
    {
        // The owner goes first and its end is awaited, since deliveries still pending may hold it
        // and need the pool and the clock. Only then are these taken out, and the pool is
        // uninstalled before it is destroyed so that the process never points at a dead one.
        owner_ = nullptr;
        EXPECT_TRUE(Testing::Eventually([&] { return ownerGone_.load(); })) << "the owner goes with its deliveries";
        SetModuleClock(nullptr);
        Crew::InstallProcessPool(nullptr);
        pool_.reset();
    }

    DWORD Subscribe(TestSink* sink)
    {
        DWORD cookie = 0;
        // A failed advise is reported but does not stop the case; the cookie is then whatever
        // Advise left, 0 at the start.
        EXPECT_EQ(owner_->point.Advise(static_cast<IDeliveryTestEvents*>(sink), &cookie), Platform::S_OK);
        return cookie;
    }
    void Advance(int ms)
    {
        clock_.advance(std::chrono::milliseconds(ms));
        // Waits for the timers that fell due, not for the deliveries they start on the pool, so
        // callers still wait on the sink. A failed ASSERT here leaves only this helper, not the
        // case.
        ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
    }
    // Wait for this before Advance: a retry scheduled after the clock has moved would count its
    // delay from the later time and not fall due.
    bool WaitingToRetry(std::size_t n)
    {
        return Testing::Eventually([&] { return owner_->point.SubscribersWaitingToRetry() == n; });
    }

    Testing::VirtualClock clock_;
    std::unique_ptr<Crew::CCrewPool> pool_;
    std::atomic<bool> ownerGone_{false};
    ComPtr<TestOwner> owner_;
};

TEST_P(DeliveryTest, Case) { GetParam().body(*this); }

// This and the next helpers change one setting each and leave the rest of the policy at its
// defaults, so a case shows the effect of that setting alone.
DeliveryPointPolicy WithBacklog(std::size_t limit)
{
    DeliveryPointPolicy p;
    p.delivery.backlogLimit = limit;
    return p;
}
DeliveryPointPolicy WithBusyRetries(std::uint32_t retries)
{
    DeliveryPointPolicy p;
    p.delivery.busyRetries = retries;
    return p;
}
DeliveryPointPolicy EndingOnFailure()
{
    DeliveryPointPolicy p;
    p.delivery.otherFailure = OtherFailure::EndDelivery;
    return p;
}
DeliveryPointPolicy KeepingTheDisconnected()
{
    DeliveryPointPolicy p;
    p.delivery.dropDisconnected = false;
    return p;
}
DeliveryPointPolicy StartingAfterTheLock()
{
    DeliveryPointPolicy p;
    p.startAfterLock = true;
    return p;
}

// Each entry becomes a test of its own with a new fixture. Its policy is used in SetUp to build
// the owner, before the body runs.
const DeliveryCase kCases[] = {
    {"EachSinkHearsTheEventsInTheOrderRaised", {},
     [](DeliveryTest& t) {
         auto a = TestSink::Make(), b = TestSink::Make();
         t.Subscribe(a.Get());
         t.Subscribe(b.Get());
         t.owner_->RaiseRange(0, 200);
         ASSERT_TRUE(a->HeardAll(200));
         ASSERT_TRUE(b->HeardAll(200));
         // The count alone would pass with a swapped or doubled event; comparing with 0 to 199 in
         // order rules both out.
         EXPECT_EQ(a->Heard(), Range(0, 200));
         EXPECT_EQ(b->Heard(), Range(0, 200));
     }},
    {"ASlowSinkDelaysOnlyItself", {},
     [](DeliveryTest& t) {
         Testing::Gate release;
         auto slow = TestSink::Make(), quick = TestSink::Make();
         // Event 0 holds the slow sink inside its call. An event is recorded only after `during`
         // returns, so its list stays empty until the gate opens.
         slow->during = [&](int n) {
             if (n == 0)
                 release.Wait();
         };
         t.Subscribe(slow.Get());
         t.Subscribe(quick.Get());
         t.owner_->RaiseRange(0, 20);
         EXPECT_TRUE(quick->HeardAll(20)) << "the quick one is not held up";
         EXPECT_TRUE(slow->Heard().empty());
         release.Open();
         ASSERT_TRUE(slow->HeardAll(20));
         EXPECT_EQ(slow->Heard(), Range(0, 20));
     }},
    {"ABusySinkIsTriedAgainEvery200MsWithTheLaterEventsBehind", {},
     [](DeliveryTest& t) {
         auto busy = TestSink::Make(), other = TestSink::Make();
         // Event 0 is refused on tries 1 to 3 and taken on try 4, so with 200 ms between tries it
         // gets through at 600 ms of virtual time.
         busy->answer = [](int n, int attempt) {
             return n == 0 && attempt <= 3 ? Platform::RPC_E_SERVERCALL_RETRYLATER : Platform::S_OK;
         };
         t.Subscribe(busy.Get());
         t.Subscribe(other.Get());
         t.owner_->RaiseRange(0, 3);
         EXPECT_TRUE(other->HeardAll(3));
         for (int attempt = 1; attempt <= 3; ++attempt) {
             ASSERT_TRUE(t.WaitingToRetry(1)) << attempt;
             EXPECT_EQ(busy->Tries(0), attempt);
             EXPECT_EQ(busy->Tries(1), 0) << "the later ones wait behind";
             // 199 ms must start nothing and 1 ms more must start the retry, which pins the delay
             // to exactly 200 ms.
             t.Advance(199);
             EXPECT_EQ(busy->Tries(0), attempt) << "not before 200 ms";
             t.Advance(1);
             // Calls so far are one first try plus one per retry: 2, 3 and 4 in the three rounds.
             // The events behind add to the count only after the last one.
             ASSERT_TRUE(busy->calls.WaitFor(attempt + 1));
         }
         ASSERT_TRUE(busy->HeardAll(3));
         EXPECT_EQ(busy->Heard(), Range(0, 3));
         EXPECT_EQ(t.owner_->point.SubscribersWaitingToRetry(), 0u);
     }},
    {"ABoundedBusyRetryGivesTheEventUpAndGoesOn", WithBusyRetries(2),
     [](DeliveryTest& t) {
         auto busy = TestSink::Make();
         busy->answer = [](int n, int) { return n == 0 ? Platform::RPC_E_SERVERCALL_RETRYLATER : Platform::S_OK; };
         t.Subscribe(busy.Get());
         t.owner_->RaiseRange(0, 2);
         for (int retry = 1; retry <= 2; ++retry) {
             ASSERT_TRUE(t.WaitingToRetry(1));
             t.Advance(200);
             // The third call is refused too and uses up the two retries. Event 1 then follows
             // without another move of the clock.
             ASSERT_TRUE(busy->calls.WaitFor(retry + 1));
         }
         ASSERT_TRUE(busy->HeardAll(1));
         EXPECT_EQ(busy->Tries(0), 3) << "the first try and two retries";
         EXPECT_EQ(busy->Heard(), std::vector<int>{1});
         EXPECT_TRUE(t.WaitingToRetry(0));
     }},
    {"ADisconnectedSinkIsDroppedWithEverySubscriptionOfTheSameObject", {},
     [](DeliveryTest& t) {
         auto gone = TestSink::Make(), other = TestSink::Make();
         gone->answer = [](int, int) { return Platform::RPC_S_SERVER_UNAVAILABLE; };
         t.Subscribe(gone.Get());
         // The same object subscribed twice makes three subscriptions in all; one failure must
         // take both of its own away and leave a count of 1.
         t.Subscribe(gone.Get());
         t.Subscribe(other.Get());
         t.owner_->Raise(0);
         ASSERT_TRUE(Testing::Eventually([&] { return t.owner_->point.SubscriberCount() == 1; }));
         t.owner_->RaiseRange(1, 5);
         ASSERT_TRUE(other->HeardAll(5));
         // Both subscriptions may have had event 0 under way before the drop took effect, so
         // either one or two calls are right.
         EXPECT_LE(gone->calls.Value(), 2) << "at most the first event, once per subscription";
         EXPECT_EQ(gone->Tries(1), 0);
     }},
    {"ADisconnectedSinkThePolicyKeepsLosesThatEventOnly", KeepingTheDisconnected(),
     [](DeliveryTest& t) {
         auto back = TestSink::Make(), other = TestSink::Make();
         // Only event 0 meets the disconnected answer. It is tried once and lost, and 1 to 3 still
         // arrive because the subscription remains.
         back->answer = [](int n, int) { return n == 0 ? Platform::RPC_E_DISCONNECTED : Platform::S_OK; };
         const DWORD cookie = t.Subscribe(back.Get());
         t.Subscribe(other.Get());
         t.owner_->RaiseRange(0, 4);
         ASSERT_TRUE(back->HeardAll(3));
         EXPECT_EQ(back->Heard(), Range(1, 4));
         EXPECT_EQ(back->Tries(0), 1);
         EXPECT_EQ(t.owner_->point.SubscriberCount(), 2u);
         EXPECT_EQ(t.owner_->point.Unadvise(cookie), Platform::S_OK) << "it stays advised";
     }},
    {"AGivenUpEventIsToldBeforeTheNextIsDelivered", WithBusyRetries(1),
     [](DeliveryTest& t) {
         auto busy = TestSink::Make();
         busy->answer = [](int n, int) { return n == 0 ? Platform::RPC_E_SERVERCALL_RETRYLATER : Platform::S_OK; };
         std::atomic<int> givenUp{0};
         // Starts at -1 so that an event 1 that never arrived cannot be mistaken for a hook that
         // had not yet run, which would give 0.
         std::atomic<int> toldBeforeNext{-1};
         busy->during = [&](int n) {
             if (n == 1)
                 toldBeforeNext = givenUp.load();
         };
         // The queue is used here without a connection point, because the give-up hook is set on
         // the queue itself. It is declared after the counters its callbacks use, so it is
         // destroyed before them.
         CDeliveryQueue<IDeliveryTestEvents> queue(ComPtr<IDeliveryTestEvents>(busy.Get()), nullptr,
                                                   t.GetParam().policy.delivery);
         queue.SetGiveUpHook([&] { ++givenUp; });
         for (int n = 0; n < 2; ++n)
             queue.Post([n](IDeliveryTestEvents* s) { return s->OnEvent(n); });
         ASSERT_TRUE(Testing::Eventually([&] { return queue.WaitingToRetry(); }));
         EXPECT_EQ(givenUp.load(), 0);
         t.Advance(200);
         ASSERT_TRUE(busy->HeardAll(1));
         EXPECT_EQ(busy->Tries(0), 2) << "the first try and the one retry";
         // The value was read inside event 1's call, so 1 proves that the hook ran earlier and not
         // merely by the end.
         EXPECT_EQ(toldBeforeNext.load(), 1);
         EXPECT_EQ(givenUp.load(), 1);
         EXPECT_TRUE(queue.WaitDelivered(1000));
     }},
    {"StartedAfterTheLockARefusedDeliveryLeavesTheEventWaitingForTheNext", StartingAfterTheLock(),
     [](DeliveryTest& t) {
         auto a = TestSink::Make(), b = TestSink::Make();
         const DWORD first = t.Subscribe(a.Get());
         const DWORD second = t.Subscribe(b.Get());
         t.owner_->Raise(0);
         // Both queues must be empty before the pool is taken out; otherwise a run already under
         // way could carry the next events and no start would be refused.
         ASSERT_EQ(t.owner_->point.WaitDelivered(first, 1000), Platform::S_OK);
         ASSERT_EQ(t.owner_->point.WaitDelivered(second, 1000), Platform::S_OK);
         // No pool to take the deliveries: the raiser is not failed, and nothing is lost.
         Crew::CCrewPool* pool = Crew::InstallProcessPool(nullptr);
         EXPECT_NO_THROW(t.owner_->RaiseRange(1, 3));
         Crew::InstallProcessPool(pool);
         EXPECT_EQ(a->calls.Value(), 1);
         // Events 1 and 2 are still queued. With the pool back, this raise starts a delivery that
         // takes them along in order, so each sink ends with 0 to 3.
         t.owner_->Raise(3);
         ASSERT_TRUE(a->HeardAll(4));
         ASSERT_TRUE(b->HeardAll(4));
         EXPECT_EQ(a->Heard(), Range(0, 4));
         EXPECT_EQ(b->Heard(), Range(0, 4));
     }},
    {"TheBacklogCapFeedsNothingNewerAndKeepsWhatWaits", WithBacklog(3),
     [](DeliveryTest& t) {
         Testing::Gate release;
         Testing::Gate entered;
         auto slow = TestSink::Make();
         slow->during = [&](int n) {
             if (n == 0) {
                 entered.Open();
                 release.Wait();
             }
         };
         const DWORD cookie = t.Subscribe(slow.Get());
         t.owner_->Raise(0);
         // Event 0 must be inside its call before more are raised, so that the backlog below is
         // exact.
         ASSERT_TRUE(entered.Wait());
         // With a cap of 3, event 0 under way counts as one, 1 and 2 fill the other places, and 3
         // to 9 are not taken.
         t.owner_->RaiseRange(1, 10);
         EXPECT_EQ(t.owner_->point.Backlog(cookie), 3u) << "the one under way and two more";
         release.Open();
         ASSERT_TRUE(slow->HeardAll(3));
         // By now there is room again, yet 10 and 11 are not delivered either: reaching the cap
         // ends the feeding of this subscriber for good, not just while it is full.
         t.owner_->RaiseRange(10, 12);
         ASSERT_EQ(t.owner_->point.WaitDelivered(cookie, 1000), Platform::S_OK);
         EXPECT_EQ(slow->Heard(), Range(0, 3));
     }},
    {"AnOtherFailureIsIgnoredByDefault", {},
     [](DeliveryTest& t) {
         auto failing = TestSink::Make();
         failing->answer = [](int n, int) { return n == 0 ? Platform::E_FAIL : Platform::S_OK; };
         t.Subscribe(failing.Get());
         t.owner_->RaiseRange(0, 3);
         // The failed event is not recorded, so three raised events give two heard.
         ASSERT_TRUE(failing->HeardAll(2));
         EXPECT_EQ(failing->Heard(), Range(1, 3));
         EXPECT_EQ(t.owner_->point.SubscriberCount(), 1u);
     }},
    {"AnOtherFailureEndsTheDeliveryWhenThePolicySaysSo", EndingOnFailure(),
     [](DeliveryTest& t) {
         auto failing = TestSink::Make();
         failing->answer = [](int n, int) { return n == 0 ? Platform::E_FAIL : Platform::S_OK; };
         const DWORD cookie = t.Subscribe(failing.Get());
         t.owner_->RaiseRange(0, 3);
         // The wait succeeds although 1 and 2 were never offered: after the failure nothing is
         // left to deliver. Event 3 then leaves the call count at 1 as well.
         ASSERT_EQ(t.owner_->point.WaitDelivered(cookie, 1000), Platform::S_OK);
         t.owner_->Raise(3);
         ASSERT_EQ(t.owner_->point.WaitDelivered(cookie, 1000), Platform::S_OK);
         EXPECT_EQ(failing->calls.Value(), 1);
         EXPECT_TRUE(failing->Heard().empty());
         EXPECT_EQ(t.owner_->point.SubscriberCount(), 1u) << "it stays advised";
     }},
    {"ASinkUnadvisingInsideItsEventHearsNothingMore", {},
     [](DeliveryTest& t) {
         auto leaving = TestSink::Make(), other = TestSink::Make();
         DWORD cookie = 0;
         // Starts as a failure, so S_OK can only come from the Unadvise made inside the event.
         std::atomic<HRESULT> unadvised{Platform::E_FAIL};
         leaving->during = [&](int n) {
             if (n == 1)
                 unadvised = t.owner_->point.Unadvise(cookie);
         };
         cookie = t.Subscribe(leaving.Get());
         t.Subscribe(other.Get());
         t.owner_->RaiseRange(0, 10);
         ASSERT_TRUE(other->HeardAll(10));
         ASSERT_TRUE(leaving->calls.WaitFor(2));
         EXPECT_EQ(unadvised.load(), Platform::S_OK);
         EXPECT_EQ(leaving->Heard(), Range(0, 2)) << "the event under way completes, no later one starts";
         // The cookie died with the Unadvise inside the event, so a second use finds no
         // connection.
         EXPECT_EQ(t.owner_->point.Unadvise(cookie), Platform::CONNECT_E_NOCONNECTION);
     }},
    {"AnUnadviseFromElsewhereDuringADeliveryLetsItFinishAndStartsNoOther", {},
     [](DeliveryTest& t) {
         Testing::Gate entered, release;
         auto slow = TestSink::Make();
         slow->during = [&](int n) {
             if (n == 0) {
                 entered.Open();
                 release.Wait();
             }
         };
         const DWORD cookie = t.Subscribe(slow.Get());
         t.owner_->RaiseRange(0, 5);
         ASSERT_TRUE(entered.Wait());
         // The gate is still closed here, so an Unadvise that waited for the running call could
         // not return.
         EXPECT_EQ(t.owner_->point.Unadvise(cookie), Platform::S_OK) << "does not wait for the call";
         release.Open();
         ASSERT_TRUE(slow->calls.WaitFor(1));
         // The run that would deliver the later events ends at once and lets the sink go.
         ASSERT_TRUE(Testing::Eventually([&] { return References(slow.Get()) == 1; })) << "the subscriber let go";
         EXPECT_EQ(slow->calls.Value(), 1);
     }},
    {"AnEventHoldingTheLastUseOfAnObjectThatRaisesAsItEndsIsLetGoOfOutsideTheQueue", {},
     [](DeliveryTest& t) {
         // As an agent's session whose last release ends it and tells the agent's subscribers.
         Testing::Gate raised;
         auto sink = TestSink::Make();
         // The raiser's own copy of the event is gone before the delivery ends: the queue's is last.
         sink->during = [&](int n) {
             if (n == 0)
                 raised.Wait();
         };
         t.Subscribe(sink.Get());
         // A plain pointer, so the event does not itself hold the owner it raises on; the
         // fixture's owner_ keeps it alive.
         TestOwner* owner = t.owner_.Get();
         // A shared_ptr runs its deleter even for a null pointer, so event 1 is raised at the
         // moment the last copy of the event is destroyed. If that happened under a lock that
         // Raise needs, the case would hang.
         auto raisesAsItEnds = std::shared_ptr<void>(nullptr, [owner](void*) { owner->Raise(1); });
         owner->point.Raise([held = std::move(raisesAsItEnds)](Platform::IUnknown* s) {
             return static_cast<IDeliveryTestEvents*>(s)->OnEvent(0);
         });
         // Raise has returned and its temporary is gone, so when the sink finishes event 0 the
         // queue destroys the last copy.
         raised.Open();
         ASSERT_TRUE(sink->HeardAll(2)) << "the event raised as the object ended is delivered too";
         EXPECT_EQ(sink->Heard(), Range(0, 2));
     }},
    {"AnEventRaisedSharedGoesToEverySinkAndWithTheLastOfThemThatHeldIt", {},
     [](DeliveryTest& t) {
         auto quick = TestSink::Make(), busy = TestSink::Make();
         busy->answer = [](int n, int attempt) {
             return n == 0 && attempt == 1 ? Platform::RPC_E_SERVERCALL_RETRYLATER : Platform::S_OK;
         };
         const DWORD quickCookie = t.Subscribe(quick.Get());
         t.Subscribe(busy.Get());
         const auto raise = [&](int n, std::weak_ptr<int>* held) {
             // The event's function holds the token, and the local copy ends with this lambda, so
             // the weak pointer expires when the last holder lets the event go.
             auto token = std::make_shared<int>(n);
             *held = token;
             t.owner_->point.RaiseShared(CSharedEvent::Make([n, token](Platform::IUnknown* s) {
                 return static_cast<IDeliveryTestEvents*>(s)->OnEvent(n);
             }));
         };
         std::weak_ptr<int> first, second;
         raise(0, &first);
         ASSERT_TRUE(quick->HeardAll(1));
         // The quick sink is done and the busy one has refused once, so a retry is pending and the
         // event must still be alive.
         ASSERT_TRUE(t.WaitingToRetry(1));
         EXPECT_FALSE(first.expired()) << "the busy sink's queue still holds the event";
         t.Advance(200);
         ASSERT_TRUE(busy->HeardAll(1));
         EXPECT_TRUE(Testing::Eventually([&] { return first.expired(); })) << "let go of after the last delivery";
         // A lone subscription takes the shared event as it is.
         ASSERT_EQ(t.owner_->point.Unadvise(quickCookie), Platform::S_OK);
         raise(1, &second);
         ASSERT_TRUE(busy->HeardAll(2));
         EXPECT_EQ(busy->Heard(), Range(0, 2));
         EXPECT_EQ(quick->Heard(), Range(0, 1));
         EXPECT_TRUE(Testing::Eventually([&] { return second.expired(); }));
     }},
    {"TheOwnerOutlivesItsPendingDeliveries", {},
     [](DeliveryTest& t) {
         Testing::Gate entered, release;
         auto busyThenSlow = TestSink::Make();
         busyThenSlow->answer = [](int n, int attempt) {
             return n == 0 && attempt == 1 ? Platform::RPC_E_SERVERCALL_RETRYLATER : Platform::S_OK;
         };
         busyThenSlow->during = [&](int n) {
             if (n == 1) {
                 entered.Open();
                 release.Wait();
             }
         };
         t.Subscribe(busyThenSlow.Get());
         t.owner_->RaiseRange(0, 3);
         ASSERT_TRUE(t.WaitingToRetry(1));
         // Drops only the test's reference. From here on the case reads the flag and the sink and
         // must not use owner_.
         t.owner_ = nullptr;
         EXPECT_FALSE(t.ownerGone_.load()) << "the retry holds the owner";
         // The retry delivers event 0, then event 1 stops at the gate, giving a second moment at
         // which the owner must still exist.
         t.Advance(200);
         ASSERT_TRUE(entered.Wait());
         EXPECT_FALSE(t.ownerGone_.load()) << "the delivery under way holds the owner";
         release.Open();
         ASSERT_TRUE(busyThenSlow->HeardAll(3));
         EXPECT_TRUE(Testing::Eventually([&] { return t.ownerGone_.load(); })) << "and lets it go after the last";
         EXPECT_EQ(busyThenSlow->Heard(), Range(0, 3));
     }},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(DeliveryQueue, DeliveryTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DeliveryCase>& info) { return std::string(info.param.name); });

} // namespace
