// The CallEventHub module as the suite's set-up registers it and the object manager loads
// it: its event source and classes in the registry, the class objects it serves, and the
// unload answer, which stays "not now" while a TAPI Proxy lives and until the telephony
// object the proxy shared has been shut down after it.
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/EventObject.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>

namespace {

using namespace KELvo;
namespace Reg = Platform::Registry;
using Platform::ComPtr;
using Platform::HRESULT;

using GetClassObjectFn = HRESULT (*)(Platform::REFCLSID, Platform::REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

std::string ClassesRootString(const std::string& path, const std::string& value)
{
    Reg::Key key;
    std::string text;
    if (Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) != Reg::ERROR_SUCCESS)
        return "<none>";
    if (key.QueryString(value, text) != Reg::ERROR_SUCCESS)
        return "<none>";
    return text;
}

bool ClassesRootKey(const std::string& path)
{
    Reg::Key key;
    return Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) == Reg::ERROR_SUCCESS;
}

class CallEventHubModuleTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
#ifdef KELVO_RES_EVENT_REGISTRAR
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_RES_EVENT_REGISTRAR));
#endif
    }
};

TEST_F(CallEventHubModuleTest, RegistrationWritesTheEventSourceAndTheClassesAndRemovesThem)
{
    ASSERT_EQ(Platform::RegisterModule(KELVO_CALLEVENTHUB_MODULE), Platform::S_OK);
    const std::string tapiProxy = "CLSID\\{9A96A26D-C9CB-4AF9-AE14-EE89EABBE187}";
    const std::string ttsProxy = "CLSID\\{6E1E69A3-489F-4C69-882A-1D6749A391D9}";
    const struct {
        std::string path, value, expected;
    } values[] = {
        {tapiProxy, "", "TAPI Proxy"},
        {tapiProxy + "\\InprocServer32", "", KELVO_CALLEVENTHUB_MODULE},
        {tapiProxy + "\\InprocServer32", "ThreadingModel", "Both"},
        {ttsProxy, "", "Apartment-threaded proxy for TTS"},
        {ttsProxy + "\\InprocServer32", "", KELVO_CALLEVENTHUB_MODULE},
        {ttsProxy + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {ttsProxy + "\\ProgID", "", "KELvo.Switchboard.CallEventHub.TTSProxy.1"},
        {ttsProxy + "\\VersionIndependentProgID", "", "KELvo.Switchboard.CallEventHub.TTSProxy"},
        {"KELvo.Switchboard.CallEventHub.TTSProxy\\CurVer", "", "KELvo.Switchboard.CallEventHub.TTSProxy.1"},
    };
    for (const auto& v : values)
        EXPECT_EQ(ClassesRootString(v.path, v.value), v.expected) << v.path << " " << v.value;
    EXPECT_TRUE(ClassesRootKey(ttsProxy + "\\Programmable"));
    EXPECT_FALSE(ClassesRootKey(tapiProxy + "\\ProgID")) << "the TAPI Proxy has no ProgID";
    for (const char16_t* progId : {u"KELvo.Switchboard.CallEventHub.TTSProxy.1", u"KELvo.Switchboard.CallEventHub.TTSProxy"}) {
        Platform::CLSID clsid{};
        EXPECT_EQ(Platform::CLSIDFromProgID(progId, &clsid), Platform::S_OK);
        EXPECT_EQ(clsid, CLSID_TTSProxy);
    }

#ifdef KELVO_RES_EVENT_REGISTRAR
    Reg::Key source = Testing::RegisteredEventSource("Kelvo TAPI Event Handler");
    ASSERT_TRUE(source.IsOpen());
    std::string file;
    EXPECT_EQ(source.QueryString("EventMessageFile", file), Reg::ERROR_SUCCESS);
    EXPECT_EQ(file, KELVO_CALLEVENTHUB_MODULE);
    std::uint32_t displayName = 0, categories = 0;
    EXPECT_EQ(source.QueryDword("DisplayNameID", displayName), Reg::ERROR_SUCCESS);
    EXPECT_EQ(source.QueryDword("CategoryCount", categories), Reg::ERROR_SUCCESS);
    EXPECT_EQ(displayName, 1u);
    EXPECT_EQ(categories, 7u);
#endif

    ASSERT_EQ(Platform::UnregisterModule(KELVO_CALLEVENTHUB_MODULE), Platform::S_OK);
    EXPECT_FALSE(ClassesRootKey(tapiProxy));
    EXPECT_FALSE(ClassesRootKey(ttsProxy));
    EXPECT_FALSE(ClassesRootKey("KELvo.Switchboard.CallEventHub.TTSProxy.1"));
#ifdef KELVO_RES_EVENT_REGISTRAR
    EXPECT_FALSE(Testing::RegisteredEventSource("Kelvo TAPI Event Handler").IsOpen());
#endif
}

// Loaded as the object manager loads it, once, and never unloaded under its keeper and
// timers: the handle stays open for the rest of the test program.
TEST_F(CallEventHubModuleTest, TheModuleStaysLoadedWhileAProxyLivesAndUntilItsTelephonyObjectIsShutDown)
{
    void* module = dlopen(KELVO_CALLEVENTHUB_MODULE, RTLD_NOW);
    ASSERT_NE(module, nullptr) << dlerror();
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(module, "DllGetClassObject"));
    auto canUnloadNow = reinterpret_cast<CanUnloadNowFn>(dlsym(module, "DllCanUnloadNow"));
    ASSERT_TRUE(getClassObject && canUnloadNow);
    ASSERT_EQ(canUnloadNow(), Platform::S_OK);

    ComPtr<Platform::IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_TAPIProxy, Platform::IClassFactory::iid, factory.PutVoid()), Platform::S_OK);
    EXPECT_EQ(canUnloadNow(), Platform::S_FALSE) << "a class object is held";
    // Not aggregatable: refused, with nothing handed out.
    auto outer = Platform::MakeManualResetEvent();
    void* inner = &outer;
    EXPECT_EQ(factory->CreateInstance(outer.Get(), Platform::IID_IUnknown, &inner), Platform::CLASS_E_NOAGGREGATION);
    EXPECT_EQ(inner, nullptr);
    ComPtr<ITAPIProxy> proxy;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITAPIProxy, proxy.PutVoid()), Platform::S_OK);
    factory = nullptr;
    EXPECT_EQ(canUnloadNow(), Platform::S_FALSE) << "a TAPI Proxy lives";
    ComPtr<Platform::Telephony::ITTAPI> tapi;
    ASSERT_EQ(proxy->get_TAPI(tapi.Put()), Platform::S_OK);
    EXPECT_TRUE(tapi);
    tapi = nullptr;
    proxy = nullptr;
    // The telephony object is shut down 5 s after its last user went (on the module's own
    // clock, the steady one); the module is needed until then.
    EXPECT_EQ(canUnloadNow(), Platform::S_FALSE) << "the telephony object still waits for its shutdown";
    EXPECT_TRUE(Testing::Eventually([&] { return canUnloadNow() == Platform::S_OK; }, std::chrono::seconds(20)));

    // The speech proxy is made alone or aggregated, and holds the module too.
    ASSERT_EQ(getClassObject(CLSID_TTSProxy, Platform::IClassFactory::iid, factory.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IUnknown> aggregated;
    EXPECT_EQ(factory->CreateInstance(outer.Get(), Platform::IID_IUnknown, aggregated.PutVoid()), Platform::S_OK);
    ComPtr<ITTSProxyControl> control;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITTSProxyControl, control.PutVoid()), Platform::S_OK);
    factory = nullptr;
    EXPECT_EQ(canUnloadNow(), Platform::S_FALSE);
    aggregated = nullptr;
    control = nullptr;
    EXPECT_EQ(canUnloadNow(), Platform::S_OK);
}

// The handler's and the line configuration's classes: their keys, ProgIDs and categories,
// and their class objects refusing an outer object.
TEST_F(CallEventHubModuleTest, TheHandlerAndTheLineAreRegisteredAndServedByTheModule)
{
    ASSERT_EQ(Platform::RegisterModule(KELVO_CALLEVENTHUB_MODULE), Platform::S_OK);
    const std::string handler = "CLSID\\{D697D9D2-90AF-4620-B41A-1AA16C7F5042}";
    const std::string line = "CLSID\\{47A6A006-F293-4515-B7A4-B3EB95276E0C}";
    const std::string activeObjects = "\\Implemented Categories\\{EE3623B1-02CE-11D3-9602-00000101371B}";
    const std::string contextProviders = "\\Implemented Categories\\{EE3623B5-02CE-11D3-9602-00000101371B}";
    const struct {
        std::string path, value, expected;
    } values[] = {
        {handler, "", "TAPI Event Handler"},
        {handler + "\\InprocServer32", "", KELVO_CALLEVENTHUB_MODULE},
        {handler + "\\InprocServer32", "ThreadingModel", "Free"},
        {handler + "\\ProgID", "", "KELvo.Switchboard.CallEventHub.2"},
        {handler + "\\VersionIndependentProgID", "", "KELvo.Switchboard.CallEventHub"},
        {"KELvo.Switchboard.CallEventHub.2", "", "TAPI Event Handler."},
        {"KELvo.Switchboard.CallEventHub\\CurVer", "", "KELvo.Switchboard.CallEventHub.2"},
        {"Component Categories\\{EE3623B5-02CE-11d3-9602-00000101371B}", "409", "KELvo TAPI Context Providers"},
        {line, "", "Store handled line parameters"},
        {line + "\\InprocServer32", "ThreadingModel", "Free"},
        {line + "\\ProgID", "", "KELvo.Switchboard.CallEventHub.Line.1"},
        {line + "\\VersionIndependentProgID", "", "KELvo.Switchboard.CallEventHub.Line"},
        {"KELvo.Switchboard.CallEventHub.Line\\CurVer", "", "KELvo.Switchboard.CallEventHub.Line.1"},
    };
    for (const auto& v : values)
        EXPECT_EQ(ClassesRootString(v.path, v.value), v.expected) << v.path << " " << v.value;
    EXPECT_TRUE(ClassesRootKey(handler + activeObjects));
    EXPECT_TRUE(ClassesRootKey(handler + contextProviders));
    EXPECT_TRUE(ClassesRootKey(line + activeObjects));
    EXPECT_FALSE(ClassesRootKey(line + contextProviders));
    EXPECT_TRUE(ClassesRootKey(line + "\\Programmable"));
    EXPECT_FALSE(ClassesRootKey(handler + "\\Programmable"));
    const struct {
        const char16_t* progId;
        const Platform::CLSID* clsid;
    } progIds[] = {{u"KELvo.Switchboard.CallEventHub", &CLSID_CallEventHub},
                   {u"KELvo.Switchboard.CallEventHub.2", &CLSID_CallEventHub},
                   {u"KELvo.Switchboard.CallEventHub.Line", &CLSID_CallEventHubLine},
                   {u"KELvo.Switchboard.CallEventHub.Line.1", &CLSID_CallEventHubLine}};
    for (const auto& p : progIds) {
        Platform::CLSID clsid{};
        EXPECT_EQ(Platform::CLSIDFromProgID(p.progId, &clsid), Platform::S_OK);
        EXPECT_EQ(clsid, *p.clsid);
    }

    // The module's class objects make both classes and refuse an outer object. The module
    // stays loaded, as the object manager keeps it.
    void* library = dlopen(KELVO_CALLEVENTHUB_MODULE, RTLD_NOW);
    ASSERT_NE(library, nullptr);
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(library, "DllGetClassObject"));
    ASSERT_NE(getClassObject, nullptr);
    for (const auto* clsid : {&CLSID_CallEventHub, &CLSID_CallEventHubLine}) {
        ComPtr<Platform::IClassFactory> factory;
        ASSERT_EQ(getClassObject(*clsid, Platform::IClassFactory::iid, factory.PutVoid()), Platform::S_OK);
        ComPtr<IActiveObject> object;
        EXPECT_EQ(factory->CreateInstance(nullptr, Platform::IidOf<IActiveObject>(), object.PutVoid()), Platform::S_OK);
        EXPECT_TRUE(object);
        Platform::IUnknown* outer = object.Get();
        void* aggregated = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->CreateInstance(outer, Platform::IID_IUnknown, &aggregated), Platform::CLASS_E_NOAGGREGATION);
        EXPECT_EQ(aggregated, nullptr);
    }

    ASSERT_EQ(Platform::UnregisterModule(KELVO_CALLEVENTHUB_MODULE), Platform::S_OK);
    EXPECT_FALSE(ClassesRootKey(handler));
    EXPECT_FALSE(ClassesRootKey(line));
    EXPECT_FALSE(ClassesRootKey("KELvo.Switchboard.CallEventHub"));
    EXPECT_FALSE(ClassesRootKey("KELvo.Switchboard.CallEventHub.Line.1"));
}

} // namespace
