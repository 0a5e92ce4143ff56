/*
 * Registers the event record types with the process and converts between raw records and VT_RECORD
 * variants. AllRecords is the single list behind both the identifier table and the registration,
 * so a type added there reaches both. Registration has to come before MakeResourceRecord, which
 * finds the record information by identifier.
 */
#include "Components/Switchboard/Resources/ResourceRecords.h"

#include "Platform/Com/ErrorInfo.h"

#include <mutex>

namespace KELvo {

namespace {

template <class... T>
struct RecordList {
    static constexpr Platform::GUID ids[] = {ResourceRecordType<T>::id...};
    static void Register()
    {
        (Platform::RegisterRecordInfo(
             Platform::RecordInfoFor<T>(ResourceRecordType<T>::id, ResourceRecordType<T>::name).Get()),
         ...);
    }
};

using AllRecords =
    RecordList<PhoneStationHookStateEvent, PhoneStationHookFlashEvent, PhoneHookSwitchStateEvent, PhoneButtonEvent,
               CallChannelStateEvent, CallChannelInfoEvent, CallChannelInfoFailedEvent, OutgoingCallChannelLockEvent,
               OutgoingCallChannelLockFailedEvent, SignalDetectorToneDetectedEvent,
               SignalDetectorCustomToneDetectedEvent, SignalGeneratorCompleteEvent, DResourceSelectionEvent,
               MultipleDResourceSelectionEvent, DResourceSelectionFailedEvent>;

} // namespace

std::span<const Platform::GUID> ResourceRecordTypes()
{
    return AllRecords::ids;
}

void RegisterResourceRecordTypes()
{
    // Once per process: the table is process-wide and the descriptions never change.
    static std::once_flag once;
    // If registering throws, the flag stays unset and the next call tries again.
    std::call_once(once, [] { AllRecords::Register(); });
}

Platform::Variant MakeResourceRecord(const Platform::GUID& type, const void* data)
{
    Platform::ComPtr<Platform::IRecordInfo> info;
    if (Platform::HRESULT hr = Platform::GetRecordInfoFromGuid(type, info.Put()); Platform::FAILED(hr))
        throw Platform::ComError(hr);
    // The data comes without a size or type, so it must really be a record of the type that the
    // identifier names.
    return Platform::Variant::Record(info.Get(), data);
}

Platform::HRESULT ResourceRecordTypeOf(const Platform::Variant& record, Platform::GUID* type)
{
    if (!type) return Platform::E_POINTER;
    *type = Platform::GUID_NULL;
    // The output is GUID_NULL by now, so a caller that overlooks the failure matches no record
    // type.
    if (record.Type() != Platform::VT_RECORD || !record.RecordInfo()) return Platform::E_INVALIDARG;
    return record.RecordInfo()->GetGuid(type);
}

} // namespace KELvo
