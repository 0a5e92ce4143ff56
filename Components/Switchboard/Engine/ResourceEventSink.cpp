/*
 * Turns a provider's callback into a ResourceEventRecord and passes it to the handler under one
 * mutex, the same one Detach takes to clear the handler.
 */
#include "Components/Switchboard/Engine/ResourceEventSink.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Com/Record.h"

namespace KELvo {

Platform::GUID ResourceEventRecord::RecordType() const
{
    Platform::GUID id = Platform::GUID_NULL;
    if (record.Type() == Platform::VT_RECORD && record.RecordInfo()) record.RecordInfo()->GetGuid(&id);
    return id;
}

Platform::HRESULT CResourceEventSink::RemoteOnEvent(IResourceGroup* pGroup, std::uint32_t, IResourceInfo* pResourceInfo,
                                                     std::uint32_t ulTimeStamp, const Platform::Variant* pvarEventRecord)
{
    // Taken before the lock, so time spent waiting behind another event does not shift the
    // arrival.
    const std::int64_t arrival = ModulePerformanceCounter();
    return Platform::ComBoundary([&] {
        std::lock_guard<std::mutex> g(lock_);
        if (!handler_) return;
        ResourceEventRecord record;
        record.group = pGroup;
        record.resource = pResourceInfo;
        record.timeStamp = ulTimeStamp;
        if (pvarEventRecord) record.record = *pvarEventRecord;
        record.arrival = arrival;
        handler_->TakeEventRecord(record);
    });
}

void CResourceEventSink::Detach()
{
    // Waits for a handler call in progress; std::mutex is not recursive, so the handler must not
    // call Detach itself.
    std::lock_guard<std::mutex> g(lock_);
    handler_ = nullptr;
}

} // namespace KELvo
