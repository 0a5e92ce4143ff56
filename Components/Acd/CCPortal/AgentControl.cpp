#include "Components/Acd/CCPortal/AgentControl.h"

#include "Components/Acd/CCPortal/AgentTracker.h"
#include "Components/Acd/CCPortal/ConfigurationDocument.h"
#include "Components/Acd/CCPortal/SupervisorLine.h"
#include "Components/Acd/CCPortal/SupervisorWatcher.h"
#include "Platform/Com/ClassRegistry.h"

#include <algorithm>
#include <optional>

#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Crew/SerialTaskQueue.h"

#include <string>

namespace KELvo::Acd::Portal {

using namespace Platform;

namespace {

constexpr std::uint32_t kDefaultAgentsInterval = 1000;

std::uint32_t ReadAgentsInterval()
{
    Registry::Key key;
    std::uint32_t interval = 0;
    if (OpenSuiteKey("CCPortal", Registry::KEY_READ, key) != 0 || key.QueryDword("AgentsUpdateInterval", interval) != 0)
        return kDefaultAgentsInterval;
    return interval;
}

std::u16string Decimal(std::size_t n)
{
    const std::string text = std::to_string(n);
    return std::u16string(text.begin(), text.end());
}

// The record builders: the kind tag, the agent and the kind's fields. A null text is an
// empty String.
class CRecord {
public:
    CRecord(std::u16string_view tag, const Bstr& agentID) : map_(new CPropertyMap)
    {
        String(u"AET", tag);
        String(u"AEAI", agentID.View());
    }
    CRecord& String(std::u16string_view name, std::u16string_view text)
    {
        CPropertyMapItem item;
        item.SetString(TVMF_VT_STRING, text);
        map_->SetItem(name, item);
        return *this;
    }
    CRecord& Int(std::u16string_view name, std::int32_t value)
    {
        CPropertyMapItem item;
        item.SetInt(value);
        map_->SetItem(name, item);
        return *this;
    }
    CRecord& Bool(std::u16string_view name, VARIANT_BOOL value)
    {
        CPropertyMapItem item;
        item.SetBool(value != 0);
        map_->SetItem(name, item);
        return *this;
    }
    CRecord& Float(std::u16string_view name, double value)
    {
        CPropertyMapItem item;
        item.SetFloat(value);
        map_->SetItem(name, item);
        return *this;
    }
    CPropertyMapPtr Take() { return std::move(map_); }

private:
    CPropertyMapPtr map_;
};

// The records of the events, the same for every control that hears them.
CPropertyMapPtr StateChangeRecord(const Bstr& a, std::int32_t s, std::int32_t d)
{
    return CRecord(u"AETS", a).Int(u"AEAS", s).Int(u"AESD", d).Take();
}
CPropertyMapPtr SessionCreatedRecord(const Bstr& a, const Bstr& s, const Bstr& t, const Bstr& c, std::int32_t d,
                                     VARIANT_BOOL v)
{
    return CRecord(u"AESO", a)
        .String(u"AESI", s.View())
        .String(u"AEST", t.View())
        .String(u"AESC", c.View())
        .Int(u"AEsD", d)
        .Bool(u"AESA", v)
        .Take();
}
CPropertyMapPtr SessionAvailabilityRecord(const Bstr& a, const Bstr& s, VARIANT_BOOL v)
{
    return CRecord(u"AETSA", a).String(u"AESI", s.View()).Bool(u"AESA", v).Take();
}
CPropertyMapPtr SessionClosedRecord(const Bstr& a, const Bstr& s)
{
    return CRecord(u"AETSC", a).String(u"AESI", s.View()).Take();
}
CPropertyMapPtr RequestAddedRecord(const Bstr& a, const Bstr& r, const Bstr& ad, const Bstr& n, const Bstr& t,
                                   const Bstr& q, DATE st)
{
    return CRecord(u"AETRA", a)
        .String(u"AERI", r.View())
        .String(u"AERA", ad.View())
        .String(u"AERN", n.View())
        .String(u"AERT", t.View())
        .String(u"AERQ", q.View())
        .Float(u"AERS", st)
        .Take();
}
CPropertyMapPtr RequestRecord(std::u16string_view tag, const Bstr& a, const Bstr& r)
{
    return CRecord(tag, a).String(u"AERI", r.View()).Take();
}
CPropertyMapPtr QueueRecord(std::u16string_view tag, const Bstr& a, const Bstr& q)
{
    return CRecord(tag, a).String(u"AEQI", q.View()).Take();
}
CPropertyMapPtr AgentTypeRecord(const Bstr& a, std::int32_t t) { return CRecord(u"AEAT", a).Int(u"AEAT", t).Take(); }

} // namespace

// The records every control has heard since the monitor's last pass, in arrival order:
// each event's record is made once and kept here for all of them. A control advised later
// heard the records from its start on. The one pass that flushes them all writes the
// document of the whole journal once, for every control that heard all of it and nothing
// of its own.
class CFlushPass {
public:
    explicit CFlushPass(const CPendingRecords& journal) : journal_(journal) {}
    const CPendingRecords& Journal() const { return journal_; }
    // The document of the whole journal (null for none).
    std::shared_ptr<const Bstr> WholeText()
    {
        if (!written_) {
            written_ = true;
            std::u16string text = WriteUpdateDocument(journal_);
            if (!text.empty()) text_ = std::make_shared<const Bstr>(std::move(text));
        }
        return text_;
    }

private:
    const CPendingRecords& journal_;
    bool written_ = false;
    std::shared_ptr<const Bstr> text_;
};

// A listener of the monitor's own kind: it hears the fan-out's events through the journal,
// and sends, at each pass, what it collected itself and the journal from its start on.
struct IRecordCollector {
    virtual void FlushShared(CFlushPass& pass, std::size_t from) = 0;

protected:
    ~IRecordCollector() = default;
};

// The process's agents monitor: its listeners, the fan-out of the trackers' events to them
// and the thread that makes them send.
class CAgentsMonitor final : public ISupervisorListener {
public:
    class CFanOut;
    CAgentsMonitor();
    ~CAgentsMonitor();

    // The watcher's lists: every agent but a service agent is watched.
    void QueueCreated(const Bstr&) override {}
    void QueueDeleted(const Bstr&) override {}
    void AgentCreated(const Bstr& agentID) override;
    void AgentDeleted(const Bstr& agentID) override;
    void Init(const std::vector<Bstr>&, const std::vector<Bstr>& agentIds) override
    {
        for (const Bstr& id : agentIds) AgentCreated(id);
    }

    // collector: the listener's own record side, when it is a control's sink.
    HRESULT Advise(IUnknown* listener, std::uint32_t* cookie, IRecordCollector* collector = nullptr);
    HRESULT Unadvise(std::uint32_t cookie);
    HRESULT SetState(const Bstr& agentID, std::int32_t state);
    enum class LineOperation { Intercept, BargeIn, Spy };
    HRESULT OnLine(LineOperation operation, const Bstr& identity, const Bstr& requestID);
    ComPtr<IAgentEvents> Events() const;

    template <class F>
    void ToEach(F&& call)
    {
        std::lock_guard g(listenersLock_);
        for (const auto& [cookie, listener] : listeners_) call(*listener.events);
    }
    // An event to every listener in cookie order: the collectors hear it as one record in
    // the journal, any other listener as the call.
    template <class F, class M>
    void ToEach(const Bstr& agentID, F&& call, M&& make)
    {
        std::lock_guard g(listenersLock_);
        for (const Listener* listener : others_) call(*listener->events);
        if (collectors_) journal_.push_back({std::u16string(agentID.View()), make()});
    }

private:
    struct Listener {
        ComPtr<IAgentEvents> events;
        IRecordCollector* collector; // the events object's own, or null
        std::size_t from;            // a collector's first record in the journal
    };
    void FlushAll();
    void Listed();

    std::mutex listenersLock_;
    std::uint32_t nextCookie_ = 1;
    std::map<std::uint32_t, Listener> listeners_;
    // Under the listeners lock: the listeners that are no collectors, in cookie order; the
    // number of collectors; the records the collectors heard since the last pass.
    std::vector<const Listener*> others_;
    std::size_t collectors_ = 0;
    CPendingRecords journal_;
    std::mutex agentsLock_;
    std::map<std::u16string, std::shared_ptr<CAgentTracker>> agents_;
    ComPtr<CFanOut> eventsSink_;
    std::mutex supervisorsLock_;
    std::map<std::u16string, ComPtr<ISupervisorLine>> supervisors_;
    std::optional<CSupervisorWatcherUse> watcher_;
    bool listening_ = false;
    CPeriodicThread thread_;
};

// The monitor's own events sink: every event but Flush goes to every listener in cookie
// order, their results ignored.
class CAgentsMonitor::CFanOut final : public ComObject<CFanOut, IAgentEvents> {
public:
    explicit CFanOut(CAgentsMonitor* owner) : owner_(owner) {}
    void Detach()
    {
        std::lock_guard g(lock_);
        owner_ = nullptr;
    }
    HRESULT OnStateChanged(const Bstr& a, std::int32_t s, std::int32_t d) override
    {
        return Each(
            a, [&](IAgentEvents& l) { l.OnStateChanged(a, s, d); }, [&] { return StateChangeRecord(a, s, d); });
    }
    HRESULT OnSessionCreated(const Bstr& a, const Bstr& s, const Bstr& t, const Bstr& c, std::int32_t d,
                             VARIANT_BOOL v) override
    {
        return Each(
            a, [&](IAgentEvents& l) { l.OnSessionCreated(a, s, t, c, d, v); },
            [&] { return SessionCreatedRecord(a, s, t, c, d, v); });
    }
    HRESULT OnSessionAvailabilityChanged(const Bstr& a, const Bstr& s, VARIANT_BOOL v) override
    {
        return Each(
            a, [&](IAgentEvents& l) { l.OnSessionAvailabilityChanged(a, s, v); },
            [&] { return SessionAvailabilityRecord(a, s, v); });
    }
    HRESULT OnSessionClosed(const Bstr& a, const Bstr& s) override
    {
        return Each(
            a, [&](IAgentEvents& l) { l.OnSessionClosed(a, s); }, [&] { return SessionClosedRecord(a, s); });
    }
    HRESULT OnRequestAdded(const Bstr& a, const Bstr& r, const Bstr& ad, const Bstr& n, const Bstr& t, const Bstr& q,
                           DATE st) override
    {
        return Each(
            a, [&](IAgentEvents& l) { l.OnRequestAdded(a, r, ad, n, t, q, st); },
            [&] { return RequestAddedRecord(a, r, ad, n, t, q, st); });
    }
    HRESULT OnRequestConnected(const Bstr& a, const Bstr& r) override
    {
        return Each(
            a, [&](IAgentEvents& l) { l.OnRequestConnected(a, r); }, [&] { return RequestRecord(u"AETRC", a, r); });
    }
    HRESULT OnRequestDisconnected(const Bstr& a, const Bstr& r) override
    {
        return Each(
            a, [&](IAgentEvents& l) { l.OnRequestDisconnected(a, r); }, [&] { return RequestRecord(u"AETRD", a, r); });
    }
    HRESULT OnRequestRemoved(const Bstr& a, const Bstr& r) override
    {
        return Each(
            a, [&](IAgentEvents& l) { l.OnRequestRemoved(a, r); }, [&] { return RequestRecord(u"AETRR", a, r); });
    }
    HRESULT OnQueueAdded(const Bstr& a, const Bstr& q) override
    {
        return Each(
            a, [&](IAgentEvents& l) { l.OnQueueAdded(a, q); }, [&] { return QueueRecord(u"AETQ", a, q); });
    }
    HRESULT OnQueueRemoved(const Bstr& a, const Bstr& q) override
    {
        return Each(
            a, [&](IAgentEvents& l) { l.OnQueueRemoved(a, q); }, [&] { return QueueRecord(u"AETQR", a, q); });
    }
    HRESULT Flush() override { return S_OK; }
    HRESULT OnAgentTypeChanged(const Bstr& a, std::int32_t t) override
    {
        return Each(
            a, [&](IAgentEvents& l) { l.OnAgentTypeChanged(a, t); }, [&] { return AgentTypeRecord(a, t); });
    }

private:
    template <class F, class M>
    HRESULT Each(const Bstr& agentID, F&& call, M&& make)
    {
        std::lock_guard g(lock_);
        if (owner_) owner_->ToEach(agentID, call, make);
        return S_OK;
    }
    std::mutex lock_;
    CAgentsMonitor* owner_;
};

namespace {

ComPtr<IACDConnection> NewConnection()
{
    ComPtr<IACDConnection> connection;
    CheckComResult(CoCreateInstance(CLSID_ACDConnection, nullptr, CLSCTX_ALL, IID_IACDConnection, connection.PutVoid()));
    if (!connection) ThrowAssertionFailed(E_FAIL, "spConnection");
    return connection;
}

} // namespace

CAgentsMonitor::CAgentsMonitor() : eventsSink_(CFanOut::Make(this))
{
    watcher_.emplace();
    // The Logoff state's id, so that a SetState with it logs the agent off before any Read.
    try {
        std::int32_t logoff = 0;
        if (SUCCEEDED(NewConnection()->RegisterCustomState(Bstr(u"Logoff"), ACDObjectsType_Agent, Bstr(), &logoff)))
            LogoffStateId().store(logoff);
    } catch (const ComError&) {
        // Without a distributor no agent is watched either.
    }
    // A thread that cannot start leaves the monitor working without documents.
    thread_.Start(&ReadAgentsInterval, [this] { FlushAll(); });
    (*watcher_)->Register(this);
    listening_ = true;
}

CAgentsMonitor::~CAgentsMonitor()
{
    if (listening_) (*watcher_)->Unregister(this);
    std::map<std::uint32_t, Listener> listeners;
    {
        std::lock_guard g(listenersLock_);
        listeners.swap(listeners_);
        Listed();
        journal_.clear();
    }
    std::map<std::u16string, std::shared_ptr<CAgentTracker>> agents;
    {
        std::lock_guard g(agentsLock_);
        agents.swap(agents_);
    }
    // The trackers end their subscriptions outside the agents lock.
    agents.clear();
    std::map<std::u16string, ComPtr<ISupervisorLine>> supervisors;
    {
        std::lock_guard g(supervisorsLock_);
        supervisors.swap(supervisors_);
    }
    supervisors.clear();
    eventsSink_->Detach();
    thread_.Stop();
    watcher_.reset();
}

void CAgentsMonitor::AgentCreated(const Bstr& agentID)
{
    try {
        ComPtr<IACDAgent> agent;
        CheckComResult(NewConnection()->GetAgentByLoginName(agentID, agent.Put()));
        if (!agent) ThrowAssertionFailed(E_FAIL, "spAgent");
        ACDAgentType type = ACDAgentType_Agent;
        CheckComResult(agent->get_AgentType(&type));
        if (type == ACDAgentType_Service) return;
        auto tracker = std::make_shared<CAgentTracker>(agent, Events());
        std::lock_guard g(agentsLock_);
        std::swap(agents_[std::u16string(agentID.View())], tracker);
        // A tracker replaced here is released after the lock.
    } catch (const ComError&) {
        // The agent is not watched.
    } catch (const std::bad_alloc&) {
    }
}

void CAgentsMonitor::AgentDeleted(const Bstr& agentID)
{
    std::shared_ptr<CAgentTracker> gone;
    {
        std::lock_guard g(agentsLock_);
        auto it = agents_.find(std::u16string(agentID.View()));
        if (it == agents_.end()) return;
        gone = std::move(it->second);
        agents_.erase(it);
    }
}

void CAgentsMonitor::FlushAll()
{
    std::lock_guard g(listenersLock_);
    CPendingRecords journal;
    journal.swap(journal_);
    CFlushPass pass(journal);
    try {
        for (auto& [cookie, listener] : listeners_) {
            // Every collector starts at the new journal's beginning.
            const std::size_t from = std::exchange(listener.from, 0);
            if (listener.collector)
                listener.collector->FlushShared(pass, from);
            else
                listener.events->Flush();
        }
    } catch (...) {
        for (auto& [cookie, listener] : listeners_) listener.from = 0;
        throw;
    }
}

void CAgentsMonitor::Listed()
{
    others_.clear();
    collectors_ = 0;
    for (const auto& [cookie, listener] : listeners_) {
        if (listener.collector)
            ++collectors_;
        else
            others_.push_back(&listener);
    }
}

HRESULT CAgentsMonitor::Advise(IUnknown* listener, std::uint32_t* cookie, IRecordCollector* collector)
{
    ComPtr<IAgentEvents> events;
    if (!listener || FAILED(listener->QueryInterface(IAgentEvents::iid, events.PutVoid())) || !events)
        return E_NOINTERFACE;
    std::lock_guard g(listenersLock_);
    while (listeners_.count(nextCookie_) || nextCookie_ == 0) ++nextCookie_;
    listeners_.emplace(nextCookie_, Listener{events, collector, journal_.size()});
    Listed();
    {
        // The new listener hears every watched agent as it is now before any later event.
        std::lock_guard a(agentsLock_);
        for (const auto& [id, tracker] : agents_) tracker->Replay(*events);
    }
    *cookie = nextCookie_++;
    return S_OK;
}

HRESULT CAgentsMonitor::Unadvise(std::uint32_t cookie)
{
    std::lock_guard g(listenersLock_);
    if (!listeners_.erase(cookie)) return S_FALSE;
    Listed();
    return S_OK;
}

HRESULT CAgentsMonitor::SetState(const Bstr& agentID, std::int32_t state)
{
    std::shared_ptr<CAgentTracker> tracker;
    {
        std::lock_guard g(agentsLock_);
        auto it = agents_.find(std::u16string(agentID.View()));
        if (it != agents_.end()) tracker = it->second;
    }
    if (!tracker) return ComBoundary([] { ThrowAssertionFailed(E_FAIL, "spAgent"); });
    return tracker->SetState(state);
}

HRESULT CAgentsMonitor::OnLine(LineOperation operation, const Bstr& identity, const Bstr& requestID)
{
    ComPtr<ISupervisorLine> line;
    Bstr lineName, callID;
    const HRESULT prepared = ComBoundary([&] {
        // One line control per supervisor, kept until the monitor goes.
        {
            std::lock_guard g(supervisorsLock_);
            auto it = supervisors_.find(std::u16string(identity.View()));
            if (it != supervisors_.end()) line = it->second;
        }
        if (!line) {
            line = CreateSupervisorLineControl(identity);
            std::lock_guard g(supervisorsLock_);
            supervisors_[std::u16string(identity.View())] = line;
        }
        if (!line) ThrowAssertionFailed(E_FAIL, "spSupervisor");
        ComPtr<IACDCustomerSession> request;
        CheckComResult(NewConnection()->GetCustomerSessionByID(requestID, request.Put()));
        if (!request) ThrowAssertionFailed(E_FAIL, "spRequest");
        if (operation == LineOperation::Intercept) {
            // The distributor offers the request no more.
            ComPtr<IACDSessionManager> manager;
            request->QueryInterface(IID_IACDSessionManager, manager.PutVoid());
            if (!manager) ThrowAssertionFailed(E_FAIL, "spRequestManager");
            CheckComResult(manager->SetAvailableForDistribution(VARIANT_FALSE));
        }
        auto text = [&](const char16_t* name) {
            Variant value;
            CheckComResult(request->get_Property(Bstr(name), &value));
            return value.Type() == VT_BSTR ? value.Str() : Bstr();
        };
        lineName = text(u"CallParentLine");
        callID = text(u"CallGUID");
        if (lineName.View().empty()) ThrowAssertionFailed(E_FAIL, "bstrRequestLine.Length()");
        if (callID.View().empty()) ThrowAssertionFailed(E_FAIL, "bstrRequestCallGUID.Length()");
    });
    if (FAILED(prepared)) return prepared;
    switch (operation) {
    case LineOperation::Intercept: {
        const HRESULT hr = line->Intercept(lineName, callID);
        return SUCCEEDED(hr) ? S_OK : ComBoundary([hr] { ThrowComError(hr); });
    }
    case LineOperation::BargeIn: return line->BargeIn(lineName, callID);
    case LineOperation::Spy: return line->Spy(lineName, callID);
    }
    return E_UNEXPECTED;
}

ComPtr<IAgentEvents> CAgentsMonitor::Events() const { return ComPtr<IAgentEvents>(eventsSink_.Get()); }

namespace {

std::mutex g_monitorLock;
CAgentsMonitor* g_monitor = nullptr;
std::size_t g_monitorUses = 0;

} // namespace

class CAgentControl::CMonitorUse {
public:
    CMonitorUse()
    {
        std::lock_guard g(g_monitorLock);
        if (!g_monitor) {
            try {
                g_monitor = new CAgentsMonitor;
            } catch (const ComError&) {
                // The watcher, the monitor's first need, could not be had.
                ThrowComError(E_OUTOFMEMORY);
            }
        }
        ++g_monitorUses;
        monitor_ = g_monitor;
    }
    ~CMonitorUse()
    {
        // Ended under the lock: a new control waits for the old monitor's thread to go.
        std::lock_guard g(g_monitorLock);
        if (--g_monitorUses) return;
        delete std::exchange(g_monitor, nullptr);
    }
    CAgentsMonitor* operator->() const { return monitor_; }

private:
    CAgentsMonitor* monitor_;
};

ComPtr<IAgentEvents> AgentsMonitorEvents()
{
    std::lock_guard g(g_monitorLock);
    return g_monitor ? g_monitor->Events() : nullptr;
}

HRESULT AgentsMonitorUnadvise(std::uint32_t cookie)
{
    std::lock_guard g(g_monitorLock);
    return g_monitor ? g_monitor->Unadvise(cookie) : E_FAIL;
}

bool AgentsMonitorExists()
{
    std::lock_guard g(g_monitorLock);
    return g_monitor != nullptr;
}

// The control's forwarding sink: makes each event's record, or takes the fan-out's, and
// hands it to the control while attached.
class CAgentControl::CSink final : public ComObject<CSink, IAgentEvents>, public IRecordCollector {
public:
    explicit CSink(CAgentControl* owner) : owner_(owner) {}
    void Detach()
    {
        std::lock_guard g(lock_);
        owner_ = nullptr;
    }
    HRESULT OnStateChanged(const Bstr& a, std::int32_t s, std::int32_t d) override
    {
        return Add(a, StateChangeRecord(a, s, d));
    }
    HRESULT OnSessionCreated(const Bstr& a, const Bstr& s, const Bstr& t, const Bstr& c, std::int32_t d,
                             VARIANT_BOOL v) override
    {
        return Add(a, SessionCreatedRecord(a, s, t, c, d, v));
    }
    HRESULT OnSessionAvailabilityChanged(const Bstr& a, const Bstr& s, VARIANT_BOOL v) override
    {
        return Add(a, SessionAvailabilityRecord(a, s, v));
    }
    HRESULT OnSessionClosed(const Bstr& a, const Bstr& s) override { return Add(a, SessionClosedRecord(a, s)); }
    HRESULT OnRequestAdded(const Bstr& a, const Bstr& r, const Bstr& ad, const Bstr& n, const Bstr& t, const Bstr& q,
                           DATE st) override
    {
        return Add(a, RequestAddedRecord(a, r, ad, n, t, q, st));
    }
    HRESULT OnRequestConnected(const Bstr& a, const Bstr& r) override { return Add(a, RequestRecord(u"AETRC", a, r)); }
    HRESULT OnRequestDisconnected(const Bstr& a, const Bstr& r) override
    {
        return Add(a, RequestRecord(u"AETRD", a, r));
    }
    HRESULT OnRequestRemoved(const Bstr& a, const Bstr& r) override { return Add(a, RequestRecord(u"AETRR", a, r)); }
    HRESULT OnQueueAdded(const Bstr& a, const Bstr& q) override { return Add(a, QueueRecord(u"AETQ", a, q)); }
    HRESULT OnQueueRemoved(const Bstr& a, const Bstr& q) override { return Add(a, QueueRecord(u"AETQR", a, q)); }
    HRESULT Flush() override
    {
        std::lock_guard g(lock_);
        if (owner_) owner_->Flush(nullptr, 0);
        return S_OK;
    }
    HRESULT OnAgentTypeChanged(const Bstr& a, std::int32_t t) override { return Add(a, AgentTypeRecord(a, t)); }

    void FlushShared(CFlushPass& pass, std::size_t from) override
    {
        std::lock_guard g(lock_);
        if (owner_) owner_->Flush(&pass, from);
    }

private:
    HRESULT Add(const Bstr& agentID, CPropertyMapPtr record)
    {
        std::lock_guard g(lock_);
        if (owner_) owner_->Collect(agentID, std::move(record));
        return S_OK;
    }

    std::mutex lock_;
    CAgentControl* owner_;
};

// One document, fired to every client in connection order with its time as VT_R8.
class CAgentControl::CUpdateTask final : public CTask {
public:
    CUpdateTask(ComPtr<CAgentControl> control, std::shared_ptr<const Bstr> text)
        : control_(std::move(control)), text_(std::move(text))
    {
    }
    void Run() override
    {
        const Variant args[] = {Variant(static_cast<double>(GetLocalDateTime())), Variant(*text_)};
        FireToEach(control_->Events(), 11, args, 2);
    }

private:
    ComPtr<CAgentControl> control_;
    std::shared_ptr<const Bstr> text_; // shared by the controls that send the same document
};

std::u16string WriteUpdateDocument(const CPendingRecords& batch)
{
    // Agents in UTF-16 code unit order, each one's records in arrival order.
    std::vector<const CPendingRecord*> order;
    order.reserve(batch.size());
    for (const CPendingRecord& entry : batch) order.push_back(&entry);
    std::stable_sort(order.begin(), order.end(),
                     [](const CPendingRecord* a, const CPendingRecord* b) { return a->agent < b->agent; });
    CPropertyMapPtr update(new CPropertyMap);
    for (std::size_t at = 0; at < order.size();) {
        const std::u16string& agent = order[at]->agent;
        CPropertyMapPtr agentMap(new CPropertyMap);
        for (std::size_t i = 0; at < order.size() && order[at]->agent == agent; ++i, ++at) {
            CPropertyMap* record = order[at]->record.Get();
            if (!record || record->GetCount() == 0) continue;
            CPropertyMapItem node;
            node.SetNode(record);
            agentMap->SetItem(Decimal(i), node);
        }
        if (agentMap->GetCount() == 0) continue;
        CPropertyMapItem node;
        node.SetNode(agentMap.Get());
        update->SetItem(agent, node);
    }
    if (update->GetCount() == 0) return {};
    std::u16string text = u"<AgS>";
    update->SaveXml(text);
    return text + u"</AgS>";
}

std::u16string WriteUpdateDocument(std::map<std::u16string, std::vector<CPropertyMapPtr>>& pending)
{
    CPendingRecords batch;
    for (auto& [agent, records] : pending) {
        for (CPropertyMapPtr& record : records) batch.push_back({agent, std::move(record)});
        records.clear();
    }
    return WriteUpdateDocument(batch);
}

CAgentControl::CAgentControl() { InitEvents(DIID_DAgentControlEvents, [this] { Advised(); }); }

void CAgentControl::Initialize(const Bstr& identity)
{
    identity_ = identity;
    queue_ = std::make_unique<CSerialTaskQueue>();
    monitor_ = std::make_unique<CMonitorUse>();
}

CAgentControl::~CAgentControl()
{
    if (monitor_ && cookie_) (*monitor_)->Unadvise(cookie_);
    monitor_.reset();
    if (listenerSink_) listenerSink_->Detach();
    listenerSink_ = nullptr;
    DropQueueOnPool(std::move(queue_));
    Events().UnadviseAll();
}

void CAgentControl::Advised()
{
    std::lock_guard g(objectLock_);
    if (listenerSink_ || !monitor_) return;
    listenerSink_ = CSink::Make(this);
    std::uint32_t cookie = 0;
    if (SUCCEEDED((*monitor_)->Advise(static_cast<IAgentEvents*>(listenerSink_.Get()), &cookie,
                                      static_cast<IRecordCollector*>(listenerSink_.Get()))))
        cookie_ = cookie;
}

void CAgentControl::Collect(const Bstr& agentID, CPropertyMapPtr record)
{
    std::lock_guard g(pendingLock_);
    pending_.push_back({std::u16string(agentID.View()), std::move(record)});
}

void CAgentControl::Flush(CFlushPass* pass, std::size_t from)
{
    CPendingRecords batch;
    {
        std::lock_guard g(pendingLock_);
        batch.swap(pending_);
    }
    std::shared_ptr<const Bstr> text;
    const CPendingRecords* journal = pass ? &pass->Journal() : nullptr;
    if (journal && batch.empty() && from == 0) {
        // What every control that heard the whole interval sends.
        text = pass->WholeText();
    } else {
        // Its own records came first: the journal has only what it heard after them.
        if (journal) batch.insert(batch.end(), journal->begin() + std::min(from, journal->size()), journal->end());
        if (batch.empty()) return;
        std::u16string written = WriteUpdateDocument(batch);
        if (!written.empty()) text = std::make_shared<const Bstr>(std::move(written));
    }
    if (!text || !TryAddRef()) return;
    auto self = ComPtr<CAgentControl>::Attach(this);
    // A Post the pool refuses raises and ends the monitor thread's pass, as the thread's
    // errors do.
    queue_->Post(new CUpdateTask(std::move(self), std::move(text)));
}

namespace {

HRESULT NotInitialised()
{
    return ComBoundary([] { ThrowAssertionFailed(E_FAIL, "m_spManager"); });
}

} // namespace

HRESULT CAgentControl::SetState(const Bstr& AgentID, std::int32_t State)
{
    if (!monitor_) return NotInitialised();
    return (*monitor_)->SetState(AgentID, State);
}

HRESULT CAgentControl::Intercept(const Bstr&, const Bstr& RequestID)
{
    if (!monitor_) return NotInitialised();
    return (*monitor_)->OnLine(CAgentsMonitor::LineOperation::Intercept, identity_, RequestID);
}

HRESULT CAgentControl::BargeIn(const Bstr&, const Bstr& RequestID)
{
    if (!monitor_) return NotInitialised();
    return (*monitor_)->OnLine(CAgentsMonitor::LineOperation::BargeIn, identity_, RequestID);
}

HRESULT CAgentControl::Spy(const Bstr&, const Bstr& RequestID)
{
    if (!monitor_) return NotInitialised();
    return (*monitor_)->OnLine(CAgentsMonitor::LineOperation::Spy, identity_, RequestID);
}

HRESULT CAgentControl::InterfaceSupportsErrorInfo(const IID& riid) { return riid == IID_IAgentControl ? S_OK : S_FALSE; }

} // namespace KELvo::Acd::Portal
