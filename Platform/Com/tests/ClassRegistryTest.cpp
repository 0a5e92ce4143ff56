// Classes created from a module loaded with dlopen, ProgIDs, categories and factory kinds.
#include "Platform/Com/tests/TestGreeter.h"

#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/EventObject.h"
#include "Platform/Com/RegistrationStore.h"
#include "Testing/ChildProcess.h"
#include "Testing/TempStateRoot.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace Platform;
using namespace ComTest;

// Every test starts from an empty registration store with the test module registered.
class ClassRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh in-memory store for each test keeps registrations from leaking between tests. It
        // has to be in place before RegisterModule, which writes to the current store. If
        // registration fails, the ASSERT keeps the test body from running.
        SetRegistrationStore(MakeMemoryRegistrationStore());
        ASSERT_EQ(RegisterModule(KELVO_TEST_MODULE), S_OK);
    }
    void TearDown() override { SetRegistrationStore(nullptr); }
};

TEST_F(ClassRegistry, CreatesByProgIdVersionIndependentProgIdAndClsid)
{
    // The first three names are ProgIDs, the third in lower case to show that lookup ignores case;
    // the fourth is a CLSID in braces, which the same call accepts in place of a ProgID.
    for (const char16_t* name : {u"KELvo.Test.Greeter.1", u"KELvo.Test.Greeter", u"kelvo.test.greeter",
                                 u"{6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C20}"}) {
        SCOPED_TRACE(Utf16ToUtf8(name));
        ComPtr<IGreeter> g;
        ASSERT_EQ(CreateInstanceByName(name, nullptr, IID_IGreeter, g.PutVoid()), S_OK);
        Variant r;
        // Late-bound call with the tone left out: the answer ends in an exclamation mark, whereas
        // ToneNeutral gives "Hello, world." in SharedRegistration, so the omitted argument does
        // not fall back to neutral. The temporary vector lives until the end of the full
        // expression, so its data stays valid during the call.
        ASSERT_EQ(DispatchCall(g.Get(), u"Greet", DISPATCH_METHOD, std::vector<Variant>{Variant(1)}.data(), 1, &r), S_OK);
        EXPECT_EQ(r, Variant(u"Hello, world!"));
    }
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(u"KELvo.Test.Counter", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Counter);
    Bstr progId;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_Counter, &progId), S_OK);
    EXPECT_EQ(progId, Bstr(u"KELvo.Test.Counter.2"));

    // The counter is a singleton: every creation gives the same object.
    ComPtr<ICounter> c1, c2;
    ASSERT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, c1.PutVoid()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_INPROC_SERVER, IID_ICounter, c2.PutVoid()), S_OK);
    EXPECT_EQ(c1.Get(), c2.Get());
}

TEST_F(ClassRegistry, WritesTheUsualKeys)
{
    auto store = GetRegistrationStore();
    const std::string key = "CLSID\\{6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C20}";
    EXPECT_EQ(store->GetValue(key, ""), "Greeter Class");
    auto path = store->GetValue(key + "\\InprocServer32", "");
    ASSERT_TRUE(path);
    char real[PATH_MAX];
    ASSERT_TRUE(realpath(KELVO_TEST_MODULE, real));
    char registered[PATH_MAX];
    ASSERT_TRUE(realpath(path->c_str(), registered));
    EXPECT_STREQ(registered, real);
    EXPECT_EQ(store->GetValue(key + "\\ProgID", ""), "KELvo.Test.Greeter.1");
    EXPECT_EQ(store->GetValue(key + "\\VersionIndependentProgID", ""), "KELvo.Test.Greeter");
    EXPECT_EQ(store->GetValue("KELvo.Test.Greeter\\CurVer", ""), "KELvo.Test.Greeter.1");
    EXPECT_EQ(store->GetValue("KELvo.Test.Greeter.1\\CLSID", ""), "{6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C20}");
    EXPECT_TRUE(store->KeyExists(key + "\\Implemented Categories\\{6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C01}"));

    // Unregistering has to remove the class key and both ProgID keys; once they are gone, creation
    // by CLSID finds nothing and reports REGDB_E_CLASSNOTREG. The store fetched at the top shows
    // the change without being fetched again.
    ASSERT_EQ(UnregisterModule(KELVO_TEST_MODULE), S_OK);
    EXPECT_FALSE(store->KeyExists(key));
    EXPECT_FALSE(store->KeyExists("KELvo.Test.Greeter"));
    EXPECT_FALSE(store->KeyExists("KELvo.Test.Greeter.1"));
    ComPtr<IGreeter> g;
    EXPECT_EQ(CoCreateInstance(CLSID_Greeter, nullptr, CLSCTX_ALL, IID_IGreeter, g.PutVoid()), REGDB_E_CLASSNOTREG);
}

TEST_F(ClassRegistry, EnumeratesClassesOfACategory)
{
    std::vector<CLSID> classes;
    ASSERT_EQ(EnumClassesOfCategory(CATID_KelvoTestComponents, &classes), S_OK);
    EXPECT_EQ(classes, (std::vector<CLSID>{CLSID_Greeter, CLSID_Counter}));
    // The same vector is passed again with two entries in it: the call must replace its contents,
    // not append, to leave one entry here and none after the next call.
    ASSERT_EQ(EnumClassesOfCategory(CATID_KelvoTestValues, &classes), S_OK);
    EXPECT_EQ(classes, std::vector<CLSID>{CLSID_Counter});
    ASSERT_EQ(EnumClassesOfCategory(MakeGuid("{00000000-0000-0000-0000-0000000000AB}"), &classes), S_OK);
    EXPECT_TRUE(classes.empty());
    Bstr text;
    ASSERT_EQ(GetCategoryDescription(CATID_KelvoTestValues, &text), S_OK);
    EXPECT_EQ(text, Bstr(u"Kelvo Test Value Objects"));
    std::vector<RegisteredCategory> all;
    ASSERT_EQ(EnumCategories(&all), S_OK);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].catid, CATID_KelvoTestComponents);
    EXPECT_EQ(all[0].description, Bstr(u"Kelvo Test Components"));
    EXPECT_EQ(all[1].catid, CATID_KelvoTestValues);
    EXPECT_TRUE(ClassImplementsCategory(CLSID_Counter, CATID_KelvoTestValues));
    EXPECT_FALSE(ClassImplementsCategory(CLSID_Greeter, CATID_KelvoTestValues));
}

TEST_F(ClassRegistry, UnknownClassesAndProgIds)
{
    ComPtr<IUnknown> p;
    const CLSID unknown = MakeGuid("{0BADC0DE-0000-0000-0000-000000000001}");
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, p.PutVoid()), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoGetClassObject(unknown, CLSCTX_ALL, nullptr, IID_IClassFactory, p.PutVoid()), REGDB_E_CLASSNOTREG);
    CLSID clsid;
    for (const char16_t* bad : {u"KELvo.Test.Nothing", u"", u"CLSID\\{6C1D5E2A-4A31-4B7E-9C55-0E7F1A2B3C20}"}) {
        EXPECT_EQ(CLSIDFromProgID(bad, &clsid), CO_E_CLASSSTRING);
        EXPECT_EQ(CreateInstanceByName(bad, nullptr, IID_IUnknown, p.PutVoid()), CO_E_CLASSSTRING);
    }
    // A class whose module is missing.
    GetRegistrationStore()->SetValue("CLSID\\{0BADC0DE-0000-0000-0000-000000000002}\\InprocServer32", "",
                                     "/nonexistent/libNothing.so");
    // The lookup succeeds here since the class has an InprocServer32 path; it is loading that file
    // that fails, so the error differs from the REGDB_E_CLASSNOTREG of an unregistered class.
    EXPECT_EQ(CoCreateInstance(MakeGuid("{0BADC0DE-0000-0000-0000-000000000002}"), nullptr, CLSCTX_ALL, IID_IUnknown,
                               p.PutVoid()),
              CO_E_DLLNOTFOUND);
}

TEST_F(ClassRegistry, AggregationAndUnloadingUnusedModules)
{
    // A greeter aggregated by an outer object hands back its inner IUnknown only.
    ComPtr<CCounter> outer = CCounter::Make();
    ComPtr<IUnknown> inner;
    ComPtr<IGreeter> g;
    // With an outer object COM allows only IUnknown to be asked for, because the outer needs the
    // inner object's own non-delegating IUnknown to control it. Asking for IGreeter is refused;
    // the same call with IID_IUnknown works.
    EXPECT_EQ(CoCreateInstance(CLSID_Greeter, outer.As<ICounter>().Get(), CLSCTX_ALL, IID_IGreeter, g.PutVoid()),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(CoCreateInstance(CLSID_Greeter, outer.As<ICounter>().Get(), CLSCTX_ALL, IID_IUnknown, inner.PutVoid()),
              S_OK);
    ASSERT_EQ(inner.As(&g), S_OK);
    // Released before the unload checks, leaving inner as the one pointer here that keeps the
    // greeter, and so the module, in use.
    g = nullptr;

    // While an object of the module lives the module stays; then it can go.
    CoFreeUnusedLibraries();
    // RTLD_NOLOAD never loads the library: it returns a handle only if the library is already
    // resident, which makes it a probe for whether CoFreeUnusedLibraries let the module go.
    void* loaded = dlopen(KELVO_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(loaded, nullptr);
    if (loaded) dlclose(loaded); // drop the reference NOLOAD took
    inner = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_EQ(dlopen(KELVO_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr);
    // ...and comes back on the next request.
    ASSERT_EQ(CoCreateInstance(CLSID_Greeter, nullptr, CLSCTX_ALL, IID_IGreeter, g.PutVoid()), S_OK);
}

// With a state root, registration goes to the settings store, so what one process
// registers another creates.
TEST(SharedRegistration, ClassRegisteredByOneProcessIsCreatableByAnother)
{
    Testing::TempStateRoot root;
    SetRegistrationStore(nullptr); // the default again, chosen with the root set

    ComPtr<IGreeter> g;
    // Fails before the child runs, which shows that the later success comes from the child's
    // registration. It also means that this process has already missed the name once, and must not
    // keep that answer.
    EXPECT_EQ(CreateInstanceByName(u"KELvo.Test.Greeter", nullptr, IID_IGreeter, g.PutVoid()), CO_E_CLASSSTRING);
    // Assertions made inside the child would not reach this process's test result, so the outcome
    // travels as the exit code that Join returns: 0 for success, 1 for failure.
    Testing::ChildProcess registrar([](int) { return RegisterModule(KELVO_TEST_MODULE) == S_OK ? 0 : 1; });
    ASSERT_EQ(registrar.Join(), 0);
    ASSERT_EQ(CreateInstanceByName(u"KELvo.Test.Greeter", nullptr, IID_IGreeter, g.PutVoid()), S_OK);
    Bstr text;
    ASSERT_EQ(g->Greet(1, ToneNeutral, &text), S_OK);
    EXPECT_EQ(text, Bstr(u"Hello, world."));
    std::vector<CLSID> classes;
    ASSERT_EQ(EnumClassesOfCategory(CATID_KelvoTestComponents, &classes), S_OK);
    EXPECT_EQ(classes, (std::vector<CLSID>{CLSID_Greeter, CLSID_Counter}));

    Testing::ChildProcess unregistrar([](int) { return UnregisterModule(KELVO_TEST_MODULE) == S_OK ? 0 : 1; });
    ASSERT_EQ(unregistrar.Join(), 0);
    ComPtr<IUnknown> p;
    // g still holds a living greeter, yet no new one can be made. By CLSID the class is missing;
    // by ProgID the name can no longer be turned into a CLSID, hence the different error.
    EXPECT_EQ(CoCreateInstance(CLSID_Greeter, nullptr, CLSCTX_ALL, IID_IUnknown, p.PutVoid()), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CreateInstanceByName(u"KELvo.Test.Counter", nullptr, IID_IUnknown, p.PutVoid()), CO_E_CLASSSTRING);

    g = nullptr;
    SetRegistrationStore(nullptr);
}

TEST_F(ClassRegistry, ClassObjectsRegisteredByTheProcessComeFirst)
{
    auto create = [](IUnknown* outer, REFIID riid, void** ppv) { return CCounter::CreateInstance(outer, riid, ppv); };
    const CLSID local = MakeGuid("{0BADC0DE-0000-0000-0000-000000000003}");
    DWORD multi = 0, single = 0;
    ASSERT_EQ(CoRegisterClassObject(local, MakeClassFactory(create, FactoryKind::Singleton).Get(),
                                    CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &multi),
              S_OK);
    ComPtr<ICounter> a, b;
    ASSERT_EQ(CoCreateInstance(local, nullptr, CLSCTX_ALL, IID_ICounter, a.PutVoid()), S_OK);
    ASSERT_EQ(CoCreateInstance(local, nullptr, CLSCTX_ALL, IID_ICounter, b.PutVoid()), S_OK);
    EXPECT_EQ(a.Get(), b.Get());
    // A cookie can be revoked once; the second try is refused. After that creation fails even
    // though a still keeps the singleton alive, because the lookup needs the registration, not the
    // object.
    EXPECT_EQ(CoRevokeClassObject(multi), S_OK);
    EXPECT_EQ(CoRevokeClassObject(multi), E_INVALIDARG);
    EXPECT_EQ(CoCreateInstance(local, nullptr, CLSCTX_ALL, IID_ICounter, b.PutVoid()), REGDB_E_CLASSNOTREG);

    // One registered for a single use serves one request; a registered class object
    // also stands in for the module's class.
    ASSERT_EQ(CoRegisterClassObject(CLSID_Greeter, MakeClassFactory(create, FactoryKind::Normal).Get(),
                                    CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &single),
              S_OK);
    ComPtr<IUnknown> u;
    EXPECT_EQ(CoCreateInstance(CLSID_Greeter, nullptr, CLSCTX_ALL, IID_IGreeter, u.PutVoid()), E_NOINTERFACE);
    EXPECT_EQ(CoCreateInstance(CLSID_Greeter, nullptr, CLSCTX_ALL, IID_IGreeter, u.PutVoid()), S_OK);
    EXPECT_EQ(CoRevokeClassObject(single), E_INVALIDARG);
}

TEST(ClassFactory, Kinds)
{
    auto create = [](IUnknown* outer, REFIID riid, void** ppv) { return CCounter::CreateInstance(outer, riid, ppv); };
    auto twoInstances = [&](FactoryKind kind, bool releaseFirst) {
        ComPtr<IClassFactory> f = MakeClassFactory(create, kind);
        ComPtr<ICounter> a, b;
        HRESULT ha = f->CreateInstance(nullptr, IID_ICounter, a.PutVoid());
        ICounter* first = a.Get();
        if (releaseFirst) a = nullptr;
        HRESULT hb = f->CreateInstance(nullptr, IID_ICounter, b.PutVoid());
        // The test of b keeps two null pointers from counting as the same object when both
        // requests fail.
        return std::tuple{ha, hb, b && first == b.Get()};
    };
    EXPECT_EQ(twoInstances(FactoryKind::Normal, false), std::tuple(S_OK, S_OK, false));
    EXPECT_EQ(twoInstances(FactoryKind::Singleton, false), std::tuple(S_OK, S_OK, true));
    EXPECT_EQ(twoInstances(FactoryKind::SharedInstance, false), std::tuple(S_OK, S_OK, true));
    EXPECT_EQ(std::get<1>(twoInstances(FactoryKind::SingleUse, false)), CLASS_E_CLASSNOTAVAILABLE);

    // A shared instance that every client let go of is replaced by a fresh one.
    ComPtr<IClassFactory> f = MakeClassFactory(create, FactoryKind::SharedInstance);
    ComPtr<ICounter> a;
    std::int32_t now = 0;
    ASSERT_EQ(f->CreateInstance(nullptr, IID_ICounter, a.PutVoid()), S_OK);
    // If this counter survived its release, the second Increment would give 5 + 1 = 6; the
    // expected 1 shows that counting began again from zero.
    a->Increment(5, &now);
    a = nullptr;
    ASSERT_EQ(f->CreateInstance(nullptr, IID_ICounter, a.PutVoid()), S_OK);
    a->Increment(1, &now);
    EXPECT_EQ(now, 1);
    ComPtr<IUnknown> u;
    EXPECT_EQ(f->CreateInstance(a.Get(), IID_IUnknown, u.PutVoid()), CLASS_E_NOAGGREGATION);
}

// A module that notes when the last server reference of the process goes.
class NotingModule final : public ComModule {
public:
    NotingModule() : ComModule({}) {}
    int released = 0;

protected:
    void OnServerProcessReleased() override { ++released; }
};

TEST(ServerProcess, LastServerReferenceOfTheProcessIsReportedByTheModuleThatDropsIt)
{
    // References other tests of this process left are set aside for the test.
    ULONG others = CoAddRefServerProcess() - 1;
    for (ULONG i = 0; i <= others; ++i)
        CoReleaseServerProcess();

    NotingModule m;
    char exe[PATH_MAX];
    ASSERT_TRUE(realpath("/proc/self/exe", exe));
    EXPECT_EQ(m.Path(), exe); // a module of the program itself
    // Lock takes a reference on the module and one on the process. The process count from here is
    // 1, then 2 with the other holder, 1 after Unlock, 2 after the second Lock, 1 after
    // CoReleaseServerProcess, and 0 at the last Unlock, which is where released becomes 1.
    EXPECT_EQ(m.Lock(), 1);
    CoAddRefServerProcess(); // someone else in the process, another module say
    EXPECT_EQ(m.Unlock(), 0);
    EXPECT_EQ(m.released, 0) << "the module's own count reached zero, the process's did not";
    EXPECT_EQ(m.CanUnloadNow(), S_OK);
    m.Lock();
    EXPECT_EQ(CoReleaseServerProcess(), 1u);
    EXPECT_EQ(m.released, 0);
    m.Unlock();
    EXPECT_EQ(m.released, 1);

    for (ULONG i = 0; i < others; ++i)
        CoAddRefServerProcess();
}

// A lock on the library alone keeps the module from being unloaded, and leaves the process's
// server references as they were.
TEST(ServerProcess, ALibraryLockKeepsTheModuleButNotTheProcess)
{
    NotingModule m;
    const ULONG before = CoAddRefServerProcess() - 1;
    CoReleaseServerProcess();
    EXPECT_EQ(m.LockLibrary(), 1);
    EXPECT_EQ(m.CanUnloadNow(), S_FALSE);
    EXPECT_EQ(CoAddRefServerProcess() - 1, before);
    CoReleaseServerProcess();
    EXPECT_EQ(m.UnlockLibrary(), 0);
    EXPECT_EQ(m.released, 0);
    EXPECT_EQ(m.CanUnloadNow(), S_OK);
}

TEST(ServerProcess, CountsServerReferences)
{
    // The checks are relative to base because earlier tests may have left references; starting
    // from none the counts are 1, 2, 1, 0.
    ULONG base = CoAddRefServerProcess();
    EXPECT_EQ(CoAddRefServerProcess(), base + 1);
    EXPECT_EQ(CoReleaseServerProcess(), base);
    EXPECT_EQ(CoReleaseServerProcess(), base - 1);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
}

} // namespace

// The manual-reset event is the object model's own class: creatable with no registration.
TEST(BuiltInClasses, EventClassesNeedNoRegistration)
{
    ComPtr<ISynchronize> event;
    ASSERT_EQ(CoCreateInstance(CLSID_ManualResetEvent, nullptr, CLSCTX_INPROC_SERVER, IidOf<ISynchronize>(),
                               event.PutVoid()),
              S_OK);
    ASSERT_EQ(event->Signal(), S_OK);
    // A zero timeout makes Wait return at once, so S_OK can only come from the Signal before it.
    EXPECT_EQ(event->Wait(0, 0), S_OK);
    ComPtr<ISynchronizeContainer> container;
    EXPECT_EQ(CoCreateInstance(CLSID_SynchronizeContainer, nullptr, CLSCTX_INPROC_SERVER,
                               IidOf<ISynchronizeContainer>(), container.PutVoid()),
              S_OK);
}
