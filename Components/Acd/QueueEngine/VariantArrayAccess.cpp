/*
 * Checks a caller's array once, at construction, and then gives bounds-checked access to its
 * elements through a span that owns nothing.
 */
#include "Components/Acd/QueueEngine/VariantArrayAccess.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo::Acd {

CVariantArrayAccess::CVariantArrayAccess(Platform::SafeArray* array)
{
    if (!array)
        ThrowComError(Platform::E_INVALIDARG);
    if (array->ElementType() != Platform::VT_VARIANT)
        ThrowComError(Platform::DISP_E_BADVARTYPE);
    m_elements = array->Elements();
}

Platform::Variant& CVariantArrayAccess::operator[](int index) const
{
    // The cast turns -1 into 4294967295, so one comparison refuses negative indexes too.
    if (static_cast<unsigned>(index) >= m_elements.size())
        ThrowComErrorDescription(Platform::E_INVALIDARG, std::string_view("Assertion failed - GetSize()>(UINT)index"));
    return m_elements[static_cast<unsigned>(index)];
}

} // namespace KELvo::Acd
