// The campaign settings an agent's outbound request carries, as the phone session's
// operations need them.
#pragma once
#include "Components/Acd/AgentDesk/ClientDataXml.h"
#include "Components/Acd/Common/CampaignSettings.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"


namespace KELvo::Acd::Desk {

// The settings of the queue's campaign, else the distributor's default ones (predictive
// dialling made progressive), else the record as given. Failures raised.
void CampaignSettingsOfQueue(IACDQueue* queue, IACDConnection* connection, CCampaignSettings& settings);
// A call-back's settings over the campaign's: times and recurrence always, the other values
// unless -1, and the dialling choices of a dialing_mode other than 0.
void ApplyCallBackSettings(const CallBackSettings& callBack, CCampaignSettings& settings);

} // namespace KELvo::Acd::Desk
