/*
 * Maps the toolkit's two ways of telling what a line is, a type number and a service name, onto
 * one LM_LINEKIND. KindOf in the loader asks LineKindOfType unless the line is virtual, and
 * LineKindOfService when it is. Neither function fails on input it does not know: the answer is
 * then LMLK_UNKNOWN.
 */
#include "Components/Locus/LocatorIndexLineKinds.h"

#include "Components/Locus/LocatorIndexKeys.h"

#include <utility>

namespace KELvo::Locus {

LM_LINEKIND LineKindOfType(std::int32_t toolkitLineType)
{
    // The number 2 has no case, so it ends in default just as -1 or 7 does.
    switch (toolkitLineType) {
    case 0: return LMLK_INTERNAL_LINE;
    case 1: return LMLK_EXTERNAL_LINE;
    case 3: return LMLK_PROXY_LINE;
    case 4: return LMLK_STUB_LINE;
    default: return LMLK_UNKNOWN;
    }
}

LM_LINEKIND LineKindOfService(std::u16string_view serviceType)
{
    // Searched in this order; the first match wins.
    static const std::pair<const char16_t*, LM_LINEKIND> kServices[] = {
        {Service_VoiceMail, LMLK_LEAVE_VOICE_MAIL_LINE},
        {Service_PersonalAttendant, LMLK_PERSONAL_ATTENDANT_LINE},
        {Service_ParkAssistant, LMLK_PARK_LINE},
        {Service_PersonalAttendantAdmin, LMLK_PERSONAL_ATTENDANT_ADMIN_LINE},
        {Service_FlashAssistant, LMLK_FLASH_ASSISTANT_LINE},
        {Service_CallWaitingAssistant, LMLK_CALL_WAITING_ASSISTANT_LINE},
        {Service_DialAssistant, LMLK_DIAL_ASSISTANT_LINE},
        {Service_IVR, LMLK_IVR_LINE},
        {Service_Music, LMLK_MUSIC_LINE},
        {Service_SystemAttendant, LMLK_SYSTEM_ATTENDANT_LINE},
        {Service_ConferenceAssistantIn, LMLK_CONFERENCE_ASSISTANT_IN_LINE},
        {Service_ConferenceAssistantOut, LMLK_CONFERENCE_ASSISTANT_OUT_LINE},
        {Service_Disconnection, LMLK_DISCONNECTION_LINE},
        {Service_Ringback, LMLK_RINGBACK_LINE},
        {Service_RoutePoint, LMLK_ROUTE_POINT_LINE},
        {Service_RecordAssistant, LMLK_RECORD_ASSISTANT_LINE},
        {Service_Conference, LMLK_CONFERENCE_LINE},
        {Service_ConferenceAdmin, LMLK_CONFERENCE_ADMIN_LINE},
        {Service_ACDQueue, LMLK_ACD_QUEUE_LINE},
    };
    if (serviceType.empty()) return LMLK_UNKNOWN;
    // Folded once ahead of the loop, while the table's names are folded as they are reached: a
    // match on the third entry takes four foldings. Both sides need it, or names differing in case
    // would not meet.
    const std::u16string folded = FoldLocatorKey(serviceType);
    for (const auto& [service, kind] : kServices)
        if (FoldLocatorKey(service) == folded) return kind;
    return LMLK_UNKNOWN;
}

} // namespace KELvo::Locus
