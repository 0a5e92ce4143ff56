/*
 * Writes go from a group object into FakePropertyStore::Commit, at once or at the end of a batch;
 * Commit updates the values and makes one report per change and matching subscriber. Reports run
 * on the writer's thread or pass through a queue to the store's own thread, where Deliver runs
 * them one at a time. Managers, groups and advise cookies share ownership of the store, so it
 * outlives the scope object while one of them remains. A group's lock guards its batch and is
 * released before Commit runs; where both locks are held, the group's is taken first.
 */
#include "Testing/ToolkitFakes/FakePropertyManager.h"

#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <stdexcept>

namespace Testing {

using KELvo::IPropertyGroup;
using KELvo::IPropertyManager;
using KELvo::IPropertyNotification;
using KELvo::IPropertyNotificationManager;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

namespace {

std::mutex g_currentLock;
// Weak, so that this global does not keep the store alive: once the scope object and the COM
// objects over the store are gone, lock() gives null.
std::weak_ptr<FakePropertyStore> g_current; // guarded by g_currentLock

// Folds only the ASCII letters: u'A' (65) compares as u'a' (97), while a letter outside A to Z
// must match exactly. Commit uses it to pick subscribers; stored values and opening counts are
// keyed by the exact spelling.
bool SameGroupName(std::u16string_view a, std::u16string_view b)
{
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Ends its subscription when the client lets it go.
class CAdviseCookie final : public Platform::ComObject<CAdviseCookie, Platform::IUnknown> {
public:
    CAdviseCookie(std::shared_ptr<FakePropertyStore> store, std::int32_t cookie)
        : store_(std::move(store)), cookie_(cookie) {}
    // Runs at the last release. The cookie still owns a share of the store here, so this works
    // even after the scope object is gone.
    ~CAdviseCookie() { store_->Unsubscribe(cookie_); }

private:
    std::shared_ptr<FakePropertyStore> store_;
    std::int32_t cookie_;
};

// The three advise methods, alike on the manager and on every group.
template <class Impl>
class CNotificationManagerSide : public Platform::DispatchImpl<IPropertyNotificationManager> {
public:
    HRESULT AdviseAll(Platform::IUnknown* sink, Platform::VARIANT_BOOL needValue, Platform::IUnknown** cookie) override
    {
        // The store takes an empty group name as a subscription to every group, so AdviseOne with
        // an empty name does the same.
        return Advise(sink, Bstr(u""), needValue, cookie);
    }
    HRESULT AdviseOne(Platform::IUnknown* sink, const Bstr& group, Platform::VARIANT_BOOL needValue,
                      Platform::IUnknown** cookie) override
    {
        return Advise(sink, group, needValue, cookie);
    }
    HRESULT AdviseProperty(Platform::IUnknown*, const Bstr&, const Bstr&, const Bstr&, std::int32_t,
                           Platform::IUnknown** cookie) override
    {
        if (cookie) *cookie = nullptr;
        return Platform::E_NOTIMPL;
    }

private:
    HRESULT Advise(Platform::IUnknown* sink, const Bstr& group, Platform::VARIANT_BOOL needValue,
                   Platform::IUnknown** cookie)
    {
        if (!cookie) return Platform::E_INVALIDARG;
        *cookie = nullptr;
        if (!sink) return Platform::E_INVALIDARG;
        ComPtr<IPropertyNotification> notification;
        // A sink without the notification interface is refused with QueryInterface's own error,
        // before anything is subscribed.
        if (HRESULT hr = sink->QueryInterface(KELvo::IID_IPropertyNotification, notification.PutVoid());
            Platform::FAILED(hr))
            return hr;
        // The cast is resolved at compile time, so Impl must be the class that derives from this
        // template, and it must supply Store().
        const std::shared_ptr<FakePropertyStore>& store = static_cast<Impl*>(this)->Store();
        const std::int32_t number = store->Subscribe(notification, std::u16string(group.View()), needValue != 0);
        // The local pointer drops its reference on return, so the caller is given one of its own.
        // A caller that releases it at once ends the subscription at once.
        ComPtr<CAdviseCookie> made = CAdviseCookie::Make(store, number);
        *cookie = made.Get();
        (*cookie)->AddRef();
        return Platform::S_OK;
    }
};

// One opened group. GetPropertyGroup makes a new object for each call, so two objects of the same
// group have separate batches: neither sees the other's pending writes, while both read the same
// stored values.
class CFakePropertyGroup final
    : public Platform::ComObject<CFakePropertyGroup, Platform::DispatchImpl<IPropertyGroup>,
                                 Platform::Via<Platform::IDispatch, IPropertyGroup>,
                                 CNotificationManagerSide<CFakePropertyGroup>> {
public:
    CFakePropertyGroup(std::shared_ptr<FakePropertyStore> store, std::u16string name)
        : store_(std::move(store)), name_(std::move(name)) {}
    const std::shared_ptr<FakePropertyStore>& Store() const { return store_; }

    HRESULT GetPropertyValue(KELvo::tagREAD_MODES, const Bstr& folder, const Bstr& name, Variant* value) override
    {
        if (!value) return Platform::E_INVALIDARG;
        std::lock_guard lock(mutex_);
        // Searches from the newest pending write back, so a group reads its own uncommitted
        // changes: after writing 1 and then 2 to a name in a batch, it reads 2. A pending erase is
        // found as an empty value and hides the stored one.
        for (auto it = pending_.rbegin(); it != pending_.rend(); ++it)
            if (it->folder == folder.View() && it->name == name.View()) {
                *value = it->value;
                return Platform::S_OK;
            }
        *value = store_->Value(name_, folder.View(), name.View());
        return Platform::S_OK;
    }
    HRESULT PutPropertyValue(const Bstr& folder, const Bstr& name, const Variant& value) override
    {
        return Change(folder, name, value);
    }
    // An erase is a write of an empty value, which Commit turns into removal, so it joins a batch
    // in order with the other writes.
    HRESULT EraseProperty(const Bstr& folder, const Bstr& name) override { return Change(folder, name, Variant()); }
    // Batches do not nest: a second call changes nothing, and the first EndBatch commits all that
    // was collected.
    HRESULT BeginBatch() override
    {
        std::lock_guard lock(mutex_);
        inBatch_ = true;
        return Platform::S_OK;
    }
    HRESULT EndBatch() override
    {
        std::vector<FakePropertyStore::Change> changes;
        {
            std::lock_guard lock(mutex_);
            inBatch_ = false;
            // Taken out under the lock but committed after it, because a subscriber run during
            // Commit may call this same group and need mutex_. Change releases the lock before its
            // commit for the same reason.
            changes.swap(pending_);
        }
        store_->Commit(std::move(changes));
        return Platform::S_OK;
    }
    HRESULT AbortBatch() override
    {
        std::lock_guard lock(mutex_);
        inBatch_ = false;
        pending_.clear();
        return Platform::S_OK;
    }
    HRESULT get_name(Bstr* name) override
    {
        if (!name) return Platform::E_INVALIDARG;
        *name = Bstr(name_);
        return Platform::S_OK;
    }
    HRESULT get_folder(const Bstr&, KELvo::IPropertyFolder**) override { return Platform::E_NOTIMPL; }
    HRESULT get__NewEnum(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Folders(KELvo::IPropertyFolders**) override { return Platform::E_NOTIMPL; }
    HRESULT EnumerateFolders(KELvo::IEnumFolder**) override { return Platform::E_NOTIMPL; }
    HRESULT BackupProperty(const Bstr&, const Bstr&, Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT RestoreProperty(const Bstr&, const Bstr&, const Bstr&) override { return Platform::E_NOTIMPL; }

private:
    HRESULT Change(const Bstr& folder, const Bstr& name, const Variant& value)
    {
        FakePropertyStore::Change change{name_, std::u16string(folder.View()), std::u16string(name.View()), value};
        {
            std::lock_guard lock(mutex_);
            if (inBatch_) {
                pending_.push_back(std::move(change));
                return Platform::S_OK;
            }
        }
        store_->Commit({std::move(change)});
        return Platform::S_OK;
    }

    std::shared_ptr<FakePropertyStore> store_;
    std::u16string name_;
    std::mutex mutex_;
    bool inBatch_ = false;
    std::vector<FakePropertyStore::Change> pending_;
};

class CFakePropertiesManager final
    : public Platform::ComObject<CFakePropertiesManager, Platform::DispatchImpl<IPropertyManager>,
                                 Platform::Via<Platform::IDispatch, IPropertyManager>,
                                 CNotificationManagerSide<CFakePropertiesManager>> {
public:
    static constexpr bool aggregatable = false;
    explicit CFakePropertiesManager(std::shared_ptr<FakePropertyStore> store) : store_(std::move(store)) {}
    const std::shared_ptr<FakePropertyStore>& Store() const { return store_; }

    HRESULT GetPropertyGroup(const Bstr& id, IPropertyGroup** group) override
    {
        if (id.IsNull() || !group) return Platform::E_INVALIDARG;
        *group = nullptr;
        // The opening is counted even when it then fails; the caller's pointer is already null in
        // that case.
        if (HRESULT hr = store_->OpenGroup(id.View()); Platform::FAILED(hr)) return hr;
        // Nothing checks that the group holds values: an unknown name opens too, and its
        // properties read as empty.
        ComPtr<CFakePropertyGroup> made = CFakePropertyGroup::Make(store_, std::u16string(id.View()));
        *group = static_cast<IPropertyGroup*>(made.Get());
        (*group)->AddRef();
        return Platform::S_OK;
    }
    HRESULT get_Group(const Bstr& id, IPropertyGroup** group) override { return GetPropertyGroup(id, group); }
    HRESULT get__NewEnum(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT RemoveGroup(const Bstr&) override { return Platform::E_NOTIMPL; }

    // Called by the class factory. It takes a strong reference under the lock, so the scope may
    // end during the creation without destroying the store; with no store left it answers
    // E_UNEXPECTED.
    static HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
    {
        std::shared_ptr<FakePropertyStore> store;
        {
            std::lock_guard lock(g_currentLock);
            store = g_current.lock();
        }
        if (!store) return Platform::E_UNEXPECTED;
        return CreateInstance(outer, riid, ppv, store);
    }

private:
    std::shared_ptr<FakePropertyStore> store_;
};

} // namespace

FakePropertyStore::FakePropertyStore() : thread_([this] { Deliver(); }) {}

// Setting stopping_ under the lock keeps Deliver from missing the wake-up between testing its
// condition and going to sleep. The join returns only after the queued reports have run, since
// Deliver empties the queue before it leaves.
FakePropertyStore::~FakePropertyStore()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    thread_.join();
}

Variant FakePropertyStore::Value(std::u16string_view group, std::u16string_view folder, std::u16string_view name) const
{
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::make_tuple(std::u16string(group), std::u16string(folder), std::u16string(name)));
    // Commit erases empty values instead of storing them, so an empty result means that there is
    // no entry.
    return it != values_.end() ? it->second : Variant();
}

void FakePropertyStore::Write(std::u16string_view group, std::u16string_view folder, std::u16string_view name,
                              const Variant& value)
{
    Commit({Change{std::u16string(group), std::u16string(folder), std::u16string(name), value}});
}

int FakePropertyStore::GroupOpenings(std::u16string_view group) const
{
    std::lock_guard lock(mutex_);
    auto it = openings_.find(group);
    return it != openings_.end() ? it->second : 0;
}

void FakePropertyStore::FailGroupOpenings(HRESULT hr)
{
    std::lock_guard lock(mutex_);
    openFailure_ = hr;
}

bool FakePropertyStore::WaitForDeliveries(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // Both conditions are needed: Deliver takes a report off the queue before running it, so an
    // empty queue alone could mean that one is still running. Reports queued by other writers
    // meanwhile prolong the wait.
    return idle_.wait_for(lock, timeout, [this] { return deliveries_.empty() && !delivering_; });
}

HRESULT FakePropertyStore::OpenGroup(std::u16string_view group)
{
    std::lock_guard lock(mutex_);
    ++openings_[std::u16string(group)];
    return openFailure_;
}

// Applies to later commits; reports already queued stay with the store's thread.
void FakePropertyStore::SetDelivery(Delivery delivery)
{
    std::lock_guard lock(mutex_);
    delivery_ = delivery;
}

int FakePropertyStore::StalledWrites() const
{
    std::lock_guard lock(mutex_);
    return stalledWrites_;
}

// Stores all changes and lines up their reports under one lock, so a reader finds all of a batch's
// changes in place or none, and a subscriber told of the first can already read the last. Reports
// go change by change and, within a change, by ascending cookie: two changes with three
// subscribers to every group give six reports, the first change's three leading.
void FakePropertyStore::Commit(std::vector<Change> changes)
{
    std::deque<std::function<void()>> now; // the writer's own deliveries
    bool wait;
    {
        std::lock_guard lock(mutex_);
        wait = delivery_ == Delivery::StoreThreadWriterWaits;
        auto& queue = delivery_ == Delivery::WriterThread ? now : deliveries_;
        for (Change& change : changes) {
            auto key = std::make_tuple(change.group, change.folder, change.name);
            if (change.value.IsEmpty())
                values_.erase(key);
            else
                values_[key] = change.value;
            for (const auto& [cookie, s] : subscriptions_) {
                if (!s.group.empty() && !SameGroupName(s.group, change.group)) continue;
                // The report holds copies and its own reference to the sink, so it stays valid,
                // and is still delivered, if the subscription ends first. Without needValue the
                // sink gets an empty value, just as it does for an erase.
                queue.push_back([sink = s.sink, change, needValue = s.needValue] {
                    sink->OnPropertyChange(Bstr(change.group), Bstr(change.folder), Bstr(change.name),
                                           needValue ? change.value : Variant());
                });
            }
        }
    }
    work_.notify_all();
    for (auto& delivery : now) delivery(); // with no lock of the store held
    // This waits for the whole queue, not only for this write's reports. A write made by a sink on
    // the store's thread cannot see it idle, as its own delivery is still running, so it waits the
    // full 5 seconds and counts as stalled.
    if (wait && !WaitForDeliveries(kStallLimit)) {
        std::lock_guard lock(mutex_);
        ++stalledWrites_;
    }
}

std::int32_t FakePropertyStore::Subscribe(ComPtr<IPropertyNotification> sink, std::u16string group, bool needValue)
{
    std::lock_guard lock(mutex_);
    // Cookies count up from 1 and order the map, so earlier subscribers are told first.
    const std::int32_t cookie = ++nextCookie_;
    subscriptions_[cookie] = Subscription{std::move(sink), std::move(group), needValue};
    return cookie;
}

void FakePropertyStore::Unsubscribe(std::int32_t cookie)
{
    // Declared before the lock and so destroyed after it: the last release of a sink may run code
    // that calls back into the store.
    Subscription gone;
    std::lock_guard lock(mutex_);
    if (auto it = subscriptions_.find(cookie); it != subscriptions_.end()) {
        gone = std::move(it->second); // released after the lock, below
        subscriptions_.erase(it);
    }
}

void FakePropertyStore::Deliver()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !deliveries_.empty(); });
        if (deliveries_.empty()) break; // stopping, with nothing left to deliver
        std::function<void()> delivery = std::move(deliveries_.front());
        deliveries_.pop_front();
        delivering_ = true;
        lock.unlock();
        delivery(); // never under the store's lock: a sink may call back into the store
        // Drops the captured sink while unlocked, as its release may also use the store, and
        // before idle_ is signalled, so that a waiter does not wake while the report still holds
        // the sink.
        delivery = nullptr;
        lock.lock();
        delivering_ = false;
        idle_.notify_all();
    }
}

ScopedFakePropertyManager::ScopedFakePropertyManager() : store_(std::make_shared<FakePropertyStore>())
{
    {
        std::lock_guard lock(g_currentLock);
        // Published before the class is registered, so a creation through the class finds the
        // store from the start.
        g_current = store_;
    }
    auto factory = Platform::MakeClassFactory(&CFakePropertiesManager::Create, Platform::FactoryKind::Normal);
    if (Platform::CoRegisterClassObject(KELvo::CLSID_PropertiesManager, factory.Get(), Platform::CLSCTX_ALL,
                                        Platform::REGCLS_MULTIPLEUSE, &cookie_) != Platform::S_OK)
        throw std::runtime_error("the fake PropertiesManager cannot be registered");
}

ScopedFakePropertyManager::~ScopedFakePropertyManager()
{
    // Revoked first, so that new creations stop before the store is withdrawn. Objects already
    // made keep working through their shared pointers.
    Platform::CoRevokeClassObject(cookie_);
    std::lock_guard lock(g_currentLock);
    g_current.reset();
}

} // namespace Testing
