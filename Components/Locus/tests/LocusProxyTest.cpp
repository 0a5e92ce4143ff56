// The LocusProxy module in process, loaded through the class registry as clients load it:
// its registration, and its class object over a stand-in active object manager registered
// in this process, whose pool hands out a stand-in locator. What the class object asks the
// manager, what it keeps for later requests, and what a caller sees of each failure.
#ifdef KELVO_LOCUS_PROXY_MODULE
#include "Components/Locus/KELvoLocus.h"
#include "Components/Locus/tests/ClassesRootKeys.h"
#include "Components/Orb/Orb.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Registry/Key.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#endif

namespace KELvo::Locus::Tests {
namespace {

#ifdef KELVO_LOCUS_PROXY_MODULE

namespace Reg = Platform::Registry;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::IUnknown;
using Platform::REFIID;

constexpr HRESULT kStale = Platform::RPC_E_DISCONNECTED;
constexpr HRESULT kNotConfigured = KELVO_HR(0x80041005); // what the stand-in manager answers

// The description of the thread's error information, which it takes; nothing when there is none.
std::optional<std::string> TakeErrorDescription()
{
    ComPtr<Platform::IErrorInfo> info;
    if (Platform::GetErrorInfo(0, info.Put()) != Platform::S_OK || !info) return std::nullopt;
    Bstr text;
    info->GetDescription(&text);
    return text.Utf8();
}

HRESULT Fail(HRESULT hr, const char16_t* description, const Platform::GUID& iid = Platform::GUID_NULL)
{
    Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Bstr(description), iid).Get());
    return hr;
}

// A locator that answers nothing but its interfaces. One IID of the test's choosing is
// answered with success and no interface, as a faulty object might.
class CStandInLocator final
    : public Platform::ComObject<CStandInLocator, Platform::DispatchImpl<ILocationManager>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ILocationManager>>> {
public:
    static constexpr bool aggregatable = false;
    explicit CStandInLocator(const Platform::IID& empty) : empty_(empty) {}

    HRESULT get_UserInfo(const Bstr&, ILmUserInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT get_LineInfo(const Bstr&, ILmLineInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT get_OwnerInfo(const Bstr&, ILmUserInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT get_UserInfoByLogonName(const Bstr&, ILmUserInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT get_UserInfoByAdGuid(const Bstr&, ILmUserInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT get_users(ILmUsers**) override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateUsers(IEnumLmUser**) override { return Platform::E_NOTIMPL; }
    HRESULT get_LineInfoByNumber(const Bstr&, ILmLineInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT get_OwnerInfoByNumber(const Bstr&, ILmUserInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT get_TerminalInfoByWorkstation(const Bstr&, ILmTerminalInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT get_TerminalInfoByNumber(const Bstr&, ILmTerminalInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT SetEventFilter(std::uint32_t, std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT LogonUser(const Bstr&, const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT LogoffUser(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT get_Terminals(ILmTerminals**) override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateTerminals(IEnumLmTerminal**) override { return Platform::E_NOTIMPL; }

protected:
    HRESULT QueryMore(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        return riid == empty_ ? Platform::S_OK : Platform::E_NOINTERFACE;
    }

private:
    Platform::IID empty_;
};

// A pool whose Get2 hands out the locator for ILocationManager, as the locator's active
// object does, or fails as a pool whose server went away does.
class CStandInPool final
    : public Platform::ComObject<CStandInPool, Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IWorkingObjectPool>>> {
public:
    static constexpr bool aggregatable = false;
    explicit CStandInPool(IUnknown* locator) : locator_(locator) {}

    HRESULT Get(IUnknown** ret) override { return QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(ret)); }
    HRESULT Get2(REFIID iid, void** ret) override
    {
        std::lock_guard lock(mutex_);
        ++gets_;
        *ret = nullptr;
        if (Platform::FAILED(failure_)) return Fail(failure_, u"the pool's server has gone");
        if (iid != IID_ILocationManager) return Platform::E_NOINTERFACE;
        return locator_->QueryInterface(iid, ret);
    }

    void FailWith(HRESULT hr)
    {
        std::lock_guard lock(mutex_);
        failure_ = hr;
    }
    int Gets()
    {
        std::lock_guard lock(mutex_);
        return gets_;
    }

private:
    ComPtr<IUnknown> locator_;
    std::mutex mutex_;
    HRESULT failure_ = Platform::S_OK; // guarded by mutex_
    int gets_ = 0;                     // guarded by mutex_
};

// What the stand-in manager answers a lookup with.
struct Answer {
    HRESULT hr = Platform::S_OK;
    ComPtr<IUnknown> object;       // on success; may be null
    bool vouches = true;           // ISupportErrorInfo for IActiveObjectManager
    const char16_t* description = u"";
};

// The manager: records each lookup and answers it as the test said.
class CStandInManager final
    : public Platform::ComObject<CStandInManager, Platform::DispatchImpl<IActiveObjectManager>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IActiveObjectManager>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    HRESULT GetActiveObjectByID(const Bstr& id, Platform::VARIANT_BOOL enableLoad, IUnknown** ret) override
    {
        std::lock_guard lock(mutex_);
        lookups_.push_back(id.Utf8() + (enableLoad == Platform::VARIANT_TRUE ? " load" : " no load"));
        *ret = nullptr;
        if (Platform::FAILED(answer_.hr)) return Fail(answer_.hr, answer_.description, IID_IActiveObjectManager);
        if (answer_.object) *ret = ComPtr<IUnknown>(answer_.object).Detach();
        return answer_.hr;
    }
    // The lookup, then the object asked for the interface, as the manager does it.
    HRESULT _GetActiveObjectByID(const Bstr& id, Platform::VARIANT_BOOL enableLoad, REFIID iid, void** ret) override
    {
        *ret = nullptr;
        {
            std::lock_guard lock(mutex_);
            asked_.push_back(iid);
        }
        ComPtr<IUnknown> object;
        HRESULT hr = GetActiveObjectByID(id, enableLoad, object.Put());
        if (hr != Platform::S_OK || !object) return hr;
        return object->QueryInterface(iid, ret);
    }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        std::lock_guard lock(mutex_);
        return answer_.vouches && riid == IID_IActiveObjectManager ? Platform::S_OK : Platform::S_FALSE;
    }

    HRESULT GetActiveObjectByPath(const Bstr&, Platform::VARIANT_BOOL, IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT _GetActiveObjectByPath(const Bstr&, Platform::VARIANT_BOOL, REFIID, void**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT Shutdown() override { return Platform::E_NOTIMPL; }
    HRESULT _Ping() override { return Platform::E_NOTIMPL; }
    HRESULT get_Info(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_VersionMajor(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_VersionMinor(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_BuildMajor(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_BuildMinor(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsDebugBuild(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT get__ProcessId(std::int32_t*) override { return Platform::E_NOTIMPL; }

    void AnswerWith(Answer answer)
    {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    std::vector<std::string> Lookups()
    {
        std::lock_guard lock(mutex_);
        return lookups_;
    }
    // The interfaces the lookups with an interface asked for.
    std::vector<Platform::IID> Asked()
    {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    std::mutex mutex_;
    Answer answer_;                    // guarded by mutex_
    std::vector<std::string> lookups_; // guarded by mutex_
    std::vector<Platform::IID> asked_; // guarded by mutex_
};

// The manager's class in this process, as the server's process registers its own. The class
// object's creator cannot carry state, hence the one manager of the running case.
ComPtr<CStandInManager> g_manager;
HRESULT g_creationFailure = Platform::S_OK;

HRESULT CreateManager(IUnknown* outer, REFIID riid, void** ppv)
{
    *ppv = nullptr;
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    if (Platform::FAILED(g_creationFailure)) return Fail(g_creationFailure, u"the manager's server cannot start");
    return g_manager->QueryInterface(riid, ppv);
}

const std::string kClsid = "{F7E4024B-7AF2-457B-9492-8FC9B3AE9395}";
const std::string kActiveObjectLookup = "{95C0B5B9-3B52-4320-909A-90081D092023} load";

class LocusProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_manager = CStandInManager::Make();
        g_creationFailure = Platform::S_OK;
        ComPtr<Platform::IClassFactory> managerClass =
            Platform::MakeClassFactory(&CreateManager, Platform::FactoryKind::Normal);
        ASSERT_EQ(Platform::CoRegisterClassObject(CLSID_ActiveObjectManager, managerClass.Get(),
                                                  Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE,
                                                  &registration_),
                  Platform::S_OK);
        ASSERT_EQ(Platform::RegisterModule(KELVO_LOCUS_PROXY_MODULE), Platform::S_OK);
        ASSERT_EQ(Platform::CoGetClassObject(CLSID_LocationManager, Platform::CLSCTX_INPROC_SERVER, nullptr,
                                             Platform::IID_IClassFactory, factory_.PutVoid()),
                  Platform::S_OK);
    }
    void TearDown() override
    {
        factory_ = nullptr;
        Platform::CoRevokeClassObject(registration_);
        // The module keeps the pool it fetched for as long as it is loaded: unloaded, so that
        // the next case's module fetches from the next case's manager.
        Platform::CoFreeUnusedLibraries();
        g_manager = nullptr;
    }

    // A locator the manager's pool hands out, and that pool, answered to the next lookups.
    ComPtr<CStandInPool> ServeLocator(ComPtr<CStandInLocator>* locator = nullptr,
                                      const Platform::IID& empty = Platform::GUID_NULL)
    {
        ComPtr<CStandInLocator> made = CStandInLocator::Make(empty);
        ComPtr<CStandInPool> pool = CStandInPool::Make(static_cast<ILocationManager*>(made.Get()));
        g_manager->AnswerWith({Platform::S_OK, ComPtr<IUnknown>(static_cast<IWorkingObjectPool*>(pool.Get()))});
        if (locator) *locator = made;
        return pool;
    }
    HRESULT Create(REFIID riid, ComPtr<IUnknown>* out)
    {
        return factory_->CreateInstance(nullptr, riid, out->PutVoid());
    }
    // The module's entry point, as the class registry finds it.
    template <class Fn>
    Fn EntryPoint(const char* name)
    {
        void* module = dlopen(KELVO_LOCUS_PROXY_MODULE, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(module, nullptr) << "the class registry loaded it";
        Fn fn = module ? reinterpret_cast<Fn>(dlsym(module, name)) : nullptr;
        if (module) dlclose(module);
        return fn;
    }

    Platform::DWORD registration_ = 0;
    ComPtr<Platform::IClassFactory> factory_;
};

TEST_F(LocusProxyTest, RegistrationMakesTheModuleTheServerOfTheLocatorsClassAndUnregistrationKeepsTheCategories)
{
    const std::string clsid = "CLSID\\" + kClsid;
    const struct {
        std::string path, name, value;
    } values[] = {
        {clsid, "", "User Locator"},
        {clsid + "\\ProgID", "", "KELvo.Locus.Manager.1"},
        {clsid + "\\VersionIndependentProgID", "", "KELvo.Locus.Manager"},
        {clsid + "\\InprocServer32", "", KELVO_LOCUS_PROXY_MODULE},
        {clsid + "\\InprocServer32", "ThreadingModel", "Free"},
        {clsid + "\\TypeLib", "", "{8AB46B62-B5AF-4A3D-A7D3-B6D29ADB4FF4}"},
        {"KELvo.Locus.Manager.1", "", "User Locator"},
        {"KELvo.Locus.Manager.1\\CLSID", "", kClsid},
        {"KELvo.Locus.Manager", "", "User Locator"},
        {"KELvo.Locus.Manager\\CLSID", "", kClsid},
        {"KELvo.Locus.Manager\\CurVer", "", "KELvo.Locus.Manager.1"},
        {"Component Categories\\{EE3623B0-02CE-11D3-9602-00000101371B}", "409", "KELvo Components"},
        {"Component Categories\\{C62EDA8D-9D81-4823-82FC-1BF75015FC6D}", "409", "KELvo User Management"},
    };
    for (const auto& v : values) EXPECT_EQ(RegistryText(v.path, v.name), v.value) << v.path << " " << v.name;
    EXPECT_TRUE(KeyExists(clsid + "\\Programmable"));
    EXPECT_TRUE(KeyExists(clsid + "\\Implemented Categories\\{EE3623B0-02CE-11D3-9602-00000101371B}"));

    // Created by either ProgID, the class gives the server's locator.
    ComPtr<CStandInLocator> locator;
    ServeLocator(&locator);
    for (const char16_t* progId : {u"KELvo.Locus.Manager", u"KELvo.Locus.Manager.1"}) {
        ComPtr<ILocationManager> made;
        EXPECT_EQ(Platform::CreateInstanceByName(progId, nullptr, IID_ILocationManager, made.PutVoid()), Platform::S_OK);
        EXPECT_EQ(made.Get(), static_cast<ILocationManager*>(locator.Get()));
    }

    factory_ = nullptr;
    ASSERT_EQ(Platform::UnregisterModule(KELVO_LOCUS_PROXY_MODULE), Platform::S_OK);
    for (const std::string& gone : {clsid, std::string("KELvo.Locus.Manager.1"), std::string("KELvo.Locus.Manager")})
        EXPECT_FALSE(KeyExists(gone)) << gone;
    // The categories stay for the other classes in them.
    EXPECT_TRUE(KeyExists("Component Categories\\{EE3623B0-02CE-11D3-9602-00000101371B}"));
    EXPECT_TRUE(KeyExists("Component Categories\\{C62EDA8D-9D81-4823-82FC-1BF75015FC6D}"));
}

TEST_F(LocusProxyTest, EveryInterfaceOfTheLocatorGivesTheServersOneLocatorFromThePoolFetchedOnce)
{
    ComPtr<CStandInLocator> locator;
    ComPtr<CStandInPool> pool = ServeLocator(&locator);
    const struct {
        const char* name;
        Platform::IID iid;
    } cases[] = {
        {"IUnknown", Platform::IID_IUnknown},
        {"IDispatch", Platform::IID_IDispatch},
        {"ILocationManager", IID_ILocationManager},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IUnknown> made;
        ASSERT_EQ(Create(c.iid, &made), Platform::S_OK);
        ASSERT_TRUE(made);
        ComPtr<IUnknown> identity;
        ASSERT_EQ(made->QueryInterface(Platform::IID_IUnknown, identity.PutVoid()), Platform::S_OK);
        EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(static_cast<ILocationManager*>(locator.Get())));
    }
    // One lookup by the active object's identity for its pool, loading it; every request asked
    // the kept pool.
    EXPECT_EQ(g_manager->Lookups(), std::vector<std::string>{kActiveObjectLookup});
    EXPECT_EQ(g_manager->Asked(), std::vector<Platform::IID>{IID_IWorkingObjectPool});
    EXPECT_EQ(pool->Gets(), 3);

    // An interface the locator lacks fails on the kept pool, so it is asked of a fresh one as
    // well, which answers the same.
    void* made = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory_->CreateInstance(nullptr, IID_ILocationManagerLocalFactory, &made), Platform::E_NOINTERFACE);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(g_manager->Lookups().size(), 2u);
    EXPECT_EQ(pool->Gets(), 5);
}

TEST_F(LocusProxyTest, AggregationIsRefusedWithoutAskingTheManager)
{
    ServeLocator();
    ComPtr<CStandInLocator> outer = CStandInLocator::Make(Platform::GUID_NULL);
    for (const Platform::IID& iid : {Platform::IID_IUnknown, IID_ILocationManager}) {
        void* made = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory_->CreateInstance(static_cast<ILocationManager*>(outer.Get()), iid, &made),
                  Platform::CLASS_E_NOAGGREGATION);
        EXPECT_EQ(made, nullptr);
    }
    EXPECT_TRUE(g_manager->Lookups().empty());
}

TEST_F(LocusProxyTest, AFailureOfAFreshRequestGivesItsCodeAndTheManagersDescriptionOnlyWhenTheManagerVouchesForIt)
{
    ComPtr<IUnknown> notAPool = ComPtr<IUnknown>(static_cast<ILocationManager*>(
        CStandInLocator::Make(Platform::GUID_NULL).Get()));
    const struct {
        const char* name;
        HRESULT creation;  // of the manager
        Answer answer;     // of the manager's lookup
        HRESULT hr;
        std::optional<std::string> description;
    } cases[] = {
        {"the manager cannot be created", KELVO_HR(0x80080005), {}, KELVO_HR(0x80080005),
         "the manager's server cannot start"},
        {"the active object cannot be resolved", Platform::S_OK,
         {kNotConfigured, nullptr, true, u"The object is not configured"}, kNotConfigured,
         "The object is not configured"},
        {"the same failure the manager does not vouch for", Platform::S_OK,
         {kNotConfigured, nullptr, false, u"The object is not configured"}, kNotConfigured, std::nullopt},
        {"the manager gives no pool", Platform::S_OK, {Platform::S_OK, nullptr}, Platform::E_FAIL,
         "Assertion failed - spWOP != NULL"},
        {"the manager's lookup answers S_FALSE", Platform::S_OK, {Platform::S_FALSE, nullptr}, Platform::E_FAIL,
         "Assertion failed - spWOP != NULL"},
        {"the active object is not a pool", Platform::S_OK, {Platform::S_OK, notAPool}, Platform::E_NOINTERFACE,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_creationFailure = c.creation;
        g_manager->AnswerWith(c.answer);
        void* made = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory_->CreateInstance(nullptr, IID_ILocationManager, &made), c.hr);
        EXPECT_EQ(made, nullptr);
        std::optional<std::string> description = TakeErrorDescription();
        if (c.description)
            EXPECT_EQ(description, c.description);
        else
            EXPECT_NE(description, std::optional<std::string>("The object is not configured"));
    }
}

TEST_F(LocusProxyTest, ALocatorThatAnswersWithoutTheInterfaceFailsTheRequest)
{
    ServeLocator(nullptr, IID_ILmUserInfo);
    void* made = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory_->CreateInstance(nullptr, IID_ILmUserInfo, &made), Platform::E_FAIL);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(TakeErrorDescription(), "Assertion failed - *ppv != NULL");
}

TEST_F(LocusProxyTest, AFreshPoolThatFailsFailsTheRequestAndIsKept)
{
    ComPtr<CStandInPool> pool = ServeLocator();
    pool->FailWith(kStale);
    ComPtr<IUnknown> made;
    EXPECT_EQ(Create(IID_ILocationManager, &made), kStale);
    EXPECT_FALSE(made);
    EXPECT_EQ(TakeErrorDescription(), "the pool's server has gone");

    // The next request goes to the kept pool first; it fails there, silently, and the
    // manager's pool (the same one, working again meanwhile) serves it.
    ComPtr<CStandInPool> next = ServeLocator();
    pool->FailWith(Platform::S_OK);
    EXPECT_EQ(Create(IID_ILocationManager, &made), Platform::S_OK);
    EXPECT_EQ(pool->Gets(), 2);
    EXPECT_EQ(next->Gets(), 0);
    EXPECT_EQ(g_manager->Lookups().size(), 1u);
}

TEST_F(LocusProxyTest, AKeptPoolThatFailsIsDroppedSilentlyAndTheFreshOneIsKeptInstead)
{
    ComPtr<CStandInPool> stale = ServeLocator();
    ComPtr<IUnknown> made;
    ASSERT_EQ(Create(IID_ILocationManager, &made), Platform::S_OK);

    // The server restarted: the kept pool leads nowhere, the manager has a new one.
    stale->FailWith(kStale);
    ComPtr<CStandInLocator> locator;
    ComPtr<CStandInPool> fresh = ServeLocator(&locator);
    Platform::SetErrorInfo(0, nullptr);
    made = nullptr;
    EXPECT_EQ(Create(IID_ILocationManager, &made), Platform::S_OK);
    EXPECT_EQ(made.Get(), static_cast<IUnknown*>(static_cast<ILocationManager*>(locator.Get())));
    EXPECT_EQ(TakeErrorDescription(), std::nullopt) << "the stale pool's failure is not the caller's";
    EXPECT_EQ(stale->Gets(), 2);
    EXPECT_EQ(g_manager->Lookups().size(), 2u);

    // The stale pool is gone for good; the fresh one serves without the manager.
    EXPECT_EQ(Create(IID_ILocationManager, &made), Platform::S_OK);
    EXPECT_EQ(stale->Gets(), 2);
    EXPECT_EQ(fresh->Gets(), 2);
    EXPECT_EQ(g_manager->Lookups().size(), 2u);
}

TEST_F(LocusProxyTest, RequestsFromSeveralThreadsShareOneLookup)
{
    ComPtr<CStandInLocator> locator;
    ServeLocator(&locator);
    std::vector<std::future<ComPtr<IUnknown>>> requests;
    for (int i = 0; i < 4; ++i)
        requests.push_back(std::async(std::launch::async, [this] {
            ComPtr<IUnknown> made;
            EXPECT_EQ(Create(IID_ILocationManager, &made), Platform::S_OK);
            return made;
        }));
    for (auto& r : requests) {
        ASSERT_EQ(r.wait_for(Testing::kPatience), std::future_status::ready);
        EXPECT_EQ(r.get().Get(), static_cast<IUnknown*>(static_cast<ILocationManager*>(locator.Get())));
    }
    EXPECT_EQ(g_manager->Lookups().size(), 1u);
}

// A pool that keeps the module's library loaded while it lives, as the server's active proxy
// does when the forwarder of the pool's interface came from the module; it says when it goes.
class CLibraryPinningPool final
    : public Platform::ComObject<CLibraryPinningPool, Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IWorkingObjectPool>>> {
public:
    static constexpr bool aggregatable = false;
    CLibraryPinningPool(IUnknown* locator, bool* gone)
        : library_(dlopen(KELVO_LOCUS_PROXY_MODULE, RTLD_NOW | RTLD_NOLOAD)), locator_(locator), gone_(gone)
    {
    }
    ~CLibraryPinningPool() override
    {
        locator_ = nullptr;
        *gone_ = true;
        if (library_) dlclose(library_);
    }

    HRESULT Get(IUnknown** ret) override { return QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(ret)); }
    HRESULT Get2(REFIID iid, void** ret) override { return locator_->QueryInterface(iid, ret); }
    bool Pins() const { return library_ != nullptr; }

private:
    void* library_;
    ComPtr<IUnknown> locator_;
    bool* gone_;
};

// The manager's stop in the server's process: once the manager has let the locator's active
// object go and nothing of the module is held, the unload of unused modules takes the module
// with its kept pool, even when that pool keeps the module's library loaded.
TEST_F(LocusProxyTest, TheKeptPoolGoesWhenTheModuleCanGoEvenWhenThePoolKeepsItsLibrary)
{
    bool gone = false;
    {
        ComPtr<CStandInLocator> locator = CStandInLocator::Make(Platform::GUID_NULL);
        ComPtr<CLibraryPinningPool> pool =
            CLibraryPinningPool::Make(static_cast<ILocationManager*>(locator.Get()), &gone);
        ASSERT_TRUE(pool->Pins()) << "the class registry loaded the module";
        g_manager->AnswerWith({Platform::S_OK, ComPtr<IUnknown>(static_cast<IWorkingObjectPool*>(pool.Get()))});
        ComPtr<IUnknown> made;
        ASSERT_EQ(Create(IID_ILocationManager, &made), Platform::S_OK);
        EXPECT_EQ(made.Get(), static_cast<ILocationManager*>(locator.Get()));
        g_manager->AnswerWith({}); // the manager's stop: only the module keeps the pool now
    }
    factory_ = nullptr;
    ASSERT_FALSE(gone);
    Platform::CoFreeUnusedLibraries();
    EXPECT_TRUE(gone) << "the module still keeps the pool";
    void* still = dlopen(KELVO_LOCUS_PROXY_MODULE, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "the module's library stayed loaded";
    if (still) dlclose(still);
}

TEST_F(LocusProxyTest, TheModuleServesOnlyTheLocatorsClassAndStaysLoadedWhileClientsHoldItsClassObject)
{
    using GetClassObjectFn = HRESULT (*)(const Platform::CLSID&, const Platform::IID&, void**);
    using CanUnloadNowFn = HRESULT (*)();
    auto getClassObject = EntryPoint<GetClassObjectFn>("DllGetClassObject");
    auto canUnloadNow = EntryPoint<CanUnloadNowFn>("DllCanUnloadNow");
    ASSERT_TRUE(getClassObject && canUnloadNow);

    for (const Platform::CLSID& other : {CLSID_LocationManagerLocalFactory, CLSID_LocationManagerActiveObject,
                                         CLSID_ActiveObjectManager}) {
        void* none = reinterpret_cast<void*>(1);
        EXPECT_EQ(getClassObject(other, Platform::IID_IClassFactory, &none), Platform::CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(none, nullptr);
    }
    ComPtr<Platform::IClassFactory> again;
    ASSERT_EQ(getClassObject(CLSID_LocationManager, Platform::IID_IClassFactory, again.PutVoid()), Platform::S_OK);
    EXPECT_EQ(again, factory_) << "one class object for the module's life";

    const struct {
        const char* step;
        std::function<void()> act;
        HRESULT canUnload;
    } steps[] = {
        {"two clients hold the class object", [] {}, Platform::S_FALSE},
        {"one lets go", [&] { again = nullptr; }, Platform::S_FALSE},
        {"the other lets go", [&] { factory_ = nullptr; }, Platform::S_OK},
        {"a lock is taken", [&] {
             ASSERT_EQ(getClassObject(CLSID_LocationManager, Platform::IID_IClassFactory, again.PutVoid()),
                       Platform::S_OK);
             EXPECT_EQ(again->LockServer(1), Platform::S_OK);
             again = nullptr;
         }, Platform::S_FALSE},
        {"and given back", [&] {
             ASSERT_EQ(getClassObject(CLSID_LocationManager, Platform::IID_IClassFactory, again.PutVoid()),
                       Platform::S_OK);
             EXPECT_EQ(again->LockServer(0), Platform::S_OK);
             again = nullptr;
         }, Platform::S_OK},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        s.act();
        EXPECT_EQ(canUnloadNow(), s.canUnload);
    }
}

#endif

} // namespace
} // namespace KELvo::Locus::Tests
