// The connection point of the distributor's notification interfaces: every notification is
// delivered to every advised sink away from the thread and the lock that caused it, each sink
// through a serial task queue of its own, so one sink's notifications arrive in the order
// they were fired and a slow or busy sink delays only itself.
//
// Delivery rules, per sink: a sink answering RPC_E_SERVERCALL_RETRYLATER is called again
// after 200 ms on the timer thread, without limit, its later notifications waiting behind;
// one answering RPC_E_DISCONNECTED or RPC_S_SERVER_UNAVAILABLE is removed with every node of
// the same identity; any other answer ends the delivery. A sink with 100000 notifications
// undelivered is no longer fed (it stays advised).
//
// The point lives inside its owner and shares its reference count; each queued delivery holds
// a reference to the owner, so the owner outlives its pending notifications. Locks: the
// owner's lock (a recursive mutex, given) guards the node list and is held while
// notifications are posted, never while they are delivered; a node's parking lock is taken
// inside it and never around a sink call.
//
//   CNotifyConnectionPoint m_events{this, IID_IACDAgentNotification, m_lock};
//   m_events.FanOut([state](IUnknown* sink) {
//       return static_cast<IACDAgentNotification*>(sink)->OnStateChanged(state);
//   });
#pragma once
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Platform/Com/ConnectionPoint.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace KELvo::Acd {

inline constexpr std::size_t kSinkBacklogLimit = 100000;
inline constexpr std::uint32_t kBusySinkRetryMs = 200;
inline constexpr Platform::HRESULT kRpcServerUnavailable = static_cast<Platform::HRESULT>(0x800706BA);

// One notification to one sink: calls the method on the sink (given as the point's
// interface) with the arguments it carries by value.
using SinkCall = std::function<Platform::HRESULT(Platform::IUnknown* sink)>;

class CNotifyConnectionPoint;
class CSinkNode;

// The nodes of an owner's points as the points go with their owner: they are let go
// together, on one pool task, when the disposal is destroyed. An owner declares it before its
// points, so that it outlives them.
class CSinkNodeDisposal {
public:
    CSinkNodeDisposal() = default;
    ~CSinkNodeDisposal();
    CSinkNodeDisposal(const CSinkNodeDisposal&) = delete;
    CSinkNodeDisposal& operator=(const CSinkNodeDisposal&) = delete;

    void Add(std::shared_ptr<CSinkNode> node);

private:
    std::mutex m_lock;
    std::vector<std::shared_ptr<CSinkNode>> m_nodes;
};

class CNotifyConnectionPoint final : public Platform::IConnectionPoint {
public:
    // The owner is the container (not counted; it owns the point); the lock is the owner's.
    // Busy sinks are retried on `timers` (the process's timer thread when null); a sink is no
    // longer fed once `backlogLimit` notifications wait for it.
    CNotifyConnectionPoint(Platform::IConnectionPointContainer* owner, const Platform::IID& iid,
                           std::recursive_mutex& ownerLock, CTimerManager* timers = nullptr,
                           std::size_t backlogLimit = kSinkBacklogLimit);
    ~CNotifyConnectionPoint();
    CNotifyConnectionPoint(const CNotifyConnectionPoint&) = delete;
    CNotifyConnectionPoint& operator=(const CNotifyConnectionPoint&) = delete;

    // Posts the current state of the owner to a newly advised sink, under the owner's lock,
    // before any later notification (PostToNode). Set by the owner before it is handed out.
    void SetAdviseHook(std::function<void(CSinkNode&)> hook) { m_adviseHook = std::move(hook); }
    // Told of each node that goes (unadvised, removed as disconnected, or with the point),
    // under the owner's lock, before the node is dropped. Set before the point is handed out.
    void SetDropHook(std::function<void(CSinkNode&)> hook) { m_dropHook = std::move(hook); }
    // The nodes still advised when the point goes are handed to `disposal` rather than each
    // to a pool task of its own. Set before the point is handed out.
    void DisposeNodesInto(CSinkNodeDisposal* disposal) { m_disposal = disposal; }

    Platform::HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override;
    Platform::ULONG AddRef() override;
    Platform::ULONG Release() override;
    Platform::HRESULT GetConnectionInterface(Platform::IID* piid) override;
    Platform::HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC) override;
    Platform::HRESULT Advise(Platform::IUnknown* sink, Platform::DWORD* cookie) override;
    Platform::HRESULT Unadvise(Platform::DWORD cookie) override;
    Platform::HRESULT EnumConnections(Platform::IEnumConnections** ppEnum) override;

    // Posts the call to every fed node, newest first, and switches off the nodes whose
    // backlog reached the limit. Raises E_OUTOFMEMORY or the pool's error.
    void FanOut(const SinkCall& call);
    // The same for the fed nodes that `accept` lets through (called under the owner's lock).
    void FanOut(const SinkCall& call, const std::function<bool(CSinkNode&)>& accept);
    // Posts the call to one node, whatever its fed flag.
    void PostToNode(CSinkNode& node, const SinkCall& call);
    // Posts the call to one node without the owner's lock, for a source that tells from under
    // locks of its own (the owner's lock must never wait behind them). The caller keeps the
    // node and a reference to the owner while it posts; a dropped node delivers nothing.
    void PostToNodeUnlocked(CSinkNode& node, const SinkCall& call) { Post(node, call); }
    // Removes every node whose sink has the identity of `sink`.
    void RemoveSink(Platform::IUnknown* sink);
    // Waits until the node of the cookie has been handed everything posted to it before the
    // call (or was dropped meanwhile): S_OK, RPC_E_TIMEOUT when the time-out passed first,
    // CONNECT_E_NOCONNECTION for a cookie no node has. Not under the owner's lock.
    Platform::HRESULT Drain(Platform::DWORD cookie, std::chrono::milliseconds timeout);

    std::size_t SinkCount() const;

private:
    friend class CSinkNode;
    void Post(CSinkNode& node, const SinkCall& call);
    // Unlinks the node (owner's lock held) and destroys it on a pool thread, so that a
    // sink may unadvise from inside its own notification.
    void DropNode(std::list<std::shared_ptr<CSinkNode>>::iterator it);
    // Unlinks the node (owner's lock held), tells the drop hook and marks the node dropped.
    std::shared_ptr<CSinkNode> UnlinkNode(std::list<std::shared_ptr<CSinkNode>>::iterator it);

    Platform::IConnectionPointContainer* m_owner;
    Platform::IID m_iid;
    std::recursive_mutex& m_lock;
    CTimerManager* m_timers;
    std::size_t m_backlogLimit;
    std::function<void(CSinkNode&)> m_adviseHook;
    std::function<void(CSinkNode&)> m_dropHook;
    CSinkNodeDisposal* m_disposal = nullptr;
    std::list<std::shared_ptr<CSinkNode>> m_nodes; // newest first
};

// One advised sink.
class CSinkNode : public std::enable_shared_from_this<CSinkNode> {
public:
    CSinkNode(Platform::ComPtr<Platform::IUnknown> sink, Platform::DWORD cookie, CTimerManager& timers);
    ~CSinkNode();

    Platform::DWORD Cookie() const { return m_cookie; }
    Platform::IUnknown* Sink() const { return m_sink.Get(); }
    bool Fed() const { return m_fed; }
    // Notifications posted and not yet delivered, a parked one included.
    std::size_t Backlog();

private:
    friend class CNotifyConnectionPoint;
    struct Delivery;
    class BoundCall;
    class ResumeTask;
    class RetryTimerTask;

    void Deliver(std::unique_ptr<Delivery> delivery);
    // Calls the sink; false when it was busy and the node is now parked.
    bool Attempt(std::unique_ptr<Delivery> delivery);
    void Resume();
    // Unadvised: drops the parked deliveries and cancels the retry; owner's lock held.
    void MarkDropped();

    Platform::ComPtr<Platform::IUnknown> m_sink;
    Platform::DWORD m_cookie;
    CTimerManager& m_timers;
    bool m_fed = true;
    // Deliveries waiting behind a busy answer, oldest first, the retry timer, and whether the
    // node has been unadvised (nothing more is delivered then).
    std::mutex m_parkLock;
    std::deque<std::unique_ptr<Delivery>> m_parked;
    bool m_isParked = false;
    bool m_dropped = false;
    std::uint32_t m_retryTimer = 0;
    // Made last and ended first, so a running delivery finds the rest of the node.
    std::unique_ptr<CSerialTaskQueue> m_queue;
};

// FindConnectionPoint of an object with several points: the one whose interface is `riid`,
// handed out with a reference; CONNECT_E_NOCONNECTION when none is.
Platform::HRESULT FindConnectionPointAmong(std::initializer_list<CNotifyConnectionPoint*> points, Platform::REFIID riid,
                                           Platform::IConnectionPoint** point);

} // namespace KELvo::Acd
