// Change notifications of the property store, within one process.
//
// A write or erase queues a change record under the sequence number of the database
// operation that carries it; when that operation commits, its records are handed, in the
// order they were queued, to every matching subscription, and when it rolls back they are
// dropped. Each subscription has its own serial queue on the thread pool, so a sink sees
// its changes one at a time and in order, and the committing thread never waits for a
// sink.
//
// Locks, in the order they may be taken: a group object's lock (held by the committing
// thread), then the subscriber lock, then the pending lock. No sink is called while any
// of them is held, except the current-value delivery of a subscription made with bit 1
// of its flags, which runs on the advising thread under the exclusive subscriber lock.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Variant.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace KELvo {
struct IPropertyNotification;
}

namespace KELvo::ProfileStore {

// One change: the names as the writer passed them, and the stored (normalised) value, or
// VT_EMPTY for an erase.
struct CPropertyChange {
    Platform::Bstr group;
    Platform::Bstr folder;
    Platform::Bstr name;
    Platform::Variant value;
};

// A reader-writer lock in which a waiting writer keeps new readers out, so subscribing
// never starves behind a stream of commits. Not re-entrant.
class CReadWriteLock {
public:
    void LockShared();
    void UnlockShared();
    void Lock();
    void Unlock();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_readers = 0;
    int m_waitingWriters = 0;
    bool m_writer = false;
};

class CPropertySubscription;

// What a subscription filters on: a null name matches every name, any other compares
// exactly, case included.
struct CSubscriptionFilter {
    Platform::Bstr group;
    Platform::Bstr folder;
    Platform::Bstr name;
    bool wantsValue = false;
};

class CPropertyNotificationManager {
public:
    // The process's manager, made on first use; it goes with the last reference.
    static std::shared_ptr<CPropertyNotificationManager> Acquire();

    CPropertyNotificationManager() = default;
    CPropertyNotificationManager(const CPropertyNotificationManager&) = delete;
    CPropertyNotificationManager& operator=(const CPropertyNotificationManager&) = delete;
    ~CPropertyNotificationManager();

    // Keeps the change until the operation `sequence` completes.
    void QueueChange(std::uint64_t sequence, CPropertyChange change);
    // The operation has committed (its changes are delivered) or rolled back (dropped).
    // Called by the transaction after its session went back to the pool.
    void CompleteOperation(std::uint64_t sequence, bool committed);

    // Registers a subscription for the sink and returns its cookie number (the first is 1).
    // With `current`, the sink is first called on this thread with what `current` returns,
    // under the exclusive lock; when `current` raises, nothing is registered.
    std::int32_t Subscribe(Platform::ComPtr<IPropertyNotification> sink, CSubscriptionFilter filter,
                           const std::function<Platform::Variant()>& current);
    // Cancels the subscription; the last reference on it (and so on its sink) is dropped
    // on a pool thread, never on this one. An unknown cookie is ignored.
    void Unsubscribe(std::int32_t cookie);

    // Number of operations with pending changes, for tests of what a rollback leaves.
    std::size_t PendingOperations();

private:
    std::mutex m_pendingLock;
    std::map<std::uint64_t, std::vector<CPropertyChange>> m_pending; // guarded by m_pendingLock

    CReadWriteLock m_subscriberLock;
    // Guarded by m_subscriberLock.
    std::map<std::int32_t, std::shared_ptr<CPropertySubscription>> m_cookies;
    std::set<std::int32_t> m_allGroups;
    std::multimap<std::u16string, std::int32_t> m_groupIndex; // by group name folded to lower case
};

// The COM object handed out as a cookie: answers IUnknown only and cancels its subscription
// when its last reference goes.
Platform::ComPtr<Platform::IUnknown> MakeAdviseCookie(std::shared_ptr<CPropertyNotificationManager> manager,
                                                      std::int32_t cookie);

} // namespace KELvo::ProfileStore
