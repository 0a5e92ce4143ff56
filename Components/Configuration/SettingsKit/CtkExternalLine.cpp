/*
 * Carries out what external lines do beyond the generic line: setup, removal, prefix renames, and
 * values kept in two places. The attendant address and caller number prefix are texts of the
 * line's own configuration object, while the ring count and the prefix are read and written in the
 * line's pool. Setup, removal and renames hold the connection lock while they work on the loaded
 * object, and ComBoundary turns what they throw into a result code.
 */
#include "Components/Configuration/SettingsKit/CtkExternalLine.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKitSupport/AddressText.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Components/Configuration/SettingsKitSupport/ToolkitTreeWalks.h"

namespace KELvo {

const CCtkClass g_ctkExternalLineClass(u"SwitchboardExternalLine", u"KELvo.Switchboard.Line.External",
                                       &CreateCtkInstance<CtkSwitchboardExternalLine>);

using Platform::Variant;

namespace {

constexpr auto Check = CheckComResult;

} // namespace

Bstr CCtkExternalLineCore::TranslatorServiceType() const { return Bstr(CTK_AT_EXTERNAL_LINE); }

HRESULT CCtkExternalLineCore::KindPutSecurityDescriptor(const Bstr& value)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        return PutConfigPropertyString(m_spConfigObject.Get(), u"SD", value);
    });
}

HRESULT CCtkExternalLineCore::PutDigits(std::u16string_view name, const Bstr& value)
{
    // Tested before the store is touched, so a refused value leaves the old text: "030" is stored,
    // "+30" answers E_INVALIDARG.
    if (!IsDigitString(value.View())) return Platform::E_INVALIDARG;
    return PutLineText(name, value);
}

HRESULT CCtkExternalLineCore::KindSetup(const Bstr& name, const Bstr& internalAddress)
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        CommonSetup(name, internalAddress);
        // A null text passes the digit test, so the line starts without a caller number prefix.
        Check(PutDigits(u"CallerIDPrefix", Bstr()));
        ComPtr<ICtkSwitchboardVirtualLine> attendant;
        // A missing attendant line is no error: the pointer stays null, and AttendantAddress is
        // then written from a null text. An attendant whose address holds anything but digits
        // makes PutDigits fail, and the whole setup with it.
        Check(lock.Connection().FindServiceLine(Bstr(u"SystemAttendant"), attendant.Put()));
        Bstr address;
        if (attendant) Check(attendant->get_DialableAddress(&address));
        Check(PutDigits(u"AttendantAddress", address));
        Check(PutConfigPropertyLong(m_spConfigObject.Get(), u"AllocationOrder", 0));
        PutRootTranslator(Facade().Get());
    });
}

HRESULT CCtkExternalLineCore::KindBeforeRemove()
{
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        ComPtr<ICtkSwitchboardAddressTranslator2> root;
        // Whatever translators still list the line, it goes; the pool must go with it.
        if (Platform::SUCCEEDED(Facade()->get_AddressTranslator(root.Put())))
            RemoveLineFromTranslatorTree(root.Get(), Bstr(CTK_AT_EXTERNAL_LINE), AsGenericLine());
        // Reached also when the root translator cannot be had, because that failure only skips the
        // walk through the tree.
        AssignResource(nullptr, -1, Bstr(), Bstr());
    });
}

HRESULT CCtkExternalLineCore::KindRenamePrefix(const Bstr& oldPrefix, const Bstr& newPrefix)
{
    if (HRESULT hr = RenameLinePrefix(oldPrefix, newPrefix); Platform::FAILED(hr)) return hr;
    // RenameLinePrefix answers S_OK for an empty prefix too, so its success does not prove that
    // both are given; the test is needed again before the attendant address is rewritten.
    if (oldPrefix.Empty() || newPrefix.Empty()) return Platform::S_OK;
    return Platform::ComBoundary([&] {
        CtkLock lock(m_link);
        EnsureLoaded();
        RenamePrefixInProperty(u"AttendantAddress", oldPrefix.View(), newPrefix.View());
    });
}

HRESULT CCtkExternalLineCore::Rings(std::int32_t* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = 0;
    Variant value, number;
    if (HRESULT hr = GetPoolProperty(u"NumberOfRingsBeforeAnswer", &value); Platform::FAILED(hr)) return hr;
    // The pool's value may come in another type, such as the text "3", and is converted to a
    // 32-bit integer. If the conversion fails, the caller gets that code and a count of 0.
    if (HRESULT hr = Platform::ChangeType(number, value, Platform::VT_I4); Platform::FAILED(hr)) return hr;
    *out = number.I4();
    return Platform::S_OK;
}

HRESULT CCtkExternalLineCore::PutRings(std::int32_t value)
{
    return PutPoolProperty(u"NumberOfRingsBeforeAnswer", Variant(value));
}

HRESULT CCtkExternalLineCore::PoolPrefix(Bstr* out)
{
    if (!out) return Platform::E_INVALIDARG;
    *out = Bstr();
    Variant value, text;
    if (HRESULT hr = GetPoolProperty(u"Prefix", &value); Platform::FAILED(hr)) return hr;
    if (HRESULT hr = Platform::ChangeType(text, value, Platform::VT_BSTR); Platform::FAILED(hr)) return hr;
    *out = text.Str();
    return Platform::S_OK;
}

HRESULT CCtkExternalLineCore::PutPoolPrefix(const Bstr& value)
{
    // Checked before any provider is asked.
    if (!value.IsNull() && !IsDialableString(value.View())) return Platform::E_INVALIDARG;
    return PutPoolProperty(u"Prefix", Variant(value));
}

} // namespace KELvo
