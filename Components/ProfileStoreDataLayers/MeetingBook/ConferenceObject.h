// One stored conference as a client handles it: its title, date, duration and access
// codes, its member collection, the end of its current or next occurrence, and its
// scheduling as a task of the task scheduler. It keeps nothing but its number: every call
// reads the conference record afresh, and a change writes it back in one batch. Calls are
// serialised on the object's lock, except putting Date and reading EndDate; Schedule calls
// the task scheduler under it, which never calls back into a conference.
#pragma once
#include "Components/ProfileStoreDataLayers/MeetingBook/ConferenceStore.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Object.h"

#include <functional>
#include <mutex>

namespace KELvo::Conferences {

// Where a conference runs: the conference service's active object, by its configuration
// object, under the service name "Conference" with the conference number as parameters.
inline constexpr char16_t kConferenceServiceUrl[] = u"KELvo.ORB:!{3361B80E-D28C-4438-8D28-6F100CB42FEF}";
inline constexpr char16_t kConferenceServiceName[] = u"Conference";

class CConference final
    : public Platform::ComObject<CConference, Platform::DispatchImpl<IConference>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IConference>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    CConference(ServicesRef services, std::u16string number);

    HRESULT get_DialNumber(Bstr* pVal) override;
    HRESULT get_Title(Bstr* pVal) override;
    HRESULT put_Title(const Bstr& newVal) override;
    HRESULT get_Date(Bstr* pVal) override;
    HRESULT put_Date(const Variant& newVal) override;
    HRESULT get_Duration(std::int32_t* pVal) override;
    HRESULT put_Duration(std::int32_t newVal) override;
    HRESULT get_Members(_IMemberCollection** pVal) override;
    HRESULT get_PIN(Bstr* pVal) override;
    HRESULT put_PIN(const Bstr& newVal) override;
    HRESULT get_HostPIN(Bstr* pVal) override;
    HRESULT put_HostPIN(const Bstr& newVal) override;
    HRESULT get_EndDate(Platform::DATE dNow, Platform::DATE* dConfEnd) override;
    HRESULT Schedule(Platform::VARIANT_BOOL bForceScheduleRightNow) override;
    HRESULT get_MRItem(Bstr* pVal) override;
    HRESULT put_MRItem(const Bstr& newVal) override;
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    using Field = std::u16string CConferenceInfo::*;
    HRESULT GetField(Field field, Bstr* out);
    // Reads the record, lets `change` change it and writes it back in one batch.
    HRESULT Update(const std::function<void(CConferenceInfo&)>& change);
    void ScheduleRecord(CConferenceInfo& conference, bool forced);

    CModuleLock m_moduleLock;
    const ServicesRef m_services;
    const std::u16string m_number;
    std::mutex m_lock;
};

} // namespace KELvo::Conferences
