// What every line of the virtual PBX shares: its cached name and addresses, the addresses
// users dial to reach it (each one a child translator of the dial plan that lists the
// line), its references, and the prefix rename. The line kinds reuse the core and supply
// two hooks: the service type of their translators and a step after an address update.
#pragma once
#include "Components/Configuration/SettingsKit/CtkClass.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"

namespace KELvo {

extern const CCtkClass g_ctkGenericLineClass;

class CCtkGenericLineCore : public CCtkObjectBase {
public:
    void Load() override;
    void Invalidate(bool deleted) override;

    // The kind's hooks.
    virtual Bstr TranslatorServiceType() const { return Bstr(); }
    virtual void AfterUserDialableUpdate() {}

    // The member bodies; each answers as the interface member does.
    HRESULT LineName(Bstr* out);
    HRESULT LineInternalAddress(Bstr* out);
    HRESULT LineDialableAddress(Bstr* out);
    HRESULT LineUserDialableAddresses(Bstr* out);
    HRESULT PutLineUserDialableAddresses(const Bstr& text);
    HRESULT LinePrimaryUserDialableAddress(Bstr* out);
    HRESULT LineUserDialableAddressArray(Platform::Variant* out);
    HRESULT PutLineUserDialableAddressArray(const Platform::Variant& value);
    HRESULT LineText(std::u16string_view name, Bstr* out);
    HRESULT PutLineText(std::u16string_view name, const Bstr& value);
    HRESULT LineBool(std::u16string_view name, Platform::VARIANT_BOOL* out);
    HRESULT PutLineBool(std::u16string_view name, Platform::VARIANT_BOOL value);
    HRESULT LineUser(ICtkUser** out);
    HRESULT PutLineUser(ICtkUser* user);
    HRESULT LinePickupGroup(ICtkSwitchboardPickupGroup** out);
    HRESULT LineProvider(ICtkSwitchboardResourceProvider** out);
    HRESULT LineAddressTranslator(ICtkSwitchboardAddressTranslator2** out);
    HRESULT PutLineAddressTranslator(ICtkSwitchboardAddressTranslator2* translator);
    HRESULT RenameLinePrefix(const Bstr& oldPrefix, const Bstr& newPrefix);

    // A new line's first properties: its name and internal address, no user-dialable
    // addresses, enabled, and explicitly no pickup group.
    void Initialize(const Bstr& name, const Bstr& internalAddress);

    // The cached internal address, for the line list's pool (loads the line).
    Bstr InternalAddress();

protected:
    // The interface of this line that translators list.
    virtual ICtkSwitchboardGenericLine* AsGenericLine() = 0;

private:
    void UpdateUserDialable(const AddressList& next);
    IConfigObject* Plain() const;

    // Guarded by the connection's lock.
    Bstr m_name, m_internalAddress, m_dialableAddress;
};

class CtkSwitchboardGenericLine final
    : public CtkShell<CtkSwitchboardGenericLine, CCtkGenericLineCore, ICtkSwitchboardGenericLine, ICtkLineLifecycle,
                      ICtkAddressPrefixRename> {
public:
    HRESULT get_Name(Bstr* out) override { return LineName(out); }
    HRESULT get_Type(std::int32_t* out) override;
    HRESULT get_Description(Bstr* out) override { return LineText(u"Description", out); }
    HRESULT put_Description(const Bstr& value) override { return PutLineText(u"Description", value); }
    HRESULT get_InternalAddress(Bstr* out) override { return LineInternalAddress(out); }
    HRESULT get_DialableAddress(Bstr* out) override { return LineDialableAddress(out); }
    HRESULT put_DialableAddress(const Bstr&) override { return Platform::E_ACCESSDENIED; }
    HRESULT get_UserDialableAddresses(Bstr* out) override { return LineUserDialableAddresses(out); }
    HRESULT put_UserDialableAddresses(const Bstr& text) override { return PutLineUserDialableAddresses(text); }
    HRESULT get_PrimaryUserDialableAddress(Bstr* out) override { return LinePrimaryUserDialableAddress(out); }
    HRESULT get_UserDialableAddressArray(Platform::Variant* out) override { return LineUserDialableAddressArray(out); }
    HRESULT put_UserDialableAddressArray(const Platform::Variant& value) override
    {
        return PutLineUserDialableAddressArray(value);
    }
    HRESULT get_Disabled(Platform::VARIANT_BOOL* out) override { return LineBool(u"Disabled", out); }
    HRESULT put_Disabled(Platform::VARIANT_BOOL value) override { return PutLineBool(u"Disabled", value); }
    HRESULT get_User(ICtkUser** out) override { return LineUser(out); }
    HRESULT put_User(ICtkUser* user) override { return PutLineUser(user); }
    HRESULT get_SecurityDescriptor(Bstr* out) override { return LineText(u"SD", out); }
    HRESULT put_SecurityDescriptor(const Bstr& value) override { return PutLineText(u"SD", value); }
    HRESULT get_PickupGroup(ICtkSwitchboardPickupGroup** out) override { return LinePickupGroup(out); }
    HRESULT put_PickupGroup(ICtkSwitchboardPickupGroup*) override { return Platform::E_ACCESSDENIED; }
    HRESULT get_Provider(ICtkSwitchboardResourceProvider** out) override { return LineProvider(out); }
    HRESULT put_Provider(ICtkSwitchboardResourceProvider*) override { return Platform::E_ACCESSDENIED; }
    HRESULT get_AddressTranslator(ICtkSwitchboardAddressTranslator2** out) override { return LineAddressTranslator(out); }
    HRESULT put_AddressTranslator(ICtkSwitchboardAddressTranslator2* translator) override
    {
        return PutLineAddressTranslator(translator);
    }

    // ICtkLineLifecycle: only the kinds set lines up and clean them away.
    HRESULT Setup(const Bstr&, const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT BeforeRemove() override { return Platform::E_NOTIMPL; }

    HRESULT RenamePrefix(const Bstr& oldPrefix, const Bstr& newPrefix) override
    {
        return RenameLinePrefix(oldPrefix, newPrefix);
    }

protected:
    ICtkSwitchboardGenericLine* AsGenericLine() override { return this; }
};

} // namespace KELvo
