// The event object as sessions and service blocks meet it: firing once, waiting alone and
// with other objects, the connection point's advise order, late advises, sinks that are
// disconnected or busy for ever, and sinks that call back from another thread.
#include "Components/Loom/EventObject.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/EventObject.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/TypeInfo.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace LoomTests {
namespace {

using namespace Platform;
using KELvo::IEventObject;
using KELvo::IEventObjectNotification;

// A sink that records each call (its name and the late flag) in a shared log and answers
// with a fixed result; a hook may run inside the call.
class CRecordingSink final : public ComObject<CRecordingSink, IEventObjectNotification> {
public:
    // One log is shared by all sinks of a test, and some tests fire on another thread while the
    // test thread goes on, so access is under a mutex.
    struct Log {
        std::mutex mutex;
        std::vector<std::string> calls;
        void Add(std::string s)
        {
            std::lock_guard lock(mutex);
            calls.push_back(std::move(s));
        }
        // Returns a copy made under the lock, so the caller can compare it while sinks go on
        // adding.
        std::vector<std::string> Calls()
        {
            std::lock_guard lock(mutex);
            return calls;
        }
    };

    // The log is kept by reference and must outlive the sink.
    CRecordingSink(std::string name, Log& log, HRESULT answer = S_OK)
        : name_(std::move(name)), log_(log), answer_(answer)
    {
    }

    // The call is logged before the hook runs and before the answer is given, so calls that fail
    // or are repeated appear too. The log's mutex is already free when the hook runs, so a hook
    // may block.
    HRESULT OnEvent(VARIANT_BOOL late) override
    {
        log_.Add(name_ + (late ? " late" : ""));
        if (hook_) hook_();
        return answer_;
    }
    std::function<void()> hook_;

private:
    std::string name_;
    Log& log_;
    HRESULT answer_;
};

// Gives each test an unfired event object running on a virtual clock, together with its connection
// point for notifications. A test can call SetUp again to get a fresh event, but the log then
// keeps its earlier entries.
class EventObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(KELvo::Loom::CreateEventObjectOn(clock_, KELvo::IID_IEventObject, event_.PutVoid()), S_OK);
        ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(event_->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(KELvo::IID_IEventObjectNotification, point_.Put()), S_OK);
    }

    ComPtr<CRecordingSink> Sink(std::string name, HRESULT answer = S_OK)
    {
        return CRecordingSink::Make(std::move(name), log_, answer);
    }
    DWORD Advise(IUnknown* sink)
    {
        DWORD cookie = 0;
        EXPECT_EQ(point_->Advise(sink, &cookie), S_OK);
        return cookie;
    }
    // Lists the live connections by cookie, in the order the enumerator gives them.
    std::vector<DWORD> Cookies()
    {
        ComPtr<IEnumConnections> connections;
        EXPECT_EQ(point_->EnumConnections(connections.Put()), S_OK);
        std::vector<DWORD> cookies;
        CONNECTDATA data;
        ULONG fetched = 0;
        while (connections->Next(1, &data, &fetched) == S_OK) {
            cookies.push_back(data.dwCookie);
            // The enumerator hands over a reference with each connection, and the caller has to
            // release it.
            data.pUnk->Release();
        }
        return cookies;
    }
    bool IsFired()
    {
        // 7 is neither of the two VARIANT_BOOL values, so the result is true only if the call
        // wrote VARIANT_TRUE.
        VARIANT_BOOL fired = 7;
        EXPECT_EQ(event_->get_IsFired(&fired), S_OK);
        return fired == VARIANT_TRUE;
    }

    // Declared before event_ and so destroyed after it, because the event object is created on
    // this clock.
    Testing::VirtualClock clock_;
    ComPtr<IEventObject> event_;
    ComPtr<IConnectionPoint> point_;
    CRecordingSink::Log log_;
};

TEST_F(EventObjectTest, FiresOnceAndTellsTheSinksOnceNewestFirst)
{
    // A, B and C are advised in that order and get cookies 1, 2 and 3. Firing tells them in
    // reverse, while enumeration keeps the advise order. The second Fire answers S_FALSE and adds
    // nothing to the log, and firing does not end the connections.
    auto a = Sink("A"), b = Sink("B"), c = Sink("C");
    for (auto* s : {a.Get(), b.Get(), c.Get()})
        Advise(s);
    EXPECT_FALSE(IsFired());
    EXPECT_EQ(event_->Fire(), S_OK);
    EXPECT_TRUE(IsFired());
    EXPECT_EQ(event_->Fire(), S_FALSE);
    EXPECT_EQ(log_.Calls(), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(Cookies(), (std::vector<DWORD>{1, 2, 3}));
}

TEST_F(EventObjectTest, WaitsEndByFiring)
{
    // A timeout of 0 only looks at the state, and -1 waits without limit.
    EXPECT_EQ(event_->Wait(0), RPC_S_CALLPENDING);
    auto waiter = std::async(std::launch::async, [&] { return event_->Wait(-1); });
    // Nothing makes sure that the waiter is already waiting here. Both orders must end in S_OK,
    // since an event that has fired satisfies later waits too.
    EXPECT_EQ(event_->Fire(), S_OK);
    ASSERT_EQ(waiter.wait_for(Testing::kPatience), std::future_status::ready);
    EXPECT_EQ(waiter.get(), S_OK);
    // Waking a waiter does not reset the event.
    EXPECT_EQ(event_->Wait(0), S_OK);
}

TEST_F(EventObjectTest, WaitsTogetherWithOtherObjectsThroughAContainer)
{
    EXPECT_EQ(event_->AddSynchronizeTo(nullptr), E_INVALIDARG);
    auto notAContainer = Sink("X");
    EXPECT_EQ(event_->AddSynchronizeTo(notAContainer.Get()), E_INVALIDARG);

    auto container = MakeSynchronizeContainer();
    // This second object is never set, so a successful WaitMultiple can only be due to the event,
    // and the object it returns must not be this one.
    auto other = MakeManualResetEvent();
    ASSERT_EQ(container->AddSynchronize(other.Get()), S_OK);
    ASSERT_EQ(event_->AddSynchronizeTo(container.Get()), S_OK);
    ComPtr<ISynchronize> which;
    EXPECT_EQ(container->WaitMultiple(0, 0, which.Put()), RPC_S_CALLPENDING);
    ASSERT_EQ(event_->Fire(), S_OK);
    EXPECT_EQ(container->WaitMultiple(0, 0, which.Put()), S_OK);
    EXPECT_NE(which.Get(), other.Get());
}

TEST_F(EventObjectTest, ALateAdviseIsToldBeforeAdviseReturns)
{
    ASSERT_EQ(event_->Fire(), S_OK);
    auto late = Sink("L");
    DWORD cookie = Advise(late.Get());
    EXPECT_NE(cookie, 0u);
    // The log is read with no waiting, so the sink must have been called inside Advise, with the
    // late flag set.
    EXPECT_EQ(log_.Calls(), std::vector<std::string>{"L late"});
    EXPECT_EQ(Cookies(), std::vector<DWORD>{cookie});
}

TEST_F(EventObjectTest, ALateSinkThatFailsIsNotKept)
{
    ASSERT_EQ(event_->Fire(), S_OK);
    auto failing = Sink("F", E_UNEXPECTED);
    // The 9 shows that a failed Advise sets the cookie to 0 and does not just leave it alone.
    DWORD cookie = 9;
    EXPECT_EQ(point_->Advise(failing.Get(), &cookie), E_UNEXPECTED);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(Cookies(), std::vector<DWORD>{});
}

TEST_F(EventObjectTest, DisconnectedSinksAreDroppedWhenFired)
{
    const struct {
        const char* what;
        HRESULT answer;
        bool kept;
    } cases[] = {
        {"disconnected", RPC_E_DISCONNECTED, false},
        {"server unavailable", RPC_S_SERVER_UNAVAILABLE, false},
        {"any other failure", E_FAIL, true},
        {"success", S_OK, true},
    };
    for (const auto& c : cases) {
        // An event fires only once, so each row needs a new one.
        SetUp();
        auto kept = Sink("kept");
        DWORD keptCookie = Advise(kept.Get());
        auto tested = Sink(c.what, c.answer);
        // The tested sink is advised second and therefore told first. The older sink must stay
        // connected whatever the newer one answers, and Fire still returns S_OK.
        DWORD testedCookie = Advise(tested.Get());
        ASSERT_EQ(event_->Fire(), S_OK);
        std::vector<DWORD> expected{keptCookie};
        if (c.kept) expected.push_back(testedCookie);
        EXPECT_EQ(Cookies(), expected) << c.what;
    }
}

TEST_F(EventObjectTest, ASinkBusyForEverIsGivenUpAfterTheBoundedRetries)
{
    auto patient = Sink("patient");
    Advise(patient.Get());
    // Advised last, so it is told first, and the patient sink has to wait until the retries have
    // run out.
    auto busy = Sink("busy", RPC_E_SERVERCALL_RETRYLATER);
    Advise(busy.Get());
    // Fire sleeps between its retries, so it runs on another thread while this one moves the
    // clock.
    auto firing = std::async(std::launch::async, [&] { return event_->Fire(); });
    // Each pause is a new sleep on the clock: move it only once that sleep has begun.
    for (int i = 0; i < KELvo::Loom::kNotificationRetries; ++i) {
        // Sleeps are counted from the start, so round 0 waits for the first one. Moving the clock
        // before a sleep has begun would not end that sleep.
        ASSERT_TRUE(clock_.waitForSleepsBegun(static_cast<std::uint64_t>(i) + 1)) << "retry " << i;
        clock_.advance(KELvo::Loom::kNotificationRetryDelay);
    }
    ASSERT_EQ(firing.wait_for(Testing::kPatience), std::future_status::ready);
    EXPECT_EQ(firing.get(), S_OK);
    // The first call comes on top of the retries: if the constant were 3, the log would hold busy
    // four times and then patient once.
    std::vector<std::string> expected(KELvo::Loom::kNotificationRetries + 1, "busy");
    expected.push_back("patient");
    EXPECT_EQ(log_.Calls(), expected);
}

TEST_F(EventObjectTest, ASinkMayCallTheObjectFromAnotherThreadWhileBeingTold)
{
    auto sink = Sink("S");
    VARIANT_BOOL seen = VARIANT_FALSE;
    HRESULT unadvised = E_FAIL;
    DWORD cookie = Advise(sink.Get());
    // The hook does not return until the other thread is done. If Fire held a lock that
    // get_IsFired or Unadvise needs while it calls a sink, neither side could go on.
    sink->hook_ = [&] {
        std::thread other([&] {
            event_->get_IsFired(&seen);
            unadvised = point_->Unadvise(cookie);
        });
        other.join();
    };
    auto firing = std::async(std::launch::async, [&] { return event_->Fire(); });
    ASSERT_EQ(firing.wait_for(Testing::kPatience), std::future_status::ready);
    EXPECT_EQ(firing.get(), S_OK);
    // The event already counts as fired while its sinks are being told.
    EXPECT_EQ(seen, VARIANT_TRUE);
    EXPECT_EQ(unadvised, S_OK);
}

TEST_F(EventObjectTest, ConnectionPointAnswers)
{
    // Cookie 0 never names a connection, and giving it back succeeds, unlike any other unknown
    // cookie such as 77 or one already used.
    EXPECT_EQ(point_->Unadvise(0), S_OK);
    EXPECT_EQ(point_->Unadvise(77), CONNECT_E_NOCONNECTION);
    auto sink = Sink("S");
    DWORD cookie = Advise(sink.Get());
    EXPECT_EQ(point_->Unadvise(cookie), S_OK);
    EXPECT_EQ(point_->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    DWORD out = 5;
    EXPECT_EQ(point_->Advise(nullptr, &out), E_POINTER);
    // A refused Advise clears the cookie, here from 5 to 0.
    EXPECT_EQ(out, 0u);
    auto notASink = MakeManualResetEvent();
    EXPECT_EQ(point_->Advise(notASink.Get(), &out), E_NOINTERFACE);

    IID iid;
    EXPECT_EQ(point_->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, KELvo::IID_IEventObjectNotification);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(point_->GetConnectionPointContainer(container.Put()), S_OK);
    ComPtr<IConnectionPoint> other;
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, other.Put()), CONNECT_E_NOCONNECTION);
    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.Put()), S_OK);
    IConnectionPoint* items[2] = {};
    ULONG fetched = 0;
    // Two are asked for and only one exists, so the answer is S_FALSE with a count of 1, not an
    // error.
    EXPECT_EQ(points->Next(2, items, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(items[0], point_.Get());
    // The array holds plain pointers, so the reference from Next has to be released by hand.
    items[0]->Release();
}

TEST_F(EventObjectTest, ClassInformation)
{
    ComPtr<IProvideClassInfo2> info;
    ASSERT_EQ(event_->QueryInterface(IID_IProvideClassInfo2, info.PutVoid()), S_OK);
    const struct {
        DWORD kind;
        HRESULT expected;
        GUID guid;
    } cases[] = {
        {GUIDKIND_DEFAULT_SOURCE_DISP_IID, S_OK, KELvo::IID_IEventObjectNotification},
        {0, E_FAIL, GUID_NULL},
        {2, E_FAIL, GUID_NULL},
    };
    for (const auto& c : cases) {
        // Starts as some other id, so the failing rows show that the output is cleared to
        // GUID_NULL.
        GUID guid = IID_IDispatch;
        EXPECT_EQ(info->GetGUID(c.kind, &guid), c.expected) << c.kind;
        EXPECT_EQ(guid, c.guid) << c.kind;
    }
    // Kind 1 is GUIDKIND_DEFAULT_SOURCE_DISP_IID, which succeeded above, so the error can only
    // come from the null pointer.
    EXPECT_EQ(info->GetGUID(1, nullptr), E_POINTER);
    ComPtr<ITypeInfo> classInfo;
    ASSERT_EQ(info->GetClassInfo(classInfo.Put()), S_OK);
    TYPEATTR attr;
    ASSERT_EQ(classInfo->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr.typekind, TKIND_COCLASS);
    EXPECT_EQ(attr.guid, KELvo::CLSID_EventObject);

    ComPtr<ISupportErrorInfo> errors;
    ASSERT_EQ(event_->QueryInterface(ISupportErrorInfo::iid, errors.PutVoid()), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(KELvo::IID_IEventObject), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IDispatch), S_OK);
    // S_FALSE is the normal way to say no here: the interface is implemented, but its errors carry
    // no error information.
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IConnectionPointContainer), S_FALSE);
}

} // namespace
} // namespace LoomTests
