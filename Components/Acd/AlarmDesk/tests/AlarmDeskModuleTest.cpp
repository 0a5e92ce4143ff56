// The alert service's module as a server loads it: its registration (the event source
// first, the classes with the distributor's application identifier for the internal one and
// the active objects' category), the public class refusing aggregation, and the internal
// class sharing one service per process that goes with its last reference.
#include "Components/Acd/AlarmDesk/AlarmDesk.h"
#include "Components/Locus/tests/ClassesRootKeys.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Testing/FakeEventRegistrar.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <optional>

namespace {

using namespace KELvo::Acd;
using KELvo::Locus::Tests::KeyExists;
using KELvo::Locus::Tests::RegistryText;
using Platform::ComPtr;
using Platform::HRESULT;

using GetClassObjectFn = HRESULT (*)(Platform::REFCLSID, Platform::REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

// Loads the alert service's module by hand and checks it through the entry points a COM server
// exports, with a fake event registrar in place of the system's. Registration is tested through
// the registry it leaves behind; the classes are made through the module's own class factory, so
// those cases need no registration. Each test has to drop its references into the module before
// TearDown unloads it, since the code behind them goes too.
class AlarmDeskModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before anything registers, so that the event source is written through the fake
        // registrar.
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        // RTLD_NOW resolves every function symbol here, so a missing one fails the load at once
        // and not in the middle of a test.
        m_handle = dlopen(KELVO_ALARM_DESK_MODULE, RTLD_NOW);
        ASSERT_TRUE(m_handle);
        m_getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(m_handle, "DllGetClassObject"));
        m_canUnloadNow = reinterpret_cast<CanUnloadNowFn>(dlsym(m_handle, "DllCanUnloadNow"));
        ASSERT_TRUE(m_getClassObject && m_canUnloadNow);
    }
    void TearDown() override
    {
        // TearDown runs even when an assertion in SetUp failed, so the handle may still be null.
        if (m_handle) dlclose(m_handle);
    }
    ComPtr<Platform::IClassFactory> Factory(const Platform::CLSID& clsid)
    {
        ComPtr<Platform::IClassFactory> factory;
        // A failure here is recorded but does not stop the test; callers check the returned
        // pointer before using it.
        EXPECT_EQ(m_getClassObject(clsid, Platform::IClassFactory::iid, factory.PutVoid()), Platform::S_OK);
        return factory;
    }
    void* m_handle = nullptr;
    GetClassObjectFn m_getClassObject = nullptr;
    CanUnloadNowFn m_canUnloadNow = nullptr;
};

// Goes through a full round: register, check, remove, check what is left, register again. The
// second registration meets an event source that already exists and has to succeed over it.
TEST_F(AlarmDeskModule, RegistersTheEventSourceAndTheThreeClassesAndKeepsTheSourceOnRemoval)
{
    ASSERT_EQ(Platform::RegisterModule(KELVO_ALARM_DESK_MODULE), Platform::S_OK);
    const std::string proxy = "CLSID\\{5D2BA59D-6B59-44D1-80E4-E5835EF7AC4D}";
    const std::string internal = "CLSID\\{C1546F36-2B5C-4EC3-AAD0-6020B2EB13D9}";
    const std::string active = "CLSID\\{C494ED3A-C88E-4266-AA5F-5C0FD4C1AD7F}";
    // An empty name means the key's default value. An absent optional means the value must not
    // exist, as for the proxy's ThreadingModel, which is different from existing with empty text.
    const struct {
        std::string path, name;
        std::optional<std::string> value;
    } values[] = {
        {"KELvo.ACD.Statistics.AlarmDesk.1\\CLSID", "", "{5D2BA59D-6B59-44d1-80E4-E5835EF7AC4D}"},
        {"KELvo.ACD.Statistics.AlarmDesk\\CurVer", "", "KELvo.ACD.Statistics.AlarmDesk.1"},
        {proxy, "", "CallStats Alert Service Proxy"},
        {proxy + "\\InprocServer32", "", KELVO_ALARM_DESK_MODULE},
        {proxy + "\\InprocServer32", "ThreadingModel", std::nullopt},
        {proxy + "\\TypeLib", "", "{A7BF0AD4-C9A2-4561-B24F-CA54467C28A0}"},
        {internal, "", "CallStats Alert Service"},
        {internal, "AppID", "{58DCA4CE-0283-4807-9140-962F7BECA63C}"},
        {internal + "\\InprocServer32", "ThreadingModel", "Free"},
        {internal + "\\ProgID", "", "KELvo.ACD.Statistics.AlarmDeskInt.1"},
        {active, "", "ACD alerting service active object"},
        {active + "\\VersionIndependentProgID", "", "KELvo.ACD.Statistics.AlarmDeskAO"},
        {active + "\\InprocServer32", "ThreadingModel", "Free"},
    };
    // The comparison is of exact text, so the lower-case "44d1" in the first row matters although
    // the key paths spell it in capitals.
    for (const auto& v : values) EXPECT_EQ(RegistryText(v.path, v.name), v.value) << v.path << " " << v.name;
    EXPECT_TRUE(KeyExists(active + "\\Implemented Categories\\{EE3623B1-02CE-11D3-9602-00000101371B}"));
    EXPECT_TRUE(KeyExists(proxy + "\\Programmable"));

    // Used after both registrations. An ASSERT inside the lambda leaves only the lambda, so the
    // test goes on after a failed check.
    auto checkSource = [] {
        Platform::Registry::Key source = Testing::RegisteredEventSource("Kelvo Alert Service");
        ASSERT_TRUE(source.IsOpen());
        std::string text;
        EXPECT_EQ(source.QueryString("EventMessageFile", text), 0);
        EXPECT_EQ(text, KELVO_ALARM_DESK_MODULE);
        std::uint32_t number = 0;
        EXPECT_EQ(source.QueryDword("TypesSupported", number), 0);
        // 7 is 1 + 2 + 4, the event log's bits for errors, warnings and information.
        EXPECT_EQ(number, 7u);
        EXPECT_NE(source.QueryString("CategoryMessageFile", text), 0) << "no categories";
    };
    checkSource();
    ASSERT_EQ(Platform::UnregisterModule(KELVO_ALARM_DESK_MODULE), Platform::S_OK);
    EXPECT_FALSE(KeyExists(internal));
    EXPECT_FALSE(KeyExists("KELvo.ACD.Statistics.AlarmDesk"));
    // The classes are gone but the source stays, so entries already written to the log can still
    // find their message texts.
    EXPECT_TRUE(Testing::RegisteredEventSource("Kelvo Alert Service").IsOpen());
    ASSERT_EQ(Platform::RegisterModule(KELVO_ALARM_DESK_MODULE), Platform::S_OK);
    checkSource();
    EXPECT_TRUE(KeyExists(internal));
}

TEST_F(AlarmDeskModule, ThePublicClassRefusesAggregation)
{
    auto factory = Factory(CLSID_AlarmDesk);
    ASSERT_TRUE(factory);
    ComPtr<Platform::IUnknown> made;
    // The factory serves as the outer object only because some non-null one is needed; the refusal
    // must also leave the result null.
    EXPECT_EQ(factory->CreateInstance(factory.Get(), Platform::IID_IUnknown, made.PutVoid()), Platform::CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(made);
}

TEST_F(AlarmDeskModule, InternalObjectsShareOneServiceThatGoesWithTheLast)
{
    auto factory = Factory(CLSID_AlarmDeskInt);
    ASSERT_TRUE(factory);
    ComPtr<IACDAlarmDesk> first, second;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IACDAlarmDesk, first.PutVoid()), Platform::S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IACDAlarmDesk, second.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IUnknown> outer;
    EXPECT_EQ(factory->CreateInstance(factory.Get(), Platform::IID_IUnknown, outer.PutVoid()), Platform::CLASS_E_NOAGGREGATION);
    // Released so that the unload check further down depends on the two objects alone and not on a
    // factory still held.
    factory = nullptr;

    // Both hand out the one service's connection point.
    ComPtr<Platform::IConnectionPointContainer> a, b;
    ASSERT_EQ(first.As(&a), Platform::S_OK);
    ASSERT_EQ(second.As(&b), Platform::S_OK);
    ComPtr<Platform::IConnectionPoint> pa, pb;
    ASSERT_EQ(a->FindConnectionPoint(IID_IACDAlertNotification, pa.Put()), Platform::S_OK);
    ASSERT_EQ(b->FindConnectionPoint(IID_IACDAlertNotification, pb.Put()), Platform::S_OK);
    // Two separate objects giving the same pointer shows that the point belongs to the shared
    // service and not to each object.
    EXPECT_EQ(pa.Get(), pb.Get());
    ComPtr<Platform::IConnectionPoint> none;
    // An interface that is not a notification of this service has no connection point, even though
    // the object itself implements it.
    EXPECT_EQ(a->FindConnectionPoint(IID_IACDAlarmDesk, none.Put()), Platform::CONNECT_E_NOCONNECTION);
    // The points and containers are references into the module as well; kept, they would stop it
    // from reporting that it can unload.
    pa = nullptr;
    pb = nullptr;
    a = nullptr;
    b = nullptr;

    Platform::Bstr text;
    // Nobody has called Start, so the shared service exists but answers that it is not started.
    EXPECT_EQ(first->get_ConfigXML(&text), static_cast<HRESULT>(c_hrNotStarted));
    // S_FALSE while the two objects live, S_OK once both are gone: the shared service holds no
    // reference of its own that would keep the module loaded.
    EXPECT_EQ(m_canUnloadNow(), Platform::S_FALSE);
    first = nullptr;
    second = nullptr;
    EXPECT_EQ(m_canUnloadNow(), Platform::S_OK);
}

} // namespace
