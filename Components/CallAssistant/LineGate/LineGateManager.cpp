/*
 * Connects desktops to the virtual PBX and hands out the shared services they need. The
 * CLineGateManager wrappers forward to one reference-counted core per process, which
 * GetManagerCore finds or creates. The first Connect checks the service, finds the PBX through the
 * ORB and creates the property manager and locator; later ones reuse them for their new client
 * objects. When the PBX shuts down, the core drops it and the next Connect searches again.
 * get_Date and get_PropertyManager answer from this state, so they fail until a Connect has filled
 * it.
 */
#include "Components/CallAssistant/LineGate/LineGateManager.h"
#include "Components/CallAssistant/LineGate/LineGateClient.h"
#include "Components/CallAssistant/LineGate/LineGateEvents.h"
#include "Components/CallAssistant/LineGate/WatchSinks.h"
#include "Components/Common/Module/AccountHelpers.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Common/Module/StringHelpers.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Security/CallerContext.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/Orb/Orb.h"
#include "Components/ProfileStore/ProfileStore.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Service/ServiceManager.h"

#include <chrono>
#include <mutex>
#include <optional>

namespace KELvo::LineGate {

namespace {

using Platform::IUnknown;
using Platform::S_OK;

constexpr Platform::DWORD kContextAll = 0x17; // in-process, handler, local and remote server
constexpr std::uint32_t kServerRole = 3;
constexpr const char* kServerStarterService = "KelvoBrennet";
constexpr Platform::DWORD kServiceRunning = 4;
// The prompt and recording store, created by class identifier only.
constexpr Platform::CLSID kClsidPromptVault = Platform::MakeGuid("{303627A4-C435-441A-8199-AB5AAE6F479B}");
constexpr Platform::IID kIidPromptVault = Platform::MakeGuid("{08DA3266-0910-4829-9CE4-D241ED23FE7B}");

// Guards the pointer only. The reference that Services returns is used after the lock is released,
// so a replacement has to outlive the calls that may be using it.
std::mutex g_servicesLock;
Platform::Service::ServiceManager* g_services = nullptr;

Platform::Service::ServiceManager& Services()
{
    static Platform::Service::SystemServiceManager machine;
    std::lock_guard g(g_servicesLock);
    return g_services ? *g_services : machine;
}

// "DOMAIN\user" of the token's user; null when no account has it.
Bstr PrincipalOf(const Platform::Security::Token& token)
{
    Bstr name;
    if (!AccountNameFromSid(token.User(), &name)) return Bstr();
    return name;
}

// Itf may be plain IUnknown while iid names a richer interface: the object must then support iid,
// but is held through its IUnknown part.
template <class Itf>
ComPtr<Itf> CreateShared(const Platform::CLSID& clsid, const Platform::IID& iid, HRESULT* hr)
{
    ComPtr<Itf> object;
    *hr = Platform::CoCreateInstance(clsid, nullptr, kContextAll, iid, object.PutVoid());
    // Success without an object becomes a failure, so callers need to test only hr.
    if (Platform::SUCCEEDED(*hr) && !object) *hr = Platform::E_NOINTERFACE;
    return object;
}

class CLineGateManagerCore;

// The process's core, held without a reference; its lock also guards the creation of one.
std::mutex g_coreLock;
CLineGateManagerCore* g_core = nullptr;

// The shared state behind the wrappers. m_lock guards the PBX, its watch, the connected flag and
// the two shared objects; the process pointer has its own lock, g_coreLock.
class CLineGateManagerCore final
    : public Platform::ComObject<CLineGateManagerCore, ILineGateManager, Platform::ISupportErrorInfo>,
      private ISwitchboardWatchOwner {
public:
    CLineGateManagerCore() = default;

    // The count that Release gives back reaches 0 only here: the process pointer is cleared
    // before the object goes, so a wrapper being made never takes a dying core.
    ~CLineGateManagerCore() override
    {
        {
            std::lock_guard g(g_coreLock);
            // GetManagerCore may already have put a new core in place of this dying one, and that
            // newer pointer must stay.
            if (g_core == this) g_core = nullptr;
        }
        // The watch was created with this object as its owner, so it is cut off before the members
        // go.
        if (m_watch) m_watch->Detach();
    }

    // IDispatch is the wrapper's: the core is never reached late-bound.
    HRESULT GetTypeInfoCount(Platform::UINT*) override { return Platform::E_NOTIMPL; }
    HRESULT GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT GetIDsOfNames(Platform::REFIID, const char16_t* const*, Platform::UINT, Platform::LCID,
                          Platform::DISPID*) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT Invoke(Platform::DISPID, Platform::REFIID, Platform::LCID, Platform::WORD, Platform::DISPPARAMS*,
                   Platform::Variant*, Platform::EXCEPINFO*, Platform::UINT*) override
    {
        return Platform::E_NOTIMPL;
    }

    HRESULT Connect(const Bstr& userID, const Bstr& machineID, std::uint32_t versionMS, std::uint32_t versionLS,
                    IUnknown* sink, ILineGate** cookie) override
    {
        // Cleared ahead of the access check, so that a refused caller also finds null here.
        if (cookie) *cookie = nullptr;
        // A call with a caller (the desktop gateway's authenticated user, a cross-process
        // peer) may only connect that caller's own lines, unless it is the server; only the
        // process itself, with no caller at all, connects anyone.
        if (const auto* token = Security::CurrentPeerToken()) {
            if (Platform::FAILED(CheckConnectingCaller(PrincipalOf(*token), userID))) return Platform::E_ACCESSDENIED;
        }
        return Platform::ComBoundary([&] {
            if (!cookie) ThrowComError(Platform::E_POINTER);
            // The low part counts only when the high parts are equal. With a minimum of 5 and 10,
            // a client with 5 and 9 is refused, while 5 and 10 or 6 and 0 pass.
            if (versionMS < kMinClientVersionMS || (versionMS == kMinClientVersionMS && versionLS < kMinClientVersionLS))
                ThrowComErrorMessage(LG_E_OLD_CLIENT);
            ClientStartRecord start;
            {
                // The lock covers finding and copying the shared objects. The client is created
                // after it is released, so a slow client start does not hold up other calls on the
                // core.
                std::lock_guard g(m_lock);
                EnsureSwitchboard();
                HRESULT hr = S_OK;
                // A failed creation leaves the member null, so the next Connect tries again; the
                // PBX found just before is kept.
                if (!m_propertyManager) {
                    m_propertyManager = CreateShared<IUnknown>(CLSID_PropertiesManager, IID_IPropertyManager, &hr);
                    CheckComResult(hr);
                }
                if (!m_locator) {
                    m_locator = CreateShared<IUnknown>(CLSID_LocationManager, IID_ILocationManager, &hr);
                    CheckComResult(hr);
                }
                start.pbx = m_pbx;
                start.propertyManager = m_propertyManager;
                start.locator = m_locator;
            }
            start.userID = userID;
            start.machineID = machineID;
            start.sink = sink;
            CheckComResult(CreateLineGateClient(start, cookie));
        });
    }

    HRESULT get_Date(Platform::DATE* date) override
    {
        return Platform::ComBoundary([&] {
            if (!date) ThrowComError(Platform::E_POINTER);
            std::lock_guard g(m_lock);
            // The time comes from the local clock, but it is given only while a PBX is connected.
            if (!m_connected) ThrowComErrorMessage(LG_E_ORB_NOT_RUNNING);
            *date = UtcNow();
        });
    }

    HRESULT get_PropertyManager(IUnknown** manager) override
    {
        if (!manager) return Platform::E_POINTER;
        std::lock_guard g(m_lock);
        *manager = nullptr;
        // Nothing is created here: the object exists once a Connect has made it, and it stays
        // after a PBX shutdown.
        if (!m_propertyManager) return LG_E_PROPERTY_MANAGER;
        HRESULT hr = m_propertyManager->QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(manager));
        if (Platform::FAILED(hr)) ReportLineGateEvent(static_cast<std::uint32_t>(LG_E_PROPERTY_MANAGER), {FailureInsert(hr)});
        return hr;
    }

    HRESULT get_Locus(IUnknown** locator) override
    {
        // Asks COM for the object on every call, so it works before any Connect and does not touch
        // m_locator.
        return CreateForCaller(CLSID_LocationManager, IID_ILocationManager, LG_E_LOCATOR, locator);
    }

    HRESULT get_PromptVault(IUnknown** vault) override
    {
        return CreateForCaller(kClsidPromptVault, kIidPromptVault, LG_E_PROMPT_VAULT, vault);
    }

    HRESULT get_WhoAmI(Bstr* caller) override
    {
        if (!caller) return Platform::E_INVALIDARG;
        const auto* token = Security::CurrentPeerToken();
        // A call from inside the process has no authenticated caller to name.
        if (!token) return KELVO_HR(0x80010117); // RPC_E_NO_CONTEXT
        Bstr name = PrincipalOf(*token);
        // A user without an account name is named by the text form of the SID instead of failing
        // the call.
        if (name.IsNull()) name = Bstr(Platform::Utf8ToUtf16(token->User().ToString()));
        *caller = std::move(name);
        return S_OK;
    }

    HRESULT GetVersion(std::uint32_t* ms, std::uint32_t* ls) override
    {
        if (!ms || !ls) return Platform::E_INVALIDARG;
        *ms = kServerVersionMS;
        *ls = kServerVersionLS;
        return S_OK;
    }

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        // S_FALSE means no here but still passes SUCCEEDED, so a caller has to compare with S_OK.
        return riid == IID_ILineGateManager || riid == Platform::IID_IDispatch ? S_OK : Platform::S_FALSE;
    }

private:
    // Called with m_lock held.
    void EnsureSwitchboard()
    {
        // A PBX found earlier is reused without asking the service again; only
        // HandleSwitchboardShutdown clears it.
        if (m_pbx) return;
        std::optional<Platform::DWORD> state;
        try {
            state = Services().Query(kServerStarterService).currentState;
        } catch (const std::exception&) {
            // A state that cannot be read gives E_FAIL without an event, unlike a service that is
            // known not to be running.
            ThrowComError(Platform::E_FAIL);
        }
        if (*state != kServiceRunning) NotRunning();
        ComPtr<IWorkingObjectPool> pool = SwitchboardPool();
        if (!pool) NotRunning();
        ComPtr<IVirtualPBX> pbx;
        CheckComResult(pool->Get2(IID_IVirtualPBX, pbx.PutVoid()));
        if (!pbx) ThrowComError(Platform::E_NOINTERFACE);
        // m_pbx is set only after the watch exists. If creating the watch throws, m_pbx stays null
        // and the next Connect repeats the whole search.
        if (!m_watch) m_watch = CreateSwitchboardWatchSink(this, pbx.Get());
        m_pbx = std::move(pbx);
        m_connected = true;
    }

    [[noreturn]] static void NotRunning()
    {
        ReportLineGateEvent(static_cast<std::uint32_t>(LG_E_ORB_NOT_RUNNING));
        ThrowComErrorMessage(LG_E_ORB_NOT_RUNNING);
    }

    // The virtual PBX's working-object pool as the ORB holds it, without loading it; null
    // when the ORB or the pool is not there.
    static ComPtr<IWorkingObjectPool> SwitchboardPool()
    {
        HRESULT hr = S_OK;
        ComPtr<IActiveObjectManager> orb = CreateShared<IActiveObjectManager>(CLSID_ActiveObjectManager,
                                                                              IID_IActiveObjectManager, &hr);
        // The reason in hr is dropped: to EnsureSwitchboard, an ORB that cannot be created counts
        // as not running.
        if (!orb) return nullptr;
        ComPtr<IUnknown> object;
        // Compared with S_OK rather than tested for failure, so another success code such as
        // S_FALSE also counts as absent.
        if (orb->GetActiveObjectByPath(Bstr(u"Switchboard"), Platform::VARIANT_FALSE, object.Put()) != S_OK || !object)
            return nullptr;
        ComPtr<IWorkingObjectPool> pool;
        // The result needs no check, since an object without this interface leaves pool null and
        // the caller tests for that.
        object->QueryInterface(IID_IWorkingObjectPool, pool.PutVoid());
        return pool;
    }

    static HRESULT CreateForCaller(const Platform::CLSID& clsid, const Platform::IID& iid, HRESULT eventId,
                                   IUnknown** out)
    {
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        HRESULT hr = S_OK;
        ComPtr<IUnknown> object = CreateShared<IUnknown>(clsid, iid, &hr);
        if (Platform::FAILED(hr)) {
            // eventId only selects the event; the caller receives COM's own error code, which the
            // insert also names.
            ReportLineGateEvent(static_cast<std::uint32_t>(eventId), {FailureInsert(hr)});
            return hr;
        }
        *out = object.Detach();
        return S_OK;
    }

    // The virtual PBX went: the next Connect finds it again.
    void HandleSwitchboardShutdown() override
    {
        std::lock_guard g(m_lock);
        // The watch goes together with its PBX. EnsureSwitchboard creates one only when m_watch is
        // null, so a leftover would leave the next PBX unwatched.
        if (m_watch) {
            m_watch->Detach();
            m_watch = nullptr;
        }
        m_pbx = nullptr;
        m_connected = false;
    }
    void HandleLineCreated(ISwitchboardLine*) override {}

    // Declared first and therefore destroyed last, after the pointers below have released their
    // objects.
    CModuleLock m_moduleLock;
    std::mutex m_lock;
    ComPtr<ISinkDetach> m_watch;
    ComPtr<IVirtualPBX> m_pbx;
    // True exactly while m_pbx is set; both change together under m_lock.
    bool m_connected = false;
    ComPtr<IUnknown> m_propertyManager;
    ComPtr<IUnknown> m_locator;
};

// The living core with a reference for the caller, or a new one.
ComPtr<ILineGateManager> GetManagerCore()
{
    std::lock_guard g(g_coreLock);
    if (g_core) {
        // A core whose count reached 0 is being released on another thread: it is on its
        // way out, so a new one takes its place.
        if (g_core->TryAddRef()) {
            // TryAddRef has already taken the caller's reference, so the pointer is stored without
            // counting it again.
            ComPtr<ILineGateManager> core;
            *core.Put() = g_core;
            return core;
        }
        g_core = nullptr;
    }
    ComPtr<CLineGateManagerCore> core = CLineGateManagerCore::Make();
    g_core = core.Get();
    // The result takes its reference before the local one is released. The count therefore cannot
    // reach 0 under g_coreLock, which the destructor would lock again.
    return ComPtr<ILineGateManager>(core.Get());
}

} // namespace

// The server's time as an Automation date in UTC.
Platform::DATE UtcNow()
{
    using namespace std::chrono;
    // Counted in whole milliseconds and then divided, so 1500 ms becomes 1.5 s and the date keeps
    // its fraction of a second.
    const double ms = static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    return Platform::DateFromUnixSeconds(ms / 1000.0);
}

// Null brings back the machine's own service manager.
void SetLineGateServiceManager(Platform::Service::ServiceManager* services) noexcept
{
    std::lock_guard g(g_servicesLock);
    g_services = services;
}

HRESULT CheckConnectingCaller(const Bstr& principal, const Bstr& userID)
{
    // Two missing names must not count as a match. A caller without an account name is refused
    // here, before the role is looked at.
    if (principal.IsNull() || userID.IsNull()) return Platform::E_FAIL;
    if (BstrEqualsNoCase(principal, userID)) return S_OK;
    // Roles that cannot be read grant nothing.
    try {
        // Built without the principal: the role is that of the current call's caller, whatever
        // name was passed in.
        Security::CCallerContext caller;
        return caller.IsInRole(kServerRole) ? S_OK : Platform::E_FAIL;
    } catch (...) {
        return Platform::E_FAIL;
    }
}

// Each wrapper holds a reference to the shared core, so the PBX connection outlives a single
// wrapper while others remain.
CLineGateManager::CLineGateManager() : m_core(GetManagerCore()) {}

CLineGateManager::~CLineGateManager() = default;

HRESULT CLineGateManager::Connect(const Bstr& userID, const Bstr& machineID, std::uint32_t versionMS,
                                  std::uint32_t versionLS, Platform::IUnknown* sink, ILineGate** cookie)
{
    return m_core->Connect(userID, machineID, versionMS, versionLS, sink, cookie);
}
HRESULT CLineGateManager::get_Date(Platform::DATE* date) { return m_core->get_Date(date); }
HRESULT CLineGateManager::get_PropertyManager(Platform::IUnknown** manager)
{
    return m_core->get_PropertyManager(manager);
}
HRESULT CLineGateManager::get_Locus(Platform::IUnknown** locator) { return m_core->get_Locus(locator); }
HRESULT CLineGateManager::get_WhoAmI(Bstr* caller) { return m_core->get_WhoAmI(caller); }
HRESULT CLineGateManager::GetVersion(std::uint32_t* ms, std::uint32_t* ls) { return m_core->GetVersion(ms, ls); }
HRESULT CLineGateManager::get_PromptVault(Platform::IUnknown** vault) { return m_core->get_PromptVault(vault); }

HRESULT CLineGateManager::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_ILineGateManager || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::LineGate
