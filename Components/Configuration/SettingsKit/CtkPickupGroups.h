// Pickup groups: the group object (its name, address and access text, each stored as given)
// and the numbered list of groups the virtual PBX keeps under "PickupGroups". A line names
// its group; a group keeps no list of its lines. The default group is found by its fixed
// identity and need not be in the list.
#pragma once
#include "Components/Configuration/SettingsKit/CtkClass.h"
#include "Components/Configuration/SettingsKit/CtkCollectionBase.h"

#include <string_view>

namespace KELvo {

extern const CCtkClass g_ctkPickupGroupClass;
// The class the facade opens "PickupGroups" with (never registered: the store's list
// container keeps its own class name).
extern const CCtkClass g_ctkPickupGroupsClass;

inline constexpr std::u16string_view kCtkDefaultPickupGroupId = u"{2A8CA8F7-2F8B-4A67-A732-A6224062B659}";

class CtkSwitchboardPickupGroup final
    : public CtkObjectShell<CtkSwitchboardPickupGroup, ICtkSwitchboardPickupGroup, Platform::ISupportErrorInfo> {
public:
    void InitNew() override;

    HRESULT put_DisplayName(const Bstr& value) override { return PutText(u"DisplayName", value); }
    HRESULT get_DisplayName(Bstr* out) override { return Text(u"DisplayName", out); }
    HRESULT put_Address(const Bstr& value) override { return PutText(u"Address", value); }
    HRESULT get_Address(Bstr* out) override { return Text(u"Address", out); }
    HRESULT get_SecurityDescriptor(Bstr* out) override { return Text(u"SD", out); }
    HRESULT put_SecurityDescriptor(const Bstr& value) override { return PutText(u"SD", value); }
    HRESULT AddLine(ICtkSwitchboardGenericLine* line) override;
    HRESULT EnumerateLines(IEnumCtkSwitchboardLine** out) override;
    HRESULT get_IsDefault(Platform::VARIANT_BOOL* out) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    HRESULT Text(std::u16string_view name, Bstr* out);
    HRESULT PutText(std::u16string_view name, const Bstr& value);
};

class CtkSwitchboardPickupGroups final
    : public CtkShell<CtkSwitchboardPickupGroups, CCtkCollectionBase, ICtkSwitchboardPickupGroups,
                      Platform::ISupportErrorInfo> {
public:
    CtkSwitchboardPickupGroups() : CtkShell(CtkLayout::NumberedObjects) {}

    HRESULT AddNew(const Bstr& displayName, ICtkSwitchboardPickupGroup** out) override;
    HRESULT Remove(const Platform::Variant& index) override;
    HRESULT get_Count(std::int32_t* out) override;
    HRESULT get_Item(const Platform::Variant& index, ICtkSwitchboardPickupGroup** out) override;
    HRESULT get__NewEnum(Platform::IUnknown** out) override;
    HRESULT EnumeratePickupGroups(IEnumCtkSwitchboardPickupGroup** out) override;
    HRESULT get_DefaultPickupGroup(ICtkSwitchboardPickupGroup** out) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    // The position Remove was asked for; DISP_E_BADINDEX when there is none.
    std::int32_t PositionOf(const Platform::Variant& index);
};

} // namespace KELvo
