// Property map items to and from Automation values.
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/PropertyMap/PropertyMap.h"
#include "Platform/Com/Variant.h"

namespace KELvo {

using Platform::Variant;

// Time, Binary and Node have no case here and end in E_NOTIMPL.
void CPropertyMapItem::ToVariant(Variant& out) const
{
    switch (m_type) {
    case TVMF_VT_EMPTY:
        out.Clear();
        break;
    case TVMF_VT_INT:
        out.SetI4(m_scalar);
        break;
    case TVMF_VT_BOOL:
        out.SetBool(m_scalar != 0);
        break;
    case TVMF_VT_STRING:
    case TVMF_VT_OBJECT:
    case TVMF_VT_REF:
    case TVMF_VT_FILE:
        // Object, Ref and File become plain strings, so FromVariant reads them back as String.
        out.SetStr(GetBstr());
        break;
    case TVMF_VT_FLOAT:
        out.SetR8(GetFloat());
        break;
    case TVMF_VT_BIGINT:
        // The raw 64-bit integer, not scaled as currency.
        out.SetCy(GetBigInt());
        break;
    default:
        ThrowComError(Platform::E_NOTIMPL);
    }
}

void CPropertyMapItem::FromVariant(const Variant& value)
{
    switch (value.Type()) {
    case Platform::VT_EMPTY:
    case Platform::VT_NULL:
        // Empty and null both become Empty, so the difference between them is lost.
        SetScalar(TVMF_VT_EMPTY, 0);
        return;
    case Platform::VT_I2:
    case Platform::VT_I1:
    case Platform::VT_UI1:
    case Platform::VT_UI2:
    case Platform::VT_UI4: {
        Variant converted;
        // A failed conversion is raised with its own HRESULT before SetInt runs, so the item keeps
        // its old value.
        const HRESULT hr = Platform::ChangeType(converted, value, Platform::VT_I4);
        if (Platform::FAILED(hr))
            ThrowComError(hr);
        SetInt(converted.I4());
        return;
    }
    case Platform::VT_I4:
        SetInt(value.I4());
        return;
    case Platform::VT_R4:
        // Widening keeps the float's exact value, so 0.1f becomes about 0.10000000149.
        SetFloat(value.R4());
        return;
    case Platform::VT_R8:
        SetFloat(value.R8());
        return;
    case Platform::VT_CY:
        SetBigInt(value.Cy());
        return;
    case Platform::VT_BSTR: {
        const std::u16string_view text = value.Str().View();
        // Borrows the variant's text, so the variant must stay alive and unchanged until the item
        // is copied with CopyFrom.
        SetStringRef(TVMF_VT_STRING, text.data(), text.size());
        return;
    }
    case Platform::VT_BOOL:
        // Anything but VARIANT_FALSE counts as true and is stored as 1.
        SetBool(value.Bool() != Platform::VARIANT_FALSE);
        return;
    default: {
        Variant converted;
        const HRESULT hr = Platform::ChangeType(converted, value, Platform::VT_BSTR);
        if (Platform::FAILED(hr))
            ThrowComError(hr);
        const std::u16string_view text = converted.Str().View();
        // An owned copy, because converted is destroyed on return and a borrowed pointer would
        // dangle.
        SetString(TVMF_VT_STRING, text.data(), static_cast<std::ptrdiff_t>(text.size()));
        return;
    }
    }
}

} // namespace KELvo
