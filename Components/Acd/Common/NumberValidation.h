// The check of a request's number text before it is stored: split into numbers at ';',
// each tested against the campaign's do-not-call lists and the dialling rights of a trustee
// through the address translator. The first problem found is one of CampaignPlannerErrors.
//
// Every step runs as the process itself: there is no thread impersonation to put aside.
#pragma once
#include "Components/Acd/Outbound/OutDialer/OutDialer.h"
#include "Components/Switchboard/DialRules/KELvoDialRules.h"

#include <vector>

namespace KELvo::Outbound {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

// The translator and the trustee whose rights apply, once per campaign object.
struct CValidatorHolder {
    // With an account name the trustee is that user's SID from the user directory (a name
    // it does not find: E_CANNOT_DIAL_NUMBER_ACCESS_DENIED); without one the system user's.
    // Then the system's address translator is bound. Failures raised.
    void Initialize(const Bstr& accountName);

    ComPtr<ISwitchboardAddressTranslator2> translator;
    Bstr trustee;
};

// The SID text of the account "CallCenterSystemUser", looked up once per process; a
// failure is raised and leaves nothing cached.
Bstr SystemUserSid();
// Forgets the cached SID (for tests that change the directory).
void ResetSystemUserSid();

// S_OK or the code of the first problem; never raises but for memory.
HRESULT ValidatePhoneNumber(const CValidatorHolder& holder, const Bstr& prefix, const Bstr& text,
                            const std::vector<ComPtr<ZEZOutboundDNCList>>& lists);

} // namespace KELvo::Outbound
