// The conference scheduling and personal-rules wrappers, published as "TSHelper" and
// "VORODHelper": a conference is a scheduled task that runs the service "Conference" of one
// fixed configuration object; the personal-rules data layer answers the forwarding check
// and forgets a user's cached rules. Neither keeps state beyond its server object, so
// neither takes a lock.
#pragma once
#include "Components/DeskGate/RemoteWrapper.h"
#include "Components/Loom/Loom.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/KELvoPersonalRulesData.h"

namespace KELvo::DeskGate {

inline constexpr char16_t kConferenceObjectAddress[] = u"KELvo.ORB:!{3361B80E-D28C-4438-8D28-6F100CB42FEF}";
inline constexpr char16_t kConferenceService[] = u"Conference";

class CWrapperMeetingBook final : public CWrapper<CWrapperMeetingBook> {
public:
    // Creates the task scheduler; a failure is raised.
    void Init();
    HRESULT InvokeMethod(const Bstr& name, const Variant* in, Variant* out) override;

private:
    ComPtr<IScheduledTasks> tasks_;
};

class CWrapperDataManager final : public CWrapper<CWrapperDataManager> {
public:
    // Creates the data manager; a failure is raised.
    void Init();
    HRESULT InvokeMethod(const Bstr& name, const Variant* in, Variant* out) override;

private:
    ComPtr<IDataManager> manager_;
};

} // namespace KELvo::DeskGate
