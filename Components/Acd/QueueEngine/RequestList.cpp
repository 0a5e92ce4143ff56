/*
 * Keeps a queue's loaded requests in two maps that change together under one mutex: one sorted by
 * key that holds the entries, and one from id to the key each entry was filed under. Adding may
 * trim the list and move the unload boundary towards better requests; moving or re-checking a
 * request compares its key with that boundary. Work for the database goes back to the caller as
 * requests to unload or as a reload flag.
 */
#include "Components/Acd/QueueEngine/RequestList.h"

namespace KELvo::Acd {

namespace {

bool Distributable(CListedRequest& request) { return request.Gate().IsFree(); }

// No hold but a reservation pending: the request is running its own distribution now.
bool UnderReservation(CListedRequest& request)
{
    return request.Gate().HoldCount() == 0 && request.Gate().ReservationCount() > 0;
}

} // namespace

bool CQueueRequestList::BoundaryBefore(const RequestKey& key) const
{
    // The boundary normally carries the largest session number, so with a boundary priority of 100
    // a request of priority 100 still stays, while one of 99 orders after it. A scheduled request
    // orders after any boundary that is not empty.
    return !boundary_.IsEmpty() && RequestKeyBefore(boundary_, key);
}

bool CQueueRequestList::ReloadNeededLocked() const
{
    // low_() runs with the list's lock held, as high_() does in Add, so neither may call back into
    // this list.
    return ordered_.size() < low_() && !boundary_.IsEmpty();
}

bool CQueueRequestList::EraseLocked(const std::u16string& id)
{
    auto found = byId_.find(id);
    if (found == byId_.end()) return false;
    auto entry = ordered_.find(found->second);
    // The filed key can lead to nothing or to another request's entry, so the id is checked before
    // anything is erased.
    if (entry == ordered_.end() || entry->second.request->ListId() != id) {
        // The key changed under the list: find the request by walking.
        for (entry = ordered_.begin(); entry != ordered_.end(); ++entry)
            if (entry->second.request->ListId() == id) break;
    }
    if (entry != ordered_.end()) ordered_.erase(entry);
    byId_.erase(found);
    return true;
}

CQueueRequestList::AddResult CQueueRequestList::Add(CListedRequest& request)
{
    AddResult result;
    const RequestKey key = request.CurrentKey();
    const std::u16string id = request.ListId();
    const bool unloadable = request.CanUnload();
    std::lock_guard guard(lock_);
    if (unloadable && BoundaryBefore(key)) {
        result.unload.push_back({&request, request.ListReference()});
        return result;
    }
    // Adding a listed request again replaces its entry instead of leaving a second one under the
    // old key.
    EraseLocked(id);
    ordered_[key] = {&request, request.ListReference()};
    byId_[id] = key;
    result.loaded = true;

    // Trimming: from the worst towards the best, never the best itself.
    const std::uint32_t high = high_();
    if (ordered_.size() > high) {
        std::size_t marked = 0;
        // With 203 entries and a high mark of 200 this marks three. Marked entries stay listed
        // until the caller unloads them, and a request that cannot unload is skipped, so the list
        // may remain longer than the mark.
        for (auto it = ordered_.rbegin(); it != ordered_.rend() && ordered_.size() - marked > high; ++it) {
            if (std::next(it) == ordered_.rend()) break;
            if (!it->second.request->CanUnload()) continue;
            result.unload.push_back(it->second);
            ++marked;
            // The boundary moves only towards better priorities here, and a scheduled request
            // leaves it where it is.
            if (!it->first.scheduled && (boundary_.IsEmpty() || RequestKeyBefore(it->first, boundary_)))
                boundary_.priority = it->first.priority;
        }
    }
    return result;
}

bool CQueueRequestList::Remove(CListedRequest& request, bool* reloadNeeded)
{
    const std::u16string id = request.ListId();
    std::lock_guard guard(lock_);
    const bool found = EraseLocked(id);
    if (reloadNeeded) *reloadNeeded = found && ReloadNeededLocked();
    return found;
}

void CQueueRequestList::Reposition(CListedRequest& request, const RequestKey& newKey, bool* unloaded, bool* reloadNeeded)
{
    const std::u16string id = request.ListId();
    if (unloaded) *unloaded = false;
    if (reloadNeeded) *reloadNeeded = false;
    bool unload = false;
    {
        std::lock_guard guard(lock_);
        auto found = byId_.find(id);
        if (found == byId_.end()) return;
        const RequestKey oldKey = found->second;
        Entry entry{&request, request.ListReference()};
        EraseLocked(id);
        ordered_[newKey] = entry;
        byId_[id] = newKey;
        // With the boundary at 100, a move from 120 to 90 asks for unloading, while one from 80 to
        // 90 is an improvement and stays.
        unload = !RequestKeyBefore(newKey, oldKey) && BoundaryBefore(newKey);
    }
    // Unloading takes the request out of its queue, and so out of this list: it is asked
    // with the list's lock left (the request's own lock is its caller's).
    const bool gone = unload && request.Unload();
    std::lock_guard guard(lock_);
    if (gone) {
        // If the request already left the list during Unload, this finds no id and does nothing.
        EraseLocked(id);
        if (unloaded) *unloaded = true;
    }
    if (reloadNeeded) *reloadNeeded = ReloadNeededLocked();
}

bool CQueueRequestList::Reevaluate(CListedRequest& request, bool* reloadNeeded)
{
    const std::u16string id = request.ListId();
    if (reloadNeeded) *reloadNeeded = false;
    std::lock_guard guard(lock_);
    auto found = byId_.find(id);
    if (found == byId_.end() || !BoundaryBefore(found->second)) return false;
    EraseLocked(id);
    if (reloadNeeded) *reloadNeeded = ReloadNeededLocked();
    return true;
}

bool CQueueRequestList::PickNext(Entry* request, double* priority)
{
    std::lock_guard guard(lock_);
    const std::pair<const RequestKey, Entry>* reserved = nullptr;
    for (const auto& item : ordered_) {
        if (Distributable(*item.second.request)) {
            if (request) *request = item.second;
            if (priority) *priority = item.first.priority;
            return true;
        }
        // The walk goes on after a reserved request is noted, because a free one further down
        // still wins over it.
        if (!reserved && UnderReservation(*item.second.request)) reserved = &item;
    }
    if (request) *request = reserved ? reserved->second : Entry{};
    if (priority) *priority = reserved ? reserved->first.priority : 0.0;
    return false;
}

std::uint32_t CQueueRequestList::Count() const
{
    std::lock_guard guard(lock_);
    return static_cast<std::uint32_t>(ordered_.size());
}

std::int32_t CQueueRequestList::Position(CListedRequest& request) const
{
    const std::u16string id = request.ListId();
    std::lock_guard guard(lock_);
    if (!byId_.count(id) || !Distributable(request)) return 0;
    // With A free, B held and C free, in that order, C gets 2: A is counted and B is not.
    std::int32_t position = 1;
    for (const auto& item : ordered_) {
        if (item.second.request == &request) return position;
        if (Distributable(*item.second.request)) ++position;
    }
    return 0;
}

std::vector<CQueueRequestList::Entry> CQueueRequestList::Snapshot() const
{
    std::lock_guard guard(lock_);
    std::vector<Entry> entries;
    entries.reserve(ordered_.size());
    for (const auto& item : ordered_) entries.push_back(item.second);
    return entries;
}

void CQueueRequestList::SetBoundaryPriority(double priority)
{
    std::lock_guard guard(lock_);
    boundary_ = RequestKey{};
    // The session number stays at its maximum, so 0.0 gives the empty key and thereby clears the
    // boundary.
    boundary_.priority = priority;
}

double CQueueRequestList::GetBoundaryPriority() const
{
    std::lock_guard guard(lock_);
    return boundary_.priority;
}

std::vector<CQueueRequestList::Entry> CQueueRequestList::TakeAll()
{
    std::lock_guard guard(lock_);
    std::vector<Entry> entries;
    // The references move to the caller, so clearing the maps releases no request under the lock.
    for (auto& item : ordered_) entries.push_back(std::move(item.second));
    ordered_.clear();
    byId_.clear();
    boundary_ = RequestKey{};
    return entries;
}

} // namespace KELvo::Acd
