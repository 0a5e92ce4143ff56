/*
 * Creates the COM location manager and lists its users that have a dialable address, each wrapped
 * in an object that holds the user's record and forwards reads to it. The wrapper and the
 * manager's holder are defined here, which keeps the locator's interfaces out of the header.
 */
#include "Components/Acd/RosterEnum/LocatorUsers.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Locus/KELvoLocus.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::Acd::Roster {

using namespace Platform;

namespace {

class CHeldUser final : public CLocatorUser {
public:
    explicit CHeldUser(ComPtr<ILmUserInfo> info) : info_(std::move(info)) {}
    HRESULT UserId(Bstr* out) override { return info_->get_UserId(out); }
    HRESULT DisplayName(Bstr* out) override { return info_->get_DisplayName(out); }
    HRESULT LogonName(Bstr* out) override { return info_->get_LogonName(out); }

private:
    ComPtr<ILmUserInfo> info_;
};

} // namespace

struct CLocatorUsers::Locator {
    ComPtr<ILocationManager> manager;
};

CLocatorUsers::CLocatorUsers() : locator_(std::make_unique<Locator>())
{
    CheckComResult(CoCreateInstance(CLSID_LocationManager, nullptr, CLSCTX_ALL, IID_ILocationManager,
                                    locator_->manager.PutVoid()));
    if (!locator_->manager) ThrowComError(E_FAIL);
}

// Defaulted here, where Locator is complete: unique_ptr cannot delete an incomplete type.
CLocatorUsers::~CLocatorUsers() = default;

std::vector<std::shared_ptr<CLocatorUser>> CLocatorUsers::DialableUsers()
{
    ComPtr<ILmUsers> users;
    CheckComResult(locator_->manager->get_users(users.Put()));
    if (!users) ThrowComError(E_FAIL);
    std::int32_t count = 0;
    CheckComResult(users->get_Count(&count));
    std::vector<std::shared_ptr<CLocatorUser>> listed;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<ILmUserInfo> user;
        CheckComResult(users->get_Item(i, user.Put()));
        // A null record is passed over, but a failing get_Item or address read raises and ends the
        // whole listing, so no partial list is returned.
        if (!user) continue;
        Bstr address;
        CheckComResult(user->get_DialableAddress(&address));
        if (address.Empty()) continue;
        listed.push_back(std::make_shared<CHeldUser>(std::move(user)));
    }
    return listed;
}

} // namespace KELvo::Acd::Roster
