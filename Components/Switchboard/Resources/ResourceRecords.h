// The event records of the resource model as VT_RECORD variants. Each record type has its
// own identifier, and its record information is registered in the process under it, so a
// provider builds a record by its identifier and a receiver tells a record apart by the
// identifier its record information gives, never by its size.
#pragma once
#include "Components/Switchboard/Resources/KELvoSwitchboardResources.h"
#include "Platform/Com/Record.h"
#include "Platform/Com/Variant.h"

#include <span>

namespace KELvo {

// The identifier and name of each record type; the primary template is left undefined so
// that a type without an identifier does not compile.
template <class T>
struct ResourceRecordType;

#define KELVO_RESOURCE_RECORD(T, guid)                                                \
    template <>                                                                       \
    struct ResourceRecordType<T> {                                                    \
        static constexpr Platform::GUID id = Platform::MakeGuid(guid);                \
        static constexpr const char16_t* name = u"" #T;                              \
    }

KELVO_RESOURCE_RECORD(PhoneStationHookStateEvent, "{3A2A79D5-0DE2-403A-BACA-C9099F8F9EA1}");
KELVO_RESOURCE_RECORD(PhoneStationHookFlashEvent, "{A82684A5-77D1-43DD-AA60-43508FFBA319}");
KELVO_RESOURCE_RECORD(PhoneHookSwitchStateEvent, "{A2B9B0BB-44BE-4A6E-A048-A17607E24EEB}");
KELVO_RESOURCE_RECORD(PhoneButtonEvent, "{781F5295-7ABB-4CDC-A8D4-E04F06E5F718}");
KELVO_RESOURCE_RECORD(CallChannelStateEvent, "{9EA01E2E-77D8-4FA4-BD2F-6B74D6150349}");
KELVO_RESOURCE_RECORD(CallChannelInfoEvent, "{41D8E82C-0C61-44A6-8938-E68363A4D7A5}");
KELVO_RESOURCE_RECORD(CallChannelInfoFailedEvent, "{DCAB3E17-0D57-455A-962E-FAE2B87EE33C}");
KELVO_RESOURCE_RECORD(OutgoingCallChannelLockEvent, "{793CC363-4345-4C9F-89B8-D365E69EAB3A}");
KELVO_RESOURCE_RECORD(OutgoingCallChannelLockFailedEvent, "{793CC364-4345-4C9F-89B8-D365E69EAB3A}");
KELVO_RESOURCE_RECORD(SignalDetectorToneDetectedEvent, "{47D90B87-165B-4C6D-BED5-73A54C5C1366}");
KELVO_RESOURCE_RECORD(SignalDetectorCustomToneDetectedEvent, "{285B7799-CEA2-4D63-90DF-7CAD94DF45F9}");
KELVO_RESOURCE_RECORD(SignalGeneratorCompleteEvent, "{30775395-7C1A-4E05-B98C-76154702A986}");
KELVO_RESOURCE_RECORD(DResourceSelectionEvent, "{A6E44BF1-6109-4592-93E8-E707F4D43B90}");
KELVO_RESOURCE_RECORD(MultipleDResourceSelectionEvent, "{B6AFE712-098D-44DE-8513-F743329F0991}");
KELVO_RESOURCE_RECORD(DResourceSelectionFailedEvent, "{D44CF225-C25F-493E-B4A2-02A7CA67C75B}");

#undef KELVO_RESOURCE_RECORD

// The identifiers of every record type of the model.
std::span<const Platform::GUID> ResourceRecordTypes();

// Registers the record information of every record type under its identifier (again
// replaces nothing that differs). Done when the resource manager's module is loaded;
// a provider that may run without it calls this first. Never fails but for memory.
void RegisterResourceRecordTypes();

// A VT_RECORD variant holding a copy of the record, made through the record information
// registered under its identifier. Throws ComError (TYPE_E_ELEMENTNOTFOUND when the type
// is not registered).
Platform::Variant MakeResourceRecord(const Platform::GUID& type, const void* data);
template <class T>
Platform::Variant MakeResourceRecord(const T& record)
{
    return MakeResourceRecord(ResourceRecordType<T>::id, &record);
}

// The identifier of the record a variant holds: S_OK with it, E_INVALIDARG when the
// variant holds no record (or one without record information).
Platform::HRESULT ResourceRecordTypeOf(const Platform::Variant& record, Platform::GUID* type);

// The record's data when the variant holds a record of type T, else null.
template <class T>
const T* ResourceRecordAs(const Platform::Variant& record)
{
    Platform::GUID type;
    if (Platform::FAILED(ResourceRecordTypeOf(record, &type)) || type != ResourceRecordType<T>::id) return nullptr;
    return static_cast<const T*>(record.RecordData());
}

} // namespace KELvo
