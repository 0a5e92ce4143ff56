/*
 * Looks up users by login through the COM location manager. DialableAddressOf creates a manager
 * for each call and raises on failure, while CUserIdLookup reuses the one from its constructor and
 * answers failures with an empty string.
 */
#include "Components/Acd/AgentDesk/LocatorLookups.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Locus/KELvoLocus.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::Acd::Desk {

using namespace Platform;

struct CUserIdLookup::Locator {
    ComPtr<ILocationManager> manager;
};

std::u16string DialableAddressOf(const std::u16string& login)
{
    ComPtr<ILocationManager> locator;
    CheckComResult(CoCreateInstance(CLSID_LocationManager, nullptr, CLSCTX_ALL, IID_ILocationManager, locator.PutVoid()));
    ComPtr<ILmUserInfo> user;
    CheckComResult(locator->get_UserInfoByLogonName(Bstr(login), user.Put()));
    // A successful result with a null user must also raise, since the next call dereferences it.
    if (!user) ThrowComError(E_FAIL);
    Bstr dialable;
    CheckComResult(user->get_DialableAddress(&dialable));
    return std::u16string(dialable.View());
}

CUserIdLookup::CUserIdLookup() : locator_(std::make_unique<Locator>())
{
    // Failure is not raised: the manager stays null, and UserIdOf returns empty for every login
    // without trying to create it again.
    if (FAILED(CoCreateInstance(CLSID_LocationManager, nullptr, CLSCTX_ALL, IID_ILocationManager,
                                locator_->manager.PutVoid())))
        locator_->manager.Reset();
}

CUserIdLookup::~CUserIdLookup() = default;

std::u16string CUserIdLookup::UserIdOf(const std::u16string& login)
{
    if (!locator_->manager) return {};
    ComPtr<ILmUserInfo> info;
    Bstr id;
    if (FAILED(locator_->manager->get_UserInfoByLogonName(Bstr(login), info.Put())) || !info || FAILED(info->get_UserId(&id)))
        return {};
    return std::u16string(id.View());
}

} // namespace KELvo::Acd::Desk
