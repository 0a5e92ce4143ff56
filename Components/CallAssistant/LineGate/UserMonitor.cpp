#include "Components/CallAssistant/LineGate/UserMonitor.h"
#include "Components/CallAssistant/LineGate/LineWatchSinkBase.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ConnectionPoints.h"
#include "Components/Locus/KELvoLocus.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/VarCmp.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace KELvo::LineGate {

namespace {

using Platform::IUnknown;
using Platform::S_OK;

struct IdLess {
    bool operator()(const Bstr& a, const Bstr& b) const { return Platform::VarBstrCmp(a, b, 0, 0) == Platform::VARCMP_LT; }
};

class CUserMonitor;

// Forwards the busy, ring-mode and do-not-disturb changes of one watched line to the
// monitor, holding a reference on the monitor while it reports.
class CUserLineWatchSink final
    : public Platform::ComObject<CUserLineWatchSink, CLineWatchSinkBase,
                                 Platform::Via<ISwitchboardLineEventNotification, CLineWatchSinkBase>, IMonitorDetach> {
public:
    CUserLineWatchSink(CUserMonitor* monitor, Bstr lineID) : m_monitor(monitor), m_lineID(std::move(lineID)) {}

    void Advise(ISwitchboardLine* line)
    {
        ComPtr<Platform::IConnectionPointContainer> container;
        if (line) line->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid());
        const Platform::DWORD cookie = AdviseConnectionPoint(container.Get(), IID_ISwitchboardLinePrivateEventNotification,
                                                             static_cast<CLineWatchSinkBase*>(this));
        std::lock_guard g(m_lock);
        m_source = std::move(container);
        m_cookie = cookie;
    }

    HRESULT OnShutdown() override
    {
        Unadvise();
        return S_OK;
    }
    HRESULT OnRingModeChanged(std::int32_t mode) override;
    HRESULT OnIsBusyChanged(Platform::VARIANT_BOOL busy) override;
    HRESULT OnDoNotDisturbChanged(Platform::VARIANT_BOOL dnd) override;
    HRESULT Detach() override
    {
        {
            std::lock_guard g(m_lock);
            m_monitor = nullptr;
        }
        Unadvise();
        return S_OK;
    }

private:
    void Unadvise()
    {
        ComPtr<Platform::IConnectionPointContainer> source;
        Platform::DWORD cookie = 0;
        {
            std::lock_guard g(m_lock);
            source = std::move(m_source);
            cookie = m_cookie;
        }
        if (!source) return;
        try {
            UnadviseConnectionPoint(source.Get(), IID_ISwitchboardLinePrivateEventNotification, cookie);
        } catch (const ComError&) {
        }
    }

    std::recursive_mutex m_lock;
    CUserMonitor* m_monitor;
    Bstr m_lineID;
    ComPtr<Platform::IConnectionPointContainer> m_source;
    Platform::DWORD m_cookie = 0;
};

enum class Change { Busy, DoNotDisturb, RingMode };

class CUserMonitor final : public Platform::ComObject<CUserMonitor, IUserMonitor> {
public:
    explicit CUserMonitor(IVirtualPBX* pbx) : m_pbx(pbx)
    {
        CheckComResult(Platform::CoCreateInstance(CLSID_LocationManager, nullptr, 0x17, IID_ILocationManager,
                                                  m_locator.PutVoid()));
        if (!m_locator) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - spDUV.p");
    }
    ~CUserMonitor() override;

    HRESULT Advise(IUnknown* events, std::int32_t* cookie) override
    {
        if (!events || !cookie) return Platform::E_INVALIDARG;
        ComPtr<IUserMonitorEvents> sink;
        events->QueryInterface(IID_IUserMonitorEvents, sink.PutVoid());
        if (!sink) return Platform::E_NOINTERFACE;
        std::lock_guard g(m_subscriptionLock);
        while (m_subscriptions.count(m_nextCookie)) ++m_nextCookie;
        *cookie = m_nextCookie;
        m_subscriptions.emplace(m_nextCookie++, std::move(sink));
        return S_OK;
    }
    HRESULT Unadvise(std::int32_t cookie) override
    {
        std::lock_guard g(m_subscriptionLock);
        return m_subscriptions.erase(cookie) ? S_OK : Platform::S_FALSE;
    }
    HRESULT UnadviseAll() override
    {
        std::lock_guard g(m_subscriptionLock);
        m_subscriptions.clear();
        return S_OK;
    }

    HRESULT AddUser(std::int32_t cookie, const Bstr& userID) override
    {
        return Platform::ComBoundary([&] {
            if (userID.IsNull()) ThrowComError(Platform::E_INVALIDARG);
            {
                std::lock_guard g(m_usersLock);
                auto followed = m_users.find(userID);
                if (followed == m_users.end()) {
                    const std::vector<Bstr> lines = PhoneSetLineIds(userID);
                    UserState& state = m_states[userID];
                    if (!lines.empty()) {
                        state.hasLine = true;
                        for (const auto& line : lines) AttachLine(line);
                    }
                    m_users[userID].push_back(cookie);
                } else {
                    auto& cookies = followed->second;
                    if (std::find(cookies.begin(), cookies.end(), cookie) == cookies.end()) cookies.push_back(cookie);
                }
            }
            // The new subscriber hears where the user stands, values that differ from a
            // fresh state only.
            std::lock_guard g(m_subscriptionLock);
            auto sub = m_subscriptions.find(cookie);
            if (sub == m_subscriptions.end()) return;
            const UserState state = m_states[userID];
            IUserMonitorEvents* events = sub->second.Get();
            if (!state.hasLine) events->OnUserHasNoLine(userID);
            if (state.busy) events->OnUserBusyChanged(userID, state.busy);
            if (state.dnd) events->OnUserDoNotDisturbChanged(userID, state.dnd);
            if (state.ringMode) events->OnUserRingModeChanged(userID, state.ringMode);
        });
    }

    HRESULT RemoveUser(std::int32_t cookie, const Bstr& userID) override
    {
        return Platform::ComBoundary([&] {
            std::lock_guard g(m_usersLock);
            auto followed = m_users.find(userID);
            if (followed == m_users.end()) return;
            auto& cookies = followed->second;
            cookies.erase(std::remove(cookies.begin(), cookies.end(), cookie), cookies.end());
            if (!cookies.empty()) return;
            for (const auto& line : PhoneSetLineIds(userID)) DetachLine(line);
            m_users.erase(followed);
        });
    }

    // A watched line changed: its owner's subscribers hear it with the value as reported.
    void LineChanged(const Bstr& lineID, Change change, std::int32_t value) noexcept
    {
        try {
            ComPtr<ILmLineInfo> info;
            CheckComResult(m_locator->get_LineInfo(lineID, info.Put()));
            Bstr owner;
            if (info) CheckComResult(info->get_CurrentOwner(&owner));
            if (owner.Empty()) return;
            std::vector<std::int32_t> cookies;
            {
                std::lock_guard g(m_usersLock);
                auto followed = m_users.find(owner);
                if (followed == m_users.end() && (owner.View()[0] == u'S' || owner.View()[0] == u's')) {
                    std::u16string switched(owner.View());
                    switched[0] = switched[0] == u'S' ? u's' : u'S';
                    owner = Bstr(std::move(switched));
                    followed = m_users.find(owner);
                }
                if (followed == m_users.end()) return;
                cookies = followed->second;
            }
            for (std::int32_t cookie : cookies) {
                ComPtr<IUserMonitorEvents> events;
                {
                    std::lock_guard g(m_subscriptionLock);
                    auto sub = m_subscriptions.find(cookie);
                    if (sub == m_subscriptions.end()) continue;
                    UserState& state = m_states[owner];
                    if (change == Change::Busy) state.busy = static_cast<Platform::VARIANT_BOOL>(value);
                    else if (change == Change::DoNotDisturb) state.dnd = static_cast<Platform::VARIANT_BOOL>(value);
                    else state.ringMode = value;
                    events = sub->second;
                }
                if (change == Change::Busy) events->OnUserBusyChanged(owner, static_cast<Platform::VARIANT_BOOL>(value));
                else if (change == Change::DoNotDisturb)
                    events->OnUserDoNotDisturbChanged(owner, static_cast<Platform::VARIANT_BOOL>(value));
                else events->OnUserRingModeChanged(owner, value);
            }
        } catch (const ComError&) {
        }
    }

private:
    struct UserState {
        Platform::VARIANT_BOOL busy = 0;
        Platform::VARIANT_BOOL dnd = 0;
        std::int32_t ringMode = 0;
        bool hasLine = false;
    };

    std::vector<Bstr> PhoneSetLineIds(const Bstr& userID)
    {
        ComPtr<ILmUserInfo> user;
        CheckComResult(m_locator->get_UserInfo(userID, user.Put()));
        if (!user) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - spUser.p");
        ComPtr<ILmLineInfo> phoneSet;
        CheckComResult(user->get_CurrentPhoneset(phoneSet.Put()));
        if (!phoneSet) return {};
        Bstr id;
        CheckComResult(phoneSet->get_LineId(&id));
        return {id};
    }

    void AttachLine(const Bstr& lineID)
    {
        std::lock_guard g(m_linesLock);
        if (m_lines.count(lineID)) return;
        ComPtr<ISwitchboardLine> line;
        CheckComResult(m_pbx->FindLineByName(lineID, line.Put()));
        ComPtr<CUserLineWatchSink> sink = CUserLineWatchSink::Make(this, lineID);
        sink->Advise(line.Get());
        m_lines.emplace(lineID, ComPtr<IMonitorDetach>(sink.Get()));
    }

    void DetachLine(const Bstr& lineID)
    {
        ComPtr<IMonitorDetach> sink;
        {
            std::lock_guard g(m_linesLock);
            auto it = m_lines.find(lineID);
            if (it == m_lines.end()) return;
            sink = std::move(it->second);
            m_lines.erase(it);
        }
        sink->Detach();
    }

    ComPtr<IVirtualPBX> m_pbx;
    ComPtr<ILocationManager> m_locator;
    std::mutex m_subscriptionLock;
    std::map<std::int32_t, ComPtr<IUserMonitorEvents>> m_subscriptions;
    std::int32_t m_nextCookie = 1;
    std::recursive_mutex m_usersLock;
    std::map<Bstr, std::vector<std::int32_t>, IdLess> m_users;
    std::map<Bstr, UserState, IdLess> m_states;
    std::mutex m_linesLock;
    std::map<Bstr, ComPtr<IMonitorDetach>, IdLess> m_lines;
};

std::mutex g_monitorLock;
CUserMonitor* g_monitor = nullptr;

CUserMonitor::~CUserMonitor()
{
    {
        std::lock_guard g(g_monitorLock);
        if (g_monitor == this) g_monitor = nullptr;
    }
    std::map<Bstr, ComPtr<IMonitorDetach>, IdLess> lines;
    {
        std::lock_guard g(m_linesLock);
        lines.swap(m_lines);
    }
    for (auto& [id, sink] : lines) sink->Detach();
}

// The sink holds its lock only to take a reference on the monitor: the report itself needs
// the monitor's users lock, which the monitor holds while it attaches and detaches lines.
// A monitor whose count was already 0 is being destroyed (its destructor detaches this
// sink): the report is dropped.
template <class F>
HRESULT ReportTo(std::recursive_mutex& lock, CUserMonitor* const& monitor, F&& f)
{
    CUserMonitor* held = nullptr;
    {
        std::lock_guard g(lock);
        if (!monitor || !monitor->TryAddRef()) return S_OK;
        held = monitor;
    }
    f(held);
    held->Release();
    return S_OK;
}

HRESULT CUserLineWatchSink::OnRingModeChanged(std::int32_t mode)
{
    return ReportTo(m_lock, m_monitor, [&](CUserMonitor* m) { m->LineChanged(m_lineID, Change::RingMode, mode); });
}
HRESULT CUserLineWatchSink::OnIsBusyChanged(Platform::VARIANT_BOOL busy)
{
    return ReportTo(m_lock, m_monitor, [&](CUserMonitor* m) { m->LineChanged(m_lineID, Change::Busy, busy); });
}
HRESULT CUserLineWatchSink::OnDoNotDisturbChanged(Platform::VARIANT_BOOL dnd)
{
    return ReportTo(m_lock, m_monitor, [&](CUserMonitor* m) { m->LineChanged(m_lineID, Change::DoNotDisturb, dnd); });
}

class CUserEventsForwarder final
    : public Platform::ComObject<CUserEventsForwarder, IUserMonitorEvents, IMonitorDetach> {
public:
    explicit CUserEventsForwarder(IUserStateTarget* target) : m_target(target) {}

    HRESULT OnUserHasNoLine(const Bstr& user) override
    {
        return Call([&](IUserStateTarget* t) { t->OnUserHasNoLine(user); });
    }
    HRESULT OnUserBusyChanged(const Bstr& user, Platform::VARIANT_BOOL busy) override
    {
        return Call([&](IUserStateTarget* t) { t->OnUserBusyChanged(user, busy); });
    }
    HRESULT OnUserDoNotDisturbChanged(const Bstr& user, Platform::VARIANT_BOOL dnd) override
    {
        return Call([&](IUserStateTarget* t) { t->OnUserDoNotDisturbChanged(user, dnd); });
    }
    HRESULT OnUserRingModeChanged(const Bstr& user, std::int32_t mode) override
    {
        return Call([&](IUserStateTarget* t) { t->OnUserRingModeChanged(user, mode); });
    }
    HRESULT Detach() override
    {
        std::lock_guard g(m_lock);
        m_target = nullptr;
        return S_OK;
    }

private:
    // The target only updates its table and posts, so it is called under the lock that
    // Detach takes: once detached, nothing reaches it.
    template <class F>
    HRESULT Call(F&& f)
    {
        std::lock_guard g(m_lock);
        if (m_target) f(m_target);
        return S_OK;
    }

    std::recursive_mutex m_lock;
    IUserStateTarget* m_target;
};

} // namespace

ComPtr<IUserMonitor> GetUserMonitor(IVirtualPBX* pbx)
{
    std::lock_guard g(g_monitorLock);
    if (g_monitor) {
        // A monitor whose last reference is going cannot be taken back.
        if (g_monitor->TryAddRef()) {
            return ComPtr<IUserMonitor>::Attach(g_monitor);
        }
        g_monitor = nullptr;
    }
    if (!pbx) ThrowComErrorMessage(KELVO_HR(0x80040311));
    ComPtr<CUserMonitor> monitor = CUserMonitor::Make(pbx);
    g_monitor = monitor.Get();
    return ComPtr<IUserMonitor>(monitor.Get());
}

ComPtr<IMonitorDetach> CreateUserEventsForwarder(IUserStateTarget* target)
{
    ComPtr<CUserEventsForwarder> forwarder = CUserEventsForwarder::Make(target);
    return ComPtr<IMonitorDetach>(forwarder.Get());
}

} // namespace KELvo::LineGate
