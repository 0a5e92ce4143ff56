#include "Components/Configuration/SettingsKitSupport/AccountResolution.h"

#include "Components/Common/Module/AccountHelpers.h"

namespace KELvo {

using Platform::Security::Sid;
using Platform::Security::SidType;

namespace {
// The SID type the system gives a computer account; no source of this platform makes one,
// but a name of that type is completed like a domain's.
constexpr int kSidTypeComputer = 9;
} // namespace

bool ResolveAccountName(std::u16string_view name, Sid* sid, Platform::Bstr* domain, SidType* type)
{
    Sid found;
    Platform::Bstr foundDomain;
    SidType foundType = SidType::User;
    if (!LookupAccountByName(name, &found, &foundDomain, &foundType))
        return false;
    if (foundType == SidType::Domain || static_cast<int>(foundType) == kSidTypeComputer) {
        std::u16string qualified(foundDomain.View());
        qualified += u'\\';
        qualified.append(name);
        if (!LookupAccountByName(qualified, &found, &foundDomain, &foundType))
            return false;
    }
    if (sid)
        *sid = std::move(found);
    if (domain)
        *domain = std::move(foundDomain);
    if (type)
        *type = foundType;
    return true;
}

} // namespace KELvo
