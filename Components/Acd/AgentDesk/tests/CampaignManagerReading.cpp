/*
 * Binds a campaign manager's properties object to the given queue and connection, reads it member
 * by member, and gathers the answers into one record. Reading goes on after a failure, so the
 * record may be partly filled, and only the first failing result is kept. A caller therefore looks
 * at the failure before comparing the settings.
 */
#include "Components/Acd/AgentDesk/tests/CampaignManagerReading.h"

#include "Components/Acd/Outbound/CampaignPlanner/CampaignObjects.h"
#include "Platform/Com/SafeArray.h"

namespace KELvo::Acd::Desk::Tests {

using namespace Platform;
using Outbound::ZEZOutboundCampaignProperties;

CampaignManagerReading ReadThroughCampaignManager(IACDQueue* queue, IACDConnection* connection)
{
    CampaignManagerReading out;
    Outbound::Planner::COutboundCampaignProperties::Binding binding;
    binding.queue = ComPtr<IACDQueue>(queue);
    binding.connection = ComPtr<IACDConnection>(connection);
    auto object = Outbound::Planner::COutboundCampaignProperties::Make(std::move(binding), false);
    ZEZOutboundCampaignProperties* p = object.Get();
    // Once a failure is stored the second condition is false, so later ones do not replace it.
    auto check = [&](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(out.failed)) out.failed = hr;
    };
    CCampaignSettings& s = out.settings;
    check(p->get_ApplicationPhoneNumber(&s.application));
    check(p->get_InitialPriority(&s.initialPriority));
    check(p->get_ConnectedPriority(&s.connectedPriority));
    // The same number, 0 to 5, picks the attempt result asked about and the rule it is stored in,
    // so the order of both must agree.
    for (std::int32_t r = 0; r < 6; ++r) {
        const auto result = static_cast<Outbound::DialingAttemptResult>(r);
        CRedialRule& rule = s.redial[static_cast<std::size_t>(r)];
        check(p->GetMaxAttemptsCount(result, &rule.attempts));
        check(p->GetMaxDailyAttemptsCount(result, &rule.dailyAttempts));
        check(p->GetMaxFirstDayAttemptsCount(result, &rule.firstDayAttempts));
        check(p->GetRedialTimeout(result, &rule.redialTimeout));
        check(p->GetPriorityDecrement(result, &rule.priorityDecrement));
    }
    check(p->get_PreviewTimeout(&s.previewTimeout));
    check(p->get_PhoneNumberPrefix(&s.prefix));
    check(p->get_CallerID(&s.callerId));
    check(p->get_CallerIDName(&s.callerIdName));
    check(p->get_NoAnswerTimeout(&s.noAnswerTimeout));
    Outbound::OCM_DialingMode mode = Outbound::OCM_DM_AUTOMATIC;
    check(p->get_DialingMode(&mode));
    s.dialingMode = mode;
    auto flag = [&](HRESULT hr, VARIANT_BOOL value, bool& field) {
        check(hr);
        field = value != VARIANT_FALSE;
    };
    VARIANT_BOOL value = VARIANT_FALSE;
    flag(p->get_PreviewModeEnabled(&value), value, s.previewMode);
    flag(p->get_PlayCallProgressTone(&value), value, s.playCallProgressTone);
    flag(p->get_EnableMultiDial(&value), value, s.multiDial);
    check(p->get_RequiredOccupancyRate(&s.predictiveIntensity));
    check(p->get_MaxAbandonedRate(&s.maxAbandonedRate));
    check(p->get_MaxAgentAnswerWaitTime(&s.maxAgentAnswerWaitTime));
    Variant lists;
    check(p->get_dncLists(&lists));
    // An answer that is no array leaves both collections empty and is not counted as a failure.
    if (lists.IsArray() && lists.Array())
        for (const Variant& item : lists.Array()->Elements()) {
            ComPtr<Outbound::ZEZOutboundDNCList> list;
            // An element that is no object, or not a do-not-call list, is noted as E_NOINTERFACE
            // and skipped; the others are still read.
            if (item.Type() != VT_DISPATCH || !item.Dispatch() ||
                FAILED(item.Dispatch()->QueryInterface(IidOf<Outbound::ZEZOutboundDNCList>(), list.PutVoid()))) {
                check(E_NOINTERFACE);
                continue;
            }
            Bstr id;
            check(list->get_ID(&id));
            // The vector keeps the order and any repeated identifier, while the set below holds
            // each one once.
            out.lists.push_back(id.Utf8());
            s.doNotCall.insert(std::u16string(id.View()));
        }
    return out;
}

} // namespace KELvo::Acd::Desk::Tests
