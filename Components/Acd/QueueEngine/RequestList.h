// The requests a queue keeps loaded, in distribution order (RequestKey), with the unload
// boundary: the best priority among the queue's requests resting in the database. A request
// that orders after the boundary and may be unloaded goes (back) to the database, so a long
// queue keeps about its high watermark of live requests; the rest come back by reload.
//
// Lock order: a request's own lock, then the list's lock. The list never calls into a
// request while holding its lock: Reposition asks the request to unload itself after the
// list's lock is left (its caller is the request, which already holds its own lock, and an
// unloading request leaves its queue's list). What is to be unloaded otherwise is handed
// back to the caller, which unloads it after the list's lock is left.
#pragma once
#include "Components/Acd/QueueEngine/DistributionGate.h"
#include "Components/Acd/QueueEngine/RequestOrder.h"
#include "Platform/Com/ComPtr.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::Acd {

// What the list needs of a request.
class CListedRequest {
public:
    // The request's key now (scheduled flag, priority, session number).
    virtual RequestKey CurrentKey() = 0;
    // The identifier the list finds the request by (its SessionID; it never changes).
    virtual std::u16string ListId() = 0;
    // Whether the request may rest in the database now. Asked of other requests while the
    // list's lock is held (trimming), so it must not take the request's own lock.
    virtual bool CanUnload() = 0;
    virtual CDistributionGate& Gate() = 0;
    // Writes the request to the database as unloaded; true when it is now unloaded or ended.
    virtual bool Unload() = 0;
    // The reference the list keeps while the request is loaded.
    virtual Platform::IUnknown* ListReference() = 0;

protected:
    ~CListedRequest() = default;
};

class CQueueRequestList {
public:
    // The queue's low and high watermarks, computed anew on every use.
    using Watermark = std::function<std::uint32_t()>;
    CQueueRequestList(Watermark low, Watermark high) : low_(std::move(low)), high_(std::move(high)) {}

    struct Entry {
        CListedRequest* request = nullptr;
        Platform::ComPtr<Platform::IUnknown> reference;
    };

    // Inserts the request, or refuses it (loaded false) when it may be unloaded and orders
    // after the boundary. `unload` gets the requests the trimming chose (and the refused one);
    // the caller unloads them after this returns.
    struct AddResult {
        bool loaded = false;
        std::vector<Entry> unload;
    };
    AddResult Add(CListedRequest& request);
    // Whether the request was in the list; `reloadNeeded` tells that the list fell below the
    // low watermark while requests rest in the database.
    bool Remove(CListedRequest& request, bool* reloadNeeded);
    // Moves the request to its new key. A request that got no better and now orders after
    // the boundary is asked to unload itself (its caller holds its lock); `unloaded` tells
    // that it did and left the list.
    void Reposition(CListedRequest& request, const RequestKey& newKey, bool* unloaded, bool* reloadNeeded);
    // Takes the request out when it now orders after the boundary; the caller unloads it.
    bool Reevaluate(CListedRequest& request, bool* reloadNeeded);
    // The first request whose gate is free (true), else the first one with no hold but a
    // pending reservation (false), else none. `priority` is the key's priority.
    bool PickNext(Entry* request, double* priority);
    std::uint32_t Count() const;
    // 1 + the distributable requests ahead; 0 when the request is itself held or not listed.
    std::int32_t Position(CListedRequest& request) const;
    std::vector<Entry> Snapshot() const;
    void SetBoundaryPriority(double priority);
    double GetBoundaryPriority() const;
    // Empties the list and the boundary; the requests that were loaded.
    std::vector<Entry> TakeAll();

private:
    bool BoundaryBefore(const RequestKey& key) const;
    bool EraseLocked(const std::u16string& id);
    bool ReloadNeededLocked() const;

    Watermark low_, high_;
    mutable std::mutex lock_;
    std::map<RequestKey, Entry, RequestKeyLess> ordered_;
    std::map<std::u16string, RequestKey> byId_;
    RequestKey boundary_;
};

} // namespace KELvo::Acd
