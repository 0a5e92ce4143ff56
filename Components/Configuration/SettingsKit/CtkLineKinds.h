// What the five line kinds of the virtual PBX (internal, external, virtual, proxy, stub)
// add to the generic line: the kind's code, the generic members a kind answers its own way,
// the common first properties of a new line, the pool of a provider that serves a phone-set
// or trunk line, and the access list a line hands on to the translators of its addresses.
//
// A kind's COM class is CtkLineShell over the kind's core: the shell answers the generic
// members by calling the core's Kind* members, which each core hides where its kind differs
// from the defaults here.
#pragma once
#include "Components/Configuration/SettingsKit/CtkGenericLine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KELvo {

extern const CCtkClass g_ctkInternalLineClass;
extern const CCtkClass g_ctkExternalLineClass;
extern const CCtkClass g_ctkVirtualLineClass;
extern const CCtkClass g_ctkProxyLineClass;
extern const CCtkClass g_ctkStubLineClass;

class CCtkLineKindCore : public CCtkGenericLineCore {
public:
    explicit CCtkLineKindCore(std::int32_t kind) : m_kind(kind) {}

    std::int32_t Kind() const { return m_kind; }

    // The generic answers; a kind hides the ones it changes.
    HRESULT KindPutUserDialableAddresses(const Bstr& text) { return PutLineUserDialableAddresses(text); }
    HRESULT KindPutUserDialableAddressArray(const Platform::Variant& value)
    {
        return PutLineUserDialableAddressArray(value);
    }
    HRESULT KindPutUser(ICtkUser* user) { return PutLineUser(user); }
    HRESULT KindPutSecurityDescriptor(const Bstr& value) { return PutLineText(u"SD", value); }
    HRESULT KindPutPickupGroup(ICtkSwitchboardPickupGroup*) { return Platform::E_ACCESSDENIED; }
    HRESULT KindPutProvider(ICtkSwitchboardResourceProvider*) { return Platform::E_ACCESSDENIED; }
    HRESULT KindRenamePrefix(const Bstr& oldPrefix, const Bstr& newPrefix)
    {
        return RenameLinePrefix(oldPrefix, newPrefix);
    }

    // Moves the line to a pool of the provider: the pool it had leaves its old provider,
    // and with a provider a new pool (type, name) holding the resource is made there and
    // recorded. Without a provider "Provider" and "Pool" keep their old values.
    void AssignResource(ICtkSwitchboardResourceProvider* provider, std::int32_t poolType, const Bstr& poolName,
                        const Bstr& resourceName);

protected:
    // The common first properties, in the order the engine's readers expect them.
    void CommonSetup(const Bstr& name, const Bstr& internalAddress);
    // The facade of the line's connection.
    ComPtr<ICtkSwitchboard> Facade();
    // A text property; null when missing.
    Bstr StoredText(std::u16string_view name);
    // Gives the access list to the child translator of each non-empty address; the first
    // failure (0x80040800 for an address without translator) is raised.
    void MirrorDescriptor(const Bstr& descriptor, const std::vector<std::u16string>& addresses);
    // The addresses of "UserDialableAddresses", in list order.
    std::vector<std::u16string> UserDialableList();
    // A provider stored as a reference, null removing it.
    HRESULT PutProviderReference(ICtkSwitchboardResourceProvider* provider);
    // The pool property of the line's pool at its provider, read or written.
    HRESULT GetPoolProperty(std::u16string_view name, Platform::Variant* value);
    HRESULT PutPoolProperty(std::u16string_view name, const Platform::Variant& value);
    // "AddressTranslator" = the facade's root translator.
    void PutRootTranslator(ICtkSwitchboard* facade);
    // The provider and the pool name for the pool property members; the HRESULT when the
    // line has none (0x80040500 without "Provider", E_POINTER for a null one).
    HRESULT PoolOf(ComPtr<ICtkSwitchboardResourceProvider>* provider, Bstr* pool);

private:
    const std::int32_t m_kind;
};

// The COM class of a kind: the kind's typed interface Itf first, then More, then the generic
// line's own entries.
template <class Impl, class Core, class Itf, class... More>
class CtkLineShell
    : public CtkShell<Impl, Core, Itf, Platform::ISupportErrorInfo, More...,
                      Platform::Via<ICtkSwitchboardGenericLine, Itf>, ICtkLineLifecycle, ICtkAddressPrefixRename> {
public:
    using Base = CtkShell<Impl, Core, Itf, Platform::ISupportErrorInfo, More...,
                          Platform::Via<ICtkSwitchboardGenericLine, Itf>, ICtkLineLifecycle, ICtkAddressPrefixRename>;
    explicit CtkLineShell(std::int32_t kind) : Base(kind) {}

    HRESULT get_Name(Bstr* out) override { return this->LineName(out); }
    HRESULT get_Type(std::int32_t* out) override
    {
        if (!out) return Platform::E_INVALIDARG;
        *out = this->Kind();
        return Platform::S_OK;
    }
    HRESULT get_Description(Bstr* out) override { return this->LineText(u"Description", out); }
    HRESULT put_Description(const Bstr& value) override { return this->PutLineText(u"Description", value); }
    HRESULT get_InternalAddress(Bstr* out) override { return this->LineInternalAddress(out); }
    HRESULT get_DialableAddress(Bstr* out) override { return this->LineDialableAddress(out); }
    // The dialable address of a line is the first of its user-dialable addresses.
    HRESULT put_DialableAddress(const Bstr& text) override { return this->KindPutUserDialableAddresses(text); }
    HRESULT get_UserDialableAddresses(Bstr* out) override { return this->LineUserDialableAddresses(out); }
    HRESULT put_UserDialableAddresses(const Bstr& text) override { return this->KindPutUserDialableAddresses(text); }
    HRESULT get_PrimaryUserDialableAddress(Bstr* out) override { return this->LinePrimaryUserDialableAddress(out); }
    HRESULT get_UserDialableAddressArray(Platform::Variant* out) override
    {
        return this->LineUserDialableAddressArray(out);
    }
    HRESULT put_UserDialableAddressArray(const Platform::Variant& value) override
    {
        return this->KindPutUserDialableAddressArray(value);
    }
    HRESULT get_Disabled(Platform::VARIANT_BOOL* out) override { return this->LineBool(u"Disabled", out); }
    HRESULT put_Disabled(Platform::VARIANT_BOOL value) override { return this->PutLineBool(u"Disabled", value); }
    HRESULT get_User(ICtkUser** out) override { return this->LineUser(out); }
    HRESULT put_User(ICtkUser* user) override { return this->KindPutUser(user); }
    HRESULT get_SecurityDescriptor(Bstr* out) override { return this->LineText(u"SD", out); }
    HRESULT put_SecurityDescriptor(const Bstr& value) override { return this->KindPutSecurityDescriptor(value); }
    HRESULT get_PickupGroup(ICtkSwitchboardPickupGroup** out) override { return this->LinePickupGroup(out); }
    HRESULT put_PickupGroup(ICtkSwitchboardPickupGroup* group) override { return this->KindPutPickupGroup(group); }
    HRESULT get_Provider(ICtkSwitchboardResourceProvider** out) override { return this->LineProvider(out); }
    HRESULT put_Provider(ICtkSwitchboardResourceProvider* provider) override
    {
        return this->KindPutProvider(provider);
    }
    HRESULT get_AddressTranslator(ICtkSwitchboardAddressTranslator2** out) override
    {
        return this->LineAddressTranslator(out);
    }
    HRESULT put_AddressTranslator(ICtkSwitchboardAddressTranslator2* translator) override
    {
        return this->PutLineAddressTranslator(translator);
    }

    HRESULT Setup(const Bstr& name, const Bstr& internalAddress) override
    {
        return this->KindSetup(name, internalAddress);
    }
    HRESULT BeforeRemove() override { return this->KindBeforeRemove(); }
    HRESULT RenamePrefix(const Bstr& oldPrefix, const Bstr& newPrefix) override
    {
        return this->KindRenamePrefix(oldPrefix, newPrefix);
    }

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        if (riid == IID_ICtkSwitchboardGenericLine) return Platform::S_OK;
        return CtkSupportsErrorInfo(riid, Platform::IidOf<Itf>(), true);
    }

protected:
    ICtkSwitchboardGenericLine* AsGenericLine() override { return static_cast<Itf*>(this); }
};

} // namespace KELvo
