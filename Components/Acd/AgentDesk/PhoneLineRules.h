// The line rules of a phone session: the trustee whose dialling rights apply (the agent's
// account, or the system user's for an agent without a login) and the address translator
// that judges dialled numbers, with the check of a numbers text. Kept apart from the
// facade's type library, whose headers cannot meet the translator's.
#pragma once
#include "Components/Acd/Common/CampaignSettings.h"
#include "Platform/Com/Bstr.h"

#include <memory>

namespace KELvo::Acd::Desk {

class CPhoneLineRules {
public:
    CPhoneLineRules();
    ~CPhoneLineRules();

    // The trustee from the user directory and the translator; failures raised (an account
    // the directory does not find: 0x80040993).
    void Bind(const Platform::Bstr& login);
    Platform::Bstr Trustee() const;
    // A numbers text the agent dials: no prefix, no do-not-call lists. S_OK or the code.
    Platform::HRESULT Check(const Platform::Bstr& numbers) const;
    // A call-back's number: the campaign's prefix and do-not-call lists, the agent's rights
    // or, for `systemUser`, those of the system user. S_OK or the code; a failure to reach
    // the do-not-call lists raises.
    Platform::HRESULT CheckCallBack(const Platform::Bstr& number, const CCampaignSettings& settings, bool systemUser) const;

private:
    struct Rules;
    std::unique_ptr<Rules> rules_;
};

} // namespace KELvo::Acd::Desk
