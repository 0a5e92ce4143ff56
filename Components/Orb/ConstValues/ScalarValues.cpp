/*
 * Loads the scalar values and pairs from their configuration properties and hands pairs out as
 * separate objects. Loading reads with a fixed required type, so the reader does the conversion,
 * while a pair's value is read free of a type. A pair object is built anew for each request from
 * the key and value held at that moment.
 */
#include "Components/Orb/ConstValues/ScalarValues.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Orb/ConstValues/ValueReading.h"

namespace KELvo::Values {

void CStringValue::LoadFrom(IConfigObjectReader* reader)
{
    const Variant text = ReadProperty(reader, Bstr(u"Value"), Platform::VT_BSTR);
    value_ = Variant(ZeroTerminated(text.Str()));
}

void CNumberValue::LoadFrom(IConfigObjectReader* reader)
{
    const Variant number = ReadProperty(reader, Bstr(u"Value"), Platform::VT_I4);
    value_ = Variant(number.I4());
}

void CConcatenationValue::LoadFrom(IConfigObjectReader* reader)
{
    const Variant first = ReadProperty(reader, Bstr(u"First"), Platform::VT_BSTR);
    const Variant second = ReadProperty(reader, Bstr(u"Second"), Platform::VT_BSTR);
    std::u16string joined(first.Str().View());
    joined += second.Str().View();
    // The cut at the first NUL comes after the joining, so a NUL in First also drops Second: "a",
    // NUL, "b" followed by "c" is kept as "a".
    value_ = Variant(ZeroTerminated(Bstr(std::move(joined))));
}

void CKVPairValue::LoadFrom(IConfigObjectReader* reader)
{
    key_ = ReadProperty(reader, Bstr(u"Key"), Platform::VT_BSTR).Str();
    value_ = ReadFreeValue(reader, Bstr(u"Value"));
}

HRESULT CKVPairValue::get_Value(Variant* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        // The cast goes through IKVPair to select that interface's IDispatch, the one whose
        // default member is the key.
        const ComPtr<CKVPairSnapshot> pair = CKVPairSnapshot::Make(key_, value_);
        *pVal = Variant(static_cast<Platform::IDispatch*>(static_cast<IKVPair*>(pair.Get())));
    });
}

HRESULT CKVPairValue::GetInterface(REFIID iid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    return Platform::ComBoundary([&] {
        const ComPtr<CKVPairSnapshot> pair = CKVPairSnapshot::Make(key_, value_);
        // On success the caller's reference from QueryInterface keeps the pair alive after the
        // local pointer goes; on failure the pair is released with it.
        if (HRESULT hr = pair->QueryInterface(iid, ppv); Platform::FAILED(hr)) ThrowComError(hr);
    });
}

CKVPairSnapshot::CKVPairSnapshot(const Bstr& key, const Variant& value) : lock_(Module()), key_(key), value_(value) {}

HRESULT CKVPairSnapshot::get_Key(Bstr* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    return Platform::ComBoundary([&] { *pVal = key_; });
}

HRESULT CKVPairSnapshot::get_Value(Variant* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    return Platform::ComBoundary([&] { *pVal = value_; });
}

HRESULT CKVPairSnapshot::GetInterface(REFIID iid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    // The type is compared without masking, so a by-reference object (0x4009) counts as holding
    // none and gets E_FAIL.
    const bool holdsObject = value_.Type() == Platform::VT_DISPATCH || value_.Type() == Platform::VT_UNKNOWN;
    // Reading the pointer as IUnknown serves both types, because IDispatch derives from IUnknown.
    if (!holdsObject || !value_.Unknown()) return Platform::E_FAIL;
    return Platform::ComBoundary([&] {
        if (HRESULT hr = value_.Unknown()->QueryInterface(iid, ppv); Platform::FAILED(hr)) ThrowComError(hr);
    });
}

HRESULT CKVPairSnapshot::InterfaceSupportsErrorInfo(REFIID riid)
{
    return riid == Platform::IID_IDispatch || riid == IID_IKVPair ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::Values
