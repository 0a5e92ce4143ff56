// Internal lines: the phone sets of the virtual PBX, each served by a pool of a resource
// provider, reached through a child translator of its internal address, with its assistants'
// addresses, ringing settings, computers, user and pickup group. The proxy line of a user's
// pair is an internal line that also names its stub line (CtkProxyLine.h).
#pragma once
#include "Components/Configuration/SettingsKit/CtkLineKinds.h"

namespace KELvo {

class CCtkInternalLineCore : public CCtkLineKindCore {
public:
    using CCtkLineKindCore::CCtkLineKindCore;

    Bstr TranslatorServiceType() const override;
    // The line access rule, whenever the user-dialable addresses were stored.
    void AfterUserDialableUpdate() override;

    HRESULT KindPutUser(ICtkUser* user);
    HRESULT KindPutSecurityDescriptor(const Bstr& value);
    HRESULT KindPutPickupGroup(ICtkSwitchboardPickupGroup* group);
    // Only the proxy line takes a provider of its own.
    HRESULT KindPutProvider(ICtkSwitchboardResourceProvider* provider);
    HRESULT KindSetup(const Bstr& name, const Bstr& internalAddress);
    HRESULT KindBeforeRemove();
    HRESULT KindRenamePrefix(const Bstr& oldPrefix, const Bstr& newPrefix);

    HRESULT LineComputers(ICtkComputers** out);
    HRESULT LineEnumerateComputers(IEnumCtkComputer** out);
    HRESULT PutNonNegative(std::u16string_view name, std::int32_t value);
    HRESULT LineLong(std::u16string_view name, std::int32_t* out);
    HRESULT CallerIdGeneration(Platform::VARIANT_BOOL* out);
    HRESULT PutCallerIdGeneration(Platform::VARIANT_BOOL value);

private:
    void PutDescriptor(const Bstr& value);
};

// The typed members an internal line and a proxy line share.
template <class Impl, class Itf, class... More>
class CtkInternalLineShell : public CtkLineShell<Impl, CCtkInternalLineCore, Itf, More...> {
public:
    using CtkLineShell<Impl, CCtkInternalLineCore, Itf, More...>::CtkLineShell;

    HRESULT get_Pool(Bstr* out) override { return this->LineText(u"Pool", out); }
    HRESULT put_Pool(const Bstr& value) override { return this->PutLineText(u"Pool", value); }
    HRESULT get_FlashAssistant(Bstr* out) override { return this->LineText(u"FlashAssistantAddress", out); }
    HRESULT put_FlashAssistant(const Bstr& value) override { return this->PutLineText(u"FlashAssistantAddress", value); }
    HRESULT get_DialAssistant(Bstr* out) override { return this->LineText(u"DialAssistantAddress", out); }
    HRESULT put_DialAssistant(const Bstr& value) override { return this->PutLineText(u"DialAssistantAddress", value); }
    HRESULT get_CallWaitingAssistant(Bstr* out) override
    {
        return this->LineText(u"CallWaitingAssistantAddress", out);
    }
    HRESULT put_CallWaitingAssistant(const Bstr& value) override
    {
        return this->PutLineText(u"CallWaitingAssistantAddress", value);
    }
    HRESULT get_Computers(ICtkComputers** out) override { return this->LineComputers(out); }
    HRESULT EnumerateComputers(IEnumCtkComputer** out) override { return this->LineEnumerateComputers(out); }
    HRESULT put_RingingTimeout(std::int32_t value) override { return this->PutNonNegative(u"RingingTimeout", value); }
    HRESULT get_RingingTimeout(std::int32_t* out) override { return this->LineLong(u"RingingTimeout", out); }
    HRESULT put_RingingPattern(std::int32_t value) override { return this->PutNonNegative(u"RingingPattern", value); }
    HRESULT get_RingingPattern(std::int32_t* out) override { return this->LineLong(u"RingingPattern", out); }
    HRESULT get_EnableCallerIDGeneration(Platform::VARIANT_BOOL* out) override { return this->CallerIdGeneration(out); }
    HRESULT put_EnableCallerIDGeneration(Platform::VARIANT_BOOL value) override
    {
        return this->PutCallerIdGeneration(value);
    }
};

class CtkSwitchboardInternalLine final
    : public CtkInternalLineShell<CtkSwitchboardInternalLine, ICtkSwitchboardInternalLine> {
public:
    CtkSwitchboardInternalLine() : CtkInternalLineShell(VLT_INTERNAL_LINE) {}
};

} // namespace KELvo
