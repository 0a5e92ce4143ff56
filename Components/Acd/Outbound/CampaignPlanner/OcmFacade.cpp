#include "Components/Acd/Outbound/CampaignPlanner/OcmFacade.h"

#include "Components/Acd/Outbound/CampaignPlanner/CampaignObjects.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Security/Roles.h"

namespace KELvo::Outbound::Planner {

using namespace Platform;

HRESULT COcmFacadeFactory::CreateFacade(const Bstr&, IDispatch** ppFacade)
{
    if (!ppFacade) return E_INVALIDARG;
    *ppFacade = nullptr;
    return ComBoundary([&] {
        // The caller's own token decides, not the name it gives; a caller in this process
        // without a channel client is judged as the process.
        if (!Security::IsCallerInRole(std::u16string_view(kCampaignManagersRole), Security::CurrentPeerToken()))
            RaiseComError(E_ACCESSDENIED, nullptr);
        ComPtr<COcmFacade> facade = COcmFacade::Make();
        ComPtr<IDispatch> disp(static_cast<IDispatch*>(static_cast<IOCMFacade*>(facade.Get())));
        if (!disp) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - spDisp"));
        *ppFacade = disp.Detach();
    });
}

// The events point.

HRESULT COcmEventsPoint::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG COcmEventsPoint::AddRef() { return static_cast<IOCMFacade*>(owner_)->AddRef(); }
ULONG COcmEventsPoint::Release() { return static_cast<IOCMFacade*>(owner_)->Release(); }

HRESULT COcmEventsPoint::GetConnectionInterface(IID* piid)
{
    if (!piid) return E_POINTER;
    *piid = DIID_DOCMFacadeEvents;
    return S_OK;
}

HRESULT COcmEventsPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (!ppCPC) return E_POINTER;
    *ppCPC = static_cast<IConnectionPointContainer*>(owner_);
    (*ppCPC)->AddRef();
    return S_OK;
}

HRESULT COcmEventsPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (cookie) *cookie = 0;
    if (!sink || !cookie) return E_POINTER;
    ComPtr<IUnknown> events;
    const HRESULT hr = sink->QueryInterface(DIID_DOCMFacadeEvents, events.PutVoid());
    if (hr == E_NOINTERFACE || (SUCCEEDED(hr) && !events)) return CONNECT_E_CANNOTCONNECT;
    if (FAILED(hr)) return hr;
    std::lock_guard guard(lock_);
    try {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (!slots_[i]) {
                slots_[i] = std::move(events);
                *cookie = static_cast<DWORD>(i + 1);
                return S_OK;
            }
        }
        // One slot, then four, then twice as many each time the array is full.
        if (slots_.size() == slots_.capacity()) slots_.reserve(slots_.empty() ? 1 : std::max<std::size_t>(4, slots_.size() * 2));
        slots_.push_back(std::move(events));
    } catch (const std::bad_alloc&) {
        return CONNECT_E_ADVISELIMIT;
    }
    *cookie = static_cast<DWORD>(slots_.size());
    return S_OK;
}

HRESULT COcmEventsPoint::Unadvise(DWORD cookie)
{
    ComPtr<IUnknown> released;
    std::lock_guard guard(lock_);
    if (cookie == 0 || cookie > slots_.size() || !slots_[cookie - 1]) return CONNECT_E_NOCONNECTION;
    released = std::move(slots_[cookie - 1]);
    return S_OK;
}

HRESULT COcmEventsPoint::EnumConnections(IEnumConnections** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return ComBoundary([&] {
        std::lock_guard guard(lock_);
        std::vector<CONNECTDATA> items;
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i]) items.push_back(CONNECTDATA{slots_[i].Get(), static_cast<DWORD>(i + 1)});
        *ppEnum = NewConnectionsEnum(items).Detach();
    });
}

void COcmEventsPoint::ReleaseAll()
{
    std::vector<ComPtr<IUnknown>> released;
    std::lock_guard guard(lock_);
    released.swap(slots_);
}

// The facade.

COcmFacade::COcmFacade() : queue_(std::make_unique<CSerialTaskQueue>()) {}

COcmFacade::~COcmFacade()
{
    queue_.reset();
    events_.ReleaseAll();
}

HRESULT COcmFacade::InterfaceSupportsErrorInfo(const IID& riid) { return riid == IidOf<IOCMFacade>() ? S_OK : S_FALSE; }

HRESULT COcmFacade::GetManager(IDispatch** out)
{
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return ComBoundary([&] {
        // The client was admitted when the facade was made: its catalogue works with the
        // distributor as the server.
        ComPtr<CCampaignManager> manager = CCampaignManager::Make(true);
        ComPtr<IDispatch> disp(static_cast<IDispatch*>(static_cast<ZEZCampaignPlanner*>(manager.Get())));
        if (!disp) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - spDisp"));
        *out = disp.Detach();
    });
}

HRESULT COcmFacade::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return ComBoundary([&] { *ppEnum = NewConnectionPointsEnum({&events_}).Detach(); });
}

HRESULT COcmFacade::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    if (riid != DIID_DOCMFacadeEvents) return CONNECT_E_NOCONNECTION;
    *ppCP = &events_;
    events_.AddRef();
    return S_OK;
}

} // namespace KELvo::Outbound::Planner
