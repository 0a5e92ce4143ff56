// Arrays of Automation values with one or more dimensions and a lower bound per dimension.
#pragma once
#include "Platform/Com/Variant.h"

#include <initializer_list>
#include <span>
#include <vector>

namespace Platform {

struct SafeArrayBound {
    ULONG cElements = 0;
    LONG lLbound = 0;
};

// Each element is kept as a Variant of the element type (any type for VT_VARIANT arrays).
// Indices are given in dimension order, the first dimension first; in storage the first
// dimension varies fastest, as in the arrays scripts and marshalled calls exchange.
class SafeArray {
public:
    // Element types: VT_VARIANT, VT_BSTR, VT_BOOL, VT_I1..VT_UI8, VT_INT, VT_UINT, VT_R4,
    // VT_R8, VT_CY, VT_DATE, VT_ERROR, VT_UNKNOWN, VT_DISPATCH. Another type, no bounds, or
    // more than 2^31 elements in all throw a ComError (DISP_E_BADVARTYPE / E_INVALIDARG).
    SafeArray(VARTYPE elementType, std::vector<SafeArrayBound> bounds);
    // A one-dimensional array of count elements from lowerBound.
    SafeArray(VARTYPE elementType, ULONG count, LONG lowerBound = 0);

    VARTYPE ElementType() const { return vt_; }
    UINT Dims() const { return static_cast<UINT>(bounds_.size()); }
    // Bounds of dimension dim (1-based, as callers of arrays count them).
    HRESULT GetLBound(UINT dim, LONG* out) const;
    HRESULT GetUBound(UINT dim, LONG* out) const;
    const std::vector<SafeArrayBound>& Bounds() const { return bounds_; }
    std::size_t Count() const { return items_.size(); }

    // Element access; an index outside its dimension's bounds is DISP_E_BADINDEX, a wrong
    // number of indices E_INVALIDARG. Put converts the value to the element type
    // (ChangeType) unless the array holds VARIANTs.
    HRESULT Get(std::span<const LONG> indices, Variant* out) const;
    HRESULT Put(std::span<const LONG> indices, const Variant& value);
    HRESULT Get(std::initializer_list<LONG> indices, Variant* out) const
    {
        return Get(std::span<const LONG>(indices.begin(), indices.size()), out);
    }
    HRESULT Put(std::initializer_list<LONG> indices, const Variant& value)
    {
        return Put(std::span<const LONG>(indices.begin(), indices.size()), value);
    }

    // Gives the last dimension count elements, its lower bound kept (ReDim Preserve): the
    // elements whose last index stays in bounds keep their values, new ones are the element
    // type's zero. E_INVALIDARG beyond the limits the constructor sets; E_OUTOFMEMORY when
    // the elements cannot be allocated. The array is unchanged on failure.
    HRESULT RedimLastDimension(ULONG count);

    // One-dimensional arrays: an element inserted at a position counted from the lower bound
    // (0 ... Count(); Count() appends), the elements from there on moving up by one; or the
    // element at a position removed, those after it moving down. The lower bound is kept;
    // the inserted value is converted as Put converts it. E_INVALIDARG for an array of more
    // dimensions or a position outside those ranges; the array is unchanged on failure.
    HRESULT InsertElement(std::size_t position, const Variant& value);
    HRESULT RemoveElement(std::size_t position);

    // All elements in storage order.
    std::span<const Variant> Elements() const { return items_; }
    std::span<Variant> Elements() { return items_; }

    friend bool operator==(const SafeArray& a, const SafeArray& b);

private:
    HRESULT Offset(std::span<const LONG> indices, std::size_t* out) const;

    VARTYPE vt_;
    std::vector<SafeArrayBound> bounds_;
    std::vector<Variant> items_;
};

// Whether a SafeArray can hold elements of type vt.
bool IsSafeArrayElementType(VARTYPE vt);

} // namespace Platform
