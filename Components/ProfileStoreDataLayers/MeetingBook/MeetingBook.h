// The class MeetingBook: made by a client (the desktop gateway) to reach the conferences of
// one user. It makes the property manager, the task scheduler and the user locator when it
// is made, and fails, with an event in the log, when one of them cannot be made. The three
// are free-threaded references shared by every thread that calls it.
#pragma once
#include "Components/Locus/KELvoLocus.h"
#include "Components/ProfileStoreDataLayers/MeetingBook/ConferenceStore.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Object.h"

namespace KELvo::Conferences {

class CMeetingBook final
    : public Platform::ComObject<CMeetingBook, Platform::DispatchImpl<IMeetingBook>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IMeetingBook>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CMeetingBook();

    // The collection of the user's conferences; E_INVALIDARG for a null or empty user id.
    HRESULT get_Conferences(const Bstr& bstrAdUserGuid, _IConferenceCollection** pVal) override;
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    CModuleLock m_moduleLock;
    ComPtr<IPropertyManager> m_properties;
    ComPtr<IScheduledTasks> m_tasks;
    ComPtr<ILocationManager> m_locator;
};

} // namespace KELvo::Conferences
