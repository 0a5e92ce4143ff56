// The statistics module as a client process loads it: its registration (the event source
// first, so a machine without the registrar gets no class), the classes with both threading
// models and their ProgIDs, and the unload answer while its objects live.
#include "Components/Acd/CallStats/CallStats.h"
#include "Components/Locus/tests/ClassesRootKeys.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/FakeEventRegistrar.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using KELvo::Locus::Tests::KeyExists;
using KELvo::Locus::Tests::RegistryText;
using Platform::ComPtr;
using Platform::HRESULT;

using GetClassObjectFn = HRESULT (*)(Platform::REFCLSID, Platform::REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

// Drives the built statistics module from outside, through registration and through its two
// exported functions. The registration tests compare the registry after registering, after
// unregistering and after a failed attempt. The lifetime test creates objects step by step and
// asks after each release whether the module may be unloaded. The choice of event registrar
// outlasts a single test, so the fixture sets it before and after each one.
constexpr Platform::GUID kTriggerCounters = Platform::MakeGuid("{A6139D8A-462B-467F-82AD-806ADD80FD30}");
constexpr Platform::GUID kCounterHelper = Platform::MakeGuid("{64BD7854-FE14-47EB-BF87-348FC140CF49}");
// Repeats the identifier of kTriggerCounters as a registry path, so the two have to change
// together.
constexpr char kTriggerKey[] = "CLSID\\{A6139D8A-462B-467F-82AD-806ADD80FD30}";

class CallStatsModuleTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no registration is tried with the
    // wrong registrar.
    void SetUp() override { ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR)); }
    // Needed after the test that points the registrar at a path that does not exist; later tests
    // would otherwise inherit it.
    void TearDown() override { Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR); }
};

TEST_F(CallStatsModuleTest, RegistrationWritesTheEventSourceAndEveryClass)
{
    ASSERT_EQ(Platform::RegisterModule(KELVO_CALLSTATS_MODULE), Platform::S_OK);
    // An empty name means the default value of the key.
    const struct {
        std::string path, name, value;
    } values[] = {
        {"KELvo.ACD.TriggerCounters.1", "", "ACDTriggerCounters Class"},
        {"KELvo.ACD.TriggerCounters\\CurVer", "", "KELvo.ACD.TriggerCounters.1"},
        {std::string(kTriggerKey) + "\\InprocServer32", "ThreadingModel", "Both"},
        {std::string(kTriggerKey) + "\\InprocServer32", "", KELVO_CALLSTATS_MODULE},
        {std::string(kTriggerKey) + "\\TypeLib", "", "{CC700BBF-E7C1-4478-8D9F-1002D30D570F}"},
        {"KELvo.ACD.Statistics.CounterHelper.1\\CLSID", "", "{64BD7854-FE14-47EB-BF87-348FC140CF49}"},
        {"KELvo.ACD.Statistics.FieldCounters.1\\CLSID", "", "{06535588-4103-459B-B54C-8F064310EE3E}"},
        {"KELvo.ACD.VerticalStorageCounters\\CurVer", "", "KELvo.ACD.VerticalStorageCounters.1"},
        {"CLSID\\{1481DDCD-A2BF-49C8-8BBA-D5B9C49745D3}", "", "CallStatsCalculator Class"},
        {"CLSID\\{A6139D8B-462B-467F-82AD-806ADD80FD30}\\ProgID", "", "KELvo.ACD.TriggerCounterDurationSummator.1"},
    };
    for (const auto& v : values)
        EXPECT_EQ(RegistryText(v.path, v.name), v.value) << v.path << " " << v.name;
    // This key is checked only for being there, as no value in it is compared.
    EXPECT_TRUE(KeyExists(std::string(kTriggerKey) + "\\Programmable"));
    Platform::Registry::Key source = Testing::RegisteredEventSource("CallStats");
    ASSERT_TRUE(source.IsOpen());
    std::string text;
    // Registry calls report success as 0.
    EXPECT_EQ(source.QueryString("EventMessageFile", text), 0);
    EXPECT_EQ(text, KELVO_CALLSTATS_MODULE);

    ASSERT_EQ(Platform::UnregisterModule(KELVO_CALLSTATS_MODULE), Platform::S_OK);
    EXPECT_FALSE(KeyExists(kTriggerKey));
    EXPECT_FALSE(KeyExists("KELvo.ACD.XMLCounters.1"));
    // The event source is looked up afresh, because the key opened earlier says nothing about its
    // state after unregistering.
    EXPECT_FALSE(Testing::RegisteredEventSource("CallStats").IsOpen());
}

TEST_F(CallStatsModuleTest, WithoutTheRegistrarNoClassIsRegistered)
{
    ASSERT_TRUE(Testing::UseEventRegistrar("/nonexistent/EventRegistrar.so"));
    EXPECT_TRUE(Platform::FAILED(Platform::RegisterModule(KELVO_CALLSTATS_MODULE)));
    // This holds only if no earlier registration is left over, which is why the test above also
    // unregisters.
    EXPECT_FALSE(KeyExists(kTriggerKey));
    EXPECT_FALSE(KeyExists("KELvo.ACD.TriggerCounters.1"));
}

TEST_F(CallStatsModuleTest, TheModuleStaysWhileAClassObjectOrAFactoryLives)
{
    void* handle = dlopen(KELVO_CALLSTATS_MODULE, RTLD_NOW);
    ASSERT_TRUE(handle);
    // dlsym returns an untyped pointer, so the function types declared above must match the
    // module's exports exactly; the compiler cannot check them.
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
    auto canUnloadNow = reinterpret_cast<CanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
    ASSERT_TRUE(getClassObject && canUnloadNow);
    // The refused call must leave nothing counted, or the later S_OK from canUnloadNow could not
    // be reached.
    EXPECT_EQ(getClassObject(kTriggerCounters, Platform::IClassFactory::iid, nullptr), Platform::E_POINTER);
    {
        ComPtr<Platform::IClassFactory> classObject;
        ASSERT_EQ(getClassObject(kTriggerCounters, Platform::IClassFactory::iid, classObject.PutVoid()), Platform::S_OK);
        EXPECT_EQ(canUnloadNow(), Platform::S_FALSE) << "a class object is held";
        ComPtr<KELvo::CallStats::IACDCountersFactory> factory;
        ASSERT_EQ(classObject->CreateInstance(nullptr, Platform::IidOf<KELvo::CallStats::IACDCountersFactory>(),
                                              factory.PutVoid()),
                  Platform::S_OK);
        // With the class object released, only the factory can be keeping the module loaded.
        classObject = nullptr;
        EXPECT_EQ(canUnloadNow(), Platform::S_FALSE) << "a factory lives";
        ComPtr<KELvo::CallStats::ICallStatsCounter> counter;
        // No resolver is passed, so no counter is created and nothing is added to the objects that
        // hold the module.
        EXPECT_EQ(factory->CreateCounter(nullptr, Platform::Bstr(u"<data/>"), counter.Put()), Platform::E_INVALIDARG);
    }
    EXPECT_EQ(canUnloadNow(), Platform::S_OK);
    {
        ComPtr<Platform::IClassFactory> classObject;
        ASSERT_EQ(getClassObject(kCounterHelper, Platform::IClassFactory::iid, classObject.PutVoid()), Platform::S_OK);
        ComPtr<KELvo::CallStats::IACDCounterHelper> helper;
        ASSERT_EQ(classObject->CreateInstance(nullptr, Platform::IidOf<KELvo::CallStats::IACDCounterHelper>(),
                                              helper.PutVoid()),
                  Platform::S_OK);
        classObject = nullptr;
        ComPtr<KELvo::CallStats::ICallStatsAgentInfo> agent;
        // Number 0 is answered without a database, so this test needs none.
        ASSERT_EQ(helper->GetAgentInfo(0, agent.Put()), Platform::S_OK);
        // The helper goes first, which leaves the agent object as the only thing alive: an
        // information object holds the module by itself.
        helper = nullptr;
        EXPECT_EQ(canUnloadNow(), Platform::S_FALSE) << "an information object lives";
    }
    EXPECT_EQ(canUnloadNow(), Platform::S_OK);
    // Closing comes last, after the inner blocks have released every pointer; a release after
    // unloading would call code that is no longer mapped.
    dlclose(handle);
}

} // namespace
