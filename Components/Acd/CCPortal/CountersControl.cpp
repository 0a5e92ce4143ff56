/*
 * Collects counter changes in one monitor per process and sends them to each control's clients in
 * batches. A change replaces the counter's last value in current_ and is copied into the pending
 * map of every registered control that watches it. The periodic thread turns each pending map that
 * is not empty into one batch, which the control posts to its serial queue and fires from there. A
 * control registers at its first successful Advise and must unregister before it is gone, because
 * the monitor holds plain pointers to its controls.
 */
#include "Components/Acd/CCPortal/CountersControl.h"

#include "Components/Acd/AlarmDesk/CounterRegistry.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Common/PropertyMap/PropertyMap.h"
#include "Components/Crew/SerialTaskQueue.h"
#include "Platform/Com/SafeArray.h"

#include <algorithm>
#include <set>

namespace KELvo::Acd::Portal {

using namespace Platform;

namespace {

constexpr std::uint32_t kDefaultCountersInterval = 1000;

// A key or value that cannot be read gives the default of 1000. The monitor's thread calls this
// before each wait, so a changed setting counts from the next round without a restart.
std::uint32_t ReadCountersInterval()
{
    Registry::Key key;
    std::uint32_t interval = 0;
    if (OpenSuiteKey("CCPortal", Registry::KEY_READ, key) != 0 || key.QueryDword("CountersUpdateInterval", interval) != 0)
        return kDefaultCountersInterval;
    return interval;
}

// The process's counter monitor: the counter registry of the alert service follows the
// distributor's counters for it; the monitor keeps their values and hands changes on.
class CCountersMonitor final : public CCounterRegistry {
public:
    ~CCountersMonitor() override = default;

    // Offers the control every stored value and flushes at once, so its first batch does not wait
    // for the interval. Nothing is sent if no stored counter passes its list.
    void Register(CCountersControl* control)
    {
        std::lock_guard g(lock_);
        if (std::find(controls_.begin(), controls_.end(), control) == controls_.end()) controls_.push_back(control);
        for (const auto& [key, value] : current_) OfferLocked(*control, key, value);
        FlushLocked(*control);
    }
    // Once this returns, the monitor no longer touches the control: flushing and offering happen
    // under the same lock and reach controls through controls_.
    void Unregister(CCountersControl* control)
    {
        std::lock_guard g(lock_);
        controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
        control->Pending().clear();
    }
    void End()
    {
        {
            std::lock_guard g(lock_);
            controls_.clear();
            current_.clear();
        }
        Clear();
        // Joined without lock_, because a pass in progress needs that lock in FlushAll and the
        // join would otherwise never end.
        thread_.Stop();
    }

    // A missing time or rate is kept as 0.0 and a missing value as an empty Variant, so the
    // counter still enters the batch.
    void OnCounterChanged(const DATE* timeStamp, std::int32_t, std::int32_t, std::int32_t, const Variant*,
                          const Variant* value, const double* rate, const CounterKey& key) override
    {
        Change(key, CounterValue{timeStamp ? *timeStamp : 0.0, rate ? *rate : 0.0, value ? *value : Variant()});
    }
    void OnCounterAdded(DATE timeStamp, const Variant& value, double rate, const CounterKey& key) override
    {
        Change(key, CounterValue{timeStamp, rate, value});
    }
    void OnCountersReported() override
    {
        // A thread that could not start is tried again at the next announcement.
        thread_.Start(&ReadCountersInterval, [this] { FlushAll(); });
    }

private:
    // The key stays beside the value because Watches compares the type and the name's text, which
    // the handles alone do not give.
    struct Current {
        CounterKey key;
        CounterValue value;
    };

    // Numbers texts from 1 in order of first appearance, so handle h is found at texts[h - 1]: the
    // first text gets 1 at index 0, the third gets 3 at index 2. A known text keeps its number, as
    // emplace does not replace it. Texts are told apart by address, so equal texts must arrive
    // with the same pointer, and that pointer must stay valid as long as the monitor.
    std::int32_t Handle(std::map<const std::u16string*, std::int32_t>& handles,
                        std::vector<const std::u16string*>& texts, const std::u16string* text)
    {
        auto [it, added] = handles.emplace(text, static_cast<std::int32_t>(texts.size() + 1));
        if (added) texts.push_back(text);
        return it->second;
    }

    void Change(const CounterKey& key, CounterValue value)
    {
        // Session counters are dropped before they get handles or a stored value, so Register
        // cannot offer them later either.
        if (key.parentType == ACDObjectsType_AgentSession || key.parentType == ACDObjectsType_CustomerSession) return;
        std::lock_guard g(lock_);
        const CounterHandles handles{Handle(parentHandles_, parentTexts_, key.parentId), key.parentType,
                                     Handle(nameHandles_, nameTexts_, key.counterName)};
        Current& current = current_[handles];
        current.key = key;
        current.value = std::move(value);
        for (CCountersControl* control : controls_) OfferLocked(*control, handles, current);
    }

    // The list is consulted when a change arrives, not when the batch leaves, so a change already
    // pending still travels after the list is narrowed. A counter that changes three times between
    // two flushes takes one entry, with the last value.
    void OfferLocked(CCountersControl& control, const CounterHandles& handles, const Current& current)
    {
        if (control.Watches(current.key.parentType, *current.key.counterName))
            control.Pending()[handles] = current.value;
    }

    void FlushAll()
    {
        std::lock_guard g(lock_);
        for (CCountersControl* control : controls_) FlushLocked(*control);
    }

    // Builds three flat arrays. Values has six elements for each counter; names and parents have
    // two, text and handle, for each handle used in this batch. Three counters of two parents
    // sharing one name give 18 values, 4 parent elements and 2 name elements. The caller holds
    // lock_.
    void FlushLocked(CCountersControl& control)
    {
        auto& pending = control.Pending();
        if (pending.empty()) return;
        std::set<std::int32_t> parents, names;
        SafeArray values(VT_VARIANT, static_cast<ULONG>(pending.size() * 6));
        std::size_t i = 0;
        auto out = values.Elements();
        for (const auto& [handles, value] : pending) {
            out[i++] = Variant(handles.parent);
            out[i++] = Variant(handles.name);
            out[i++] = Variant(handles.type);
            out[i++] = Variant::Date(value.mark);
            out[i++] = Variant(value.rate);
            out[i++] = value.value;
            parents.insert(handles.parent);
            names.insert(handles.name);
        }
        pending.clear();
        auto pairs = [](const std::set<std::int32_t>& used, const std::vector<const std::u16string*>& texts,
                        bool nullWhenEmpty) {
            SafeArray array(VT_VARIANT, static_cast<ULONG>(used.size() * 2));
            std::size_t j = 0;
            for (std::int32_t handle : used) {
                const std::u16string& text = *texts[static_cast<std::size_t>(handle - 1)];
                // An empty parent id goes out as a null text, while an empty counter name stays an
                // empty text.
                array.Elements()[j++] = nullWhenEmpty && text.empty() ? Variant(Bstr()) : Variant(Bstr(text));
                array.Elements()[j++] = Variant(handle);
            }
            return Variant::FromArray(std::move(array));
        };
        control.Post(pairs(names, nameTexts_, false), pairs(parents, parentTexts_, true),
                     Variant::FromArray(std::move(values)));
    }

    std::mutex lock_;
    std::vector<CCountersControl*> controls_;
    std::map<CounterHandles, Current> current_;
    std::map<const std::u16string*, std::int32_t> parentHandles_, nameHandles_;
    std::vector<const std::u16string*> parentTexts_, nameTexts_;
    CPeriodicThread thread_;
};

// Guards the pointer and the use count below. It is held while the monitor is made and while it
// ends, so a control created during the ending waits and then gets a new monitor.
std::mutex g_monitorLock;
CCountersMonitor* g_monitor = nullptr;
std::size_t g_monitorUses = 0;

} // namespace

// One use of the process's monitor: the first makes and connects it, the last ends it.
class CCountersControl::CMonitorUse {
public:
    CMonitorUse()
    {
        std::unique_lock g(g_monitorLock);
        if (!g_monitor) {
            g_monitor = new CCountersMonitor;
            // Without the distributor's counters the monitor simply reports none.
            g_monitor->SubscribeCounters(nullptr);
        }
        ++g_monitorUses;
        monitor_ = g_monitor;
    }
    ~CMonitorUse()
    {
        std::unique_lock g(g_monitorLock);
        if (--g_monitorUses) return;
        // Declared after the lock guard and so destroyed before it: the old monitor is gone
        // entirely before another can be made.
        std::unique_ptr<CCountersMonitor> gone(std::exchange(g_monitor, nullptr));
        gone->End();
    }
    CCountersMonitor* operator->() const { return monitor_; }

private:
    CCountersMonitor* monitor_;
};

bool CountersMonitorExists()
{
    std::lock_guard g(g_monitorLock);
    return g_monitor != nullptr;
}

// One batch, fired to every client in connection order.
class CCountersControl::CBatchTask final : public CTask {
public:
    CBatchTask(ComPtr<CCountersControl> control, Variant names, Variant parents, Variant values)
        : control_(std::move(control)), names_(std::move(names)), parents_(std::move(parents)), values_(std::move(values))
    {
    }
    // The time sent is that of the firing, not of the changes, which carry their own in the
    // values. The task's reference keeps the control alive until its clients have been called.
    void Run() override
    {
        const Variant args[] = {Variant::Date(GetLocalDateTime()), names_, parents_, values_};
        FireToEach(control_->Events(), 2, args, 4);
    }

private:
    ComPtr<CCountersControl> control_;
    Variant names_, parents_, values_;
};

CCountersControl::CCountersControl()
{
    InitEvents(DIID_DCountersEvents, [this] { Advised(); });
    queue_ = std::make_unique<CSerialTaskQueue>();
    monitor_ = std::make_unique<CMonitorUse>();
}

CCountersControl::~CCountersControl()
{
    if (monitor_) {
        // Comes first, because until then a flush may still call Post, which uses the queue
        // dropped below.
        if (registered_) (*monitor_)->Unregister(this);
        monitor_.reset();
    }
    DropQueueOnPool(std::move(queue_));
    Events().UnadviseAll();
}

// Only the first client triggers the registration and with it the batch of stored values; later
// clients hear the batches that follow. Register runs after objectLock_ is released, so that lock
// is never held while waiting for the monitor's.
void CCountersControl::Advised()
{
    {
        std::lock_guard g(objectLock_);
        if (registered_) return;
        registered_ = true;
    }
    (*monitor_)->Register(this);
}

bool CCountersControl::Watches(std::int32_t type, std::u16string_view name)
{
    std::lock_guard g(listLock_);
    if (list_.empty()) return true;
    for (const auto& [t, n] : list_)
        if (t == type && n == name) return true;
    return false;
}

void CCountersControl::Post(Variant names, Variant parents, Variant values)
{
    // A control being destroyed waits for the monitor lock held here and gets no batch.
    if (!TryAddRef()) return;
    // Takes over the reference TryAddRef has just added, without adding another. It passes to the
    // task.
    auto self = ComPtr<CCountersControl>::Attach(this);
    try {
        queue_->Post(new CBatchTask(std::move(self), std::move(names), std::move(parents), std::move(values)));
    } catch (const ComError&) {
        // Not sent; later changes travel in the next batch.
    }
}

HRESULT CCountersControl::SetMonitoredCounters(const Bstr& Data)
{
    return ComBoundary([&] {
        // Parsed before the list is touched, so a text whose parsing raises leaves the old list in
        // force.
        CPropertyMapPtr map = ReadRootedPropertyMap(Data.View(), u"F");
        std::lock_guard g(listLock_);
        // With no nodes in the document the list stays empty, which Watches takes as every
        // counter.
        list_.clear();
        for (std::size_t i = 0; i < map->GetCount(); ++i) {
            CPropertyMapItem& item = map->GetAt(static_cast<std::ptrdiff_t>(i));
            if (item.Type() != TVMF_VT_NODE) continue;
            CPropertyMap& node = *item.GetNode();
            CPropertyMapItem& type = node.GetItem(u"OT");
            if (type.Type() != TVMF_VT_INT) ThrowAssertionFailed(E_FAIL, "TVMF_VT_INT == pType->Type()");
            CPropertyMapItem& name = node.GetItem(u"CN");
            if (name.Type() != TVMF_VT_STRING) ThrowAssertionFailed(E_FAIL, "TVMF_VT_STRING == pName->Type()");
            list_.emplace_back(type.GetScalar(), std::u16string(name.GetText()));
        }
    });
}

HRESULT CCountersControl::InterfaceSupportsErrorInfo(const IID& riid)
{
    return riid == IID_ICountersControl ? S_OK : S_FALSE;
}

} // namespace KELvo::Acd::Portal
