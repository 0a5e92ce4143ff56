#include "Components/ProfileStore/PropertyNotificationManager.h"

#include "Components/Crew/SerialTaskQueue.h"
#include "Components/ProfileStore/ProfileStore.h"
#include "Components/ProfileStore/PropertyDatabase.h"
#include "Components/ProfileStore/ValueCodec.h"
#include "Platform/Com/Object.h"

#include <atomic>

namespace KELvo::ProfileStore {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

// ---- the lock ----------------------------------------------------------------------------

void CReadWriteLock::LockShared()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_writer && m_waitingWriters == 0; });
    ++m_readers;
}

void CReadWriteLock::UnlockShared()
{
    std::lock_guard lock(m_mutex);
    if (--m_readers == 0) m_changed.notify_all();
}

void CReadWriteLock::Lock()
{
    std::unique_lock lock(m_mutex);
    ++m_waitingWriters;
    m_changed.wait(lock, [&] { return !m_writer && m_readers == 0; });
    --m_waitingWriters;
    m_writer = true;
}

void CReadWriteLock::Unlock()
{
    std::lock_guard lock(m_mutex);
    m_writer = false;
    m_changed.notify_all();
}

namespace {

struct SharedGuard {
    explicit SharedGuard(CReadWriteLock& l) : lock(l) { lock.LockShared(); }
    ~SharedGuard() { lock.UnlockShared(); }
    CReadWriteLock& lock;
};
struct ExclusiveGuard {
    explicit ExclusiveGuard(CReadWriteLock& l) : lock(l) { lock.Lock(); }
    ~ExclusiveGuard() { lock.Unlock(); }
    CReadWriteLock& lock;
};

// Cookie numbers are never reused before the counter wraps; the first is 1.
std::atomic<std::uint32_t> g_lastCookie{0};

std::mutex g_instanceLock;
std::weak_ptr<CPropertyNotificationManager> g_instance; // guarded by g_instanceLock

// Transactions report here once their session is back in the pool. Changes are queued
// only through a manager that someone holds, so without one there is nothing to deliver.
void CompleteOperationHook(std::uint64_t sequence, bool committed) noexcept
{
    std::shared_ptr<CPropertyNotificationManager> manager;
    {
        std::lock_guard lock(g_instanceLock);
        manager = g_instance.lock();
    }
    if (!manager) return;
    try {
        manager->CompleteOperation(sequence, committed);
    } catch (...) {
    }
}

bool FilterMatches(const Bstr& filter, const Bstr& value)
{
    return filter.IsNull() || filter.View() == value.View();
}

} // namespace

// ---- subscriptions -----------------------------------------------------------------------

class CPropertySubscription final : public std::enable_shared_from_this<CPropertySubscription> {
public:
    CPropertySubscription(ComPtr<IPropertyNotification> sink, CSubscriptionFilter filter)
        : m_sink(std::move(sink)), m_filter(std::move(filter)), m_queue(std::make_unique<CSerialTaskQueue>())
    {
    }
    ~CPropertySubscription();

    const Bstr& GroupFilter() const { return m_filter.group; }

    // Posts a delivery when every filter matches; a refused post is dropped.
    void Notify(const CPropertyChange& change);
    // Calls the sink directly, whatever the value flag says; its result is ignored.
    void CallNow(const CPropertyChange& change) noexcept;
    void Deliver(const CPropertyChange& change) noexcept;

private:
    ComPtr<IPropertyNotification> m_sink;
    const CSubscriptionFilter m_filter;
    std::unique_ptr<CSerialTaskQueue> m_queue;
};

namespace {

class CDeliveryTask final : public CTask {
public:
    CDeliveryTask(std::shared_ptr<CPropertySubscription> subscription, CPropertyChange change)
        : m_subscription(std::move(subscription)), m_change(std::move(change))
    {
    }
    void Run() override { m_subscription->Deliver(m_change); }

private:
    std::shared_ptr<CPropertySubscription> m_subscription;
    CPropertyChange m_change;
};

// Drops a reference on a pool thread: the last release of a subscription (and of its sink)
// never happens on the thread that cancelled it.
class CReleaseTask final : public CTask {
public:
    explicit CReleaseTask(std::shared_ptr<CPropertySubscription> subscription) : m_subscription(std::move(subscription))
    {
    }
    void Run() override { m_subscription.reset(); }

private:
    std::shared_ptr<CPropertySubscription> m_subscription;
};

// Deletes a delivery queue on a pool thread: the last reference on a subscription may go
// inside one of its own deliveries, and a queue must not be destroyed on its own drain.
// The queue is deleted only when the job runs; a job the pool refuses leaves it, since
// deleting it there could be exactly that wait on itself.
class CDeleteQueueTask final : public CTask {
public:
    explicit CDeleteQueueTask(CSerialTaskQueue* queue) : m_queue(queue) {}
    void Run() override { delete m_queue; }

private:
    CSerialTaskQueue* m_queue;
};

} // namespace

CPropertySubscription::~CPropertySubscription()
{
    try {
        QueueJob(new CDeleteQueueTask(m_queue.release()));
    } catch (...) {
    }
}

void CPropertySubscription::Notify(const CPropertyChange& change)
{
    if (!FilterMatches(m_filter.group, change.group) || !FilterMatches(m_filter.folder, change.folder) ||
        !FilterMatches(m_filter.name, change.name))
        return;
    try {
        m_queue->Post(new CDeliveryTask(shared_from_this(), change));
    } catch (...) {
    }
}

void CPropertySubscription::CallNow(const CPropertyChange& change) noexcept
{
    try {
        m_sink->OnPropertyChange(change.group, change.folder, change.name, change.value);
    } catch (...) {
    }
}

void CPropertySubscription::Deliver(const CPropertyChange& change) noexcept
{
    try {
        const Variant value = m_filter.wantsValue ? change.value : Variant();
        m_sink->OnPropertyChange(change.group, change.folder, change.name, value);
    } catch (...) {
    }
}

// ---- the manager -------------------------------------------------------------------------

std::shared_ptr<CPropertyNotificationManager> CPropertyNotificationManager::Acquire()
{
    std::lock_guard lock(g_instanceLock);
    auto manager = g_instance.lock();
    if (!manager) {
        manager = std::make_shared<CPropertyNotificationManager>();
        g_instance = manager;
    }
    // Set on every use: whoever reset it meanwhile (a test) must not cut the deliveries off.
    SetOperationCompletion(&CompleteOperationHook);
    return manager;
}

CPropertyNotificationManager::~CPropertyNotificationManager()
{
    // Subscriptions outlive their cookies only in deliveries already posted; what is left
    // here goes with the manager, on the thread that drops the last reference.
}

void CPropertyNotificationManager::QueueChange(std::uint64_t sequence, CPropertyChange change)
{
    std::lock_guard lock(m_pendingLock);
    m_pending[sequence].push_back(std::move(change));
}

void CPropertyNotificationManager::CompleteOperation(std::uint64_t sequence, bool committed)
{
    std::vector<CPropertyChange> changes;
    {
        std::lock_guard lock(m_pendingLock);
        auto it = m_pending.find(sequence);
        if (it == m_pending.end()) return;
        if (committed) changes = std::move(it->second);
        m_pending.erase(it);
    }
    for (const CPropertyChange& change : changes) {
        SharedGuard lock(m_subscriberLock);
        std::set<std::int32_t> cookies(m_allGroups);
        auto [first, last] = m_groupIndex.equal_range(FoldName(change.group.View()));
        for (auto it = first; it != last; ++it) cookies.insert(it->second);
        for (std::int32_t cookie : cookies) {
            if (auto sub = m_cookies.find(cookie); sub != m_cookies.end()) sub->second->Notify(change);
        }
    }
}

std::int32_t CPropertyNotificationManager::Subscribe(ComPtr<IPropertyNotification> sink, CSubscriptionFilter filter,
                                                     const std::function<Variant()>& current)
{
    const auto cookie = static_cast<std::int32_t>(g_lastCookie.fetch_add(1) + 1);
    CPropertyChange initial{filter.group, filter.folder, filter.name, Variant()};
    auto subscription = std::make_shared<CPropertySubscription>(std::move(sink), std::move(filter));
    ExclusiveGuard lock(m_subscriberLock);
    if (current) {
        initial.value = current();
        subscription->CallNow(initial);
    }
    m_cookies.emplace(cookie, subscription);
    const Bstr& group = subscription->GroupFilter();
    if (group.Length() > 0)
        m_groupIndex.emplace(FoldName(group.View()), cookie);
    else
        m_allGroups.insert(cookie);
    return cookie;
}

void CPropertyNotificationManager::Unsubscribe(std::int32_t cookie)
{
    std::shared_ptr<CPropertySubscription> subscription;
    {
        ExclusiveGuard lock(m_subscriberLock);
        auto it = m_cookies.find(cookie);
        if (it == m_cookies.end()) return;
        subscription = std::move(it->second);
        m_cookies.erase(it);
        m_allGroups.erase(cookie);
        auto [first, last] = m_groupIndex.equal_range(FoldName(subscription->GroupFilter().View()));
        for (auto entry = first; entry != last; ++entry) {
            if (entry->second == cookie) {
                m_groupIndex.erase(entry);
                break;
            }
        }
    }
    try {
        QueueJob(new CReleaseTask(std::move(subscription)));
    } catch (...) {
        // The pool refused the job and destroyed it here; the cancel still completes.
    }
}

std::size_t CPropertyNotificationManager::PendingOperations()
{
    std::lock_guard lock(m_pendingLock);
    return m_pending.size();
}

// ---- cookies -----------------------------------------------------------------------------

namespace {

class CAdviseCookie final : public Platform::ComObject<CAdviseCookie, Platform::IUnknown> {
public:
    static constexpr bool aggregatable = false;
    CAdviseCookie(std::shared_ptr<CPropertyNotificationManager> manager, std::int32_t cookie)
        : m_manager(std::move(manager)), m_cookie(cookie)
    {
    }
    ~CAdviseCookie() override
    {
        try {
            m_manager->Unsubscribe(m_cookie);
        } catch (...) {
        }
    }

private:
    std::shared_ptr<CPropertyNotificationManager> m_manager;
    std::int32_t m_cookie;
};

} // namespace

ComPtr<Platform::IUnknown> MakeAdviseCookie(std::shared_ptr<CPropertyNotificationManager> manager, std::int32_t cookie)
{
    ComPtr<CAdviseCookie> object = CAdviseCookie::Make(std::move(manager), cookie);
    return ComPtr<Platform::IUnknown>(static_cast<Platform::IUnknown*>(object.Get()));
}

} // namespace KELvo::ProfileStore
