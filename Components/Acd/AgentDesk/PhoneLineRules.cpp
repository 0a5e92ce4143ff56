/*
 * Judges dialled numbers with a validator holder that Bind fills and the checks copy under one
 * lock. Each check then validates with its own copy, so a slow validation holds up neither Bind
 * nor another check.
 */
#include "Components/Acd/AgentDesk/PhoneLineRules.h"

#include "Components/Acd/AgentDesk/AgentCampaignSettings.h"
#include "Components/Acd/Common/NumberValidation.h"

#include <mutex>

namespace KELvo::Acd::Desk {

using namespace Platform;

struct CPhoneLineRules::Rules {
    mutable std::mutex lock;
    Outbound::CValidatorHolder holder;
};

CPhoneLineRules::CPhoneLineRules() : rules_(std::make_unique<Rules>()) {}
// Defined here because unique_ptr can delete Rules only where the type is complete.
CPhoneLineRules::~CPhoneLineRules() = default;

void CPhoneLineRules::Bind(const Bstr& login)
{
    // Filled before the lock is taken: if Initialize raises, the rules bound earlier stay in
    // force.
    Outbound::CValidatorHolder holder;
    holder.Initialize(login);
    std::lock_guard g(rules_->lock);
    rules_->holder = std::move(holder);
}

Bstr CPhoneLineRules::Trustee() const
{
    std::lock_guard g(rules_->lock);
    return rules_->holder.trustee;
}

HRESULT CPhoneLineRules::Check(const Bstr& numbers) const
{
    Outbound::CValidatorHolder holder;
    {
        std::lock_guard g(rules_->lock);
        holder = rules_->holder;
    }
    return Outbound::ValidatePhoneNumber(holder, Bstr(), numbers, {});
}

HRESULT CPhoneLineRules::CheckCallBack(const Bstr& number, const CCampaignSettings& settings, bool systemUser) const
{
    Outbound::CValidatorHolder holder;
    {
        std::lock_guard g(rules_->lock);
        holder = rules_->holder;
    }
    // A named queue's requests are dialled as the system user: its rights apply.
    if (systemUser) holder.trustee = Outbound::SystemUserSid();
    // The system user's trustee was set in the copy alone, so later checks still start from the
    // bound one.
    return Outbound::ValidatePhoneNumber(holder, settings.prefix, number, GetDoNotCallLists(settings));
}

} // namespace KELvo::Acd::Desk
