// A call-back's own settings (the desktop's call-back properties) laid over the campaign
// settings of its queue.
#pragma once
#include "Components/Acd/AgentDesk/ClientDataXml.h"
#include "Components/Acd/Common/CampaignSettings.h"

namespace KELvo::Acd::Desk {

// A call-back's settings over the campaign's: times and recurrence always, the other values
// unless -1, and the dialling choices of a dialing_mode other than 0.
void ApplyCallBackSettings(const CallBackSettings& callBack, CCampaignSettings& settings);

} // namespace KELvo::Acd::Desk
