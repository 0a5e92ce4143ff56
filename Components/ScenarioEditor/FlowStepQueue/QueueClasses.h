// The classes of the module the type library has no coclass for.
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueue.h"

namespace KELvo::Queue {

inline constexpr ::Platform::GUID CLSID_LeaveVoiceMail = ::Platform::MakeGuid("{963FB4BC-437C-4AD0-8695-76620921D64E}");
// The array's length is repeated by hand as the last value of each ClassInfo below, so a category
// added here needs both numbers raised.
inline constexpr const ::Platform::CategoryInfo* CategoriesOf_LeaveVoiceMail[] = {&CategoryInfo_CATID_KelvoAutoAttendantObjects};
// The program identifier with its version number comes first, the one without it second.
inline constexpr ::Platform::CoClassInfo ClassInfo_LeaveVoiceMail{
    CLSID_LeaveVoiceMail, u"Kelvo.FlowStepQueue.LeaveVoiceMail.1", u"Kelvo.FlowStepQueue.LeaveVoiceMail",
    u"Kelvo ACD Leave Voice Mail Action", CategoriesOf_LeaveVoiceMail, 1};

inline constexpr ::Platform::GUID CLSID_DirectConnection = ::Platform::MakeGuid("{3943CDA5-629B-412E-BF05-C4BCF49D64B9}");
// Shares the category array of the voice mail action, so a change to that array alters the
// registration data of both classes.
inline constexpr ::Platform::CoClassInfo ClassInfo_DirectConnection{
    CLSID_DirectConnection, u"Kelvo.FlowStepQueue.DirectConnection.1", u"Kelvo.FlowStepQueue.DirectConnection",
    u"Kelvo Auto Attendant ACD Direct Connection Action", CategoriesOf_LeaveVoiceMail, 1};

} // namespace KELvo::Queue
