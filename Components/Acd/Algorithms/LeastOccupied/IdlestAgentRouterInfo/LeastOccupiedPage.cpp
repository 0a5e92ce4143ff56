#include "Components/Acd/Algorithms/LeastOccupied/IdlestAgentRouterInfo/LeastOccupiedPage.h"

namespace KELvo::Acd {

LeastOccupiedPage LeastOccupiedPage::Open(const LeastOccupiedSettings& s)
{
    // OK starts enabled whatever the boxes show: the first click decides.
    return LeastOccupiedPage{s.count_by_duration, s.allow_inbound, s.allow_outbound, s.allow_internal,
                             s.allow_voicemail, true};
}

void LeastOccupiedPage::CheckBoxClicked()
{
    okEnabled = inbound || outbound || internal || voicemail;
}

LeastOccupiedSettings LeastOccupiedPage::Settings() const
{
    return LeastOccupiedSettings{byTalkTime, inbound, outbound, voicemail, internal};
}

} // namespace KELvo::Acd
