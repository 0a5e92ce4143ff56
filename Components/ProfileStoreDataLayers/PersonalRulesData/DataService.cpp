/*
 * Decides whether a forwarding address leads back to the user by walking from address to owner to
 * that owner's own forwarding address. OwnerOf and ForwardingOf each take one half of a step and
 * answer nothing when the chain ends there. Failed calls leave through Check as exceptions, and
 * the whole walk runs inside ComBoundary. The walk ends at the user, at a user without forwarding,
 * at an address nobody owns, or at an owner met before.
 */
#include "Components/ProfileStoreDataLayers/PersonalRulesData/DataService.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/ProfileStore/ProfileStore.h"
#include "Platform/Com/ClassRegistry.h"

#include <optional>
#include <set>

namespace KELvo::PersonalRules {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

namespace {

void Check(HRESULT hr)
{
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
}

// The identifier of the first user of the locator whose dialable address is the address.
std::optional<Bstr> OwnerOf(ILocationManager* locator, const Bstr& address)
{
    ComPtr<IEnumLmUser> users;
    Check(locator->EnumerateUsers(users.Put()));
    if (!users) return std::nullopt;
    // The search has to start at the first user, since the answer is the first match in the
    // enumerator's order.
    Check(users->Reset());
    for (;;) {
        ComPtr<ILmUserInfo> user;
        std::uint32_t fetched = 0;
        // Anything but S_OK, such as the S_FALSE of an exhausted COM enumerator, ends the search
        // without an owner.
        if (users->Next(1, user.Put(), &fetched) != Platform::S_OK || !user) return std::nullopt;
        Bstr dialable;
        Check(user->get_DialableAddress(&dialable));
        if (dialable == address) {
            Bstr id;
            Check(user->get_AdGuid(&id));
            return id;
        }
    }
}

// The address the user forwards to; nothing when the user's forwarding is off or empty.
std::optional<Bstr> ForwardingOf(IPropertyManager* properties, const Bstr& user)
{
    ComPtr<IPropertyGroup> group;
    Check(properties->GetPropertyGroup(user, group.Put()));
    Variant mode, address;
    Check(group->GetPropertyValue(RM_READ, Bstr(u""), Bstr(u"ForwardMode"), &mode));
    Check(group->GetPropertyValue(RM_READ, Bstr(u""), Bstr(u"ForwardAddress"), &address));
    // The types are checked before the values are read, so a property that is unset or of another
    // type counts as no forwarding.
    if (mode.Type() != Platform::VT_I4 || mode.I4() != 1) return std::nullopt;
    if (address.Type() != Platform::VT_BSTR || address.Str().Empty()) return std::nullopt;
    return address.Str();
}

} // namespace

HRESULT CDataService::CheckForwardCycling(const Bstr& bstrUser, const Bstr& bstrAddress, FORWARD_CHECK* eResult)
{
    if (!eResult) return Platform::E_POINTER;
    *eResult = FC_ERROR;
    if (bstrUser.IsNull() || bstrAddress.IsNull()) return Platform::E_INVALIDARG;
    // An empty address forwards nowhere, so it is answered without creating either manager. A null
    // one was refused above.
    if (bstrAddress.Empty()) {
        *eResult = FC_OK;
        return Platform::S_OK;
    }
    // If Check throws in here no verdict has been written yet, so eResult still holds FC_ERROR.
    return Platform::ComBoundary([&] {
        ComPtr<IPropertyManager> properties;
        Check(Platform::CoCreateInstance(CLSID_PropertiesManager, nullptr, Platform::CLSCTX_ALL, IID_IPropertyManager,
                                         properties.PutVoid()));
        ComPtr<ILocationManager> locator;
        Check(Platform::CoCreateInstance(CLSID_LocationManager, nullptr, Platform::CLSCTX_ALL, IID_ILocationManager,
                                         locator.PutVoid()));
        std::optional<Bstr> owner = OwnerOf(locator.Get(), bstrAddress);
        if (!owner) {
            *eResult = FC_OK;
            return;
        }
        // The address is the user's own, a direct loop, which is told apart from a loop through
        // others.
        if (*owner == bstrUser) {
            *eResult = FC_ONME;
            return;
        }
        // A chain that circles among other users ends when an owner comes round again: it
        // never reaches the user, so it is no circle of the user's.
        std::set<std::u16string> seen{std::u16string(owner->View())};
        // If the user forwards to B and B to the user, the first pass gives FC_CYCLE. If B
        // forwards to C and C to B, the second pass finds B already in seen and the result is
        // FC_OK. Each pass adds a new owner or leaves, so the loop ends.
        for (;;) {
            const std::optional<Bstr> next = ForwardingOf(properties.Get(), *owner);
            if (!next) break;
            owner = OwnerOf(locator.Get(), *next);
            if (!owner) break;
            if (*owner == bstrUser) {
                *eResult = FC_CYCLE;
                return;
            }
            if (!seen.insert(std::u16string(owner->View())).second) break;
        }
        *eResult = FC_OK;
    });
}

} // namespace KELvo::PersonalRules
