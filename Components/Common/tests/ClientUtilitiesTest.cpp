/*
 * Looks up active objects through a fake manager, connects an event source to a forwarding sink,
 * and checks the current time as an automation date. The fake is registered under the manager's
 * class ID, so the client's own activation reaches it, and what it was asked is left in static
 * members for the tests to read. The sink passes notifications to an attached owner and turns the
 * owner's exceptions into results. Client functions report failure by throwing ComError, which the
 * tests catch to compare the HRESULT.
 */
#include "Components/Common/PropertyMap/ClientUtilities.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/Object.h"
#include "Platform/Sync/KernelObjects.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>

using namespace KELvo;
using namespace Platform;

namespace {

// The manager's interface as far as the client uses it.
struct ITestActiveObjectManager : IUnknown {
    static constexpr GUID iid = MakeGuid("{40E4E720-0222-11D3-9601-00000101371B}");
    virtual HRESULT _GetActiveObjectByPath(const Bstr& path, VARIANT_BOOL enableLoad, REFIID iid, void** ret) = 0;

protected:
    // Protected and not virtual: an object is let go through Release, not deleted through this
    // interface.
    ~ITestActiveObjectManager() = default;
};

constexpr HRESULT E_TEST_PATH_NOT_FOUND = KELVO_HR(0x80040A33);

// The members that record calls are static because the class factory makes the object and the
// tests never hold a CFakeManager pointer.
class CFakeManager final : public ComObject<CFakeManager, ITestActiveObjectManager> {
public:
    CFakeManager() { ++created; }
    HRESULT _GetActiveObjectByPath(const Bstr& path, VARIANT_BOOL enableLoad, REFIID riid, void** ret) override
    {
        lastPath = path.Utf8();
        lastEnableLoad = enableLoad;
        if (path.View() == u"Missing")
            return E_TEST_PATH_NOT_FOUND;
        // Answers with itself; QueryInterface adds a reference, which the test has to release.
        return QueryInterface(riid, ret);
    }
    static inline int created = 0;
    static inline std::string lastPath;
    static inline VARIANT_BOOL lastEnableLoad = 0;
};

class ActiveObjectClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Static, so it would otherwise carry the count over from the test before.
        CFakeManager::created = 0;
        auto create = [](IUnknown* outer, REFIID riid, void** ppv) { return CFakeManager::CreateInstance(outer, riid, ppv); };
        ASSERT_EQ(CoRegisterClassObject(kActiveObjectManagerClsid, MakeClassFactory(create, FactoryKind::Normal).Get(),
                                        CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
                  S_OK);
    }
    void TearDown() override { CoRevokeClassObject(cookie_); }

    void* Lookup(const char16_t* path, bool enableLoad)
    {
        // A non-null start value, so a null result proves that the lookup cleared the output
        // itself.
        void* out = reinterpret_cast<void*>(1);
        GetActiveObjectByPath<ITestActiveObjectManager>(Bstr(path), IID_IUnknown, &out, enableLoad);
        return out;
    }

    Testing::TempStateRoot root_;
    DWORD cookie_ = 0;
};

TEST_F(ActiveObjectClientTest, LookupWithoutLoadNeverStartsTheServer)
{
    EXPECT_FALSE(IsServerUp());
    // With no server up and no load asked for, the answer is null without an exception, and no
    // manager is created.
    EXPECT_EQ(Lookup(u"Root\\Switchboard", false), nullptr);
    EXPECT_EQ(CFakeManager::created, 0);

    void* object = Lookup(u"Root\\Switchboard", true);
    ASSERT_NE(object, nullptr);
    static_cast<IUnknown*>(object)->Release();
    EXPECT_EQ(CFakeManager::created, 1);
    EXPECT_EQ(CFakeManager::lastPath, "Root\\Switchboard");
    EXPECT_EQ(CFakeManager::lastEnableLoad, VARIANT_TRUE);
}

TEST_F(ActiveObjectClientTest, RunningServerIsAskedEvenWithoutLoad)
{
    Sync::Event up;
    // Creating the event under this name is what makes IsServerUp true here; the handle stays open
    // until the test ends.
    ASSERT_EQ(Sync::Event::Create(true, false, kServerUpEventName, up), S_OK);
    EXPECT_TRUE(IsServerUp());
    void* object = Lookup(u"Root", false);
    ASSERT_NE(object, nullptr);
    static_cast<IUnknown*>(object)->Release();
    EXPECT_EQ(CFakeManager::lastEnableLoad, VARIANT_FALSE);
}

TEST_F(ActiveObjectClientTest, FailuresAreRaisedWithTheirHresult)
{
    try {
        Lookup(u"Missing", true);
        // Reached only if the lookup did not throw.
        ADD_FAILURE();
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), E_TEST_PATH_NOT_FOUND);
    }
    // A configured manager machine: asked even without load, and not reachable from here.
    Platform::Registry::Key hosts;
    ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
                  .Create(SuiteKeyPath("Hosts"), hosts),
              0);
    ASSERT_EQ(hosts.SetString("ORB", "callcenter-2"), 0);
    try {
        Lookup(u"Root", false);
        ADD_FAILURE();
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), RPC_S_SERVER_UNAVAILABLE);
    }
    // The one manager came from the first lookup: the configured machine was not replaced by the
    // local class when it could not be reached.
    EXPECT_EQ(CFakeManager::created, 1);
}

// An event interface, its source and a sink that forwards to an owner.
struct ITestEvents : IUnknown {
    static constexpr GUID iid = MakeGuid("{0BADC0DE-4103-0000-0000-000000000001}");
    virtual HRESULT OnChanged(LONG value) = 0;

protected:
    ~ITestEvents() = default;
};

class CSource final : public ComObject<CSource, ConnectionPointContainerImpl> {
public:
    CSource() { events = &AddConnectionPoint(ITestEvents::iid); }
    HRESULT Fire(LONG value)
    {
        // The result is the sink's, so a handler's failure gets back to whoever fires.
        return events->Fire<ITestEvents>([value](ITestEvents* sink) { return sink->OnChanged(value); });
    }
    ConnectionPoint* events = nullptr;
};

struct COwner {
    void OnChanged(LONG value, int context)
    {
        if (value < 0)
            ThrowComErrorDescription(E_INVALIDARG, std::string_view("negative counter"));
        // Packs both arguments into one number: value 3 with context 7 is stored as 307.
        seen.push_back(value * 100 + context);
    }
    std::vector<LONG> seen;
};

class CSink final : public ComObject<CSink, ITestEvents>, public CForwardingSink<COwner, int> {
public:
    HRESULT OnChanged(LONG value) override
    {
        // Calls the lambda with the owner and context given to Attach; after Detach it calls
        // nothing and returns S_OK.
        return Forward([value](COwner& owner, int context) { owner.OnChanged(value, context); });
    }
};

TEST(ConnectionPointTest, ConnectForwardDetachAndUnadvise)
{
    ComPtr<CSource> source = CSource::Make();
    ComPtr<CSink> sink = CSink::Make();
    COwner owner;
    sink->Attach(&owner, 7);

    CSinkLink<ITestEvents> link;
    link.Connect(source.Get(), static_cast<ITestEvents*>(sink.Get()), ITestEvents::iid);
    EXPECT_NE(link.Cookie(), 0u);
    EXPECT_NE(link.Sink(), nullptr);
    EXPECT_EQ(source->Fire(3), S_OK);
    EXPECT_EQ(owner.seen, (std::vector<LONG>{307}));

    // A handler's error comes back as the notification's result with its error object.
    EXPECT_EQ(source->Fire(-1), E_INVALIDARG);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    Bstr description;
    info->GetDescription(&description);
    EXPECT_EQ(description.Utf8(), "negative counter");

    // Detach cuts off the owner but leaves the connection standing, so the source still fires at
    // the sink and gets S_OK.
    sink->Detach();
    EXPECT_EQ(source->Fire(4), S_OK);
    EXPECT_EQ(owner.seen.size(), 1u);

    link.Unadvise(link.Cookie());
    EXPECT_FALSE(source->events->HasSinks());
    try {
        // The connection is gone, so a second Unadvise raises an error.
        link.Unadvise(link.Cookie());
        ADD_FAILURE();
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), CONNECT_E_NOCONNECTION);
    }
}

TEST(ConnectionPointTest, BadArgumentsGetTheirErrors)
{
    ComPtr<CSource> source = CSource::Make();
    ComPtr<CSink> sink = CSink::Make();
    struct Case {
        const char* what;
        std::function<void()> run;
        HRESULT hr;
        // Null where the text is not checked.
        const char* description;
    } cases[] = {
        {"null source", [] { CConnectionPointLink().FindConnectionPoint(nullptr, ITestEvents::iid); }, E_INVALIDARG,
         "Assertion failed - _pCPC"},
        {"advise before find", [&] { CConnectionPointLink().Advise(sink.Get()); }, E_INVALIDARG,
         "Assertion failed - p && _pSink"},
        {"null sink",
         [&] {
             CConnectionPointLink link;
             link.FindConnectionPoint(source.Get(), ITestEvents::iid);
             link.Advise(nullptr);
         },
         E_INVALIDARG, "Assertion failed - p && _pSink"},
        {"no container", [&] { CConnectionPointLink().FindConnectionPoint(sink.Get(), ITestEvents::iid); },
         E_NOINTERFACE, nullptr},
        {"no such point", [&] { CConnectionPointLink().FindConnectionPoint(source.Get(), IID_IUnknown); },
         CONNECT_E_NOCONNECTION, nullptr},
    };
    for (const auto& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << c.what;
        } catch (const ComError& e) {
            EXPECT_EQ(e.Error(), c.hr) << c.what;
            if (c.description) {
                EXPECT_EQ(e.Description().Utf8(), c.description) << c.what;
            }
        }
    }
}

TEST(CurrentVariantTimeTest, LocalTimeAsAutomationDate)
{
    std::time_t before = std::time(nullptr);
    DATE now = CurrentVariantTime();
    std::tm local{};
    localtime_r(&before, &local);
    // 2000-01-01 is day 36526 of automation dates.
    std::tm y2k{};
    y2k.tm_year = 100;
    y2k.tm_mday = 1;
    // Lets mktime find out whether daylight saving applied on that day.
    y2k.tm_isdst = -1;
    // Adds half an hour before rounding down: noon on 2000-01-02 is 1.5 days, so 1, and the
    // expected day is 36527. Daylight saving can move the quotient by an hour near midnight, which
    // the tolerance of one day takes up.
    double daysSince2000 = std::floor(std::difftime(std::mktime(&local), std::mktime(&y2k)) / 86400.0 + 0.5 / 24);
    EXPECT_NEAR(std::floor(now), 36526 + daysSince2000, 1.0);
    double secondsOfDay = (now - std::floor(now)) * 86400.0;
    double expected = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
    double diff = std::fabs(secondsOfDay - expected);
    // The second condition is for midnight passing between the two clock reads: 86399 expected
    // against 1 measured differ by 86398, which is more than 86397.
    EXPECT_TRUE(diff < 3.0 || diff > 86400.0 - 3.0) << secondsOfDay << " vs " << expected;
}

} // namespace
