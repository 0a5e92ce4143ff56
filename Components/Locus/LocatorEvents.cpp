#include "Components/Locus/LocatorEvents.h"

#include <mutex>

namespace KELvo::Locus {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::DWORD;
using Platform::E_POINTER;
using Platform::HRESULT;
using Platform::IConnectionPoint;
using Platform::IConnectionPointContainer;
using Platform::S_OK;
using Platform::ULONG;

namespace {

constexpr std::uint32_t Bit(LM_EVENT event) { return static_cast<std::uint32_t>(event); }

} // namespace

LocatorEvents::LocatorEvents(IConnectionPointContainer* owner, const LocatorIndex& index)
    : owner_(owner), index_(index)
{
}

LocatorEvents::~LocatorEvents() = default;

HRESULT LocatorEvents::QueryInterface(Platform::REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == Platform::IID_IUnknown || riid == Platform::IID_IConnectionPoint) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return Platform::E_NOINTERFACE;
}

ULONG LocatorEvents::AddRef() { return owner_->AddRef(); }
ULONG LocatorEvents::Release() { return owner_->Release(); }

HRESULT LocatorEvents::GetConnectionInterface(Platform::IID* piid)
{
    if (!piid) return E_POINTER;
    *piid = IID_ILmNotificationEvent;
    return S_OK;
}

HRESULT LocatorEvents::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (!ppCPC) return E_POINTER;
    owner_->AddRef();
    *ppCPC = owner_;
    return S_OK;
}

HRESULT LocatorEvents::Advise(Platform::IUnknown* pUnkSink, DWORD* pdwCookie)
{
    if (pdwCookie) *pdwCookie = 0;
    if (!pUnkSink || !pdwCookie) return E_POINTER;
    ComPtr<ILmNotificationEvent> sink;
    if (Platform::FAILED(pUnkSink->QueryInterface(IID_ILmNotificationEvent, sink.PutVoid())) || !sink)
        return Platform::CONNECT_E_CANNOTCONNECT;
    return Platform::ComBoundary([&] {
        std::lock_guard lock(LocatorLock());
        std::size_t slot = 0;
        while (slot < slots_.size() && slots_[slot]) ++slot;
        if (slot == slots_.size()) slots_.emplace_back();
        slots_[slot] = std::move(sink);
        *pdwCookie = static_cast<DWORD>(slot + 1);
    });
}

HRESULT LocatorEvents::Unadvise(DWORD dwCookie)
{
    ComPtr<ILmNotificationEvent> gone; // released after the lock: it may live in another process
    std::lock_guard lock(LocatorLock());
    if (dwCookie == 0 || dwCookie > slots_.size() || !slots_[dwCookie - 1]) return Platform::CONNECT_E_NOCONNECTION;
    filters_.erase(dwCookie);
    gone = std::move(slots_[dwCookie - 1]);
    slots_[dwCookie - 1] = nullptr;
    return S_OK;
}

HRESULT LocatorEvents::EnumConnections(Platform::IEnumConnections** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return Platform::ComBoundary([&] {
        std::vector<Platform::CONNECTDATA> items;
        std::lock_guard lock(LocatorLock());
        for (std::size_t slot = 0; slot < slots_.size(); ++slot)
            if (slots_[slot]) items.push_back(Platform::CONNECTDATA{slots_[slot].Get(), static_cast<DWORD>(slot + 1)});
        *ppEnum = Platform::NewConnectionsEnum(items).Detach();
    });
}

HRESULT LocatorEvents::FindConnectionPoint(Platform::REFIID riid, IConnectionPoint** ppCP)
{
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    if (riid != IID_ILmNotificationEvent) return Platform::CONNECT_E_NOCONNECTION;
    AddRef();
    *ppCP = this;
    return S_OK;
}

HRESULT LocatorEvents::EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return Platform::ComBoundary([&] { *ppEnum = Platform::NewConnectionPointsEnum({this}).Detach(); });
}

ComPtr<ILmNotificationEvent> LocatorEvents::Subscriber(DWORD cookie) const
{
    if (cookie == 0 || cookie > slots_.size()) return nullptr;
    return slots_[cookie - 1];
}

bool LocatorEvents::Wants(DWORD cookie, LM_EVENT event) const
{
    auto it = filters_.find(cookie);
    return it != filters_.end() && (it->second & Bit(event)) != 0;
}

HRESULT LocatorEvents::SetEventFilter(DWORD cookie, std::int32_t mask)
{
    return Platform::ComBoundary([&] {
        std::lock_guard lock(LocatorLock());
        if (!Subscriber(cookie)) return Platform::CONNECT_E_NOCONNECTION;
        const auto bits = static_cast<std::uint32_t>(mask);
        filters_[cookie] = bits;
        // Gathered first: a subscriber that changes the configuration from inside its event
        // must not change the index under the walk.
        for (const Event& e : ReplayEvents(bits)) {
            // Looked up for every event: the subscriber may have unadvised in an earlier one.
            ComPtr<ILmNotificationEvent> sink = Subscriber(cookie);
            if (!sink) break;
            sink->OnLmEvent(e.event, e.user.Get(), e.line.Get(), e.terminalNumber);
        }
        return S_OK;
    });
}

void LocatorEvents::AddLogon(std::vector<Event>& events, ILmUserInfo* user) const
{
    ComPtr<ILmTerminalInfo> terminal;
    if (user->get_Terminal(terminal.Put()) != S_OK || !terminal) return;
    Bstr number;
    if (Platform::FAILED(terminal->get_DialableNumber(&number))) return;
    ComPtr<ILmLineInfo> stub;
    if (user->get_StubLine(stub.Put()) != S_OK || !stub) return;
    events.push_back(Event{LME_USER_LOGON, ComPtr<ILmUserInfo>(user), std::move(stub), std::move(number)});
}

std::vector<LocatorEvents::Event> LocatorEvents::ReplayEvents(std::uint32_t mask) const
{
    std::vector<Event> events;
    if (mask & Bit(LME_USER_ADDED)) {
        index_.ForEachUser([&](const Platform::GUID&, CLmUser& user) {
            events.push_back(Event{LME_USER_ADDED, ComPtr<ILmUserInfo>(&user), nullptr, Bstr()});
        });
    }
    if (mask & Bit(LME_LINE_ADDED)) {
        index_.ForEachLine([&](const Platform::GUID&, CLmLine& line) {
            events.push_back(Event{LME_LINE_ADDED, nullptr, ComPtr<ILmLineInfo>(&line), Bstr()});
        });
    }
    if (mask & Bit(LME_TERMINAL_ADDED)) {
        index_.ForEachTerminal([&](const Platform::GUID&, CLmTerminal& terminal) {
            Bstr number;
            if (Platform::SUCCEEDED(terminal.get_DialableNumber(&number)))
                events.push_back(Event{LME_TERMINAL_ADDED, nullptr, nullptr, std::move(number)});
        });
    }
    if (mask & Bit(LME_USER_LOGON)) {
        // The users each terminal lists, then those at their own telephone; a user may be
        // told twice.
        std::vector<ComPtr<CLmUser>> users;
        index_.ForEachTerminal([&](const Platform::GUID&, CLmTerminal& terminal) {
            for (const Bstr& userId : terminal.Fields().userIds)
                if (ComPtr<CLmUser> user = index_.FindUserById(userId)) users.push_back(std::move(user));
        });
        index_.ForEachUser([&](const Platform::GUID&, CLmUser& user) {
            if (user.WorksAtStaticTerminal()) users.emplace_back(&user);
        });
        for (const ComPtr<CLmUser>& user : users)
            AddLogon(events, user.Get());
    }
    return events;
}

void LocatorEvents::FireEvent(LM_EVENT event, ILmUserInfo* user, ILmLineInfo* line, const Bstr& terminalNumber)
{
    std::vector<ComPtr<ILmNotificationEvent>> dropped; // released after the lock: they live in other processes
    std::lock_guard lock(LocatorLock());
    std::vector<DWORD> cookies;
    for (const auto& [cookie, mask] : filters_)
        if (mask & Bit(event)) cookies.push_back(cookie);
    for (DWORD cookie : cookies) {
        // A subscriber may unadvise itself or another from inside its event.
        if (!Wants(cookie, event)) continue;
        ComPtr<ILmNotificationEvent> sink = Subscriber(cookie);
        if (!sink) continue;
        // Its answer changes nothing, unless its process is gone or hangs: then it goes.
        if (Platform::PeerUnreachable(sink->OnLmEvent(event, user, line, terminalNumber)) &&
            Subscriber(cookie) == sink) {
            filters_.erase(cookie);
            dropped.push_back(std::move(slots_[cookie - 1]));
            slots_[cookie - 1] = nullptr;
        }
    }
}

void LocatorEvents::Clear()
{
    std::vector<ComPtr<ILmNotificationEvent>> gone;
    std::lock_guard lock(LocatorLock());
    filters_.clear();
    gone.swap(slots_);
}

} // namespace KELvo::Locus
