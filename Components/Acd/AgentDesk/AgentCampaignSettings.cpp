/*
 * Finds the campaign settings that apply to a queue, falling back from the queue's own text to the
 * connection's, and turns the do-not-call identifiers in such settings into list objects.
 */
#include "Components/Acd/AgentDesk/AgentCampaignSettings.h"

#include "Components/Acd/Common/DncManagerLookup.h"
#include "Components/Common/Module/ComErrors.h"

namespace KELvo::Acd::Desk {

using Platform::Bstr;
using Platform::ComPtr;

void ReadQueueCampaignSettings(IACDQueue* queue, IACDConnection* connection, CCampaignSettings& settings)
{
    Bstr text;
    if (ReadCampaignPropertiesText(queue, text)) {
        ParseCampaignSettings(text, settings);
        ApplyQueueCampaignOverrides(queue, settings);
        return;
    }
    if (ReadCampaignPropertiesText(connection, text)) {
        ParseCampaignSettings(text, settings);
        // The queue's overrides are not applied on this path, so a predictive default is lowered
        // here whatever the queue is.
        if (settings.dialingMode == Outbound::OCM_DM_PREDICTIVE)
            settings.dialingMode = Outbound::OCM_DM_PROGRESSIVE;
    }
}

void ParseCampaignSettings(const Bstr& text, CCampaignSettings& settings)
{
    Acd::ParseCampaignSettings(text, settings, AbsentName::ReadsEmpty);
}

std::vector<ComPtr<Outbound::ZEZOutboundDNCList>> GetDoNotCallLists(const CCampaignSettings& settings)
{
    std::vector<ComPtr<Outbound::ZEZOutboundDNCList>> lists;
    lists.reserve(settings.doNotCall.size());
    // Looked up even when the settings name no lists, so a null manager raises E_POINTER for them
    // too.
    const ComPtr<Outbound::ZEZOutboundDNCListManager> manager = Outbound::FindDncListManager();
    if (!manager)
        ThrowComError(Platform::E_POINTER);
    // Failed or null lookups are skipped, so positions may not match doNotCall: of three
    // identifiers with the second unknown, two lists return.
    for (const std::u16string& id : settings.doNotCall) {
        ComPtr<Outbound::ZEZOutboundDNCList> list;
        if (Platform::SUCCEEDED(manager->GetListByID(Bstr(id), list.Put())) && list)
            lists.push_back(std::move(list));
    }
    return lists;
}

} // namespace KELvo::Acd::Desk
