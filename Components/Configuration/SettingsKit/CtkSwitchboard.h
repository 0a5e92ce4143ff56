// The virtual PBX facade: its four sub-objects (cached until the object is invalidated), the
// line enumerations, and the members that find, create, remove and rename child translators
// by a dialled address, walking the translator tree along the address.
#pragma once
#include "Components/Configuration/SettingsKit/CtkClass.h"

namespace KELvo {

extern const CCtkClass g_ctkSwitchboardClass;

class CtkSwitchboard final
    : public CtkObjectShell<CtkSwitchboard, ICtkSwitchboard, Platform::ISupportErrorInfo, ICtkAddressPrefixRename> {
public:
    // The facade wraps the configuration's one virtual PBX; it is never made new.
    void InitNew() override;
    void Invalidate(bool deleted) override;

    HRESULT get_Lines(ICtkSwitchboardLines** out) override;
    HRESULT get_ResourceManager(ICtkSwitchboardResourceManager** out) override;
    HRESULT EnumerateLines(std::int32_t type, IEnumCtkSwitchboardLine** out) override;
    HRESULT get_PickupGroups(ICtkSwitchboardPickupGroups** out) override;
    HRESULT EnumeratePickupGroups(IEnumCtkSwitchboardPickupGroup** out) override;
    HRESULT get_AddressTranslator(ICtkSwitchboardAddressTranslator2** out) override;
    HRESULT GetChildAddressTranslator(const Bstr& address, ICtkSwitchboardAddressTranslator2** out) override;
    HRESULT CreateChildAddressTranslator(const Bstr& address, const Bstr& serviceType,
                                         ICtkSwitchboardAddressTranslator2** out) override;
    HRESULT RemoveChildAddressTranslator(const Bstr& address) override;
    HRESULT RenameChildAddressTranslator(const Bstr& oldAddress, const Bstr& newAddress) override;
    HRESULT EnumerateServiceLines(const Bstr& service, IEnumCtkSwitchboardLine** out) override;
    HRESULT GetServiceLines(const Bstr& service, ICtkSwitchboardGenericLines** out) override;

    // ICtkAddressPrefixRename: passed on to the line list.
    HRESULT RenamePrefix(const Bstr& oldPrefix, const Bstr& newPrefix) override;

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    // Where an address leads: the deepest translator reached, the characters used on the
    // way, and whether the rest is exactly a child's prefix there. Raises E_INVALIDARG for
    // an empty address or a rest that is not digits, E_FAIL for a child longer than the rest.
    struct Walk {
        ComPtr<ICtkSwitchboardAddressTranslator2> translator;
        std::size_t consumed = 0;
        bool exact = false;
    };
    Walk WalkAddress(std::u16string_view address);

private:
    template <class I>
    ComPtr<I> SubObject(ComPtr<I>& cache, std::u16string_view property, const CCtkClass* cls);

    ComPtr<ICtkSwitchboardLines> m_lines;
    ComPtr<ICtkSwitchboardResourceManager> m_resourceManager;
    ComPtr<ICtkSwitchboardPickupGroups> m_pickupGroups;
    ComPtr<ICtkSwitchboardAddressTranslator2> m_translator;
};

} // namespace KELvo
