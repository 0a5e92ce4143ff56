// Element access to an array of VARIANTs that the distributor's callers pass (property
// names and values, bulk rows), with the bounds failure its clients know.
#pragma once
#include "Platform/Com/SafeArray.h"

#include <cstddef>

namespace KELvo::Acd {

class CVariantArrayAccess {
public:
    // A null array raises E_INVALIDARG, an array of another element type DISP_E_BADVARTYPE.
    explicit CVariantArrayAccess(Platform::SafeArray* array);

    std::size_t GetSize() const { return m_elements.size(); }
    // An index not below GetSize() (a negative one counts as a large one) raises
    // E_INVALIDARG "Assertion failed - GetSize()>(UINT)index".
    Platform::Variant& operator[](int index) const;

private:
    std::span<Platform::Variant> m_elements;
};

} // namespace KELvo::Acd
