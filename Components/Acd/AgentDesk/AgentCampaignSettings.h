// The campaign settings an agent's outbound requests carry: the settings of a queue (its
// own "CampaignProperties", else the distributor's default ones), the stored text read and
// written with the facade's rules, and the do-not-call lists the settings name. The record
// and its text are the ones the campaign manager and the outbound session handler read.
#pragma once
#include "Components/Acd/Common/CampaignSettings.h"
#include "Components/Acd/Outbound/OutDialer/OutDialer.h"

#include <vector>

namespace KELvo::Acd::Desk {

// Fills the settings for the queue: its own settings with the queue's scenario as the
// application and predictive dialling only on a predictive queue; else the connection's
// default settings, predictive dialling made progressive; else the settings stay as they
// are. A value that does not convert raises, and so does a failure of the property set.
void ReadQueueCampaignSettings(IACDQueue* queue, IACDConnection* connection, CCampaignSettings& settings);

// Reads the stored text into the settings: a name the text lacks reads as 0, an empty text
// or the zero date, except the application, the redial values and the schedule state, which
// keep their values. Raises as `ReadQueueCampaignSettings` does.
void ParseCampaignSettings(const Platform::Bstr& text, CCampaignSettings& settings);

// The stored text of the settings (the application, the schedule and the preview flag are
// not written).
using Acd::FormatCampaignSettings;

// The do-not-call lists of the settings' identifiers, in identifier order; an identifier the
// outbound session handler's list manager does not know is left out. A failure to reach the
// manager raises.
std::vector<Platform::ComPtr<Outbound::ZEZOutboundDNCList>> GetDoNotCallLists(const CCampaignSettings& settings);

} // namespace KELvo::Acd::Desk
