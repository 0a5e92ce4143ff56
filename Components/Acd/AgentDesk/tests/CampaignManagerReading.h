// The campaign settings of a queue as the campaign manager's settings object answers them,
// member by member, for the cases that show a text read by it. Kept apart from the cases'
// fixture: the manager's headers and the remote link's declare one component category each.
#pragma once
#include "Components/Acd/Common/CampaignSettings.h"

#include <string>
#include <vector>

namespace KELvo::Acd::Desk::Tests {

struct CampaignManagerReading {
    // Every member the object answers, in the record's fields (the application, the schedule
    // and the preview flag as it reports them).
    CCampaignSettings settings;
    // The identifiers of the do-not-call lists it hands out.
    std::vector<std::string> lists;
    // The first member that failed, S_OK when none did.
    Platform::HRESULT failed = Platform::S_OK;
};

CampaignManagerReading ReadThroughCampaignManager(IACDQueue* queue, IACDConnection* connection);

} // namespace KELvo::Acd::Desk::Tests
