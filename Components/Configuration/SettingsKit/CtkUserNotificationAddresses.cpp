#include "Components/Configuration/SettingsKit/CtkUserNotificationAddresses.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkCollectionMembers.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkUserVirtualLines.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"

namespace KELvo {

using Platform::Variant;

const CCtkClass g_ctkUserNotificationAddressClass(u"UserNotificationAddress", u"",
                                                  &CreateCtkInstance<CtkUserNotificationAddress>);
const CCtkClass g_ctkUserNotificationAddressesClass(u"Array", u"KELvo.ORB.Value.Array",
                                                    &CreateCtkInstance<CtkUserNotificationAddresses>,
                                                    CCtkClass::Registration::Unregistered);

namespace {

constexpr auto Check = CheckComResult;

} // namespace

HRESULT CtkUserNotificationAddress::get_Type(Bstr* out)
{
    return GetConfigPropertyString(m_spConfigObject.Get(), u"Type", out);
}
HRESULT CtkUserNotificationAddress::put_Type(const Bstr& value)
{
    return PutConfigPropertyString(m_spConfigObject.Get(), u"Type", value);
}
HRESULT CtkUserNotificationAddress::get_Address(Bstr* out)
{
    return GetConfigPropertyString(m_spConfigObject.Get(), u"Address", out);
}
HRESULT CtkUserNotificationAddress::put_Address(const Bstr& value)
{
    return PutConfigPropertyString(m_spConfigObject.Get(), u"Address", value);
}

HRESULT CtkUserNotificationAddress::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkUserNotificationAddress, true);
}

HRESULT CtkUserNotificationAddresses::AddNew(const Bstr& type, const Bstr& address, std::int32_t index,
                                             ICtkUserNotificationAddress** out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = nullptr;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        ComPtr<ICtkObject> made = lock.Connection().NewCtkObject(g_ctkUserNotificationAddressClass);
        const std::int32_t count = Count();
        InsertEntry(index >= 0 && index <= count ? index : count, MakeNumberedEntry(made));
        ComPtr<ICtkUserNotificationAddress> entry;
        Check(made->QueryInterface(IID_ICtkUserNotificationAddress, entry.PutVoid()));
        Check(entry->put_Type(type));
        Check(entry->put_Address(address));
        *out = entry.Detach();
    });
}

HRESULT CtkUserNotificationAddresses::Remove(const Variant& indexOrObject)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        const std::int32_t at = CtkUserListPosition(*this, indexOrObject);
        if (at < 0) return Platform::S_FALSE;
        RemoveAt(at, true);
        return Platform::S_OK;
    });
}

HRESULT CtkUserNotificationAddresses::get_Count(std::int32_t* out) { return CtkCollectionCount(*this, out); }
HRESULT CtkUserNotificationAddresses::get_Item(const Variant& index, ICtkUserNotificationAddress** out)
{
    return CtkCollectionItem(*this, index, out);
}
HRESULT CtkUserNotificationAddresses::get__NewEnum(Platform::IUnknown** out)
{
    return CtkCollectionNewEnum(*this, out);
}
HRESULT CtkUserNotificationAddresses::EnumerateAddresses(IEnumCtkUserNotificationAddress** out)
{
    return CtkCollectionEnumerate<IEnumCtkUserNotificationAddress, ICtkUserNotificationAddress>(*this, out);
}

HRESULT CtkUserNotificationAddresses::InterfaceSupportsErrorInfo(REFIID riid)
{
    return CtkSupportsErrorInfo(riid, IID_ICtkUserNotificationAddresses, false);
}

} // namespace KELvo
