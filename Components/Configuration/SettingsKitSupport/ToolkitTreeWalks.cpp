/*
 * Moves through the toolkit's object tree: from a connection to its first resource provider or to
 * its users, and recursively down address translators to take a line out of each. Check turns
 * failures into exceptions, and ComBoundary turns them back into an HRESULT for the caller. The
 * SID look-up asks the cache in DefaultAccess first and stores there what it finds.
 */
#include "Components/Configuration/SettingsKitSupport/ToolkitTreeWalks.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKitSupport/DefaultAccess.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/ErrorInfo.h"

namespace KELvo {

using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

namespace {

void Check(HRESULT hr)
{
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
}

void RemoveBelow(ICtkSwitchboardAddressTranslator2* translator, const Platform::Bstr& serviceType,
                 ICtkSwitchboardGenericLine* line)
{
    // The result is not checked, so a failure at one translator does not keep the walk from its
    // children.
    translator->RemoveLine(line);
    ComPtr<Platform::IEnumVARIANT> groups;
    Check(translator->EnumerateAddressGroups(serviceType, groups.Put()));
    for (;;) {
        Variant element;
        Platform::ULONG fetched = 0;
        const HRESULT hr = groups->Next(1, &element, &fetched);
        Check(hr);
        // The end of the enumeration is a success code and passes Check, so it is tested
        // separately.
        if (hr != Platform::S_OK || fetched == 0) return;
        Variant object;
        Check(Platform::ChangeType(object, element, Platform::VT_DISPATCH));
        if (!object.Dispatch()) ThrowComError(Platform::E_NOINTERFACE);
        ComPtr<ICtkSwitchboardAddressGroup> group;
        Check(object.Dispatch()->QueryInterface(IID_ICtkSwitchboardAddressGroup, group.PutVoid()));
        ComPtr<ICtkSwitchboardAddressTranslator2> child;
        Check(translator->GetChildAddressTranslator(group.Get(), child.Put()));
        // The recursion ends at translators that list no groups of this service type. The local
        // pointer holds the child until its whole subtree is done.
        RemoveBelow(child.Get(), serviceType, line);
    }
}

} // namespace

HRESULT GetFirstResourceProvider(ICtkConnection* connection, ICtkSwitchboardResourceProvider** out)
{
    if (!connection || !out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        ComPtr<ICtkSwitchboard> switchboard;
        Check(connection->get_Switchboard(switchboard.Put()));
        ComPtr<ICtkSwitchboardResourceManager> manager;
        Check(switchboard->get_ResourceManager(manager.Put()));
        ComPtr<ICtkSwitchboardResourceProviders> providers;
        Check(manager->get_ResourceProviders(providers.Put()));
        std::int32_t count = 0;
        Check(providers->get_Count(&count));
        // No provider is not an error: S_FALSE with *out still null. Items count from 0.
        if (count < 1) return Platform::S_FALSE;
        Check(providers->get_Item(Variant(std::int32_t{0}), out));
        return Platform::S_OK;
    });
}

HRESULT RemoveLineFromTranslatorTree(ICtkSwitchboardAddressTranslator2* translator, const Platform::Bstr& serviceType,
                                     ICtkSwitchboardGenericLine* line)
{
    if (!translator || !line) return Platform::E_INVALIDARG;
    // If the walk fails midway, the line stays removed from the translators already visited.
    return Platform::ComBoundary([&] { RemoveBelow(translator, serviceType, line); });
}

Platform::Bstr GetCallCenterSystemUserSid(ICtkConnection* connection)
{
    Platform::Bstr sid = CachedCallCenterSystemUserSid();
    if (!sid.Empty() || !connection) return sid;
    ComPtr<ICtkUsers> users;
    ComPtr<ICtkUser> user;
    // Each step needs the pointer from the one before, and the chain stops at the first that
    // fails. Any failure gives an empty SID and leaves the cache as it was, so the next call looks
    // again.
    if (Platform::FAILED(connection->get_Users(users.Put())) || !users ||
        users->get_Item(Variant(Platform::Bstr(kCallCenterSystemUserName)), user.Put()) != Platform::S_OK || !user ||
        Platform::FAILED(user->get_SID(&sid)))
        return Platform::Bstr();
    StoreCallCenterSystemUserSid(sid);
    return sid.Empty() ? Platform::Bstr() : sid;
}

} // namespace KELvo
