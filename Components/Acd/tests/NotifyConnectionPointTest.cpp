// The distributor's notification points: order per sink, busy sinks paused on the module's
// virtual clock while others go on, removal of vanished sinks, the backlog cut-off,
// unadvising from inside a notification, foreign cookies, advise hooks and the connection
// snapshot.
#include "Components/Acd/QueueEngine/NotifyConnectionPoint.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Server.h"
#include "Platform/Ipc/tests/IpcTest.h"
#include "Testing/ChildProcess.h"
#include "Testing/RecordingSink.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

using namespace KELvo::Acd;
using KELvo::CDeliveryConnectionPoint;
using Platform::ComPtr;
using Platform::DWORD;
using Platform::HRESULT;
using Testing::CRecordingSink;
using Testing::ITestNotification;

// Drives notification points against recording sinks in this process and one sink in a child
// process that gets killed. An owner object holds the point and a lock; raising a notification
// only queues it, and the sinks are called on other threads, so the tests wait for calls. Cued
// answers, gates and the virtual clock decide how a sink behaves and when time passes. A queued
// delivery keeps its owner alive, so the count here, kept by both owner types, shows when the last
// delivery has let go. The fixture takes the clock away only after that count is back at zero.
std::atomic<int> g_liveOwners{0};

// An object with one notification point, the way the distributor's objects hold theirs.
class COwner final : public Platform::ComObject<COwner, Platform::IConnectionPointContainer> {
public:
    // The interface id is a parameter because the child-process test needs a point for
    // IpcTest::ISink; the other tests use the default.
    explicit COwner(const Platform::IID& iid = ITestNotification::iid) : point(this, iid, NotifyPolicy(), &lock)
    {
        ++g_liveOwners;
    }
    ~COwner() override { --g_liveOwners; }

    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints**) override { return Platform::E_NOTIMPL; }
    // Answers for ITestNotification only, whatever id the constructor was given. On success the
    // caller owns the reference added here.
    HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** pp) override
    {
        if (riid != ITestNotification::iid)
            return Platform::CONNECT_E_NOCONNECTION;
        *pp = &point;
        point.AddRef();
        return Platform::S_OK;
    }
    // The value is captured by copy because the delivery runs after Fire has returned. The cast
    // holds only for a point built for ITestNotification, so a point with another interface must
    // be raised directly with a cast of its own.
    void Fire(long value)
    {
        point.Raise([value](Platform::IUnknown* sink) { return static_cast<ITestNotification*>(sink)->OnNotify(value); });
    }

    // Declared before the point that is given its address: members are built in this order and
    // destroyed in reverse, so the lock exists for the point's whole life. It is recursive and
    // public so that a test can hold it around Fire.
    std::recursive_mutex lock;
    CDeliveryConnectionPoint point;
};

class NotifyConnectionPointTest : public ::testing::Test {
protected:
    void SetUp() override { KELvo::SetModuleClock(&clock); }
    // The order matters. The fixture's reference goes first, then the wait lets pending deliveries
    // finish, and only then is the module clock reset; the clock is a member of the fixture and
    // must not be in use once the fixture is destroyed.
    void TearDown() override
    {
        owner = nullptr;
        // Deliveries still queued hold the owner; it goes with the last of them.
        EXPECT_TRUE(Testing::Eventually([] { return g_liveOwners.load() == 0; }));
        KELvo::SetModuleClock(nullptr);
    }

    // Returns the cookie of the new connection. A failed Advise is recorded but does not stop the
    // test, and the cookie is then whatever the call left, 0 if it wrote nothing.
    DWORD Advise(const ComPtr<CRecordingSink>& sink)
    {
        DWORD cookie = 0;
        EXPECT_EQ(owner->point.Advise(static_cast<ITestNotification*>(sink.Get()), &cookie), Platform::S_OK);
        return cookie;
    }

    Testing::VirtualClock clock;
    ComPtr<COwner> owner = COwner::Make();
};

TEST_F(NotifyConnectionPointTest, EachSinkGetsEveryNotificationInFiringOrderUnderFourFiringThreads)
{
    std::vector<ComPtr<CRecordingSink>> sinks;
    for (int i = 0; i < 3; ++i) {
        sinks.push_back(CRecordingSink::Make());
        Advise(sinks.back());
    }
    // Values stay distinct because kEach is below the 1000 that separates the threads: thread 2
    // fires 2000 to 2299, thread 3 starts at 3000.
    constexpr int kThreads = 4, kEach = 300;
    std::vector<long> fired;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // The owner's lock orders the firing; the test notes the order under it.
                std::lock_guard<std::recursive_mutex> g(owner->lock);
                // Firing and noting must be one step under the lock. If another thread could fire
                // between them, fired would show a different order from the one the point saw.
                owner->Fire(t * 1000 + i);
                fired.push_back(t * 1000 + i);
            }
        });
    for (auto& t : threads)
        t.join();
    // All threads are joined, so fired can be read without the lock. Each sink must have the same
    // 1200 values in the same order, not just the same set.
    for (auto& sink : sinks) {
        ASSERT_TRUE(sink->WaitForCalls(kThreads * kEach));
        EXPECT_EQ(sink->Delivered(), fired);
    }
}

TEST_F(NotifyConnectionPointTest, ABusySinkIsCalledAgainAfterTheTimerPauseWhileOthersGoOn)
{
    auto busy = CRecordingSink::Make();
    auto other = CRecordingSink::Make();
    // Two refusals mean that value 1 is tried three times: the first call and one after each of
    // two pauses.
    busy->CueAnswers({Platform::RPC_E_SERVERCALL_RETRYLATER, Platform::RPC_E_SERVERCALL_RETRYLATER});
    Advise(busy);
    Advise(other);
    owner->Fire(1);
    owner->Fire(2);
    ASSERT_TRUE(other->WaitForCalls(2)); // not held up by the busy one
    EXPECT_EQ(other->Delivered(), (std::vector<long>{1, 2}));
    ASSERT_TRUE(busy->WaitForCalls(1));
    // Here calls is the number of calls expected after the pause. In the first round one call has
    // been made, 199 ms add none and the last millisecond brings the second; the next round does
    // the same for the third.
    for (std::size_t calls = 2; calls <= 3; ++calls) {
        // The pause is a timer of the module clock (no pool thread waits in it): nothing
        // before 200 ms, the repeat at 200 ms.
        ASSERT_TRUE(Testing::Eventually([&] { return owner->point.SubscribersWaitingToRetry() == 1; })); // armed
        // Advancing is right only once the retry is armed, which the check above waits for. A
        // timer armed after the step would count its pause from the later time and the repeat
        // would not come when expected.
        clock.advance(std::chrono::milliseconds(199));
        // Without this wait the next check could pass merely because a timer that had wrongly come
        // due had not run yet.
        ASSERT_TRUE(KELvo::ModuleTimerQueue().WaitIdle());
        EXPECT_EQ(busy->Calls().size(), calls - 1);
        clock.advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(busy->WaitForCalls(calls));
    }
    // The third attempt succeeds, so value 2 follows with no further step of the clock.
    ASSERT_TRUE(busy->WaitForCalls(4));
    const auto calls = busy->Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ((std::vector<long>{calls[0].value, calls[1].value, calls[2].value, calls[3].value}),
              (std::vector<long>{1, 1, 1, 2})); // the later notification waited behind
}

TEST_F(NotifyConnectionPointTest, AVanishedSinkIsRemovedWithEveryNodeOfItsIdentity)
{
    for (HRESULT gone : {Platform::RPC_E_DISCONNECTED, Platform::RPC_S_SERVER_UNAVAILABLE}) {
        auto vanished = CRecordingSink::Make();
        auto stays = CRecordingSink::Make();
        // Two answers are cued because the sink is advised twice, and both nodes may be called
        // before the first failure removes them.
        vanished->CueAnswers({gone, gone});
        const DWORD first = Advise(vanished);
        Advise(vanished);
        const DWORD kept = Advise(stays);
        owner->Fire(7);
        // Three nodes fall to one: a single failure takes both nodes of the vanished sink, while
        // the other sink keeps its own.
        ASSERT_TRUE(Testing::Eventually([&] { return owner->point.SubscriberCount() == 1; }));
        owner->Fire(8);
        ASSERT_TRUE(stays->WaitForCalls(2));
        EXPECT_EQ(owner->point.Unadvise(first), Platform::CONNECT_E_NOCONNECTION);
        EXPECT_LE(vanished->Calls().size(), 2u); // at most the one notification, once per node
        // Leaves the point empty for the second error code, whose round again expects exactly one
        // remaining subscriber.
        EXPECT_EQ(owner->point.Unadvise(kept), Platform::S_OK);
    }
}

TEST_F(NotifyConnectionPointTest, ASinkTenThousandsBehindIsNoLongerFedButStaysAdvised)
{
    auto slow = CRecordingSink::Make();
    Testing::Gate gate;
    // The first call stops at the gate, so everything fired after it piles up behind that call.
    slow->HoldAt(&gate);
    const DWORD cookie = Advise(slow);
    // The held call counts towards the limit: values 0 to kSinkBacklogLimit - 1 are kept and the
    // last ten are dropped.
    for (std::size_t i = 0; i < kSinkBacklogLimit + 10; ++i)
        owner->Fire(static_cast<long>(i));
    // The hold is lifted before the gate opens, so the calls that follow do not stop there again.
    slow->HoldAt(nullptr);
    gate.Open();
    ASSERT_TRUE(slow->WaitForCalls(kSinkBacklogLimit));
    // Fired after the backlog has drained, yet it must not arrive either: once cut off, the sink
    // stays cut off. The call count and the last value at the end check this.
    owner->Fire(-1);
    EXPECT_EQ(owner->point.SubscriberCount(), 1u);
    // The enumerator shows that the connection itself is still there under its old cookie,
    // although nothing more is sent to it.
    ComPtr<Platform::IEnumConnections> connections;
    ASSERT_EQ(owner->point.EnumConnections(connections.Put()), Platform::S_OK);
    Platform::CONNECTDATA data;
    Platform::ULONG fetched = 0;
    ASSERT_EQ(connections->Next(1, &data, &fetched), Platform::S_OK);
    EXPECT_EQ(data.dwCookie, cookie);
    // Next hands out the sink with a reference that the caller must release.
    data.pUnk->Release();
    EXPECT_TRUE(Testing::Eventually([&] { return owner->point.SubscriberCount() == 1; }));
    EXPECT_EQ(slow->Calls().size(), kSinkBacklogLimit);
    EXPECT_EQ(slow->Calls().back().value, static_cast<long>(kSinkBacklogLimit - 1));
}

TEST_F(NotifyConnectionPointTest, UnadviseInsideANotificationDoesNotDeadlock)
{
    auto sink = CRecordingSink::Make();
    const DWORD cookie = Advise(sink);
    // Starts as a failure so that a callback that never ran cannot look like success. It is atomic
    // because the delivering thread writes it and the test thread reads it.
    std::atomic<HRESULT> unadvised{Platform::E_FAIL};
    // Runs inside the sink's call, on the thread that is delivering. An Unadvise that waited there
    // for running deliveries to end would wait for itself.
    sink->OnNextCall([&] { unadvised = owner->point.Unadvise(cookie); });
    owner->Fire(1);
    ASSERT_TRUE(sink->WaitForCalls(1));
    EXPECT_EQ(unadvised.load(), Platform::S_OK);
    owner->Fire(2);
    EXPECT_EQ(owner->point.SubscriberCount(), 0u);
    // The notification during which the sink unadvised still counts as delivered; the second finds
    // no subscriber.
    EXPECT_EQ(sink->Delivered(), std::vector<long>{1});
}

TEST_F(NotifyConnectionPointTest, TheOwnerGoesWithTheLastDeliveryThatHeldIt)
{
    auto sink = CRecordingSink::Make();
    Testing::Gate gate;
    sink->HoldAt(&gate);
    Advise(sink);
    owner->Fire(1);
    owner = nullptr; // the client lets go; the queued delivery keeps the owner
    // The held delivery has the only remaining reference, so the owner must still be alive here
    // and go only after the gate opens.
    EXPECT_EQ(g_liveOwners.load(), 1);
    sink->HoldAt(nullptr);
    gate.Open();
    ASSERT_TRUE(sink->WaitForCalls(1));
    EXPECT_TRUE(Testing::Eventually([] { return g_liveOwners.load() == 0; }));
}

// An owner of two points, as a request has four.
class CPairOwner final : public Platform::ComObject<CPairOwner, Platform::IConnectionPointContainer> {
public:
    // Both points share one lock and one interface id, and each keeps its own subscriptions.
    CPairOwner() : first(this, ITestNotification::iid, NotifyPolicy(), &lock), second(this, ITestNotification::iid, NotifyPolicy(), &lock)
    {
        ++g_liveOwners;
    }
    ~CPairOwner() override { --g_liveOwners; }

    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints**) override { return Platform::E_NOTIMPL; }
    HRESULT FindConnectionPoint(Platform::REFIID, Platform::IConnectionPoint**) override { return Platform::E_NOTIMPL; }

    std::recursive_mutex lock;
    CDeliveryConnectionPoint first;
    CDeliveryConnectionPoint second;
};

// References held on the sink besides the test's own.
unsigned HeldElsewhere(CRecordingSink& sink)
{
    // Release returns the references that remain, so taking one and giving it back reads the
    // count. With the test's pointer and one subscription the count goes 2, 3, 2 and the result is
    // 1. The caller must hold exactly one reference itself; with none, the unsigned subtraction
    // would wrap.
    sink.AddRef();
    return sink.Release() - 1;
}

TEST_F(NotifyConnectionPointTest, TheSubscriptionsOfAnOwnerGoingOnOneOfThemAreLetGo)
{
    auto pair = CPairOwner::Make();
    auto a = CRecordingSink::Make(), b = CRecordingSink::Make();
    // One variable serves both calls because neither connection is unadvised by cookie; they are
    // to end with their owner.
    DWORD cookie = 0;
    ASSERT_EQ(pair->first.Advise(static_cast<ITestNotification*>(a.Get()), &cookie), Platform::S_OK);
    ASSERT_EQ(pair->second.Advise(static_cast<ITestNotification*>(b.Get()), &cookie), Platform::S_OK);
    Testing::Gate gate;
    a->HoldAt(&gate);
    pair->first.Raise([](Platform::IUnknown* sink) { return static_cast<ITestNotification*>(sink)->OnNotify(1); });
    // The queued delivery keeps the owner: it goes on the first subscription's own delivery,
    // which must not wait for that subscription there.
    pair = nullptr;
    // The fixture's own owner and the pair, which only the held delivery keeps alive. Once the
    // pair has gone, the count is 1, not 0.
    EXPECT_EQ(g_liveOwners.load(), 2);
    EXPECT_GT(HeldElsewhere(*b), 0u);
    a->HoldAt(nullptr);
    gate.Open();
    ASSERT_TRUE(a->WaitForCalls(1));
    EXPECT_TRUE(Testing::Eventually([] { return g_liveOwners.load() == 1; }));
    // The second sink never got a call, so its reference can go only through the end of the owner,
    // which must let go of the subscriptions of both points.
    EXPECT_TRUE(Testing::Eventually([&] { return HeldElsewhere(*a) == 0 && HeldElsewhere(*b) == 0; }));
    EXPECT_EQ(b->Delivered(), std::vector<long>{});
}

TEST_F(NotifyConnectionPointTest, CookiesOfAnotherPointAndBadArgumentsAreRefused)
{
    auto other = COwner::Make();
    auto sink = CRecordingSink::Make();
    DWORD foreign = 0;
    ASSERT_EQ(other->point.Advise(static_cast<ITestNotification*>(sink.Get()), &foreign), Platform::S_OK);
    // The same sink object is behind the foreign cookie, but a cookie counts only at the point
    // that issued it.
    EXPECT_EQ(owner->point.Unadvise(foreign), Platform::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(owner->point.Unadvise(0), Platform::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(owner->point.Advise(static_cast<ITestNotification*>(sink.Get()), nullptr), Platform::E_INVALIDARG);
    // A sink without the interface.
    DWORD cookie = 0;
    // The owner itself serves as the sink here: it is a valid COM object that does not offer
    // ITestNotification.
    EXPECT_EQ(owner->point.Advise(static_cast<Platform::IConnectionPointContainer*>(owner.Get()), &cookie),
              Platform::CONNECT_E_CANNOTCONNECT);
    // Succeeds only if the refused attempts above left the other point's connection alone.
    EXPECT_EQ(other->point.Unadvise(foreign), Platform::S_OK);
}

TEST_F(NotifyConnectionPointTest, TheAdviseHookReachesTheNewSinkFirstAndAFailingHookUndoesTheAdvise)
{
    // RaiseTo reaches only the connection with the new cookie. The hook captures the fixture and
    // no counted reference to the owner, so the owner does not keep itself alive through its own
    // point.
    owner->point.SetAdviseHook([this](DWORD cookie) {
        owner->point.RaiseTo(cookie, [](Platform::IUnknown* s) { return static_cast<ITestNotification*>(s)->OnNotify(-1); });
    });
    auto sink = CRecordingSink::Make();
    Testing::Gate gate;
    // With the sink held at its first call, both notifications are queued before either finishes,
    // so the order checked below comes from the point and not from timing.
    sink->HoldAt(&gate);
    Advise(sink);
    owner->Fire(5);
    sink->HoldAt(nullptr);
    gate.Open();
    ASSERT_TRUE(sink->WaitForCalls(2));
    EXPECT_EQ(sink->Delivered(), (std::vector<long>{-1, 5}));

    // The hook's exception does not leave Advise; its error code becomes the return value. The
    // count below stays at 1, the sink from the first half, so the refused sink was taken out
    // again.
    owner->point.SetAdviseHook([](DWORD) { throw Platform::ComError(Platform::E_ACCESSDENIED); });
    DWORD cookie = 0;
    EXPECT_EQ(owner->point.Advise(static_cast<ITestNotification*>(CRecordingSink::Make().Get()), &cookie),
              Platform::E_ACCESSDENIED);
    EXPECT_EQ(owner->point.SubscriberCount(), 1u);
}

TEST_F(NotifyConnectionPointTest, TheConnectionEnumeratorIsASnapshotNewestFirst)
{
    auto a = CRecordingSink::Make();
    auto b = CRecordingSink::Make();
    const DWORD ca = Advise(a);
    const DWORD cb = Advise(b);
    ComPtr<Platform::IEnumConnections> connections;
    ASSERT_EQ(owner->point.EnumConnections(connections.Put()), Platform::S_OK);
    // The older connection goes after the enumerator was made, and must still be listed by it.
    ASSERT_EQ(owner->point.Unadvise(ca), Platform::S_OK);
    Platform::CONNECTDATA data[3];
    Platform::ULONG fetched = 0;
    // Asking for three when two are there gives S_FALSE and fetched = 2; only those two entries
    // are filled and carry references to release.
    EXPECT_EQ(connections->Next(3, data, &fetched), Platform::S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(data[0].dwCookie, cb);
    EXPECT_EQ(data[1].dwCookie, ca);
    for (Platform::ULONG i = 0; i < fetched; ++i)
        data[i].pUnk->Release();
}

// A sink served by a child process, reached through the channel's proxy.
class CChildSink final : public Platform::ComObject<CChildSink, IpcTest::ISink> {
public:
    HRESULT Notify(std::int32_t, const Platform::Bstr&) override { return Platform::S_OK; }
};
constexpr Platform::GUID kChildSinkClass = Platform::MakeGuid("{9C1B6E2A-4F3D-4B8E-8A71-2D5C0E9F1B33}");

TEST_F(NotifyConnectionPointTest, ASinkInAChildProcessKilledByItsPidIsRemovedOnTheFirstFailedDelivery)
{
    // The process id keeps test runs going on at the same time from using one channel name.
    const std::string name = "acd-sink-" + std::to_string(::getpid());
    Testing::ChildProcess child([name](int channel) {
        DWORD cookie = 0;
        Platform::CoRegisterClassObject(kChildSinkClass,
                                        Platform::MakeClassFactory(&Platform::CreatorOf<CChildSink>, Platform::FactoryKind::Normal).Get(),
                                        Platform::CLSCTX_LOCAL_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie);
        Platform::Ipc::Server server(name);
        // Sent only when the class is registered and the server is up, so the parent does not
        // connect too early.
        Testing::ChildSend(channel, 'r');
        Testing::ChildReceive(channel, 120000); // until killed
        return 0;
    });
    ASSERT_EQ(child.Receive(), 'r');
    ComPtr<IpcTest::ISink> remote;
    ASSERT_EQ(Platform::Ipc::CreateRemoteInstance(name, kChildSinkClass, IpcTest::ISink::iid, remote.PutVoid()),
              Platform::S_OK);
    // The point is built for the remote interface, since the proxy stands for an IpcTest::ISink.
    auto sinkOwner = COwner::Make(IpcTest::ISink::iid);
    auto stays = CRecordingSink::Make();
    DWORD first = 0, second = 0;
    ASSERT_EQ(sinkOwner->point.Advise(remote.Get(), &first), Platform::S_OK);
    ASSERT_EQ(sinkOwner->point.Advise(remote.Get(), &second), Platform::S_OK);
    // Shows that the proxy reaches the child before the kill, so the later removal is due to the
    // dead process and not to a connection that never worked.
    EXPECT_EQ(remote->Notify(1, Platform::Bstr(u"alive")), Platform::S_OK);
    child.Kill();
    // The child must be gone before the notification is raised, or the delivery could still reach
    // it.
    child.Join();
    // Raised once only: one failed delivery has to clear both nodes, as they share the identity of
    // one proxy.
    sinkOwner->point.Raise([](Platform::IUnknown* sink) {
        return static_cast<IpcTest::ISink*>(sink)->Notify(2, Platform::Bstr(u"gone"));
    });
    EXPECT_TRUE(Testing::Eventually([&] { return sinkOwner->point.SubscriberCount() == 0; }))
        << "both nodes of the vanished sink go";
    EXPECT_EQ(sinkOwner->point.Unadvise(first), Platform::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(sinkOwner->point.Unadvise(second), Platform::CONNECT_E_NOCONNECTION);
    remote = nullptr;
    sinkOwner = nullptr;
}

} // namespace
