#include "Components/Acd/AgentDesk/PhoneLineRules.h"

#include "Components/Acd/Common/DncManagerLookup.h"
#include "Components/Acd/Common/NumberValidation.h"

#include <mutex>

namespace KELvo::Acd::Desk {

using namespace Platform;

struct CPhoneLineRules::Rules {
    mutable std::mutex lock;
    Outbound::CValidatorHolder holder;
};

namespace {

// The lists the settings name that the outbound module knows, in the settings' order.
std::vector<ComPtr<Outbound::ZEZOutboundDNCList>> DoNotCallListsOf(const CCampaignSettings& settings)
{
    std::vector<ComPtr<Outbound::ZEZOutboundDNCList>> lists;
    if (settings.doNotCall.empty()) return lists;
    lists.reserve(settings.doNotCall.size());
    ComPtr<Outbound::ZEZOutboundDNCListManager> manager = Outbound::FindDncListManager();
    for (const std::u16string& id : settings.doNotCall) {
        ComPtr<Outbound::ZEZOutboundDNCList> list;
        if (SUCCEEDED(manager->GetListByID(Bstr(id), list.Put())) && list) lists.push_back(std::move(list));
    }
    return lists;
}

} // namespace

CPhoneLineRules::CPhoneLineRules() : rules_(std::make_unique<Rules>()) {}
CPhoneLineRules::~CPhoneLineRules() = default;

void CPhoneLineRules::Bind(const Bstr& login)
{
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
    return Outbound::ValidatePhoneNumber(holder, settings.prefix, number, DoNotCallListsOf(settings));
}

} // namespace KELvo::Acd::Desk
