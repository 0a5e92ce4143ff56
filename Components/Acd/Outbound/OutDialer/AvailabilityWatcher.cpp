#include "Components/Acd/Outbound/OutDialer/AvailabilityWatcher.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ServiceBlocks/CallControl.h"
#include "Platform/Com/Object.h"

#include <map>
#include <mutex>

namespace KELvo::Outbound {

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

class CAvailabilityWatcher;

// Follows the requests the distributor gives one agent session.
class CSessionSink final : public Platform::ComObject<CSessionSink, Acd::IACDAgentSessionNotification> {
public:
    CSessionSink(CAvailabilityWatcher* watcher, ComPtr<Acd::IACDAgentSession> session)
        : watcher_(watcher), session_(std::move(session))
    {
    }
    HRESULT OnRequestAdded(Acd::IACDCustomerSession* request) override
    {
        return Platform::ComBoundary([&] {
            std::lock_guard guard(lock_);
            Add(request);
        });
    }
    HRESULT OnRequestRemoved(const Bstr& id) override
    {
        return Platform::ComBoundary([&] {
            std::lock_guard guard(lock_);
            auto found = requests_.find(std::u16string(id.View()));
            if (found == requests_.end()) return;
            if (found->second.connected) Relay(id, found->second.queueId, false);
            requests_.erase(found);
        });
    }
    HRESULT OnInitOnAdvise(Acd::IACDCustomerSessionCollection* requests) override
    {
        return Platform::ComBoundary([&] {
            std::lock_guard guard(lock_);
            if (!requests) return;
            std::int32_t count = 0;
            CheckComResult(requests->get_Count(&count));
            for (std::int32_t i = 0; i < count; ++i) {
                ComPtr<Acd::IACDCustomerSession> request;
                CheckComResult(requests->get_Item(i, request.Put()));
                Add(request.Get());
            }
        });
    }
    HRESULT OnRequestConnected(const Bstr& id) override
    {
        return Platform::ComBoundary([&] {
            std::lock_guard guard(lock_);
            auto found = requests_.find(std::u16string(id.View()));
            if (found == requests_.end()) return;
            found->second.connected = true;
            Relay(id, found->second.queueId, true);
        });
    }
    HRESULT OnRequestDisconnected(const Bstr& id) override
    {
        return Platform::ComBoundary([&] {
            std::lock_guard guard(lock_);
            auto found = requests_.find(std::u16string(id.View()));
            if (found == requests_.end()) return;
            Relay(id, found->second.queueId, false);
            requests_.erase(found);
        });
    }
    // The watcher is going: nothing more is relayed.
    void Detach()
    {
        std::lock_guard guard(lock_);
        watcher_ = nullptr;
    }

private:
    struct Request {
        Bstr queueId;
        bool connected = false;
    };
    void Add(Acd::IACDCustomerSession* request)
    {
        if (!request) ThrowComError(Platform::E_POINTER);
        Bstr id;
        CheckComResult(request->get_SessionID(&id));
        ComPtr<Acd::IACDQueue> queue;
        CheckComResult(request->get_Queue(queue.Put()));
        if (!queue) ThrowComError(Platform::E_POINTER);
        Bstr queueId;
        CheckComResult(queue->get_QueueID(&queueId));
        requests_[std::u16string(id.View())] = {queueId, false};
    }
    void Relay(const Bstr& requestId, const Bstr& queueId, bool connected);

    std::mutex lock_; // the requests
    CAvailabilityWatcher* watcher_;
    ComPtr<Acd::IACDAgentSession> session_;
    std::map<std::u16string, Request> requests_;
};

struct CEntry : CAgentEntryKey {
    bool available = false;
    ComPtr<Acd::IACDAgentSession> session;
    ComPtr<CSessionSink> sink;
    std::unique_ptr<ServiceBlocks::Subscription> advice;
};

class CAvailabilityWatcher final : public Platform::ComObject<CAvailabilityWatcher, Acd::IACDAgentNotification> {
public:
    explicit CAvailabilityWatcher(std::shared_ptr<IAgentActivityReports> reports) : reports_(std::move(reports)) {}
    ~CAvailabilityWatcher() override
    {
        for (auto& [id, entry] : entries_) Unbind(*entry);
    }

    HRESULT OnSessionCreated(Acd::IACDAgentSession* session) override
    {
        return Platform::ComBoundary([&] { Created(session); });
    }
    HRESULT OnSessionClosed(const Bstr& id) override
    {
        std::unique_ptr<CEntry> removed;
        {
            std::lock_guard guard(lock_);
            auto found = entries_.find(std::u16string(id.View()));
            if (found == entries_.end()) return Platform::S_OK;
            reports_->SessionRemoved(found->second.get());
            removed = std::move(found->second);
            entries_.erase(found);
        }
        Unbind(*removed);
        return Platform::S_OK;
    }
    HRESULT OnStateChanged(std::int32_t state) override
    {
        std::lock_guard guard(lock_);
        state_ = state;
        ReportAll();
        return Platform::S_OK;
    }
    HRESULT OnQueueAdded(Acd::IACDQueue*) override
    {
        std::lock_guard guard(lock_);
        ReportAll();
        return Platform::S_OK;
    }
    HRESULT OnQueueRemoved(const Bstr&) override { return Platform::S_OK; }
    HRESULT OnSessionAvailabilityChanged(Acd::IACDAgentSession* session, Platform::VARIANT_BOOL available) override
    {
        return Platform::ComBoundary([&] {
            if (!session) ThrowComError(Platform::E_POINTER);
            Bstr id;
            CheckComResult(session->get_SessionID(&id));
            std::lock_guard guard(lock_);
            auto found = entries_.find(std::u16string(id.View()));
            if (found == entries_.end()) return;
            if (Toggle(*found->second, available != 0)) Report(*found->second);
        });
    }
    HRESULT InitOnAdvise(std::int32_t state, Platform::DATE, Acd::IACDAgentSessionCollection* sessions,
                         Acd::IACDQueueCollection*) override
    {
        return Platform::ComBoundary([&] {
            {
                std::lock_guard guard(lock_);
                state_ = state;
            }
            if (!sessions) return;
            std::int32_t count = 0;
            CheckComResult(sessions->get_Count(&count));
            for (std::int32_t i = 0; i < count; ++i) {
                ComPtr<Acd::IACDAgentSession> session;
                CheckComResult(sessions->get_Item(i, session.Put()));
                Created(session.Get());
            }
        });
    }
    HRESULT OnAgentSessionAddressChanged(Acd::IACDAgentSession*, const Bstr&) override { return Platform::S_OK; }
    HRESULT OnAgentTypeChanged(Acd::ACDAgentType) override { return Platform::S_OK; }
    HRESULT OnAgentRoleChanged(Acd::ACDAgentRole) override { return Platform::S_OK; }

    void Relay(Acd::IACDAgentSession* session, const Bstr& requestId, const Bstr& queueId, bool connected)
    {
        Bstr id;
        CheckComResult(session->get_SessionID(&id));
        std::lock_guard guard(lock_);
        auto found = entries_.find(std::u16string(id.View()));
        if (found == entries_.end()) return;
        if (connected) reports_->RequestConnected(found->second.get(), requestId, queueId);
        else reports_->RequestDisconnected(found->second.get(), requestId, queueId);
    }
    void ReportAllRemoved()
    {
        std::lock_guard guard(lock_);
        for (auto& [id, entry] : entries_) reports_->SessionRemoved(entry.get());
    }

private:
    void Created(Acd::IACDAgentSession* session)
    {
        if (!session) ThrowComError(Platform::E_POINTER);
        Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
        CheckComResult(session->get_IsAvailableForDistribution(&available));
        Bstr id;
        CheckComResult(session->get_SessionID(&id));
        ComPtr<Acd::IACDAgent> agent;
        CheckComResult(session->get_AgentInfo(agent.Put()));
        if (!agent) ThrowComError(Platform::E_POINTER);
        Bstr login;
        CheckComResult(agent->get_LoginName(&login));
        // The new sink is advised before the entry takes it: a refusal leaves the entry as it was.
        auto sink = CSessionSink::Make(this, ComPtr<Acd::IACDAgentSession>(session));
        auto advice = std::make_unique<ServiceBlocks::Subscription>();
        advice->Advise(session, Acd::IACDAgentSessionNotification::iid,
                       static_cast<Acd::IACDAgentSessionNotification*>(sink.Get()));
        ComPtr<CSessionSink> previous;
        {
            std::lock_guard guard(lock_);
            std::unique_ptr<CEntry>& slot = entries_[std::u16string(id.View())];
            if (!slot) slot = std::make_unique<CEntry>();
            CEntry& entry = *slot;
            if (entry.advice) entry.advice->Unadvise();
            previous = std::move(entry.sink);
            entry.sink = sink;
            entry.session = ComPtr<Acd::IACDAgentSession>(session);
            entry.agentSession = session;
            entry.advice = std::move(advice);
            entry.loginName = login;
            Toggle(entry, available != 0);
            Report(entry);
        }
        if (previous) previous->Detach();
    }
    static bool Toggle(CEntry& entry, bool value)
    {
        if (entry.available == value) return false;
        entry.available = value;
        return true;
    }
    void Report(const CEntry& entry) { reports_->SessionState(&entry, state_, entry.available); }
    void ReportAll()
    {
        for (auto& [id, entry] : entries_) Report(*entry);
    }
    static void Unbind(CEntry& entry)
    {
        if (entry.advice) entry.advice->Unadvise();
        if (entry.sink) entry.sink->Detach();
        entry.sink = nullptr;
        entry.session = nullptr;
    }

    std::mutex lock_; // the entries and the agent state
    std::shared_ptr<IAgentActivityReports> reports_;
    std::int32_t state_ = 0;
    std::map<std::u16string, std::unique_ptr<CEntry>> entries_;
};

void CSessionSink::Relay(const Bstr& requestId, const Bstr& queueId, bool connected)
{
    if (watcher_ && session_) watcher_->Relay(session_.Get(), requestId, queueId, connected);
}

} // namespace

ComPtr<Acd::IACDAgentNotification> CreateAvailabilityWatcher(std::shared_ptr<IAgentActivityReports> reports)
{
    if (!reports) ThrowComError(Platform::E_POINTER);
    auto watcher = CAvailabilityWatcher::Make(std::move(reports));
    return ComPtr<Acd::IACDAgentNotification>(static_cast<Acd::IACDAgentNotification*>(watcher.Get()));
}

void ReportAllRemoved(Acd::IACDAgentNotification* watcher)
{
    if (watcher) static_cast<CAvailabilityWatcher*>(watcher)->ReportAllRemoved();
}

} // namespace KELvo::Outbound
