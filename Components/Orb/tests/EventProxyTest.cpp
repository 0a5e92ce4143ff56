// The configuration event proxy: who is asked in BeforeCommit, who hears AfterCommit,
// subscribers whose process has gone, slots and cookies, the class object, and the store's
// providers passing their commits and subscriptions to it once it is registered.
#include "Components/Orb/ConfigEventProxy.h"
#include "Components/Orb/tests/EventSinks.h"
#include "Components/Orb/tests/OrbTestSupport.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Sync/KernelObjects.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace KELvo::Orb::Tests {
namespace {

using Platform::DWORD;
using Platform::S_OK;
using Platform::VARIANT_BOOL;

constexpr HRESULT kRpcUnknownInterface = static_cast<HRESULT>(0x800706B5);

// A subscriber that answers BeforeCommit with a given result and approval.
class Subscriber final : public Platform::ComObject<Subscriber, IConfigEventNotification> {
public:
    Subscriber(CallLog& log, std::string name, HRESULT result, bool approve)
        : log_(log), name_(std::move(name)), result_(result), approve_(approve)
    {
    }
    HRESULT BeforeCommit(IConfigIdentities*, IConfigIdentities*, IConfigIdentities*, IConfigConnection*,
                         VARIANT_BOOL* approved) override
    {
        log_.Add(name_ + " before");
        if (approve_) *approved = Platform::VARIANT_TRUE;
        return result_;
    }
    HRESULT AfterCommit(VARIANT_BOOL success) override
    {
        log_.Add(name_ + (success ? " after ok" : " after failed"));
        return S_OK;
    }

private:
    CallLog& log_;
    std::string name_;
    HRESULT result_;
    bool approve_;
};

struct Vote {
    const char* name;
    HRESULT result;
    bool approve;
};

struct CommitCase {
    const char* name;
    std::vector<Vote> votes;
    HRESULT before;
    std::vector<std::string> asked;
    std::vector<std::string> told; // AfterCommit(VARIANT_FALSE)
    std::vector<DWORD> dropped;    // cookies no longer advised
};
void PrintTo(const CommitCase& c, std::ostream* os) { *os << c.name; }

class EventProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto factory = MakeConfigEventProxyFactory();
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IConfigEventProxy, proxy_.PutVoid()), S_OK);
        ASSERT_EQ(proxy_.As(&container_), S_OK);
        ASSERT_EQ(container_->FindConnectionPoint(IID_IConfigEventNotification, point_.Put()), S_OK);
    }
    DWORD Advise(const Vote& v)
    {
        DWORD cookie = 0;
        EXPECT_EQ(point_->Advise(Subscriber::Make(log_, v.name, v.result, v.approve).Get(), &cookie), S_OK);
        return cookie;
    }
    std::vector<DWORD> Cookies()
    {
        ComPtr<Platform::IEnumConnections> e;
        EXPECT_EQ(point_->EnumConnections(e.Put()), S_OK);
        std::vector<DWORD> cookies;
        Platform::CONNECTDATA d;
        Platform::ULONG fetched = 0;
        while (e->Next(1, &d, &fetched) == S_OK) {
            cookies.push_back(d.dwCookie);
            d.pUnk->Release();
        }
        return cookies;
    }

    CallLog log_;
    ComPtr<IConfigEventProxy> proxy_;
    ComPtr<Platform::IConnectionPointContainer> container_;
    ComPtr<Platform::IConnectionPoint> point_;
};

class EventProxyCommitTest : public EventProxyTest, public ::testing::WithParamInterface<CommitCase> {};

TEST_P(EventProxyCommitTest, AsksUntilRefusedAndTellsThoseAsked)
{
    const CommitCase& c = GetParam();
    for (const Vote& v : c.votes) Advise(v);
    EXPECT_EQ(proxy_->BeforeCommit(nullptr, nullptr, nullptr, nullptr), c.before);
    EXPECT_EQ(log_.Lines(), c.asked);
    log_.Clear();
    EXPECT_EQ(proxy_->AfterCommit(Platform::VARIANT_FALSE), S_OK);
    EXPECT_EQ(log_.Lines(), c.told);
    for (DWORD cookie : c.dropped) EXPECT_EQ(point_->Unadvise(cookie), Platform::CONNECT_E_NOCONNECTION);
}

const Vote A{"A", S_OK, true}, C{"C", S_OK, true};

INSTANTIATE_TEST_SUITE_P(
    Votes, EventProxyCommitTest,
    ::testing::Values(
        CommitCase{"NoSubscriber", {}, S_OK, {}, {}, {}},
        CommitCase{"AllApprove", {A, C}, S_OK, {"A before", "C before"}, {"A after failed", "C after failed"}, {}},
        CommitCase{"ApprovalLeftUnset", {A, {"B", S_OK, false}, C}, Platform::E_FAIL, {"A before", "B before"},
                   {"A after failed", "B after failed"}, {}},
        CommitCase{"FailureDespiteApproval", {A, {"B", Platform::E_UNEXPECTED, true}, C}, Platform::E_FAIL,
                   {"A before", "B before"}, {"A after failed", "B after failed"}, {}},
        // A subscriber whose process has gone refuses like one that failed, gets no
        // AfterCommit and loses its slot.
        CommitCase{"ServerUnavailable", {A, {"B", Platform::RPC_S_SERVER_UNAVAILABLE, true}, C}, Platform::E_FAIL,
                   {"A before", "B before"}, {"A after failed"}, {2}},
        CommitCase{"CallFailedDne", {A, {"B", Platform::RPC_S_CALL_FAILED_DNE, false}, C}, Platform::E_FAIL,
                   {"A before", "B before"}, {"A after failed"}, {2}},
        CommitCase{"Disconnected", {A, {"B", Platform::RPC_E_DISCONNECTED, false}, C}, Platform::E_FAIL,
                   {"A before", "B before"}, {"A after failed"}, {2}},
        // One that stopped answering (the call timed out) is taken for gone.
        CommitCase{"TimedOut", {A, {"B", Platform::RPC_E_TIMEOUT, false}, C}, Platform::E_FAIL,
                   {"A before", "B before"}, {"A after failed"}, {2}},
        CommitCase{"UnknownInterface", {{"B", kRpcUnknownInterface, false}, C}, Platform::E_FAIL, {"B before"}, {},
                   {1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventProxyTest, EveryCommitStartsItsOwnListOfThoseAsked)
{
    Advise(A);
    DWORD b = Advise({"B", S_OK, false});
    ASSERT_EQ(proxy_->BeforeCommit(nullptr, nullptr, nullptr, nullptr), Platform::E_FAIL);
    ASSERT_EQ(point_->Unadvise(b), S_OK);
    ASSERT_EQ(proxy_->BeforeCommit(nullptr, nullptr, nullptr, nullptr), S_OK);
    log_.Clear();
    ASSERT_EQ(proxy_->AfterCommit(Platform::VARIANT_TRUE), S_OK);
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"A after ok"}));
    log_.Clear();
    ASSERT_EQ(proxy_->AfterCommit(Platform::VARIANT_TRUE), S_OK); // the list went with the first
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(EventProxyTest, CookiesAreSlotsThatLaterAdvisesFill)
{
    EXPECT_EQ(Advise(A), 1u);
    EXPECT_EQ(Advise(A), 2u);
    EXPECT_EQ(Advise(A), 3u);
    EXPECT_EQ(point_->Unadvise(2), S_OK);
    EXPECT_EQ(point_->Unadvise(2), Platform::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point_->Unadvise(0), Platform::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(Cookies(), (std::vector<DWORD>{1, 3}));
    EXPECT_EQ(Advise(C), 2u);
    EXPECT_EQ(Cookies(), (std::vector<DWORD>{1, 2, 3}));

    DWORD cookie = 9;
    EXPECT_EQ(point_->Advise(ShutdownSink::Make(log_, "x").Get(), &cookie), Platform::CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(point_->Advise(nullptr, &cookie), Platform::E_POINTER);
    ComPtr<Platform::IConnectionPoint> other;
    EXPECT_EQ(container_->FindConnectionPoint(IID_IORBEventNotification, other.Put()), Platform::CONNECT_E_NOCONNECTION);
}

TEST(EventProxyClassTest, OneInstancePerClassObjectNeverAggregated)
{
    auto factory = MakeConfigEventProxyFactory();
    ComPtr<IConfigEventProxy> first, second;
    ComPtr<Platform::IUnknown> aggregated;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IConfigEventProxy, first.PutVoid()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IConfigEventProxy, second.PutVoid()), S_OK);
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(factory->CreateInstance(first.Get(), Platform::IID_IUnknown, aggregated.PutVoid()),
              Platform::CLASS_E_NOAGGREGATION);
    // The proxy keeps its mutex open while it lives.
    Platform::Sync::Mutex mutex;
    EXPECT_EQ(Platform::Sync::Mutex::Open(kConfigEventProxyMutex, mutex), S_OK);
}

// The store's providers made after the class is registered pass everything to the one
// proxy: a subscriber advised on one provider votes on a commit made through another.
class EventProxyStoreTest : public StoreTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RegisterConfigEventProxyClass(), S_OK);
        StoreTest::SetUp();
    }
    void TearDown() override
    {
        provider_ = nullptr;
        RevokeConfigEventProxyClass();
    }
    ComPtr<IConfiguration> NewProvider()
    {
        ComPtr<IConfiguration> provider;
        EXPECT_EQ(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                             provider.PutVoid()),
                  S_OK);
        return provider;
    }
    DWORD AdviseOn(IConfiguration* provider, const Vote& v)
    {
        ComPtr<Platform::IConnectionPointContainer> container;
        EXPECT_EQ(ComPtr<IConfiguration>(provider).As(&container), S_OK);
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IID_IConfigEventNotification, point.Put()), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(Subscriber::Make(log_, v.name, v.result, v.approve).Get(), &cookie), S_OK);
        return cookie;
    }
    HRESULT CommitAChange(const char16_t* value)
    {
        auto connection = Connect();
        Set(Root(connection.Get()).Get(), u"Setting", Variant(value));
        return connection->CommitTransaction();
    }

    CallLog log_;
};

TEST_F(EventProxyStoreTest, AVetoOnAnyProviderRefusesTheCommit)
{
    auto subscribing = NewProvider();
    AdviseOn(subscribing.Get(), {"veto", S_OK, false});
    EXPECT_TRUE(Platform::FAILED(CommitAChange(u"one")));
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"veto before", "veto after failed"}));
}

TEST_F(EventProxyStoreTest, ASubscriberWhoseProcessHasGoneRefusesOneCommitAndIsDropped)
{
    auto subscribing = NewProvider();
    AdviseOn(subscribing.Get(), {"gone", Platform::RPC_S_SERVER_UNAVAILABLE, false});
    AdviseOn(subscribing.Get(), {"live", S_OK, true});
    EXPECT_TRUE(Platform::FAILED(CommitAChange(u"one")));
    EXPECT_EQ(CommitAChange(u"two"), S_OK);
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"gone before", "live before", "live after ok"}));
}

} // namespace
} // namespace KELvo::Orb::Tests
