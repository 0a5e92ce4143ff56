// The event connection point: firing order, cookies, enumeration, the retry of a sink that
// answers retry-later, and sinks whose process has gone.
#include "Components/Orb/EventConnectionPoint.h"
#include "Components/Orb/tests/EventSinks.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <ostream>

#include <future>
#include <string>
#include <vector>

namespace KELvo::Orb::Tests {
namespace {

using Platform::CONNECTDATA;
using Platform::DWORD;
using Platform::S_FALSE;
using Platform::S_OK;
using Platform::ULONG;

// An owner with one point for IORBEventNotification, as the manager object has.
class Owner final : public Platform::ComObject<Owner, Platform::IConnectionPointContainer> {
public:
    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override { return events.EnumPoints(ppEnum); }
    HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP) override
    {
        return events.Find(riid, ppCP);
    }
    // The point is a part of its owner, so both container methods can simply forward to it and it
    // lives exactly as long as the owner does.
    CEventConnectionPoint<IORBEventNotification> events{this};
};

class ConnectionPointTest : public ::testing::Test {
protected:
    // Results are the sink's answers to successive calls. The sink itself is a temporary, so once
    // this returns only the reference held by the point keeps it alive.
    DWORD Advise(const std::string& name, std::vector<HRESULT> results = {})
    {
        DWORD cookie = 0;
        EXPECT_EQ(owner_->events.Advise(ShutdownSink::Make(log_, name, std::move(results)).Get(), &cookie), S_OK);
        return cookie;
    }
    // Clears the log first, so the lines returned belong to this firing alone, in the order the
    // sinks were called.
    std::vector<std::string> Fire()
    {
        log_.Clear();
        owner_->events.FireToAll(&IORBEventNotification::OnShutdown);
        return log_.Lines();
    }
    // The cookies the enumerator gives, in its order.
    std::vector<DWORD> Enumerated()
    {
        ComPtr<Platform::IEnumConnections> e;
        EXPECT_EQ(owner_->events.EnumConnections(e.Put()), S_OK);
        std::vector<DWORD> cookies;
        CONNECTDATA d;
        ULONG fetched = 0;
        while (e->Next(1, &d, &fetched) == S_OK) {
            cookies.push_back(d.dwCookie);
            // Next hands out a counted reference with each item, which the caller has to release
            // or the sink leaks.
            d.pUnk->Release();
        }
        return cookies;
    }

    // Declared before owner_ because members are destroyed in reverse order: sinks still advised
    // at the end go with the owner while the log they write to exists.
    CallLog log_;
    ComPtr<Owner> owner_ = Owner::Make();
};

// Cookies count up from 1 in the order of advising. Enumeration follows them, while firing runs
// the other way, from 3 down to 1.
TEST_F(ConnectionPointTest, FiresNewestFirstAndEnumeratesByCookie)
{
    EXPECT_EQ(Advise("A"), 1u);
    EXPECT_EQ(Advise("B"), 2u);
    EXPECT_EQ(Advise("C"), 3u);
    EXPECT_EQ(Fire(), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(Enumerated(), (std::vector<DWORD>{1, 2, 3}));
}

TEST_F(ConnectionPointTest, CookiesAreNeverReusedWhileAdvised)
{
    DWORD a = Advise("A");
    DWORD b = Advise("B");
    EXPECT_EQ(owner_->events.Unadvise(a), S_OK);
    // Cookie 1 is free again here, yet the new connection must get another one; otherwise a client
    // still holding the old cookie could end a connection that is not its own.
    DWORD again = Advise("A");
    EXPECT_NE(again, a);
    EXPECT_NE(again, b);
    EXPECT_EQ(owner_->events.Unadvise(a), Platform::CONNECT_E_NOCONNECTION);
    // Zero is accepted as nothing to do, unlike an unknown cookie such as 999.
    EXPECT_EQ(owner_->events.Unadvise(0), S_OK);
    EXPECT_EQ(owner_->events.Unadvise(999), Platform::CONNECT_E_NOCONNECTION);
    // The second A was advised after B, so it now comes first.
    EXPECT_EQ(Fire(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(ConnectionPointTest, RefusesWhatIsNotItsInterface)
{
    ComPtr<Platform::IConnectionPoint> point;
    EXPECT_EQ(owner_->FindConnectionPoint(IID_IActiveProxyNotification, point.Put()), Platform::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(owner_->FindConnectionPoint(IID_IORBEventNotification, nullptr), Platform::E_POINTER);
    ASSERT_EQ(owner_->FindConnectionPoint(IID_IORBEventNotification, point.Put()), S_OK);
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IID_IORBEventNotification);

    CallLog other;
    // Starts at 7 to show that a refused Advise sets the cookie to zero instead of leaving it
    // alone.
    DWORD cookie = 7;
    EXPECT_EQ(point->Advise(ProxySink::Make(other, "x").Get(), &cookie), Platform::E_NOINTERFACE);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(point->Advise(nullptr, &cookie), Platform::E_POINTER);
    EXPECT_EQ(owner_->events.SinkCount(), 0u);
    EXPECT_EQ(owner_->events.FireTo(1, &IORBEventNotification::OnShutdown), Platform::E_UNEXPECTED);
}

struct GoneCase {
    const char* name;
    HRESULT answer;
    bool removed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GoneCase.
void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

class SinkAnswerTest : public ConnectionPointTest, public ::testing::WithParamInterface<GoneCase> {};

// B gives its answer in the first firing, where A must still be called after it; only the second
// firing shows whether B was dropped. Unadvise then agrees: a dropped sink's cookie is already
// unknown.
TEST_P(SinkAnswerTest, DropsOnlySinksWhoseProcessHasGone)
{
    const GoneCase& c = GetParam();
    Advise("A");
    DWORD b = Advise("B", {c.answer});
    Advise("C");
    EXPECT_EQ(Fire(), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(Fire(), c.removed ? (std::vector<std::string>{"C", "A"}) : (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(owner_->events.Unadvise(b), c.removed ? Platform::CONNECT_E_NOCONNECTION : S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SinkAnswerTest,
    ::testing::Values(GoneCase{"ServerUnavailable", Platform::RPC_S_SERVER_UNAVAILABLE, true},
                      GoneCase{"Disconnected", Platform::RPC_E_DISCONNECTED, true},
                      GoneCase{"TimedOut", Platform::RPC_E_TIMEOUT, true},
                      GoneCase{"Failure", Platform::E_FAIL, false},
                      GoneCase{"CallFailedDne", Platform::RPC_S_CALL_FAILED_DNE, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionPointTest, SinkAdvisedTwiceIsCalledTwiceAndDroppedTwiceInOneFiring)
{
    // The first firing uses up both S_OK answers. The second meets RPC_E_DISCONNECTED, still calls
    // the sink for both of its connections and ends both, which leaves only "other".
    auto sink = ShutdownSink::Make(log_, "twice", std::vector<HRESULT>{S_OK, S_OK, Platform::RPC_E_DISCONNECTED});
    DWORD first = 0, second = 0;
    ASSERT_EQ(owner_->events.Advise(sink.Get(), &first), S_OK);
    ASSERT_EQ(owner_->events.Advise(sink.Get(), &second), S_OK);
    Advise("other");
    EXPECT_EQ(Fire(), (std::vector<std::string>{"other", "twice", "twice"}));
    EXPECT_EQ(Fire(), (std::vector<std::string>{"other", "twice", "twice"}));
    EXPECT_EQ(owner_->events.SinkCount(), 1u);
    EXPECT_EQ(Fire(), (std::vector<std::string>{"other"}));
}

TEST_F(ConnectionPointTest, RetriesASinkThatAsksToCallLaterEvery200Milliseconds)
{
    Testing::VirtualClock clock;
    owner_->events.SetClock(clock);
    Advise("A");
    Advise("busy", {Platform::RPC_E_SERVERCALL_RETRYLATER, Platform::RPC_E_SERVERCALL_RETRYLATER, S_OK});
    // The firing blocks while it waits to retry, so it needs its own thread; this one moves the
    // clock.
    auto firing = std::async(std::launch::async, [&] { return Fire(); });
    // The clock may be advanced only once the sleep has begun, or the step would not count towards
    // the wait. The log is also read only while the firing thread sleeps.
    ASSERT_TRUE(clock.waitForSleepsBegun(1));
    clock.advance(std::chrono::milliseconds(199));
    ASSERT_TRUE(clock.waitForSleepsBegun(2)); // 199 ms on, the first wait goes on
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"busy"}));
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(clock.waitForSleepsBegun(3)); // called again, and asked to wait again
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"busy", "busy"}));
    clock.advance(std::chrono::milliseconds(200));
    ASSERT_EQ(firing.wait_for(Testing::kPatience), std::future_status::ready);
    // A comes last although it never asked for a delay: the sinks are called one after another, so
    // a busy one holds up those after it.
    EXPECT_EQ(firing.get(), (std::vector<std::string>{"busy", "busy", "busy", "A"}));
}

TEST_F(ConnectionPointTest, EnumeratorKeepsItsSnapshotAndPosition)
{
    Advise("A");
    Advise("B");
    ComPtr<Platform::IEnumConnections> e;
    ASSERT_EQ(owner_->events.EnumConnections(e.Put()), S_OK);
    Advise("C"); // not seen by the enumerator made before

    CONNECTDATA items[3] = {};
    // The count is required even when a single item is asked for. The refused call does not move
    // the position, as the next one still starts at cookie 1.
    EXPECT_EQ(e->Next(1, items, nullptr), Platform::E_POINTER);
    ULONG fetched = 9;
    // Three are asked for and two remain, so both are delivered with S_FALSE.
    EXPECT_EQ(e->Next(3, items, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(items[0].dwCookie, 1u);
    EXPECT_EQ(items[1].dwCookie, 2u);
    EXPECT_EQ(items[2].pUnk, nullptr);
    items[0].pUnk->Release();
    items[1].pUnk->Release();

    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(1), S_OK);
    ComPtr<Platform::IEnumConnections> clone;
    // The clone starts at the original's position, after cookie 1, and then moves by itself:
    // skipping the original past its end leaves the clone to deliver cookie 2.
    ASSERT_EQ(e->Clone(clone.Put()), S_OK);
    EXPECT_EQ(e->Skip(2), S_FALSE);
    ASSERT_EQ(clone->Next(1, items, &fetched), S_OK);
    EXPECT_EQ(items[0].dwCookie, 2u);
    items[0].pUnk->Release();
}

TEST_F(ConnectionPointTest, SinkMayUnadviseItselfWhileBeingFired)
{
    struct SelfRemoving final : Platform::ComObject<SelfRemoving, IORBEventNotification> {
        SelfRemoving(Owner& owner, CallLog& log) : owner(owner), log(log) {}
        HRESULT OnShutdown() override
        {
            log.Add("self");
            // Changes the connections in the middle of FireToAll, which must neither block on this
            // nor miss A, whose turn is still to come.
            return owner.events.Unadvise(cookie);
        }
        // A plain reference, since the point holds the sink and a counted one back to the owner
        // would form a cycle.
        Owner& owner;
        CallLog& log;
        DWORD cookie = 0;
    };
    Advise("A");
    // Keeps a reference of its own, so that Unadvise does not release the last one while
    // OnShutdown is still running.
    auto self = SelfRemoving::Make(*owner_, log_);
    // The cookie goes straight into the sink, which needs it before the first firing.
    ASSERT_EQ(owner_->events.Advise(self.Get(), &self->cookie), S_OK);
    Advise("C");
    EXPECT_EQ(Fire(), (std::vector<std::string>{"C", "self", "A"}));
    EXPECT_EQ(Fire(), (std::vector<std::string>{"C", "A"}));
}

} // namespace
} // namespace KELvo::Orb::Tests
