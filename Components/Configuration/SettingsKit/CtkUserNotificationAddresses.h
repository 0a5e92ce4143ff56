// A user's notification addresses: an ordered list (numbered objects "0", "1", ... and
// "Count" in an "Array" under the user's "NotificationAddresses") of pairs of a type text
// and an address text, both stored as given: what they mean is the notifying program's.
#pragma once
#include "Components/Configuration/SettingsKit/CtkClass.h"
#include "Components/Configuration/SettingsKit/CtkCollectionBase.h"

#include <cstdint>

namespace KELvo {

extern const CCtkClass g_ctkUserNotificationAddressClass;
// The list's class: an "Array" that is never registered, so only the user opens it.
extern const CCtkClass g_ctkUserNotificationAddressesClass;

// Type and Address are single property accesses: no lock, no deleted check.
class CtkUserNotificationAddress final
    : public CtkObjectShell<CtkUserNotificationAddress, ICtkUserNotificationAddress, Platform::ISupportErrorInfo> {
public:
    HRESULT get_Type(Bstr* out) override;
    HRESULT put_Type(const Bstr& value) override;
    HRESULT get_Address(Bstr* out) override;
    HRESULT put_Address(const Bstr& value) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
};

class CtkUserNotificationAddresses final
    : public CtkShell<CtkUserNotificationAddresses, CCtkCollectionBase, ICtkUserNotificationAddresses,
                      Platform::ISupportErrorInfo> {
public:
    CtkUserNotificationAddresses() : CtkShell(CtkLayout::NumberedObjects) {}

    // An index from 0 to Count inserts there (the later ones move up); any other appends.
    HRESULT AddNew(const Bstr& type, const Bstr& address, std::int32_t index,
                   ICtkUserNotificationAddress** out) override;
    HRESULT get_Count(std::int32_t* out) override;
    HRESULT get_Item(const Platform::Variant& index, ICtkUserNotificationAddress** out) override;
    HRESULT get__NewEnum(Platform::IUnknown** out) override;
    // S_FALSE for an object that is not in the list; DISP_E_BADINDEX for a position outside.
    HRESULT Remove(const Platform::Variant& indexOrObject) override;
    HRESULT EnumerateAddresses(IEnumCtkUserNotificationAddress** out) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
};

} // namespace KELvo
