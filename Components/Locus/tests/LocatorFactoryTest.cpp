// The local factory and the active object: the one locator of a process whichever way it is
// asked for (a factory object, the active object's Get2; its Get gives the active object itself),
// built once under concurrent callers, not kept when its store cannot be reached; the active
// object's answers to the manager; the module's registration of both classes; and a process
// that takes the locator through the module and ends.
#include "Components/Locus/LocatorFactory.h"
#include "Components/Locus/tests/ClassesRootKeys.h"
#include "Components/Locus/tests/LocatorStoreTest.h"
#include "Testing/ChildProcess.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/TempDirectory.h"
#include "Testing/Wait.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace KELvo::Locus::Tests {
namespace {

using namespace SettingsStore::Tests;
using Platform::GUID;
using Platform::HRESULT;
using Platform::IUnknown;
using Platform::S_OK;
namespace Reg = Platform::Registry;

constexpr const char16_t* kAliceSid = u"S-1-5-21-1-2-3-1101";
constexpr const char16_t* kBobSid = u"S-1-5-21-1-2-3-1102";

// The identity of an object: what it answers for IID_IUnknown.
ComPtr<IUnknown> Identity(IUnknown* object)
{
    ComPtr<IUnknown> identity;
    if (object) { EXPECT_EQ(object->QueryInterface(Platform::IID_IUnknown, identity.PutVoid()), S_OK); }
    return identity;
}

// Whether the locator knows the user with the SID.
bool Knows(ILocationManager* locator, const char16_t* sid)
{
    ComPtr<ILmUserInfo> user;
    return locator && locator->get_UserInfo(Bstr(sid), user.Put()) == S_OK && user;
}

// A reader that fails the case when the active object reads it: the locator needs nothing
// from its configuration object.
class CUntouchedReader final
    : public Platform::ComObject<CUntouchedReader, Platform::DispatchImpl<IConfigObjectReader>> {
public:
    HRESULT get_ConfigObject(IConfigObject** object) override
    {
        ADD_FAILURE() << "the active object read its configuration object";
        if (object) *object = nullptr;
        return Platform::E_FAIL;
    }
    HRESULT GetPropertyValue(const Bstr& name, std::int32_t, std::int32_t, Variant*) override
    {
        ADD_FAILURE() << "the active object read the property " << name.Utf8();
        return Platform::E_FAIL;
    }
};

// ---- The active object's answers, without a store --------------------------------------

TEST(LocatorActiveObjectTest, TheManagerMayLoadItAnyWayButNeverReloadIt)
{
    ComPtr<CLocationManagerActiveObject> object = CLocationManagerActiveObject::Make();
    ComPtr<CUntouchedReader> reader = CUntouchedReader::Make();
    IConfigObjectReader* const readers[] = {reader.Get(), nullptr};
    for (IConfigObjectReader* r : readers) {
        SCOPED_TRACE(r ? "a reader" : "no reader");
        std::int32_t flags = -1;
        EXPECT_EQ(object->Load(r, &flags), S_OK);
        EXPECT_EQ(flags, 1);
        EXPECT_EQ(object->BeforeReload(r), Platform::E_FAIL);
        EXPECT_EQ(object->Reload(r), Platform::E_FAIL);
    }
    EXPECT_EQ(object->Load(reader.Get(), nullptr), Platform::E_POINTER);
    EXPECT_EQ(object->Unload(), S_OK);
    EXPECT_EQ(object->Ping(), S_OK);
    // Unloading changes nothing: it still loads and answers.
    std::int32_t flags = 0;
    EXPECT_EQ(object->Load(reader.Get(), &flags), S_OK);
    EXPECT_EQ(flags, 1);
}

TEST(LocatorActiveObjectTest, Get2RefusesEveryInterfaceButTheLocatorsAndGivesNothingWithoutAStore)
{
    ComPtr<CLocationManagerActiveObject> object = CLocationManagerActiveObject::Make();
    EXPECT_EQ(object->Get(nullptr), Platform::E_POINTER);
    EXPECT_EQ(object->Get2(IID_ILocationManager, nullptr), Platform::E_POINTER);

    // No store is registered here: the locator cannot be built, but Get and Get2 for
    // IUnknown need no locator: they give the active object itself.
    void* got = reinterpret_cast<void*>(0x1);
    EXPECT_TRUE(Platform::FAILED(object->Get2(IID_ILocationManager, &got)));
    EXPECT_EQ(got, nullptr);
    ComPtr<IUnknown> self;
    ASSERT_EQ(object->Get(self.Put()), S_OK);
    EXPECT_EQ(self.Get(), Identity(static_cast<IActiveObject*>(object.Get())).Get());
    ComPtr<IUnknown> self2;
    ASSERT_EQ(object->Get2(Platform::IID_IUnknown, self2.PutVoid()), S_OK);
    EXPECT_EQ(self2.Get(), self.Get());

    // The object answers these itself, but they are no working objects of its pool.
    const struct {
        const char* what;
        GUID iid;
    } refused[] = {
        {"the local factory's interface", IID_ILocationManagerLocalFactory},
        {"IActiveObject", IID_IActiveObject},
        {"IWorkingObjectPool", IID_IWorkingObjectPool},
        {"IDispatch", Platform::IID_IDispatch},
        {"an unknown interface", Platform::MakeGuid("{0BADF00D-0000-4000-8000-000000000001}")},
    };
    for (const auto& c : refused) {
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(object->Get2(c.iid, &out), Platform::E_NOINTERFACE) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
    }
    // The object's identity stays its own: it never answers for the locator.
    ComPtr<ILocationManager> asLocator;
    EXPECT_EQ(object->QueryInterface(IID_ILocationManager, asLocator.PutVoid()), Platform::E_NOINTERFACE);
}

TEST(LocatorActiveObjectTest, ErrorInformationIsVouchedForTheClassesOwnInterfaces)
{
    ComPtr<CLocationManagerActiveObject> object = CLocationManagerActiveObject::Make();
    ComPtr<CLocationManagerLocalFactory> factory = CLocationManagerLocalFactory::Make();
    const struct {
        const char* what;
        Platform::ISupportErrorInfo* support;
        GUID iid;
        HRESULT expected;
    } cases[] = {
        {"active object, IActiveObject", object.Get(), IID_IActiveObject, S_OK},
        {"active object, IWorkingObjectPool", object.Get(), IID_IWorkingObjectPool, S_OK},
        {"active object, IUnknown", object.Get(), Platform::IID_IUnknown, Platform::S_FALSE},
        {"active object, ILocationManager", object.Get(), IID_ILocationManager, Platform::S_FALSE},
        {"factory, its interface", factory.Get(), IID_ILocationManagerLocalFactory, S_OK},
        {"factory, IDispatch", factory.Get(), Platform::IID_IDispatch, Platform::S_FALSE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.support->InterfaceSupportsErrorInfo(c.iid), c.expected) << c.what;
}

TEST(LocatorActiveObjectTest, ANullOutPointerIsRefusedBeforeAnythingIsBuilt)
{
    ComPtr<CLocationManagerLocalFactory> factory = CLocationManagerLocalFactory::Make();
    EXPECT_EQ(factory->get_Locus(nullptr), Platform::E_INVALIDARG);
}

// ---- The module's classes --------------------------------------------------------------

// An object that aggregates one of the module's classes.
class COuter final : public Platform::ComObject<COuter, Platform::ISupportErrorInfo> {
public:
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID) override { return Platform::S_FALSE; }
};

class LocusClassesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        ASSERT_EQ(Platform::RegisterModule(KELVO_LOCUS_MODULE), S_OK);
    }
};

struct RegisteredClass {
    const char* clsid;
    const char* progId;
    const char* description;
    GUID id;
    GUID itf; // an interface of the class
};
const RegisteredClass kClasses[] = {
    {"{7929E94B-C319-4DE2-ACFE-5959D83E417C}", "KELvo.Locus.Factory", "Locus Factory",
     CLSID_LocationManagerLocalFactory, IID_ILocationManagerLocalFactory},
    {"{34C7D779-5ED8-48B4-98F7-3EA382059BC4}", "KELvo.Locus.Manager.AO", "User Locator active object",
     CLSID_LocationManagerActiveObject, IID_IWorkingObjectPool},
};

TEST_F(LocusClassesTest, BothClassesAreRegisteredInProcessFreeThreadedAndTheLocatorsClassIsNot)
{
    for (const RegisteredClass& c : kClasses) {
        SCOPED_TRACE(c.progId);
        const std::string key = std::string("CLSID\\") + c.clsid;
        const std::string versioned = std::string(c.progId) + ".1";
        const struct {
            std::string path, name, value;
        } values[] = {
            {key, "", c.description},
            {key + "\\ProgID", "", versioned},
            {key + "\\VersionIndependentProgID", "", c.progId},
            {key + "\\InprocServer32", "", KELVO_LOCUS_MODULE},
            {key + "\\InprocServer32", "ThreadingModel", "Free"},
            {key + "\\TypeLib", "", "{8AB46B62-B5AF-4A3D-A7D3-B6D29ADB4FF4}"},
            {versioned, "", c.description},
            {versioned + "\\CLSID", "", c.clsid},
            {c.progId, "", c.description},
            {std::string(c.progId) + "\\CLSID", "", c.clsid},
            {std::string(c.progId) + "\\CurVer", "", versioned},
            {"Component Categories\\{EE3623B0-02CE-11D3-9602-00000101371B}", "409", "KELvo Components"},
        };
        for (const auto& v : values)
            EXPECT_EQ(RegistryText(v.path, v.name), v.value) << v.path << " " << v.name;
        EXPECT_TRUE(KeyExists(key + "\\Implemented Categories\\{EE3623B0-02CE-11D3-9602-00000101371B}"));

        GUID byProgId{};
        ASSERT_EQ(Platform::CLSIDFromProgID(Platform::Utf8ToUtf16(c.progId), &byProgId), S_OK);
        EXPECT_EQ(byProgId, c.id);
    }
    // The class-object proxy serves the locator's class identifier; the module must not.
    EXPECT_FALSE(KeyExists("CLSID\\{F7E4024B-7AF2-457B-9492-8FC9B3AE9395}\\InprocServer32"));

    ASSERT_EQ(Platform::UnregisterModule(KELVO_LOCUS_MODULE), S_OK);
    for (const RegisteredClass& c : kClasses) {
        EXPECT_FALSE(KeyExists(std::string("CLSID\\") + c.clsid)) << c.progId;
        EXPECT_FALSE(KeyExists(c.progId)) << c.progId;
    }
}

TEST_F(LocusClassesTest, BothClassesCanBeAggregated)
{
    for (const RegisteredClass& c : kClasses) {
        ComPtr<COuter> outer = COuter::Make();
        ComPtr<IUnknown> inner;
        ASSERT_EQ(Platform::CoCreateInstance(c.id, outer.Get(), Platform::CLSCTX_ALL, Platform::IID_IUnknown,
                                             inner.PutVoid()),
                  S_OK)
            << c.progId;
        ComPtr<IUnknown> own;
        EXPECT_EQ(inner->QueryInterface(c.itf, own.PutVoid()), S_OK) << c.progId;
        EXPECT_EQ(Identity(own.Get()).Get(), static_cast<IUnknown*>(outer.Get())) << c.progId << ": the outer is the identity";
    }
}

// ---- The locator over a store ----------------------------------------------------------

// Alice is in the configuration before any locator is built.
class LocatorFactoryTest : public LocatorStoreTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocatorStoreTest::SetUp());
        ASSERT_TRUE(ImportUser(kAliceId));
        ASSERT_NO_FATAL_FAILURE(Commit());
    }
    // The locator of the classes linked here lives until it is dropped: dropped while the store
    // is still there, as the module's end drops it.
    void TearDown() override
    {
        ReleaseLocatorSingleton();
        LocatorStoreTest::TearDown();
    }

    static ComPtr<ILocationManager> TakeLocator(ILocationManagerLocalFactory* factory)
    {
        ComPtr<ILocationManager> locator;
        EXPECT_EQ(factory->get_Locus(locator.Put()), S_OK) << ErrorDescription().Utf8();
        return locator;
    }
};

TEST_P(LocatorFactoryTest, EveryWayToTheLocatorGivesTheSameInstance)
{
    ComPtr<CLocationManagerLocalFactory> client = CLocationManagerLocalFactory::Make();
    ComPtr<ILocationManager> first = TakeLocator(client.Get());
    ASSERT_TRUE(first);
    EXPECT_TRUE(Knows(first.Get(), kAliceSid));

    ComPtr<CLocationManagerActiveObject> object = CLocationManagerActiveObject::Make();
    ComPtr<ILocationManager> throughGet2;
    ASSERT_EQ(object->Get2(IID_ILocationManager, throughGet2.PutVoid()), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(throughGet2.Get(), first.Get());

    // Get gives the active object, never the locator.
    ComPtr<IUnknown> pooled;
    ASSERT_EQ(object->Get(pooled.Put()), S_OK) << ErrorDescription().Utf8();
    EXPECT_NE(pooled.Get(), Identity(first.Get()).Get());
    ComPtr<ILocationManager> throughGet;
    EXPECT_EQ(pooled->QueryInterface(IID_ILocationManager, throughGet.PutVoid()), Platform::E_NOINTERFACE);

    // A factory object made after the client's went still finds the same instance: the
    // locator keeps the factory object that made it, and so the holder.
    client = nullptr;
    ComPtr<CLocationManagerLocalFactory> later = CLocationManagerLocalFactory::Make();
    EXPECT_EQ(TakeLocator(later.Get()).Get(), first.Get());
}

TEST_P(LocatorFactoryTest, CallersAtOnceShareOneLocatorBuiltOnce)
{
    constexpr int kCallers = 4;
    Testing::Gate start;
    std::vector<ComPtr<ILocationManager>> taken(kCallers);
    std::vector<HRESULT> results(kCallers, Platform::E_FAIL);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] {
            ComPtr<CLocationManagerLocalFactory> factory = CLocationManagerLocalFactory::Make();
            if (!start.Wait()) return;
            results[i] = factory->get_Locus(taken[i].Put());
        });
    start.Open();
    for (std::thread& t : callers) t.join();
    for (int i = 0; i < kCallers; ++i) {
        ASSERT_EQ(results[i], S_OK) << "caller " << i;
        EXPECT_EQ(taken[i].Get(), taken[0].Get()) << "caller " << i;
    }
}

TEST_P(LocatorFactoryTest, AStoreThatCannotBeReachedFailsTheCallAndTheNextCallBuildsTheLocator)
{
    ComPtr<CLocationManagerLocalFactory> factory = CLocationManagerLocalFactory::Make();
    Testing::ConfigStoreFixture::SetConnectString(std::nullopt);
    ComPtr<ILocationManager> locator;
    EXPECT_EQ(factory->get_Locus(locator.Put()), E_CFG_NO_STORAGE_INFO);
    EXPECT_FALSE(locator);
    EXPECT_FALSE(ErrorDescription().Empty()) << "the store's error information reaches the caller";
    ComPtr<CLocationManagerActiveObject> object = CLocationManagerActiveObject::Make();
    EXPECT_EQ(object->Get2(IID_ILocationManager, locator.PutVoid()), E_CFG_NO_STORAGE_INFO)
        << "the pool's Get2 fails as get Locus does";
    EXPECT_FALSE(locator);

    Testing::ConfigStoreFixture::SetConnectString(store_->ConnectString());
    // What was committed while no locator existed is in the index built now.
    ASSERT_TRUE(ImportUser(kBobId));
    ASSERT_NO_FATAL_FAILURE(Commit());
    ASSERT_EQ(object->Get2(IID_ILocationManager, locator.PutVoid()), S_OK) << ErrorDescription().Utf8();
    EXPECT_TRUE(Knows(locator.Get(), kAliceSid));
    EXPECT_TRUE(Knows(locator.Get(), kBobSid));
    EXPECT_EQ(TakeLocator(factory.Get()).Get(), locator.Get());
}

TEST_P(LocatorFactoryTest, TheLocatorOutlivesItsClientsAndFollowsCommitsUntilItIsDropped)
{
    ComPtr<ILocationManager> locator = TakeLocator(CLocationManagerLocalFactory::Make().Get());
    ASSERT_TRUE(locator);
    ILocationManager* const instance = locator.Get();
    locator = nullptr; // no client holds it or any factory object now

    ASSERT_TRUE(ImportUser(kBobId));
    ASSERT_NO_FATAL_FAILURE(Commit());
    ComPtr<ILocationManager> again = TakeLocator(CLocationManagerLocalFactory::Make().Get());
    EXPECT_EQ(again.Get(), instance);
    EXPECT_TRUE(Knows(again.Get(), kBobSid)) << "the kept locator followed the commit";
}

KELVO_LOCATOR_STORE_CASES(LocatorFactoryTest);

// ---- Through the module, as another module or process takes the locator ----------------

class LocatorModuleTest : public LocatorStoreTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LocatorStoreTest::SetUp());
        ASSERT_TRUE(ImportUser(kAliceId));
        ASSERT_NO_FATAL_FAILURE(Commit());
        ASSERT_EQ(Platform::RegisterModule(KELVO_LOCUS_MODULE), S_OK);
    }

    template <class Itf>
    static ComPtr<Itf> CreateByProgId(const char16_t* progId)
    {
        GUID clsid{};
        EXPECT_EQ(Platform::CLSIDFromProgID(progId, &clsid), S_OK);
        ComPtr<Itf> made;
        EXPECT_EQ(Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL, Platform::IidOf<Itf>(),
                                             made.PutVoid()),
                  S_OK);
        return made;
    }
};

// Left to the module's end on purpose: the module drops the locator when the process ends,
// which must end cleanly (the process below runs this case alone and watches its end).
TEST_P(LocatorModuleTest, ALocatorTakenThroughTheModuleIsTheActiveObjectsAndEndsWithTheModule)
{
    ComPtr<ILocationManagerLocalFactory> factory = CreateByProgId<ILocationManagerLocalFactory>(u"KELvo.Locus.Factory");
    ASSERT_TRUE(factory);
    ComPtr<ILocationManager> locator;
    ASSERT_EQ(factory->get_Locus(locator.Put()), S_OK) << ErrorDescription().Utf8();
    EXPECT_TRUE(Knows(locator.Get(), kAliceSid));

    ComPtr<IWorkingObjectPool> pool = CreateByProgId<IWorkingObjectPool>(u"KELvo.Locus.Manager.AO");
    ASSERT_TRUE(pool);
    ComPtr<ILocationManager> throughPool;
    ASSERT_EQ(pool->Get2(IID_ILocationManager, throughPool.PutVoid()), S_OK);
    EXPECT_EQ(Identity(throughPool.Get()).Get(), Identity(locator.Get()).Get());
}

// The locator a client took and let go is what keeps the module's objects alive, and with
// them a server process (every object of a module holds one of its server references): the
// module counts it as a kept instance and lets it go when asked whether the module can go,
// as a server's manager asks when it stops. A locator or factory object a client still holds
// keeps both.
TEST_P(LocatorModuleTest, AnIdleLocatorLetsTheModuleGoAndOneAClientHoldsKeepsIt)
{
    void* module = dlopen(KELVO_LOCUS_MODULE, RTLD_NOW);
    ASSERT_NE(module, nullptr) << dlerror();
    const auto canUnloadNow = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllCanUnloadNow"));
    ASSERT_NE(canUnloadNow, nullptr);

    ComPtr<ILocationManagerLocalFactory> factory = CreateByProgId<ILocationManagerLocalFactory>(u"KELvo.Locus.Factory");
    ASSERT_TRUE(factory);
    ComPtr<ILocationManager> locator;
    ASSERT_EQ(factory->get_Locus(locator.Put()), S_OK) << ErrorDescription().Utf8();
    EXPECT_EQ(canUnloadNow(), Platform::S_FALSE) << "a client holds the locator and its factory object";
    locator = nullptr;
    EXPECT_EQ(canUnloadNow(), Platform::S_FALSE) << "a client holds the factory object that made the locator";
    ASSERT_EQ(factory->get_Locus(locator.Put()), S_OK);
    factory = nullptr;
    EXPECT_EQ(canUnloadNow(), Platform::S_FALSE) << "a client holds the locator";
    EXPECT_TRUE(Knows(locator.Get(), kAliceSid)) << "the locator the client holds still answers";
    locator = nullptr;
    EXPECT_EQ(canUnloadNow(), S_OK) << "only the module held the locator";

    // Asked for again, a locator is built anew over the store.
    factory = CreateByProgId<ILocationManagerLocalFactory>(u"KELvo.Locus.Factory");
    ASSERT_TRUE(factory);
    ASSERT_EQ(factory->get_Locus(locator.Put()), S_OK) << ErrorDescription().Utf8();
    EXPECT_TRUE(Knows(locator.Get(), kAliceSid));
    EXPECT_EQ(canUnloadNow(), Platform::S_FALSE);
    dlclose(module);
}

KELVO_LOCATOR_STORE_CASES(LocatorModuleTest);

// The case above in a process of its own, which has to end with exit status 0 and nothing
// reported by the sanitizers while the module drops the locator at its end.
TEST(LocatorProcessEndTest, AProcessThatTookTheLocatorEndsCleanly)
{
    Testing::TempDirectory folder("locator-end");
    const std::string log = (std::filesystem::path(folder.Path()) / "child.log").string();
    Testing::ChildProcess child([&](int) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0) return 126;
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        char program[] = "/proc/self/exe";
        char filter[] = "--gtest_filter=*LocatorModuleTest.ALocatorTakenThroughTheModule*";
        char* argv[] = {program, filter, nullptr};
        ::execv(program, argv);
        return 127;
    });
    const int status = child.Join(4 * Testing::kChildPatienceMs);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(status, 0) << text.str();
    EXPECT_NE(text.str().find("[  PASSED  ] 1 test"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("Sanitizer"), std::string::npos) << text.str();
}

} // namespace
} // namespace KELvo::Locus::Tests
