#include "Components/Loom/Scheduler/ScheduleItem.h"

#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <mutex>
#include <string>

namespace KELvo::Scheduler {

using Platform::DATE;
using Platform::Variant;

namespace {

class CScheduleItem final
    : public Platform::ComObject<CScheduleItem, Platform::DispatchImpl<IScheduleItem>,
                                 Platform::Via<Platform::IDispatch, IScheduleItem>, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    explicit CScheduleItem(StoredTask task) : task_(std::move(task)) {}

    HRESULT get_id(Bstr* pVal) override { return Get(pVal, Bstr::FromUtf8(std::to_string(task_.id))); }
    HRESULT get_ConfigObjectURL(Bstr* pVal) override { return Get(pVal, task_.configUrl); }
    HRESULT get_ServiceName(Bstr* pVal) override { return Get(pVal, task_.serviceName); }
    HRESULT get_StartTime(DATE* pVal) override { return Get(pVal, task_.schedule.StartTime); }
    HRESULT get_EndTime(DATE* pVal) override { return Get(pVal, task_.schedule.EndTime); }
    HRESULT get_RecurrenceType(std::int32_t* pVal) override { return Get(pVal, task_.schedule.RecurrenceType); }
    HRESULT get_RecurrenceFlags(std::int32_t* pVal) override { return Get(pVal, task_.schedule.RecurrenceFlags); }
    HRESULT get_RecurrencePeriod(std::int32_t* pVal) override { return Get(pVal, task_.schedule.RecurrencePeriod); }
    HRESULT get_Parameters(Bstr* pVal) override { return Get(pVal, task_.parameters); }

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IID_IScheduleItem || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    template <class T, class V>
    HRESULT Get(T* out, const V& value)
    {
        if (!out) return Platform::E_INVALIDARG;
        std::lock_guard lock(mutex_);
        *out = value;
        return Platform::S_OK;
    }

    std::mutex mutex_;
    const StoredTask task_;
};

// The cursor over the snapshot; clones share the snapshot and copy the position.
class CScheduleItemEnum final
    : public Platform::ComObject<CScheduleItemEnum, IEnumScheduleItem, Platform::IEnumVARIANT> {
public:
    static constexpr bool aggregatable = false;
    CScheduleItemEnum(ComPtr<IScheduledTasks> tasks, std::shared_ptr<const std::vector<std::int32_t>> ids,
                      std::size_t position)
        : tasks_(std::move(tasks)), ids_(std::move(ids)), position_(position)
    {
    }

    HRESULT Next(std::uint32_t count, IScheduleItem** items, std::uint32_t* fetched) override
    {
        return Fetch(count, items, fetched, [](IScheduleItem** slot, ComPtr<IScheduleItem> item) {
            *slot = item.Detach();
        });
    }
    HRESULT Next(Platform::ULONG count, Variant* items, Platform::ULONG* fetched) override
    {
        return Fetch(count, items, fetched, [](Variant* slot, ComPtr<IScheduleItem> item) {
            if (item) *slot = Variant(static_cast<Platform::IDispatch*>(item.Get()));
        });
    }
    HRESULT Skip(std::uint32_t count) override
    {
        std::lock_guard lock(mutex_);
        const std::size_t left = ids_->size() - position_;
        position_ += std::min<std::size_t>(count, left);
        return count <= left ? Platform::S_OK : Platform::S_FALSE;
    }
    HRESULT Reset() override
    {
        std::lock_guard lock(mutex_);
        position_ = 0;
        return Platform::S_OK;
    }
    HRESULT Clone(IEnumScheduleItem** clone) override { return CloneAs(clone); }
    HRESULT Clone(Platform::IEnumVARIANT** clone) override { return CloneAs(clone); }

private:
    template <class Slot, class Store>
    HRESULT Fetch(std::uint32_t count, Slot* slots, std::uint32_t* fetched, Store store)
    {
        if (!slots || (!fetched && count != 1)) return Platform::E_INVALIDARG;
        for (std::uint32_t i = 0; i < count; ++i) slots[i] = Slot{};
        std::vector<std::int32_t> taken;
        {
            std::lock_guard lock(mutex_);
            while (taken.size() < count && position_ < ids_->size()) taken.push_back((*ids_)[position_++]);
        }
        // Items are fetched outside the cursor's lock: Item takes the scheduler's.
        for (std::size_t i = 0; i < taken.size(); ++i) {
            Variant id(Bstr::FromUtf8(std::to_string(taken[i])));
            ComPtr<IScheduleItem> item;
            if (Platform::FAILED(tasks_->get_Item(&id, item.Put()))) item = nullptr;
            store(&slots[i], std::move(item));
        }
        if (fetched) *fetched = static_cast<std::uint32_t>(taken.size());
        return taken.size() == count ? Platform::S_OK : Platform::S_FALSE;
    }
    template <class Itf>
    HRESULT CloneAs(Itf** clone)
    {
        if (!clone) return Platform::E_INVALIDARG;
        std::size_t position;
        {
            std::lock_guard lock(mutex_);
            position = position_;
        }
        *clone = static_cast<Itf*>(Make(tasks_, ids_, position).Detach());
        return Platform::S_OK;
    }

    const ComPtr<IScheduledTasks> tasks_;
    const std::shared_ptr<const std::vector<std::int32_t>> ids_;
    std::mutex mutex_; // the cursor
    std::size_t position_;
};

} // namespace

ComPtr<IScheduleItem> MakeScheduleItem(const StoredTask& task)
{
    return ComPtr<IScheduleItem>(CScheduleItem::Make(task));
}

ComPtr<IEnumScheduleItem> MakeScheduleItemEnum(ComPtr<IScheduledTasks> tasks, std::vector<std::int32_t> ids)
{
    return ComPtr<IEnumScheduleItem>(
        CScheduleItemEnum::Make(std::move(tasks), std::make_shared<const std::vector<std::int32_t>>(std::move(ids)), 0));
}

ComPtr<Platform::IEnumVARIANT> MakeScheduleItemVariantEnum(ComPtr<IScheduledTasks> tasks,
                                                           std::vector<std::int32_t> ids)
{
    return ComPtr<Platform::IEnumVARIANT>(
        CScheduleItemEnum::Make(std::move(tasks), std::make_shared<const std::vector<std::int32_t>>(std::move(ids)), 0));
}

} // namespace KELvo::Scheduler
