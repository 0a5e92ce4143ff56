// Address groups as clients see them: the prefix and range objects (plain COM objects that
// hold texts and touch no configuration), the read-only group list a translator hands out,
// and the value form the translator works on: the checked reading of a client's group
// object, the key text stored in a translator's map, and the making of group objects.
#pragma once
#include "Components/Common/Module/ToolkitRecords.h"
#include "Components/Configuration/SettingsKit/CtkObjectBase.h"
#include "Components/Configuration/SettingsKitSupport/AddressGroupValue.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo {

class CtkAddressPrefixObject final
    : public Platform::ComObject<CtkAddressPrefixObject, Platform::DispatchImpl<ICtkSwitchboardAddressPrefix>,
                                 Platform::Via<ICtkSwitchboardAddressGroup, ICtkSwitchboardAddressPrefix>,
                                 Platform::Via<Platform::IDispatch, ICtkSwitchboardAddressPrefix>>,
      public CtkSwitchboardAddressPrefix {
public:
    static constexpr bool aggregatable = false;
    CtkAddressPrefixObject();

    HRESULT get_Type(std::int32_t* out) override;
    HRESULT get_Length(std::int32_t* out) override;
    HRESULT get_Prefix(Platform::Bstr* out) override;
    HRESULT put_Prefix(const Platform::Bstr& prefix) override;
};

class CtkAddressRangeObject final
    : public Platform::ComObject<CtkAddressRangeObject, Platform::DispatchImpl<ICtkSwitchboardAddressRange>,
                                 Platform::Via<ICtkSwitchboardAddressGroup, ICtkSwitchboardAddressRange>,
                                 Platform::Via<Platform::IDispatch, ICtkSwitchboardAddressRange>>,
      public CtkSwitchboardAddressRange {
public:
    static constexpr bool aggregatable = false;
    CtkAddressRangeObject();

    HRESULT get_Type(std::int32_t* out) override;
    HRESULT get_Length(std::int32_t* out) override;
    HRESULT get_RangeBegin(Platform::Bstr* out) override;
    HRESULT put_RangeBegin(const Platform::Bstr& begin) override;
    HRESULT get_RangeEnd(Platform::Bstr* out) override;
    HRESULT put_RangeEnd(const Platform::Bstr& end) override;
};

// Filled once when made; never changes.
class CtkAddressGroupList final
    : public Platform::ComObject<CtkAddressGroupList, Platform::DispatchImpl<ICtkSwitchboardAddressGroups>,
                                 Platform::Via<Platform::IDispatch, ICtkSwitchboardAddressGroups>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    explicit CtkAddressGroupList(std::vector<ComPtr<ICtkSwitchboardAddressGroup>> groups)
        : m_groups(std::move(groups))
    {
    }

    HRESULT get_Count(std::int32_t* out) override;
    HRESULT get_Item(const Platform::Variant& index, ICtkSwitchboardAddressGroup** out) override;
    HRESULT get__NewEnum(Platform::IUnknown** out) override;
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    std::vector<ComPtr<ICtkSwitchboardAddressGroup>> m_groups;
};

// The stored key: "P:<first>" or "R:<first>:<second>", then ",Y" or ",N" with the flag.
// Runs hold digits and 'X'; a range's ends have one length and are in order. Nothing may
// follow the flag letter.
std::optional<CtkAddressGroupValue> ParseAddressGroupKey(std::u16string_view key, bool withFlag);
// Empty when First is empty.
std::optional<std::u16string> FormatAddressGroupKey(const CtkAddressGroupValue& value, bool withFlag);

// A client's group object, checked: a prefix of digits or exactly "X"; a range of two
// digit texts of one length, in order. E_INVALIDARG when it fails, E_NOINTERFACE for
// an object that is neither; a failing getter's HRESULT. Raises.
CtkAddressGroupValue ReadAddressGroup(ICtkSwitchboardAddressGroup* group);

// A prefix object (Second empty) or a range object for the value.
ComPtr<ICtkSwitchboardAddressGroup> MakeAddressGroup(const CtkAddressGroupValue& value);
// Unchecked texts.
ComPtr<ICtkSwitchboardAddressPrefix> MakeAddressPrefix(const Platform::Bstr& prefix);
ComPtr<ICtkSwitchboardAddressGroup> MakeAddressGroupFromTexts(const Platform::Bstr& first, const Platform::Bstr& second);

} // namespace KELvo
