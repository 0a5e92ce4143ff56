// External lines: the trunk lines towards the outside network, each served by a pool of a
// resource provider. Users do not dial them by addresses of their own: they are listed by
// the translators of external-line prefixes, and their attendant and caller number prefix
// are digit texts.
#pragma once
#include "Components/Configuration/SettingsKit/CtkLineKinds.h"

namespace KELvo {

class CCtkExternalLineCore : public CCtkLineKindCore {
public:
    using CCtkLineKindCore::CCtkLineKindCore;

    Bstr TranslatorServiceType() const override;

    HRESULT KindPutUserDialableAddresses(const Bstr&) { return Platform::E_ACCESSDENIED; }
    HRESULT KindPutUserDialableAddressArray(const Platform::Variant&) { return Platform::E_ACCESSDENIED; }
    HRESULT KindPutSecurityDescriptor(const Bstr& value);
    HRESULT KindSetup(const Bstr& name, const Bstr& internalAddress);
    HRESULT KindBeforeRemove();
    HRESULT KindRenamePrefix(const Bstr& oldPrefix, const Bstr& newPrefix);

    // A text of digits only (null and empty included), else E_INVALIDARG.
    HRESULT PutDigits(std::u16string_view name, const Bstr& value);
    HRESULT Rings(std::int32_t* out);
    HRESULT PutRings(std::int32_t value);
    HRESULT PoolPrefix(Bstr* out);
    HRESULT PutPoolPrefix(const Bstr& value);
};

class CtkSwitchboardExternalLine final
    : public CtkLineShell<CtkSwitchboardExternalLine, CCtkExternalLineCore, ICtkSwitchboardExternalLine> {
public:
    CtkSwitchboardExternalLine() : CtkLineShell(VLT_EXTERNAL_LINE) {}

    HRESULT get_Pool(Bstr* out) override { return LineText(u"Pool", out); }
    HRESULT put_Pool(const Bstr& value) override { return PutLineText(u"Pool", value); }
    HRESULT get_AttendantAddress(Bstr* out) override { return LineText(u"AttendantAddress", out); }
    HRESULT put_AttendantAddress(const Bstr& value) override { return PutDigits(u"AttendantAddress", value); }
    HRESULT get_CallerIDPrefix(Bstr* out) override { return LineText(u"CallerIDPrefix", out); }
    HRESULT put_CallerIDPrefix(const Bstr& value) override { return PutDigits(u"CallerIDPrefix", value); }
    HRESULT get_NumberOfRingsBeforeAnswer(std::int32_t* out) override { return Rings(out); }
    HRESULT put_NumberOfRingsBeforeAnswer(std::int32_t value) override { return PutRings(value); }
    HRESULT get_Prefix(Bstr* out) override { return PoolPrefix(out); }
    HRESULT put_Prefix(const Bstr& value) override { return PutPoolPrefix(value); }
};

} // namespace KELvo
