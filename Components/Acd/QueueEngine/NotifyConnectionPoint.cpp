#include "Components/Acd/QueueEngine/NotifyConnectionPoint.h"

#include "Components/Common/Module/ComErrors.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <utility>
#include <vector>

namespace KELvo::Acd {

using Platform::ComPtr;
using Platform::DWORD;
using Platform::HRESULT;
using Platform::IUnknown;

namespace {

// Cookies are unique in the process, so a cookie of another point is never taken for one
// of this point.
DWORD NextCookie()
{
    static std::atomic<DWORD> counter{0};
    DWORD cookie;
    do {
        cookie = ++counter;
    } while (cookie == 0);
    return cookie;
}

ComPtr<IUnknown> Identity(IUnknown* object)
{
    ComPtr<IUnknown> identity;
    HRESULT hr = object->QueryInterface(Platform::IID_IUnknown, identity.PutVoid());
    if (Platform::FAILED(hr))
        ThrowComError(hr);
    return identity;
}

class CallTask : public CTask {
public:
    explicit CallTask(std::function<void()> call) : m_call(std::move(call)) {}
    void Run() override { m_call(); }

private:
    std::function<void()> m_call;
};

} // namespace

// A notification with its copied arguments, a reference to the owner (so the point lives
// while it waits) and the sink.
struct CSinkNode::Delivery {
    ComPtr<IUnknown> owner;
    CNotifyConnectionPoint* point;
    ComPtr<IUnknown> sink;
    SinkCall call;
};

class CSinkNode::BoundCall : public CTask {
public:
    BoundCall(CSinkNode& node, std::unique_ptr<Delivery> delivery) : m_node(node), m_delivery(std::move(delivery)) {}
    // The node's queue runs it, so the node lives while it runs.
    void Run() override { m_node.Deliver(std::move(m_delivery)); }

private:
    CSinkNode& m_node;
    std::unique_ptr<Delivery> m_delivery;
};

class CSinkNode::ResumeTask : public CTask {
public:
    explicit ResumeTask(CSinkNode& node) : m_node(node) {}
    void Run() override { m_node.Resume(); }

private:
    CSinkNode& m_node;
};

// Runs on the pool when the busy pause is over and queues the resumption behind whatever
// the node's queue holds; it keeps the node for that moment only.
class CSinkNode::RetryTimerTask : public CTask {
public:
    explicit RetryTimerTask(std::shared_ptr<CSinkNode> node) : m_node(std::move(node)) {}
    void Run() override
    {
        {
            std::lock_guard<std::mutex> g(m_node->m_parkLock);
            m_node->m_retryTimer = 0;
            if (m_node->m_dropped)
                return;
        }
        m_node->m_queue->Post(new ResumeTask(*m_node));
    }

private:
    std::shared_ptr<CSinkNode> m_node;
};

CSinkNode::CSinkNode(ComPtr<IUnknown> sink, DWORD cookie, CTimerManager& timers)
    : m_sink(std::move(sink)), m_cookie(cookie), m_timers(timers), m_queue(std::make_unique<CSerialTaskQueue>())
{
}

CSinkNode::~CSinkNode()
{
    // Discards what waits and lets the running delivery end. No retry timer is armed: it
    // would hold the node.
    m_queue.reset();
}

void CSinkNode::MarkDropped()
{
    std::uint32_t timer;
    std::deque<std::unique_ptr<Delivery>> parked;
    {
        std::lock_guard<std::mutex> g(m_parkLock);
        m_dropped = true;
        timer = std::exchange(m_retryTimer, 0);
        parked.swap(m_parked);
    }
    // Only a node parked on a busy sink has a retry timer; the others leave the timers' lock
    // alone (every request's sinks go this way).
    if (timer != 0)
        m_timers.CancelTimer(timer);
}

std::size_t CSinkNode::Backlog()
{
    std::size_t parked;
    {
        std::lock_guard<std::mutex> g(m_parkLock);
        parked = m_parked.size();
    }
    return m_queue->GetPendingCount() + parked;
}

void CSinkNode::Deliver(std::unique_ptr<Delivery> delivery)
{
    {
        std::lock_guard<std::mutex> g(m_parkLock);
        if (m_dropped)
            return;
        if (m_isParked) {
            m_parked.push_back(std::move(delivery));
            return;
        }
    }
    Attempt(std::move(delivery));
}

bool CSinkNode::Attempt(std::unique_ptr<Delivery> delivery)
{
    const HRESULT hr = delivery->call(delivery->sink.Get());
    if (hr == Platform::RPC_E_SERVERCALL_RETRYLATER) {
        // A node on its way out is not retried.
        std::shared_ptr<CSinkNode> self = weak_from_this().lock();
        std::lock_guard<std::mutex> g(m_parkLock);
        if (!self || m_dropped)
            return true;
        m_isParked = true;
        m_parked.push_front(std::move(delivery));
        m_retryTimer = m_timers.AddTimer(kBusySinkRetryMs, new RetryTimerTask(std::move(self)), false);
        return false;
    }
    if (hr == Platform::RPC_E_DISCONNECTED || hr == kRpcServerUnavailable)
        delivery->point->RemoveSink(delivery->sink.Get());
    return true;
}

void CSinkNode::Resume()
{
    for (;;) {
        std::unique_ptr<Delivery> delivery;
        {
            std::lock_guard<std::mutex> g(m_parkLock);
            if (m_parked.empty() || m_dropped) {
                m_isParked = false;
                return;
            }
            delivery = std::move(m_parked.front());
            m_parked.pop_front();
        }
        if (!Attempt(std::move(delivery)))
            return;
    }
}

CNotifyConnectionPoint::CNotifyConnectionPoint(Platform::IConnectionPointContainer* owner, const Platform::IID& iid,
                                               std::recursive_mutex& ownerLock, CTimerManager* timers,
                                               std::size_t backlogLimit)
    : m_owner(owner), m_iid(iid), m_lock(ownerLock), m_timers(timers ? timers : &ProcessTimers()),
      m_backlogLimit(backlogLimit)
{
}

CNotifyConnectionPoint::~CNotifyConnectionPoint()
{
    // No delivery waits (each holds the owner), but the owner's last reference may be the
    // one a delivery let go on its node's queue: the nodes go on pool threads, never on
    // their own queue.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    while (!m_nodes.empty()) {
        try {
            if (m_disposal)
                m_disposal->Add(UnlinkNode(m_nodes.begin()));
            else
                DropNode(m_nodes.begin());
        } catch (const ComError&) {
            // The pool refused: the node went with the failed job.
        }
    }
}

CSinkNodeDisposal::~CSinkNodeDisposal()
{
    if (m_nodes.empty())
        return;
    try {
        QueueTask(new CallTask([nodes = std::move(m_nodes)]() mutable { nodes.clear(); }));
    } catch (const ComError&) {
        // The pool refused: the nodes went with the failed job.
    }
}

void CSinkNodeDisposal::Add(std::shared_ptr<CSinkNode> node)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_nodes.push_back(std::move(node));
}

HRESULT CNotifyConnectionPoint::QueryInterface(Platform::REFIID riid, void** ppv)
{
    if (!ppv)
        return Platform::E_POINTER;
    if (riid == Platform::IID_IUnknown || riid == Platform::IID_IConnectionPoint) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return Platform::S_OK;
    }
    *ppv = nullptr;
    return Platform::E_NOINTERFACE;
}

Platform::ULONG CNotifyConnectionPoint::AddRef() { return m_owner->AddRef(); }
Platform::ULONG CNotifyConnectionPoint::Release() { return m_owner->Release(); }

HRESULT CNotifyConnectionPoint::GetConnectionInterface(Platform::IID* piid)
{
    if (!piid)
        return Platform::E_POINTER;
    *piid = m_iid;
    return Platform::S_OK;
}

HRESULT CNotifyConnectionPoint::GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC)
{
    if (!ppCPC)
        return Platform::E_POINTER;
    return m_owner->QueryInterface(Platform::IID_IConnectionPointContainer, reinterpret_cast<void**>(ppCPC));
}

HRESULT CNotifyConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!cookie)
        return Platform::E_INVALIDARG;
    *cookie = 0;
    if (!sink)
        return Platform::E_POINTER;
    ComPtr<IUnknown> typed;
    if (Platform::FAILED(sink->QueryInterface(m_iid, typed.PutVoid())) || !typed)
        return Platform::CONNECT_E_CANNOTCONNECT;
    return Platform::ComBoundary([&] {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        const DWORD made = NextCookie();
        m_nodes.push_front(std::make_shared<CSinkNode>(std::move(typed), made, *m_timers));
        if (m_adviseHook) {
            try {
                m_adviseHook(*m_nodes.front());
            } catch (...) {
                DropNode(m_nodes.begin());
                throw;
            }
        }
        *cookie = made;
        return Platform::S_OK;
    });
}

HRESULT CNotifyConnectionPoint::Unadvise(DWORD cookie)
{
    return Platform::ComBoundary([&] {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        for (auto it = m_nodes.begin(); it != m_nodes.end(); ++it)
            if ((*it)->Cookie() == cookie) {
                DropNode(it);
                return Platform::S_OK;
            }
        return Platform::CONNECT_E_NOCONNECTION;
    });
}

HRESULT CNotifyConnectionPoint::EnumConnections(Platform::IEnumConnections** ppEnum)
{
    if (!ppEnum)
        return Platform::E_POINTER;
    *ppEnum = nullptr;
    return Platform::ComBoundary([&] {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        std::vector<Platform::CONNECTDATA> items;
        items.reserve(m_nodes.size());
        for (const auto& node : m_nodes)
            items.push_back({node->Sink(), node->Cookie()});
        *ppEnum = Platform::NewConnectionsEnum(items).Detach();
        return Platform::S_OK;
    });
}

std::shared_ptr<CSinkNode> CNotifyConnectionPoint::UnlinkNode(std::list<std::shared_ptr<CSinkNode>>::iterator it)
{
    std::shared_ptr<CSinkNode> node = std::move(*it);
    m_nodes.erase(it);
    if (m_dropHook) {
        try {
            m_dropHook(*node);
        } catch (const ComError&) {
            // The node goes all the same.
        }
    }
    node->MarkDropped();
    return node;
}

void CNotifyConnectionPoint::DropNode(std::list<std::shared_ptr<CSinkNode>>::iterator it)
{
    QueueTask(new CallTask([node = UnlinkNode(it)]() mutable { node.reset(); }));
}

void CNotifyConnectionPoint::Post(CSinkNode& node, const SinkCall& call)
{
    auto delivery = std::make_unique<CSinkNode::Delivery>(
        CSinkNode::Delivery{ComPtr<IUnknown>(m_owner), this, node.m_sink, call});
    node.m_queue->Post(new CSinkNode::BoundCall(node, std::move(delivery)));
}

void CNotifyConnectionPoint::FanOut(const SinkCall& call) { FanOut(call, [](CSinkNode&) { return true; }); }

void CNotifyConnectionPoint::FanOut(const SinkCall& call, const std::function<bool(CSinkNode&)>& accept)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (const auto& node : m_nodes) {
        if (!node->m_fed || !accept(*node))
            continue;
        Post(*node, call);
        node->m_fed = node->Backlog() < m_backlogLimit;
    }
}

void CNotifyConnectionPoint::PostToNode(CSinkNode& node, const SinkCall& call)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    Post(node, call);
}

void CNotifyConnectionPoint::RemoveSink(IUnknown* sink)
{
    const ComPtr<IUnknown> identity = Identity(sink);
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (auto it = m_nodes.begin(); it != m_nodes.end();) {
        auto next = std::next(it);
        try {
            if (Identity((*it)->Sink()).Get() == identity.Get())
                DropNode(it);
        } catch (const ComError&) {
            // One node that cannot be told apart does not keep the others.
        }
        it = next;
    }
}

HRESULT CNotifyConnectionPoint::Drain(DWORD cookie, std::chrono::milliseconds timeout)
{
    // A marker behind the node's deliveries: its queue is serial, so the marker's turn comes
    // when all before it were handed over (a dropped node lets the promise go unkept, which
    // wakes the wait as well).
    auto marker = std::make_shared<std::promise<void>>();
    std::future<void> reached = marker->get_future();
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        auto it = std::find_if(m_nodes.begin(), m_nodes.end(), [&](const auto& n) { return n->Cookie() == cookie; });
        if (it == m_nodes.end())
            return Platform::CONNECT_E_NOCONNECTION;
        try {
            Post(**it, [marker](IUnknown*) {
                marker->set_value();
                return Platform::S_OK;
            });
        } catch (const ComError& e) {
            return e.Error();
        }
    }
    return reached.wait_for(timeout) == std::future_status::ready ? Platform::S_OK : Platform::RPC_E_TIMEOUT;
}

std::size_t CNotifyConnectionPoint::SinkCount() const
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_nodes.size();
}

Platform::HRESULT FindConnectionPointAmong(std::initializer_list<CNotifyConnectionPoint*> points, Platform::REFIID riid,
                                           Platform::IConnectionPoint** point)
{
    if (!point) return Platform::E_POINTER;
    *point = nullptr;
    for (CNotifyConnectionPoint* candidate : points) {
        Platform::IID iid{};
        candidate->GetConnectionInterface(&iid);
        if (iid == riid) {
            candidate->AddRef();
            *point = candidate;
            return Platform::S_OK;
        }
    }
    return Platform::CONNECT_E_NOCONNECTION;
}

} // namespace KELvo::Acd
