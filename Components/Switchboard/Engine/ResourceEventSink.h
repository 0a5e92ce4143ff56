// The sink through which a resource provider tells an engine object (an external line's
// channel pool, a phone station, a call's resource group) what happens on the resources it
// holds. Each event becomes an event record handed to the owner's handler on the
// provider's thread, one at a time per sink; once the owner has detached, events are
// dropped. The sink holds no reference on its owner.
#pragma once
#include "Components/Switchboard/Resources/KELvoSwitchboardResources.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <mutex>

namespace KELvo {

// One event as the owner sees it; it lives while the handler runs.
struct ResourceEventRecord {
    Platform::ComPtr<IResourceGroup> group;
    Platform::ComPtr<IResourceInfo> resource;
    std::uint32_t timeStamp = 0;
    Platform::Variant record; // a copy of the provider's record (VT_RECORD)
    std::int64_t arrival = 0; // the module's high-resolution counter on arrival

    // The record type's identifier, by which owners dispatch; GUID_NULL for no record.
    Platform::GUID RecordType() const;
};

class IResourceEventHandler {
public:
    // May raise a ComError (an owner refusing an unknown record type); it ends the event.
    virtual void TakeEventRecord(const ResourceEventRecord& record) = 0;

protected:
    ~IResourceEventHandler() = default;
};

class CResourceEventSink final : public Platform::ComObject<CResourceEventSink, IResourceEventNotification> {
public:
    static constexpr bool aggregatable = false;
    explicit CResourceEventSink(IResourceEventHandler* handler) : handler_(handler) {}

    Platform::HRESULT RemoteOnEvent(IResourceGroup* pGroup, std::uint32_t ulContext, IResourceInfo* pResourceInfo,
                                    std::uint32_t ulTimeStamp, const Platform::Variant* pvarEventRecord) override;

    // When it returns, no handler call runs and none will start.
    void Detach();

private:
    std::mutex lock_; // held while the handler runs
    IResourceEventHandler* handler_;
};

} // namespace KELvo
