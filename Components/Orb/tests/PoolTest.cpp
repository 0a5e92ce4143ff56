// Working-object pools: the keep rule, reuse of returned objects, the objects that are
// never kept, the pooling setting and the unloaded pool.
#include "Components/Orb/WorkingObjectPool.h"
#include "Components/Orb/tests/EventSinks.h"
#include "Components/Orb/tests/PoolClasses.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/ObjectControl.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <ostream>

namespace KELvo::Orb::Tests {
namespace {

using Platform::DWORD;
using Platform::S_OK;
namespace Reg = Platform::Registry;

// This key lies below the local machine root. The helper that writes the pooling setting and the
// case that reads back its default both use it.
constexpr const char* kOrbSettings = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ORB";
const Platform::CLSID kPoolClass = Platform::MakeGuid("{2D1E7A40-51C8-4F0B-9C3A-6F0E8B7D1A01}");

// Each case gets the pool class registered under kPoolClass and makes the pool itself, when its
// settings are in place. The behaviour switches and counters live in the globals of PoolClasses.h,
// so the cases of this fixture share them.
class PoolTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        // The counters are global and would otherwise carry over from the case before.
        ResetPoolClass();
        factory_ = Platform::MakeClassFactory(&CreatePoolInner, Platform::FactoryKind::Normal);
        ASSERT_EQ(Platform::CoRegisterClassObject(kPoolClass, factory_.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                  Platform::REGCLS_MULTIPLEUSE, &registration_),
                  S_OK);
    }
    // The registration is process-wide, so it is taken back before the next case registers the
    // same class identifier.
    void TearDown() override { Platform::CoRevokeClassObject(registration_); }

    // This is a separate step and not part of SetUp, so that a case can first set the globals and
    // the registry value the pool is to work with.
    void MakePool()
    {
        object_ = CreateWorkingObjectPool(kPoolClass);
        ASSERT_EQ(object_.As(&pool_), S_OK);
    }
    // The returned pointer is what keeps the object busy: dropping its last reference gives the
    // object back to the pool, which then keeps or destroys it.
    ComPtr<Platform::IUnknown> Take()
    {
        ComPtr<Platform::IUnknown> taken;
        EXPECT_EQ(pool_->Get(taken.Put()), S_OK);
        return taken;
    }
    WorkingObjectPoolCounts Counts()
    {
        WorkingObjectPoolCounts counts;
        EXPECT_EQ(GetWorkingObjectPoolCounts(pool_.Get(), &counts), S_OK);
        return counts;
    }
    // A case calls this before MakePool, so the pool finds the value whether it reads it at its
    // creation or later.
    static void SetPoolingEnabled(std::uint32_t value)
    {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kOrbSettings, key), 0);
        ASSERT_EQ(key.SetDword("WorkingObjectPoolEnabled", value), 0);
    }

    ComPtr<Platform::IClassFactory> factory_;
    DWORD registration_ = 0;
    ComPtr<IActiveObject> object_;
    ComPtr<IWorkingObjectPool> pool_;
};

// Each row gives the largest idle count that is still kept, and the loop checks that count and the
// next one, which pins the limit from both sides. Two busy objects give 3 * 1.41 = 4.2 and a limit
// of 4; five give 6.7 and a limit of 7, so the result is not simply cut off. With nothing busy the
// root would give 0, yet two are kept.
TEST(PoolKeepRuleTest, KeepsAtMostAboutThreeTimesTheRootOfTheBusyObjects)
{
    struct Row {
        std::uint32_t busy, idleKeptAtMost;
    };
    const Row rows[] = {{0, 2}, {1, 3}, {2, 4}, {3, 5}, {4, 6}, {5, 7}, {8, 8}, {10, 9}, {20, 13}, {50, 21}, {100, 30}};
    for (const Row& r : rows) {
        EXPECT_TRUE(KeepsReturnedObject(r.idleKeptAtMost, r.busy)) << "busy " << r.busy;
        EXPECT_FALSE(KeepsReturnedObject(r.idleKeptAtMost + 1, r.busy)) << "busy " << r.busy;
    }
}

TEST_F(PoolTest, AReturnedObjectIsHandedOutAgainAndActivatedAgain)
{
    MakePool();
    auto first = Take();
    // The raw pointer holds no reference and serves only for the comparison below, so it does not
    // keep the object busy.
    Platform::IUnknown* identity = first.Get();
    EXPECT_EQ(Counts().busy, 1u);
    first = nullptr;
    EXPECT_EQ(Counts().busy, 0u);
    EXPECT_EQ(Counts().idle, 1u);
    auto second = Take();
    EXPECT_EQ(second.Get(), identity);
    // One object made, two activations and one deactivation show the whole cycle: activated when
    // handed out, deactivated when returned, and activated again on reuse without a new creation.
    EXPECT_EQ(g_counts.made, 1);
    EXPECT_EQ(g_counts.activated, 2);
    EXPECT_EQ(g_counts.deactivated, 1);
    // The working object's own interfaces are reached through it; its IObjectControl is not.
    ComPtr<IORBEventNotification> own;
    ComPtr<Platform::IObjectControl> control;
    EXPECT_EQ(second.As(&own), S_OK);
    // WorkingObject does implement IObjectControl, so this refusal comes from the pool's side and
    // keeps a client from activating or deactivating the object itself.
    EXPECT_EQ(second.As(&control), Platform::E_NOINTERFACE);
}

// The limit shrinks as objects come back. Returning a leaves two busy and one idle, returning b
// leaves one busy and two idle, and both are within the limit. Returning c leaves nothing busy and
// would make three idle, over the limit of two, so c is destroyed.
TEST_F(PoolTest, WithNothingBusyAtMostTwoStayIdle)
{
    MakePool();
    auto a = Take(), b = Take(), c = Take();
    a = nullptr;
    b = nullptr;
    c = nullptr;
    EXPECT_EQ(Counts().idle, 2u);
    EXPECT_EQ(Counts().busy, 0u);
    EXPECT_EQ(g_counts.destroyed, 1);
}

struct NotKeptCase {
    const char* name;
    bool withControl;
    bool canBePooled;
    std::uint32_t poolingEnabled;
    // These are the calls expected over one take and one release; both stay 0 for an object
    // without IObjectControl.
    int activated, deactivated;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the struct's raw bytes.
void PrintTo(const NotKeptCase& c, std::ostream* os) { *os << c.name; }

class PoolNotKeptTest : public PoolTest, public ::testing::WithParamInterface<NotKeptCase> {};

TEST_P(PoolNotKeptTest, DestroysTheObjectAtItsRelease)
{
    const NotKeptCase& c = GetParam();
    g_withControl = c.withControl;
    g_canBePooled = c.canBePooled;
    SetPoolingEnabled(c.poolingEnabled);
    MakePool();
    // The temporary is the only reference, so assigning null returns the object to the pool within
    // this statement.
    Take() = nullptr;
    EXPECT_EQ(Counts().idle, 0u);
    EXPECT_EQ(Counts().busy, 0u);
    EXPECT_EQ(g_counts.destroyed, 1);
    EXPECT_EQ(g_counts.activated, c.activated);
    EXPECT_EQ(g_counts.deactivated, c.deactivated);
}

// Each row breaks one condition and leaves the other two favourable, so each is shown to be enough
// by itself to prevent keeping. An object that is not kept still goes through its activation and
// deactivation, provided it has IObjectControl.
INSTANTIATE_TEST_SUITE_P(Objects, PoolNotKeptTest,
                         ::testing::Values(NotKeptCase{"CannotBePooled", true, false, 1, 1, 1},
                                           NotKeptCase{"NoObjectControl", false, true, 1, 0, 0},
                                           NotKeptCase{"PoolingDisabled", true, true, 0, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PoolTest, AMissingSettingIsWrittenAsEnabled)
{
    // The read comes first because it is what creates the value; nothing in the fixture writes the
    // setting beforehand.
    EXPECT_TRUE(ReadWorkingObjectPoolEnabled());
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kOrbSettings, key, Reg::KEY_READ), 0);
    // Starting from 0 makes sure that the 1 below was read from the registry.
    std::uint32_t value = 0;
    EXPECT_EQ(key.QueryDword("WorkingObjectPoolEnabled", value), 0);
    EXPECT_EQ(value, 1u);
}

TEST_F(PoolTest, AnUnloadedPoolHandsOutNothingAndKeepsNothing)
{
    MakePool();
    // The first object has to stay out while the second is taken, or the pool would hand out the
    // same one again and there would be no idle object beside a busy one.
    auto held = Take();
    Take() = nullptr; // one idle
    EXPECT_EQ(object_->Unload(), S_OK);
    EXPECT_EQ(g_counts.innerUnloads, 1);
    EXPECT_EQ(g_counts.destroyed, 1); // the idle one
    ComPtr<Platform::IUnknown> none;
    EXPECT_EQ(pool_->Get(none.Put()), static_cast<HRESULT>(ORB_E_PROXY_DISCONNECTED));
    EXPECT_EQ(none.Get(), nullptr);
    // Unloading does not touch an object in a client's hands. It lives until its release, and is
    // then destroyed and not put back, which brings the count from 1 to 2.
    held = nullptr;
    EXPECT_EQ(g_counts.destroyed, 2);
    EXPECT_EQ(Counts().idle, 0u);
}

// An object is taken out before it can be asked for the interface. When it refuses, it has to go
// back to the pool, or the busy count would stay one too high for good and raise the number of
// idle objects kept.
TEST_F(PoolTest, AnInterfaceTheWorkingObjectLacksLeavesTheBusyCount)
{
    MakePool();
    ComPtr<IActiveProxyNotification> lacking;
    EXPECT_EQ(WorkingObjectPoolGet2(pool_.Get(), IID_IActiveProxyNotification, lacking.PutVoid()),
              Platform::E_NOINTERFACE);
    EXPECT_EQ(Counts().busy, 0u);
    ComPtr<IORBEventNotification> working;
    EXPECT_EQ(WorkingObjectPoolGet2(pool_.Get(), IID_IORBEventNotification, working.PutVoid()), S_OK);
    EXPECT_EQ(Counts().busy, 1u);
    EXPECT_EQ(g_counts.made, 1); // the first one came back and went out again
}

// A late-bound caller passes the interface identifier as a string and receives the object as an
// IUnknown in the result. Text that is no identifier is reported as a type mismatch, apart from
// E_NOINTERFACE for a valid identifier the object does not answer.
TEST_F(PoolTest, Get2IsLateBoundWithTheInterfaceAsItsText)
{
    using Platform::Bstr;
    using Platform::Variant;
    MakePool();
    ComPtr<Platform::IDispatch> late;
    ASSERT_EQ(pool_->QueryInterface(Platform::IID_IDispatch, late.PutVoid()), S_OK);
    const struct {
        const char* what;
        Variant iid;
        HRESULT hr;
        std::uint32_t busy; // afterwards, while the result is held
    } calls[] = {
        {"an interface of the working object", Variant(Bstr(Platform::GuidToString16(IID_IORBEventNotification))),
         S_OK, 1},
        {"one it lacks", Variant(Bstr(Platform::GuidToString16(IID_IActiveProxyNotification))),
         Platform::E_NOINTERFACE, 0},
        {"no interface identifier", Variant(u"{not an id}"), Platform::DISP_E_TYPEMISMATCH, 0},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        Variant result;
        EXPECT_EQ(Platform::DispatchCall(late.Get(), u"Get2", Platform::DISPATCH_METHOD, &c.iid, 1, &result), c.hr);
        EXPECT_EQ(Counts().busy, c.busy);
        if (c.hr != S_OK) continue;
        ASSERT_EQ(result.Type(), Platform::VT_UNKNOWN);
        ComPtr<IORBEventNotification> working;
        EXPECT_EQ(result.Unknown()->QueryInterface(IID_IORBEventNotification, working.PutVoid()), S_OK);
        // Both the result and the queried pointer hold the object, so both must be let go before
        // the busy count can fall to 0. The next row also relies on starting from there.
        result.Clear();
        working = nullptr;
        EXPECT_EQ(Counts().busy, 0u) << "the object went back";
    }
}

// A pool of another kind (a proxy's) that answers success and hands out nothing.
class CEmptyPool final
    : public Platform::ComObject<CEmptyPool, Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IWorkingObjectPool>>> {
public:
    static constexpr bool aggregatable = false;
    HRESULT Get(Platform::IUnknown** ret) override
    {
        *ret = nullptr;
        return S_OK;
    }
    HRESULT Get2(Platform::REFIID, void** ret) override
    {
        *ret = nullptr;
        return S_OK;
    }
};

// The helper turns success with a null object into E_FAIL, so a caller that tests only the result
// code never goes on to use a null pointer.
TEST(PoolGet2Test, APoolAnsweringSuccessWithNothingFails)
{
    ComPtr<IWorkingObjectPool> empty(CEmptyPool::Make().Get());
    ComPtr<IORBEventNotification> object;
    EXPECT_EQ(WorkingObjectPoolGet2(empty.Get(), IID_IORBEventNotification, object.PutVoid()), Platform::E_FAIL);
    EXPECT_EQ(object.Get(), nullptr);
}

// PoolInner is itself a class factory, but a query on the pool must not reach that interface, as a
// client could then create working objects outside the pool's counts. IActiveObject is still
// answered, and the flags value of 1 is the one PoolInner::Load writes.
TEST_F(PoolTest, ShowsNeitherTheInnerFactoryNorLosesItsOwnInterfaces)
{
    MakePool();
    ComPtr<Platform::IClassFactory> factory;
    ComPtr<Platform::IDispatch> dispatch;
    ComPtr<IActiveObject> active;
    EXPECT_EQ(pool_.As(&factory), Platform::E_NOINTERFACE);
    EXPECT_EQ(pool_.As(&dispatch), S_OK);
    EXPECT_EQ(pool_.As(&active), S_OK);
    std::int32_t flags = 0;
    EXPECT_EQ(active->Load(nullptr, &flags), S_OK);
    EXPECT_EQ(flags, 1);
}

TEST_F(PoolTest, AClassThatCannotBeCreatedGivesTheCreateFailure)
{
    try {
        // This identifier differs from kPoolClass only in its last byte, and the fixture registers
        // no class for it. The failure arrives as an exception, since the function returns the
        // pool and not a result code.
        CreateWorkingObjectPool(Platform::MakeGuid("{2D1E7A40-51C8-4F0B-9C3A-6F0E8B7D1AFF}"));
        FAIL() << "created";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), static_cast<HRESULT>(ORB_E_CREATE_FAILED));
    }
}

} // namespace
} // namespace KELvo::Orb::Tests
