#include "Components/Acd/CCPortal/SupervisorWatcher.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"

#include <algorithm>
#include <memory>

namespace KELvo::Acd::Portal {

using namespace Platform;

// The watcher's subscription: the lists of queue and agent identifiers, the listeners, and
// the session it is advised on until detached.
class CSupervisorEventsSink final
    : public ComObject<CSupervisorEventsSink, IACDSupervisorNotification, ISupportErrorInfo> {
public:
    void Subscribe(const ComPtr<IACDSupervisorSession>& session)
    {
        ComPtr<IConnectionPointContainer> container;
        CheckComResult(session->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()));
        ComPtr<IConnectionPoint> point;
        CheckComResult(container->FindConnectionPoint(IID_IACDSupervisorNotification, point.Put()));
        DWORD cookie = 0;
        // The distributor answers the advice with InitOnAdvise, which takes the lock.
        CheckComResult(point->Advise(static_cast<IACDSupervisorNotification*>(this), &cookie));
        std::lock_guard g(lock_);
        session_ = session;
        point_ = point;
        cookie_ = cookie;
    }

    // Drops the subscription and the session: no notification reaches the lists after it.
    void Detach()
    {
        ComPtr<IConnectionPoint> point;
        DWORD cookie = 0;
        ComPtr<IACDSupervisorSession> session;
        {
            std::lock_guard g(lock_);
            point = std::move(point_);
            cookie = std::exchange(cookie_, 0);
            session = std::move(session_);
            detached_ = true;
        }
        // Outside the lock: a notification in progress may be waiting for it.
        if (point && cookie) point->Unadvise(cookie);
    }

    void Register(ISupervisorListener* listener)
    {
        std::lock_guard g(lock_);
        if (detached_ || std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return;
        listeners_.push_back(listener);
        listener->Init(queues_, agents_);
    }
    // Whether no listener remains.
    bool Unregister(ISupervisorListener* listener)
    {
        std::lock_guard g(lock_);
        listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
        return listeners_.empty();
    }

    HRESULT OnQueueCreated(IACDQueue* queue) override
    {
        return Change(queue, queues_, true, &ISupervisorListener::QueueCreated);
    }
    HRESULT OnQueueDeleted(IACDQueue* queue) override
    {
        return Change(queue, queues_, false, &ISupervisorListener::QueueDeleted);
    }
    HRESULT OnAgentCreated(IACDAgent* agent) override
    {
        return Change(agent, agents_, true, &ISupervisorListener::AgentCreated);
    }
    HRESULT OnAgentDeleted(IACDAgent* agent) override
    {
        return Change(agent, agents_, false, &ISupervisorListener::AgentDeleted);
    }
    HRESULT InitOnAdvise(IACDQueueCollection* queues, IACDAgentCollection* agents) override
    {
        if (!queues || !agents) return E_INVALIDARG;
        return ComBoundary([&] {
            std::vector<Bstr> queueIds = Ids(queues, "Assertion failed - spQueue");
            std::vector<Bstr> agentIds = Ids(agents, "Assertion failed - spAgent");
            std::lock_guard g(lock_);
            queues_ = std::move(queueIds);
            agents_ = std::move(agentIds);
            for (ISupervisorListener* l : listeners_) l->Init(queues_, agents_);
        });
    }
    HRESULT InterfaceSupportsErrorInfo(const IID& riid) override
    {
        return riid == IID_IACDSupervisorNotification ? S_OK : S_FALSE;
    }

private:
    static Bstr IdOf(IACDQueue* queue)
    {
        Bstr id;
        CheckComResult(queue->get_QueueID(&id));
        return id;
    }
    static Bstr IdOf(IACDAgent* agent)
    {
        Bstr id;
        CheckComResult(agent->get_AgentID(&id));
        return id;
    }
    template <class Collection>
    static std::vector<Bstr> Ids(Collection* items, const char* missing)
    {
        std::int32_t count = 0;
        CheckComResult(items->get_Count(&count));
        std::vector<Bstr> ids;
        for (std::int32_t i = 0; i < count; ++i) {
            using Item = std::remove_pointer_t<decltype(ItemType(items))>;
            ComPtr<Item> item;
            CheckComResult(items->get_Item(i, item.Put()));
            if (!item) ThrowComErrorDescription(E_FAIL, std::string_view(missing));
            ids.push_back(IdOf(item.Get()));
        }
        return ids;
    }
    static IACDQueue* ItemType(IACDQueueCollection*);
    static IACDAgent* ItemType(IACDAgentCollection*);

    // Listeners hear of every change, whether or not the list changed with it.
    template <class Object>
    HRESULT Change(Object* object, std::vector<Bstr>& list, bool created,
                   void (ISupervisorListener::*tell)(const Bstr&))
    {
        if (!object) return E_INVALIDARG;
        return ComBoundary([&] {
            Bstr id = IdOf(object);
            std::lock_guard g(lock_);
            auto found = std::find_if(list.begin(), list.end(), [&](const Bstr& b) { return b.View() == id.View(); });
            if (created && found == list.end()) list.push_back(id);
            if (!created && found != list.end()) list.erase(found);
            for (ISupervisorListener* l : listeners_) (l->*tell)(id);
        });
    }

    std::mutex lock_;
    ComPtr<IACDSupervisorSession> session_;
    ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
    bool detached_ = false;
    std::vector<Bstr> queues_;
    std::vector<Bstr> agents_;
    std::vector<ISupervisorListener*> listeners_;
};

namespace {
struct WatcherSlot {
    std::mutex lock;
    unsigned uses = 0;
    std::unique_ptr<CSupervisorSessionWatcher> watcher;
};
WatcherSlot& Slot()
{
    static WatcherSlot slot;
    return slot;
}
} // namespace

CSupervisorSessionWatcher::CSupervisorSessionWatcher()
{
    ComPtr<IACDConnection> connection;
    CheckComResult(CoCreateInstance(CLSID_ACDConnection, nullptr, CLSCTX_ALL, IID_IACDConnection, connection.PutVoid()));
    if (!connection) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - spConnection"));
    auto sink = CSupervisorEventsSink::Make();
    if (!sink) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - m_rawSupervisorEventsSink"));
    ComPtr<IACDSupervisorSession> session;
    CheckComResult(connection->OpenSupervisorSession(session.Put()));
    if (!session) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - m_spSession"));
    sink->Subscribe(session);
    sink_ = sink;
}

CSupervisorSessionWatcher::~CSupervisorSessionWatcher()
{
    if (sink_) sink_->Detach();
}

CSupervisorSessionWatcher& CSupervisorSessionWatcher::Acquire()
{
    WatcherSlot& slot = Slot();
    std::lock_guard g(slot.lock);
    if (slot.uses == 0) slot.watcher.reset(new CSupervisorSessionWatcher());
    ++slot.uses;
    return *slot.watcher;
}

void CSupervisorSessionWatcher::Release() noexcept
{
    std::unique_ptr<CSupervisorSessionWatcher> gone;
    {
        WatcherSlot& slot = Slot();
        std::lock_guard g(slot.lock);
        if (slot.uses == 0) return;
        if (--slot.uses == 0) gone = std::move(slot.watcher);
    }
}

void CSupervisorSessionWatcher::Register(ISupervisorListener* listener)
{
    std::lock_guard g(lock_);
    if (sink_) sink_->Register(listener);
}

ComPtr<IACDSupervisorNotification> CSupervisorSessionWatcher::Notifications()
{
    std::lock_guard g(lock_);
    return sink_ ? ComPtr<IACDSupervisorNotification>(static_cast<IACDSupervisorNotification*>(sink_.Get())) : nullptr;
}

void CSupervisorSessionWatcher::Unregister(ISupervisorListener* listener)
{
    ComPtr<CSupervisorEventsSink> gone;
    {
        std::lock_guard g(lock_);
        if (!sink_ || !sink_->Unregister(listener)) return;
        gone = std::move(sink_);
    }
    gone->Detach();
}

} // namespace KELvo::Acd::Portal
