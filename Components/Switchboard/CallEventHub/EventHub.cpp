/*
 * Connects the telephony object's events to line objects and the sessions of their calls. Load
 * creates a TAPI proxy, subscribes through a CHandlerLink, waits for the configured lines to
 * appear and opens each address of the configured provider. Event merely queues work on one serial
 * queue; there ProcessCallEvent passes an event to the call's line and then to the sessions of the
 * calls sharing its hub, while ProcessAddressEvent opens and removes lines as addresses come and
 * go. A timer repeatedly delivers events pending in the call registry. UnloadCore undoes the load
 * and also runs from the destructor.
 */
#include "Components/Switchboard/CallEventHub/EventHub.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ConnectionPoints.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Switchboard/CallEventHub/AddressRegistry.h"
#include "Components/Switchboard/CallEventHub/CallRegistry.h"
#include "Components/Switchboard/CallEventHub/CallTable.h"
#include "Components/Switchboard/CallEventHub/ClassCaches.h"
#include "Components/Switchboard/CallEventHub/Events.h"
#include "Components/Switchboard/CallEventHub/LineConfig.h"
#include "Components/Switchboard/CallEventHub/TapiLine.h"
#include "Components/Switchboard/CallEventHub/WorkItems.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Sync/KernelObjects.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

namespace KELvo {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
namespace T = Platform::Telephony;

namespace {

// The low 17 bits, 0x1FFFF, less 0x20, the bit of TE_CALLHUB: events of the telephony object's own
// call hubs are not asked for.
constexpr std::int32_t kAllEventsButCallHub = 0x1FFDF;
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
constexpr std::uint16_t kCategoryGeneral = 1, kCategoryStartup = 3, kCategoryHotRestart = 5;
constexpr std::uint32_t kEventAddressNotFound = 0x80040200;
constexpr std::uint32_t kEventProviderNotFound = 0x80040201;
constexpr std::uint32_t kEventReloaded = 0x00040202;
constexpr std::uint32_t kEventReloadFailed = 0xC0040203;
constexpr std::uint32_t kEventLinesLate = 0x80040204;
constexpr std::uint32_t kEventLinesWaited = 0x40040205;
constexpr std::uint32_t kEventStarted = 0x4004020A;
constexpr std::uint32_t kEventLoadFailed = 0xC004020E;
constexpr HRESULT kLinesNotOpened = static_cast<HRESULT>(0x80040402);

// Comparing the sizes first keeps std::equal within b. Case is folded one UTF-16 unit at a time.
// Provider names of addresses are matched this way, whereas line names are map keys and must match
// exactly.
bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
           });
}

std::string HexCode(HRESULT hr)
{
    // The text needs 11 characters with its terminator, for example 0x80004005 for E_FAIL. Going
    // through uint32_t first keeps a negative HRESULT from being sign-extended where long has 64
    // bits.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
    return text;
}

// The address's provider name and own name.
Bstr ProviderOf(T::ITAddress* address)
{
    Bstr name;
    CheckComResult(address->get_ServiceProviderName(&name));
    return name;
}

Bstr NameOf(T::ITAddress* address)
{
    Bstr name;
    CheckComResult(address->get_AddressName(&name));
    return name;
}

template <class I>
ComPtr<I> Query(Platform::IUnknown* object)
{
    // A refused interface raises a ComError, so callers use the result without a test. The object
    // itself must not be null, as it is dereferenced at once.
    ComPtr<I> out;
    CheckComResult(object->QueryInterface(Platform::IidOf<I>(), out.PutVoid()));
    return out;
}

class CCallEventHub;

// What the telephony object and the line objects hold of the handler: a link the handler
// cuts when it goes, so that neither keeps it alive (the manager's release must end it,
// also after a failed load).
class CHandlerLink final
    : public Platform::ComObject<CHandlerLink, T::ITTAPIEventNotification, ITAPILineOwner> {
public:
    explicit CHandlerLink(CCallEventHub* hub) : hub_(hub) {}
    HRESULT Event(T::TAPI_EVENT type, Platform::IDispatch* event) override;
    HRESULT ForgetAddress(Platform::IUnknown* address) override;
    // Runs f on the handler unless it is going; the handler waits for f before it goes.
    template <class F>
    void With(F f)
    {
        std::shared_lock g(lock_);
        if (hub_)
            f(*hub_);
    }
    // Waits for the calls passing through and lets no more through.
    void Cut()
    {
        // The exclusive lock is granted when the last shared holder leaves. Code running through
        // the link must therefore not release the handler's last reference: the destructor would
        // wait here for its own thread.
        std::unique_lock g(lock_);
        hub_ = nullptr;
    }

private:
    std::shared_mutex lock_;
    CCallEventHub* hub_;
};

class CCallEventHub final
    : public Platform::ComObject<CCallEventHub, IActiveObject, Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::Via<Platform::IDispatch, IWorkingObjectPool>,
                                 Platform::DispatchImpl<ITAPILineAccessProvider>, T::ITTAPIEventNotification,
                                 ITAPILineOwner, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CCallEventHub() : eventQueue_(CreateSerialQueue())
    {
        CheckComResult(Platform::Sync::Event::Create(true, false, "", addressArrived_));
        // The link holds a plain pointer back to the handler, so the two do not keep each other
        // alive; the destructor has to cut it.
        link_ = CHandlerLink::Make(this);
    }
    ~CCallEventHub() override
    {
        // Comes first: events and work items in progress finish, and later ones find no handler,
        // before any member is taken apart.
        link_->Cut();
        // Loaded and never unloaded (a failed load): what the load set up goes now.
        try {
            UnloadCore(false);
        } catch (...) {
        }
        try {
            DestroySerialQueueLater(std::move(eventQueue_));
        } catch (...) {
            eventQueue_.reset();
        }
    }

    // IActiveObject
    HRESULT Load(IConfigObjectReader* reader, std::int32_t* flags) override;
    HRESULT BeforeReload(IConfigObjectReader* reader) override;
    HRESULT Reload(IConfigObjectReader* reader) override;
    HRESULT Unload() override
    {
        try {
            UnloadCore(true);
            return Platform::S_OK;
        } catch (const ComError& e) {
            return SetErrorInfoFromComError(e);
        }
    }
    HRESULT Ping() override { return Platform::S_OK; }

    // IWorkingObjectPool
    HRESULT Get(Platform::IUnknown** ret) override
    {
        if (!ret)
            return Platform::E_POINTER;
        *ret = static_cast<ITAPILineAccessProvider*>(this);
        // The pointer handed out carries a reference that the caller releases. The cast picks one
        // base by name because several of them derive from IUnknown and a direct conversion would
        // be ambiguous.
        AddRef();
        return Platform::S_OK;
    }
    HRESULT Get2(const Platform::IID& iid, void** ret) override
    {
        if (!ret)
            return Platform::E_POINTER;
        *ret = nullptr;
        return QueryInterface(iid, ret);
    }

    // ITAPILineAccessProvider
    HRESULT GetLineAccess(const Bstr& name, ITAPILineAccess** out) override;

    // ITTAPIEventNotification
    HRESULT Event(T::TAPI_EVENT type, Platform::IDispatch* event) override;

    // ITAPILineOwner
    HRESULT ForgetAddress(Platform::IUnknown* address) override;

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == Platform::IidOf<ITAPILineAccessProvider>() || riid == Platform::IidOf<IActiveObject>() ||
                       riid == Platform::IID_IDispatch
                   ? Platform::S_OK
                   : Platform::S_FALSE;
    }

    void ProcessCallEvent(T::TAPI_EVENT type, Platform::IDispatch* event);
    void ProcessAddressEvent(T::ITTAPIObjectEvent* event);
    void MaintenanceTick();

private:
    ComPtr<ITAPIProxy> CurrentProxy()
    {
        std::lock_guard g(proxyLock_);
        // Returns a reference of the caller's own, so a proxy stays alive for its user even if
        // Load or UnloadCore replaces proxy_ in the meantime.
        return proxy_;
    }
    ComPtr<T::ITTAPI> TapiOf(ITAPIProxy* proxy)
    {
        ComPtr<T::ITTAPI> tapi;
        // A null proxy and a proxy without a telephony object end in the same assertion error, so
        // callers need no null test.
        if (proxy)
            CheckComResult(proxy->get_TAPI(tapi.Put()));
        if (!tapi)
            ThrowAssertionFailed(Platform::E_FAIL, "pTapi");
        return tapi;
    }
    void CheckTapi(HRESULT hr, T::ITTAPI* tapi)
    {
        if (Platform::FAILED(hr))
            ThrowComErrorFromObject(hr, tapi, Platform::IidOf<T::ITTAPI>());
    }

    void BuildConfiguredLines();
    std::set<std::u16string> ProviderAddressNames();
    bool AllConfiguredLinesPresent();
    void ReportMissingLines();
    void WaitForLines(std::uint32_t loadingMs, std::uint32_t interLineMs);
    void OpenLines();
    void OpenAddress(T::ITAddress* address);
    // Under linesLock_ held exclusively.
    void RemoveOpenedLine(const std::u16string& name);
    void UnloadCore(bool shutDownRegistry);

    ComPtr<ITAPILineControl> FindLine(T::ITAddress* address);
    void DeliverToHub(T::TAPI_EVENT type, Platform::IDispatch* event, T::ITCallInfo* call, T::ITCallHub* hub);
    void DeliverToCall(T::TAPI_EVENT type, Platform::IDispatch* event, T::ITCallInfo* call);
    void MaintenancePass();
    void ArmMaintenance();

    // Each line object is made with a token of this gate; UnloadCore waits until the tokens are
    // back.
    CActivityGate lineGate_;
    Bstr provider_;
    ComPtr<IValue> lines_;
    ComPtr<IServiceLocator> locator_;
    ComPtr<ICallTable> callTable_;
    ComPtr<ITAPIProxy> proxy_;
    // Lines by exact address name, guarded by linesLock_. GetLineAccess and Reload look here,
    // while events find their line by address identity in the address registry.
    std::map<std::u16string, ComPtr<T::ITTAPIEventNotification>> openedLines_;
    // Identities this handler added to the address registry, also under linesLock_. A key can
    // outlast its entry in openedLines_: RemoveOpenedLine leaves it for ForgetAddress or
    // UnloadCore to remove.
    std::vector<CAddressRegistry::Key> addressKeys_;
    // 0 at the start of a load, 1 once a proxy exists, 2 when the configured lines were found.
    // OpenAddress opens nothing before 2.
    std::atomic<int> state_{0};
    std::int32_t adviseCookie_ = 0;
    bool advised_ = false;
    std::unique_ptr<CSerialTaskQueue> eventQueue_;
    // Where this lock and sessionLock_ are held together, sessionLock_ is taken first; the
    // opposite order could deadlock with UnloadCore.
    CSpinRWLock linesLock_;
    // Held exclusively by Load and by the final part of UnloadCore, shared by call events and
    // maintenance ticks, which therefore wait while a load is under way.
    CSpinRWLock sessionLock_;
    // Guards configuredLines_, which Reload rebuilds while address events may be reading it on the
    // queue.
    std::mutex configLock_;
    std::mutex proxyLock_;
    Platform::Sync::Event addressArrived_;
    std::map<std::u16string, ComPtr<IWorkingObjectPool>> configuredLines_;
    ComPtr<CHandlerLink> link_;
    CCacheUse<CHandlerCache> cache_;
    CCallRegistryUse registry_;
    CAddressRegistryUse addresses_;
    CModuleLock moduleLock_;
};

HRESULT CHandlerLink::Event(T::TAPI_EVENT type, Platform::IDispatch* event)
{
    std::shared_lock g(lock_);
    return hub_ ? hub_->Event(type, event) : Platform::S_FALSE;
}

HRESULT CHandlerLink::ForgetAddress(Platform::IUnknown* address)
{
    std::shared_lock g(lock_);
    return hub_ ? hub_->ForgetAddress(address) : Platform::S_OK;
}

// The handler's work items. Each holds the handler's link, not the handler: the manager's
// release ends the handler, which drops the items not yet run and waits for a running one.
class CCallEventWork final : public CTask {
public:
    CCallEventWork(ComPtr<CHandlerLink> hub, T::TAPI_EVENT type, ComPtr<Platform::IDispatch> event, ComPtr<ITAPIProxy> proxy)
        : hub_(std::move(hub)), type_(type), event_(std::move(event)), proxy_(std::move(proxy))
    {
    }
    void Run() override
    {
        hub_->With([&](CCallEventHub& hub) { hub.ProcessCallEvent(type_, event_.Get()); });
    }

private:
    ComPtr<CHandlerLink> hub_;
    T::TAPI_EVENT type_;
    ComPtr<Platform::IDispatch> event_;
    // Run does not read it; the reference keeps the proxy that delivered the event alive until the
    // item is finished or dropped.
    ComPtr<ITAPIProxy> proxy_;
};

class CAddressEventWork final : public CTask {
public:
    CAddressEventWork(ComPtr<CHandlerLink> hub, ComPtr<T::ITTAPIObjectEvent> event, ComPtr<ITAPIProxy> proxy)
        : hub_(std::move(hub)), event_(std::move(event)), proxy_(std::move(proxy))
    {
    }
    void Run() override
    {
        hub_->With([&](CCallEventHub& hub) { hub.ProcessAddressEvent(event_.Get()); });
    }

private:
    ComPtr<CHandlerLink> hub_;
    ComPtr<T::ITTAPIObjectEvent> event_;
    ComPtr<ITAPIProxy> proxy_;
};

class CMaintenanceWork final : public CTask {
public:
    explicit CMaintenanceWork(ComPtr<CHandlerLink> hub) : hub_(std::move(hub)) {}
    void Run() override
    {
        hub_->With([](CCallEventHub& hub) { hub.MaintenanceTick(); });
    }

private:
    ComPtr<CHandlerLink> hub_;
};

// ---- configuration and loading ----

void CCallEventHub::BuildConfiguredLines()
{
    // The caller holds configLock_. Clearing first means that a configuration without lines leaves
    // an empty map instead of the former one.
    configuredLines_.clear();
    if (!lines_)
        return;
    // A value hands out its collection through GetInterface: the manager's proxy of the
    // value answers only IValue itself.
    ComPtr<IValueCollection> collection;
    CheckComResult(lines_->GetInterface(Platform::IidOf<IValueCollection>(), collection.PutVoid()));
    ComPtr<Platform::IEnumVARIANT> items;
    CheckComResult(collection->EnumerateValues(items.Put()));
    for (;;) {
        Variant item;
        Platform::ULONG fetched = 0;
        // Any answer other than S_OK with exactly one item ends the enumeration, a failure
        // included.
        if (!items || items->Next(1, &item, &fetched) != Platform::S_OK || fetched != 1)
            break;
        Variant object;
        CheckComResult(Platform::ChangeType(object, item, Platform::VT_UNKNOWN));
        if (!object.Unknown())
            ThrowAssertionFailed(Platform::E_FAIL, "v.punkVal");
        ComPtr<IWorkingObjectPool> pool = Query<IWorkingObjectPool>(object.Unknown());
        ComPtr<ITAPIHandledLine> line;
        CheckComResult(pool->Get2(Platform::IidOf<ITAPIHandledLine>(), line.PutVoid()));
        Bstr name;
        CheckComResult(line->get_TAPILine(&name));
        // If two configured items name the same TAPI line, the later one replaces the earlier.
        configuredLines_[std::u16string(name.View())] = pool;
    }
}

std::set<std::u16string> CCallEventHub::ProviderAddressNames()
{
    ComPtr<T::ITTAPI> tapi = TapiOf(CurrentProxy().Get());
    ComPtr<T::IEnumAddress> addresses;
    CheckComResult(tapi->EnumerateAddresses(addresses.Put()));
    std::set<std::u16string> names;
    for (;;) {
        ComPtr<T::ITAddress> address;
        Platform::ULONG fetched = 0;
        if (!addresses || addresses->Next(1, address.Put(), &fetched) != Platform::S_OK || fetched != 1)
            break;
        if (EqualIgnoringCase(ProviderOf(address.Get()).View(), provider_.View()))
            names.insert(std::u16string(NameOf(address.Get()).View()));
    }
    return names;
}

bool CCallEventHub::AllConfiguredLinesPresent()
{
    // Telephony is asked before configLock_ is taken, so the lock is not held during the
    // enumeration. With no configured lines the test is true at once, and Load goes on without
    // waiting.
    const auto names = ProviderAddressNames();
    std::lock_guard g(configLock_);
    return std::all_of(configuredLines_.begin(), configuredLines_.end(),
                       [&](const auto& line) { return names.count(line.first) != 0; });
}

void CCallEventHub::ReportMissingLines()
{
    const auto names = ProviderAddressNames();
    std::lock_guard g(configLock_);
    for (const auto& [name, pool] : configuredLines_)
        if (!names.count(name))
            ReportHandlerEvent2(kEventAddressNotFound, kCategoryGeneral, provider_.Utf8(), Bstr(name).Utf8());
}

// The first arrival may take up to loadingMs; each arrival then allows interLineMs for the next.
// With 30000 and 2000, an address after 12 s gives until 14 s for another, and one at 13 s extends
// that to 15 s. The end of the wait does not say whether the lines are complete, so Load checks
// again.
void CCallEventHub::WaitForLines(std::uint32_t loadingMs, std::uint32_t interLineMs)
{
    auto& clock = ModuleClock();
    std::uint32_t limit = loadingMs;
    for (;;) {
        std::uint32_t result;
        if (limit == kInfinite) {
            // Without a limit the provider's addresses are looked at again every second: an
            // address event queued behind a waiting call event could never end the wait.
            for (;;) {
                result = Platform::Sync::Wait(addressArrived_, 1000, clock);
                // Leaving with WAIT_TIMEOUT because the lines are present makes the test below
                // return, without a further inter-line wait.
                if (result != Platform::Sync::WAIT_TIMEOUT || AllConfiguredLinesPresent())
                    break;
            }
        } else {
            result = Platform::Sync::Wait(addressArrived_, limit, clock);
        }
        if (result != Platform::Sync::WAIT_OBJECT_0)
            return;
        addressArrived_.Reset();
        limit = interLineMs;
    }
}

HRESULT CCallEventHub::Load(IConfigObjectReader* reader, std::int32_t* flags)
{
    if (flags)
        *flags = 0x111;
    // Kept through the whole load, so that a call event arriving early waits until the lines it
    // needs are open.
    sessionLock_.LockExclusive();
    const std::uint32_t t0 = ModuleTickCount();
    state_ = 0;
    try {
        // The cache's constructor reports a missing class through its status alone, so this must
        // be tested before TapiProxyClass is used below.
        CheckComResult(cache_->Status());
        CheckComResult(Platform::CoCreateInstance(CLSID_ServiceLocator, nullptr, Platform::CLSCTX_ALL,
                                                  Platform::IidOf<IServiceLocator>(), locator_.PutVoid()));
        ReadConfigString(reader, u"TAPIProvider", provider_);
        ReadConfigValue(reader, u"Lines", lines_, true);
        std::int32_t loadingTimeout = 0, interLineTimeout = 0;
        ReadConfigLong(reader, u"LoadingTimeout", loadingTimeout);
        ReadConfigLong(reader, u"InterLineTimeout", interLineTimeout);
        {
            std::lock_guard g(configLock_);
            BuildConfiguredLines();
        }
        // The settings are in seconds: 30 becomes 30000 ms. A negative LoadingTimeout means no
        // limit, a negative InterLineTimeout one second, so the second limit is never kInfinite.
        const std::uint32_t loadingMs = loadingTimeout < 0 ? kInfinite : std::uint32_t(loadingTimeout) * 1000;
        const std::uint32_t interLineMs = interLineTimeout < 0 ? 1000 : std::uint32_t(interLineTimeout) * 1000;
        ComPtr<IWorkingObjectPool> logger;
        ReadConfigPool(reader, u"Logger", logger);
        callTable_ = CreateCallTable(logger);

        bool present = false;
        // Up to three rounds, each with a new proxy and its own subscription. A round that ends
        // without the full set of lines unsubscribes and gives up its proxy before the next
        // begins.
        for (int attempt = 1; attempt <= 3 && !present; ++attempt) {
            ComPtr<ITAPIProxy> proxy;
            CheckComResult(cache_->TapiProxyClass()->CreateInstance(nullptr, Platform::IidOf<ITAPIProxy>(), proxy.PutVoid()));
            ComPtr<ITAPIProxy> previous;
            {
                std::lock_guard g(proxyLock_);
                previous = std::move(proxy_);
                proxy_ = proxy;
                state_ = 1;
            }
            // Released here, outside proxyLock_, so that event threads asking for the proxy do not
            // wait for the old one's cleanup.
            previous = nullptr;
            ComPtr<T::ITTAPI> tapi = TapiOf(proxy.Get());
            CheckTapi(tapi->put_EventFilter(kAllEventsButCallHub), tapi.Get());
            ComPtr<Platform::IConnectionPointContainer> container = Query<Platform::IConnectionPointContainer>(tapi.Get());
            adviseCookie_ = static_cast<std::int32_t>(AdviseConnectionPoint(
                container.Get(), Platform::IidOf<T::ITTAPIEventNotification>(),
                static_cast<T::ITTAPIEventNotification*>(link_.Get())));
            advised_ = true;
            // Has to precede the check: an address arriving after the check then leaves the event
            // set and ends the wait. Resetting afterwards could wipe out that arrival.
            addressArrived_.Reset();
            if (AllConfiguredLinesPresent()) {
                present = true;
                break;
            }
            const std::uint32_t t1 = ModuleTickCount() / 1000;
            ReportHandlerEvent1(kEventLinesLate, kCategoryStartup, provider_.Utf8());
            WaitForLines(loadingMs, interLineMs);
            const long waited = static_cast<long>(ModuleTickCount() / 1000 - t1);
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%ld", waited);
            ReportHandlerEvent2(kEventLinesWaited, kCategoryStartup, seconds, provider_.Utf8());
            if (AllConfiguredLinesPresent()) {
                present = true;
                break;
            }
            // The missing names are worked out from the current proxy's addresses, so they are
            // reported before this last proxy is given up.
            if (attempt == 3)
                ReportMissingLines();
            UnadviseConnectionPoint(container.Get(), Platform::IidOf<T::ITTAPIEventNotification>(),
                                    static_cast<Platform::DWORD>(adviseCookie_));
            advised_ = false;
            {
                std::lock_guard g(proxyLock_);
                previous = std::move(proxy_);
            }
            previous = nullptr;
        }
        if (present)
            state_ = 2;
        // After three rounds without success state_ is still 1, and the load fails before a line
        // is opened.
        if (state_ != 2)
            ThrowComErrorMessage(kLinesNotOpened);

        OpenLines();

        ComPtr<T::ITTAPI> tapi = TapiOf(CurrentProxy().Get());
        // While hub tracking is being switched on for the opened addresses, the filter lets
        // through telephony object events alone, so addresses coming and going are still noticed.
        // The wide filter returns afterwards.
        CheckTapi(tapi->put_EventFilter(T::TE_TAPIOBJECT), tapi.Get());
        std::vector<Variant> addresses;
        {
            CSpinReadHolder lines(linesLock_);
            for (auto& [name, line] : openedLines_) {
                ComPtr<T::ITAddress> address;
                // Tracking is limited to the addresses of lines opened here; those of other
                // providers are not in the array.
                CheckComResult(Query<ITAPILineControl>(line.Get())->GetAddress(address.Put()));
                addresses.emplace_back(static_cast<Platform::IDispatch*>(address.Get()));
            }
        }
        Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(addresses.size()));
        for (std::size_t i = 0; i < addresses.size(); ++i)
            CheckComResult(array.Put({static_cast<Platform::LONG>(i)}, addresses[i]));
        CheckTapi(tapi->SetCallHubTracking(Variant::FromArray(std::move(array)), Platform::VARIANT_TRUE), tapi.Get());
        CheckTapi(tapi->put_EventFilter(kAllEventsButCallHub), tapi.Get());

        char elapsed[32];
        // Seconds with two decimals: 12340 ms is reported as 12.34.
        std::snprintf(elapsed, sizeof elapsed, "%.2f", static_cast<double>(ModuleTickCount() - t0) / 1000.0);
        ReportHandlerEvent1(kEventStarted, kCategoryStartup, elapsed);
        // Armed at the very end, so a failed load starts no maintenance timer.
        ArmMaintenance();
        sessionLock_.UnlockExclusive();
        return Platform::S_OK;
    } catch (const ComError& e) {
        Bstr description;
        if (e.Info())
            e.Info()->GetDescription(&description);
        // What was set up before the failure is not undone here; the destructor's UnloadCore takes
        // care of it. The error's description goes to the event log and the error itself back to
        // the caller.
        ReportHandlerEvent2(kEventLoadFailed, kCategoryStartup, HexCode(e.Error()), description.Utf8());
        sessionLock_.UnlockExclusive();
        return SetErrorInfoFromComError(e);
    }
}

void CCallEventHub::OpenLines()
{
    ComPtr<T::ITTAPI> tapi = TapiOf(CurrentProxy().Get());
    ComPtr<T::IEnumAddress> addresses;
    CheckComResult(tapi->EnumerateAddresses(addresses.Put()));
    for (;;) {
        ComPtr<T::ITAddress> address;
        Platform::ULONG fetched = 0;
        if (!addresses || addresses->Next(1, address.Put(), &fetched) != Platform::S_OK || fetched != 1)
            break;
        // Each address of the provider gets a line, configured or not; the configuration merely
        // decides in OpenAddress whether Configure is called.
        if (EqualIgnoringCase(ProviderOf(address.Get()).View(), provider_.View()))
            OpenAddress(address.Get());
    }
    bool none;
    {
        CSpinReadHolder lines(linesLock_);
        none = openedLines_.empty();
    }
    // With no configured lines the presence check passes trivially, so a provider name that
    // matches no address is first noticed here and fails the load.
    if (none) {
        ReportHandlerEvent1(kEventProviderNotFound, kCategoryGeneral, provider_.Utf8());
        ThrowAssertionFailed(Platform::E_FAIL, "FALSE");
    }
}

void CCallEventHub::RemoveOpenedLine(const std::u16string& name)
{
    auto found = openedLines_.find(name);
    if (found == openedLines_.end())
        return;
    ComPtr<ITAPILineControl> old = Query<ITAPILineControl>(found->second.Get());
    ComPtr<T::ITAddress> oldAddress;
    CheckComResult(old->GetAddress(oldAddress.Put()));
    openedLines_.erase(found);
    // The key comes from the old line's own address, since an address created anew under the same
    // name is a different object. The line is closed if that key is still among this handler's;
    // the key itself stays for ForgetAddress.
    const auto key = CAddressRegistry::KeyOf(oldAddress.Get());
    if (std::find(addressKeys_.begin(), addressKeys_.end(), key) != addressKeys_.end())
        if (auto registered = addresses_->Lookup(key))
            Query<ITAPILineControl>(registered.Get())->Close();
}

void CCallEventHub::OpenAddress(T::ITAddress* address)
{
    const Bstr name = NameOf(address);
    // An address event can arrive while Load is still waiting. It opens nothing then, because
    // OpenLines goes through the whole list of addresses once the state is 2.
    if (state_ != 2)
        return;
    ComPtr<CTAPILine> line;
    {
        CSpinWriteHolder lines(linesLock_);
        // The same address can come twice, from an event and from OpenLines, once state_ is 2. The
        // earlier line is removed first, so a name has one opened line.
        RemoveOpenedLine(std::u16string(name.View()));
        line = CTAPILine::Make(address, lineGate_.AcquireToken(),
                               ComPtr<ITAPILineOwner>(static_cast<ITAPILineOwner*>(link_.Get())));
        openedLines_[std::u16string(name.View())] =
            ComPtr<T::ITTAPIEventNotification>(static_cast<T::ITTAPIEventNotification*>(line.Get()));
        const auto key = CAddressRegistry::KeyOf(address);
        // Entered in both tables under one exclusive lock and before Open below, so that an event
        // for the address finds its line as soon as the line is open.
        addresses_->Add(key, ComPtr<Platform::IUnknown>(static_cast<T::ITTAPIEventNotification*>(line.Get())));
        addressKeys_.push_back(key);
    }
    ComPtr<ITAPIProxy> proxy = CurrentProxy();
    // Held to the end of the method: a Reload cannot rebuild the configured lines between the
    // lookup here and the opening of the line.
    std::lock_guard g(configLock_);
    auto configured = configuredLines_.find(std::u16string(name.View()));
    if (configured != configuredLines_.end()) {
        ComPtr<ITAPIHandledLine> handled;
        CheckComResult(configured->second->Get2(Platform::IidOf<ITAPIHandledLine>(), handled.PutVoid()));
        Bstr service;
        CheckComResult(handled->get_ServiceName(&service));
        ComPtr<Platform::IDispatchEx> context;
        CheckComResult(locator_->FindServiceCtx(service, Platform::VARIANT_TRUE, context.Put()));
        ComPtr<IWorkingObjectPool> block, filter;
        CheckComResult(handled->get_ServiceBlock(block.Put()));
        CheckComResult(handled->get_EventFilter(filter.Put()));
        // Configure comes before Open, so a configured line has its service context, service block
        // and filter when it starts.
        CheckComResult(line->Configure(proxy.Get(), adviseCookie_, context.Get(), block.Get(), filter.Get()));
    }
    CheckComResult(line->Open(proxy.Get(), adviseCookie_, callTable_.Get()));
}

HRESULT CCallEventHub::BeforeReload(IConfigObjectReader* reader)
{
    try {
        Bstr provider;
        ReadConfigString(reader, u"TAPIProvider", provider);
        // A reload cannot change the provider. The comparison is exact, case included, and tells a
        // null string from an empty one.
        if (provider.View() != provider_.View() || provider.IsNull() != provider_.IsNull())
            ThrowAssertionFailed(Platform::E_FAIL, "bstrProviderName == m_bstrProviderName");
        std::int32_t discarded = 0;
        // These values and the logger are read to prove that they can be read; Reload itself takes
        // over nothing but the lines.
        ReadConfigLong(reader, u"LoadingTimeout", discarded);
        ReadConfigLong(reader, u"InterLineTimeout", discarded);
        ComPtr<IWorkingObjectPool> logger;
        ReadConfigPool(reader, u"Logger", logger);
        // Reading the lines loads the line configurations of the new configuration; the
        // handler keeps its own until Reload.
        ComPtr<IValue> lines;
        ReadConfigValue(reader, u"Lines", lines, true);
        return Platform::S_OK;
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    }
}

HRESULT CCallEventHub::Reload(IConfigObjectReader* reader)
{
    try {
        lines_ = nullptr;
        ReadConfigValue(reader, u"Lines", lines_, true);
        std::map<std::u16string, ComPtr<IWorkingObjectPool>> configured;
        {
            std::lock_guard g(configLock_);
            BuildConfiguredLines();
            // Copies are taken here and for the opened lines below, so neither lock is held while
            // service contexts are created and lines updated.
            configured = configuredLines_;
        }
        std::map<std::u16string, ComPtr<T::ITTAPIEventNotification>> opened;
        {
            CSpinWriteHolder lines(linesLock_);
            opened = openedLines_;
        }
        std::vector<Bstr> services;
        std::vector<ComPtr<ITAPIHandledLine>> handled;
        for (auto& [name, pool] : configured) {
            ComPtr<ITAPIHandledLine> line;
            CheckComResult(pool->Get2(Platform::IidOf<ITAPIHandledLine>(), line.PutVoid()));
            Bstr service;
            CheckComResult(line->get_ServiceName(&service));
            // Both vectors grow in the order of the map, which the index further down relies on.
            services.push_back(service);
            handled.push_back(line);
        }
        const std::uint32_t n = static_cast<std::uint32_t>(services.size());
        std::vector<Platform::IDispatchEx*> contexts(n, nullptr);
        std::uint32_t fetched = 0;
        HRESULT hr = n ? locator_->CreateServiceContexts(n, services.data(), contexts.data(), &fetched) : Platform::S_OK;
        // Each context is attached to an owner before the result is checked, so those obtained by
        // a partly failed call are released too.
        std::vector<ComPtr<Platform::IDispatchEx>> held;
        for (auto* context : contexts)
            held.push_back(ComPtr<Platform::IDispatchEx>::Attach(context));
        CheckComResult(hr);
        if (fetched != n)
            ThrowAssertionFailed(Platform::E_FAIL, "ulFetched == serviceContextsSize");
        for (auto& [name, line] : opened) {
            ComPtr<ITAPILineControl> control = Query<ITAPILineControl>(line.Get());
            auto found = configured.find(name);
            if (found == configured.end()) {
                // A line that is no longer configured stays open and loses its context, service
                // block and filter.
                CheckComResult(control->UpdateConfiguration(nullptr, nullptr, nullptr));
                continue;
            }
            const auto index = static_cast<std::size_t>(std::distance(configured.begin(), found));
            ComPtr<IWorkingObjectPool> block, filter;
            CheckComResult(handled[index]->get_ServiceBlock(block.Put()));
            CheckComResult(handled[index]->get_EventFilter(filter.Put()));
            CheckComResult(control->UpdateConfiguration(held[index].Get(), block.Get(), filter.Get()));
        }
        ReportHandlerEvent1(kEventReloaded, kCategoryHotRestart, provider_.Utf8());
        return Platform::S_OK;
    } catch (...) {
        // A failure of whatever kind ends as this event and a plain E_FAIL.
        ReportHandlerEvent1(kEventReloadFailed, kCategoryHotRestart, provider_.Utf8());
        return Platform::E_FAIL;
    }
}

void CCallEventHub::UnloadCore(bool shutDownRegistry)
{
    {
        CSpinWriteHolder lines(linesLock_);
        // From here GetLineAccess finds no line, but the registry keeps its entries: the lines are
        // looked up there to be closed, and events still queued can reach them while they finish.
        openedLines_.clear();
        for (auto key : addressKeys_)
            if (auto line = addresses_->Lookup(key))
                Query<ITAPILineControl>(line.Get())->Close();
    }
    // Waits for the lines to give back their tokens. No lock is held here, because a line that
    // ends may call ForgetAddress, which needs linesLock_.
    lineGate_.WaitIdle();
    {
        // Waits for a running call event or maintenance tick. A second run, from the destructor
        // after Unload, finds no keys and no proxy and has nothing left to do here.
        CSpinWriteHolder session(sessionLock_);
        CSpinWriteHolder lines(linesLock_);
        for (auto key : addressKeys_)
            addresses_->Remove(key);
        addressKeys_.clear();
        if (shutDownRegistry)
            registry_->Shutdown();
        ComPtr<ITAPIProxy> proxy = CurrentProxy();
        if (proxy) {
            if (advised_) {
                ComPtr<T::ITTAPI> tapi;
                // Failures are tested instead of thrown, so a telephony object that no longer
                // answers does not keep the proxy from being given up.
                if (Platform::SUCCEEDED(proxy->get_TAPI(tapi.Put())) && tapi) {
                    ComPtr<Platform::IConnectionPointContainer> container;
                    if (Platform::SUCCEEDED(tapi->QueryInterface(Platform::IidOf<Platform::IConnectionPointContainer>(),
                                                                 container.PutVoid())))
                        UnadviseConnectionPoint(container.Get(), Platform::IidOf<T::ITTAPIEventNotification>(),
                                                static_cast<Platform::DWORD>(adviseCookie_));
                }
            }
            advised_ = false;
            ComPtr<ITAPIProxy> gone;
            {
                // Emptying proxy_ makes Event answer S_FALSE and queued call events return early.
                // The reference is released after proxyLock_ is given up.
                std::lock_guard g(proxyLock_);
                gone = std::move(proxy_);
            }
        }
    }
}

// ---- entry points ----

HRESULT CCallEventHub::GetLineAccess(const Bstr& name, ITAPILineAccess** out)
{
    if (!out)
        return Platform::E_INVALIDARG;
    *out = nullptr;
    try {
        ComPtr<T::ITTAPIEventNotification> line;
        {
            // The lock covers the copying of the reference; the line is then queried without it
            // and stays alive even if it is removed meanwhile.
            CSpinReadHolder lines(linesLock_);
            auto found = openedLines_.find(std::u16string(name.View()));
            if (found != openedLines_.end())
                line = found->second;
        }
        if (!line) {
            ReportHandlerEvent2(kEventAddressNotFound, kCategoryGeneral, provider_.Utf8(), name.Utf8());
            ThrowComError(Platform::E_FAIL);
        }
        return line->QueryInterface(Platform::IidOf<ITAPILineAccess>(), reinterpret_cast<void**>(out));
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    }
}

HRESULT CCallEventHub::ForgetAddress(Platform::IUnknown* address)
{
    CSpinWriteHolder lines(linesLock_);
    const auto key = CAddressRegistry::KeyOf(address);
    auto found = std::find(addressKeys_.begin(), addressKeys_.end(), key);
    // An address that is not listed, because it was forgotten before or UnloadCore has removed it,
    // is ignored, so repeated calls do no harm.
    if (found != addressKeys_.end()) {
        addresses_->Remove(key);
        addressKeys_.erase(found);
    }
    return Platform::S_OK;
}

// ---- events ----

HRESULT CCallEventHub::Event(T::TAPI_EVENT type, Platform::IDispatch* event)
{
    ComPtr<ITAPIProxy> proxy = CurrentProxy();
    // Before the first proxy exists and after an unload, events are turned away here.
    if (!proxy)
        return Platform::S_FALSE;
    return Platform::ComBoundary([&] {
        if (type == T::TE_TAPIOBJECT) {
            if (!event)
                ThrowAssertionFailed(Platform::E_INVALIDARG, "pEvent");
            // Queried before posting, so an event of the wrong kind is refused to its sender. Both
            // kinds go to the same serial queue, which keeps address and call events in the order
            // of their arrival.
            auto objectEvent = Query<T::ITTAPIObjectEvent>(event);
            eventQueue_->Post(new CAddressEventWork(link_, std::move(objectEvent), std::move(proxy)));
        } else {
            eventQueue_->Post(new CCallEventWork(link_, type, ComPtr<Platform::IDispatch>(event), std::move(proxy)));
        }
        return Platform::S_OK;
    });
}

void CCallEventHub::ProcessCallEvent(T::TAPI_EVENT type, Platform::IDispatch* event)
{
    CSpinReadHolder session(sessionLock_);
    // Looked at under sessionLock_: once UnloadCore has taken the proxy away, events still in the
    // queue are dropped.
    if (!CurrentProxy())
        return;
    EventParts parts;
    try {
        parts = PartsOf(type, event);
        ComPtr<T::ITAddress> address;
        if (parts.call) {
            CheckComResult(parts.call->get_Address(address.Put()));
            // The flag is true when the event says that the call's identifier has changed, and
            // false for other events.
            registry_->AddOrRefreshCall(parts.call.Get(),
                                        type == T::TE_CALLINFOCHANGE && parts.extra == T::CIC_CALLID);
            // Events pending in the registry are delivered now, ahead of the event being
            // processed.
            MaintenancePass();
        }
        // A call hub event belongs to no single line and goes to the hub's sessions alone.
        if (type != T::TE_CALLHUB && address) {
            ComPtr<T::ITTAPIEventNotification> line = Query<T::ITTAPIEventNotification>(FindLine(address.Get()).Get());
            CheckComResult(line->Event(type, event));
        }
        if (parts.call || parts.hub)
            DeliverToHub(type, event, parts.call.Get(), parts.hub.Get());
    } catch (...) {
        // The event is lost for the line and the sessions; the bookkeeping below still runs.
    }
    // Comes after the deliveries, so that the registry still knows the call while the
    // disconnection is passed to the other calls of its hub. The second pass delivers what is
    // pending after that.
    if (type == T::TE_CALLSTATE && parts.call && parts.extra == T::CS_DISCONNECTED) {
        try {
            registry_->OnCallDisconnected(parts.call.Get());
            MaintenancePass();
        } catch (...) {
        }
    }
}

ComPtr<ITAPILineControl> CCallEventHub::FindLine(T::ITAddress* address)
{
    const auto key = CAddressRegistry::KeyOf(address);
    ComPtr<Platform::IUnknown> line;
    {
        CSpinReadHolder lines(linesLock_);
        // Looks the line up by the address's COM identity, not by name. A missing line is reported
        // and thrown as E_FAIL, so callers need no null test.
        line = addresses_->Lookup(key);
    }
    if (!line) {
        Bstr name;
        address->get_AddressName(&name);
        ReportHandlerEvent2(kEventAddressNotFound, kCategoryGeneral, provider_.Utf8(), name.Utf8());
        ThrowComError(Platform::E_FAIL);
    }
    return Query<ITAPILineControl>(line.Get());
}

void CCallEventHub::DeliverToCall(T::TAPI_EVENT type, Platform::IDispatch* event, T::ITCallInfo* call)
{
    ComPtr<T::ITAddress> address;
    CheckComResult(call->get_Address(address.Put()));
    // Uses the address of the call that receives the event. For another member of a hub this can
    // be a different line from the one where the event arose.
    CheckComResult(FindLine(address.Get())->DeliverToSession(type, event, call));
}

void CCallEventHub::DeliverToHub(T::TAPI_EVENT type, Platform::IDispatch* event, T::ITCallInfo* call, T::ITCallHub* hub)
{
    if (type != T::TE_CALLSTATE && type != T::TE_CALLHUB)
        return;
    ComPtr<T::ITCallHub> theHub(hub);
    if (type == T::TE_CALLSTATE) {
        // For a state change the hub passed in is ignored and the registry's own is used. If the
        // registry knows none, no session is told.
        theHub = nullptr;
        if (!call || Platform::FAILED(registry_->GetCallHub(call, theHub.Put())))
            return;
        // Calls without a call identifier share no connection: key 0 is no hub.
        ComPtr<ILocalCallHub> local;
        std::int32_t key = 0;
        if (Platform::SUCCEEDED(theHub->QueryInterface(Platform::IidOf<ILocalCallHub>(), local.PutVoid())))
            local->get_HubKey(&key);
        // Without the reset, unrelated calls with key 0 would receive each other's state changes.
        // A hub that does not answer ILocalCallHub is treated alike, and the event goes to the
        // call's own session.
        if (key == 0)
            theHub = nullptr;
    }
    if (!theHub) {
        if (call)
            DeliverToCall(type, event, call);
        return;
    }
    ComPtr<T::IEnumCall> calls;
    CheckComResult(registry_->EnumerateCallsInHub(theHub.Get(), calls.Put()));
    // Makes sure the event's own call is told exactly once. With members A and B and an event of
    // A, both are served in the loop; if the enumeration yields B alone, A is served after it.
    bool ownSeen = false;
    const auto own = call ? CAddressRegistry::KeyOf(call) : 0;
    for (;;) {
        ComPtr<T::ITCallInfo> member;
        Platform::ULONG fetched = 0;
        if (calls->Next(1, member.Put(), &fetched) != Platform::S_OK || fetched != 1)
            break;
        if (call && CAddressRegistry::KeyOf(member.Get()) == own)
            ownSeen = true;
        DeliverToCall(type, event, member.Get());
    }
    if (!ownSeen && call)
        DeliverToCall(type, event, call);
}

void CCallEventHub::MaintenancePass()
{
    T::TAPI_EVENT type{};
    ComPtr<Platform::IDispatch> event;
    ComPtr<T::ITCallInfo> call;
    ComPtr<T::ITCallHub> hub;
    // Each pending event takes the usual route, first the line and then the hub's sessions. An
    // error leaves the loop; both callers of ProcessCallEvent's kind and the tick catch it. The
    // caller holds sessionLock_ shared.
    while (registry_->PopPendingEvent(type, event, call, hub)) {
        ComPtr<T::ITAddress> address;
        CheckComResult(call->get_Address(address.Put()));
        auto line = Query<T::ITTAPIEventNotification>(FindLine(address.Get()).Get());
        CheckComResult(line->Event(type, event.Get()));
        DeliverToHub(type, event.Get(), call.Get(), hub.Get());
    }
}

void CCallEventHub::ArmMaintenance()
{
    // The work item holds the link, so a timer still running does not keep the handler alive and
    // does nothing once the link is cut.
    ScheduleTimerWork(kHandlerMaintenancePeriodMs, std::make_unique<CMaintenanceWork>(link_));
}

void CCallEventHub::MaintenanceTick()
{
    CSpinReadHolder session(sessionLock_);
    // Returning without arming ends the chain of ticks after an unload.
    if (!CurrentProxy())
        return;
    try {
        MaintenancePass();
    } catch (...) {
        // The pass ends at its first error; the next tick goes on.
    }
    // Each tick arms the next, also after a pass that failed.
    ArmMaintenance();
}

void CCallEventHub::ProcessAddressEvent(T::ITTAPIObjectEvent* event)
{
    T::TAPIOBJECT_EVENT code{};
    CheckComResult(event->get_Event(&code));
    // This method does not take sessionLock_. Load holds that lock while it waits for addresses,
    // and the wait is ended by the event set below; taking the lock here would block the two on
    // each other.
    if (code != T::TE_ADDRESSCREATE && code != T::TE_ADDRESSREMOVE)
        return;
    ComPtr<T::ITAddress> address;
    CheckComResult(event->get_Address(address.Put()));
    if (!address || !EqualIgnoringCase(ProviderOf(address.Get()).View(), provider_.View()))
        return;
    if (code == T::TE_ADDRESSCREATE) {
        try {
            OpenAddress(address.Get());
        } catch (...) {
            // Set even when opening failed, because the address has arrived all the same and a
            // waiting Load must look at the list again. The error then goes on to the queue.
            addressArrived_.Set();
            throw;
        }
        addressArrived_.Set();
        return;
    }
    const Bstr name = NameOf(address.Get());
    // RemoveOpenedLine expects this exclusive lock. A name without an opened line is ignored
    // there.
    CSpinWriteHolder lines(linesLock_);
    RemoveOpenedLine(std::u16string(name.View()));
}

} // namespace

HRESULT CreateCallEventHub(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv)
        return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer)
        return Platform::CLASS_E_NOAGGREGATION;
    try {
        auto hub = CCallEventHub::Make();
        // The caller's reference comes from this query; the local one ends on return. If the
        // interface is refused, the new handler is destroyed at once.
        return hub->QueryInterface(riid, ppv);
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    } catch (...) {
        // Whatever is thrown besides a ComError, such as a failed allocation, is turned into a
        // result code, so no exception crosses the COM boundary.
        return Platform::E_OUTOFMEMORY;
    }
}

} // namespace KELvo
