/*
 * Stores an array of one or more dimensions as one flat vector of Variants beside a list of
 * bounds. The constructor checks type and sizes and fills the vector, and Offset turns a set of
 * indices into a position in it for Get and Put. The methods that resize keep the vector's length
 * equal to the product of the element counts, changing the bounds only after the vector has
 * changed.
 */
#include "Platform/Com/SafeArray.h"

#include "Platform/Com/ErrorInfo.h"

#include <limits>

namespace Platform {

bool IsSafeArrayElementType(VARTYPE vt)
{
    switch (vt) {
    case VT_VARIANT: case VT_BSTR: case VT_BOOL: case VT_I1: case VT_I2: case VT_I4: case VT_I8:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_INT: case VT_UINT: case VT_R4:
    case VT_R8: case VT_CY: case VT_DATE: case VT_ERROR: case VT_UNKNOWN: case VT_DISPATCH:
        return true;
    default:
        return false;
    }
}

SafeArray::SafeArray(VARTYPE elementType, std::vector<SafeArrayBound> bounds)
    : vt_(elementType), bounds_(std::move(bounds))
{
    if (!IsSafeArrayElementType(vt_))
        throw ComError(DISP_E_BADVARTYPE);
    if (bounds_.empty())
        throw ComError(E_INVALIDARG);
    std::uint64_t total = 1;
    for (const SafeArrayBound& b : bounds_) {
        // The product is checked after each factor, so at most 2^31-1 is multiplied by a ULONG,
        // which cannot overflow 64 bits. A dimension of no elements is allowed and makes the total
        // zero.
        total *= b.cElements;
        // The upper bound must stay a LONG, and the whole array addressable.
        if (total > std::uint64_t(std::numeric_limits<LONG>::max()) ||
            std::int64_t(b.lLbound) + std::int64_t(b.cElements) - 1 > std::numeric_limits<LONG>::max())
            throw ComError(E_INVALIDARG);
    }
    Variant init;
    if (vt_ != VT_VARIANT)
        ChangeType(init, Variant(), vt_); // the element type's zero: 0, "", False, null object
    items_.assign(static_cast<std::size_t>(total), init);
}

SafeArray::SafeArray(VARTYPE elementType, ULONG count, LONG lowerBound)
    : SafeArray(elementType, std::vector<SafeArrayBound>{{count, lowerBound}})
{
}

HRESULT SafeArray::GetLBound(UINT dim, LONG* out) const
{
    if (!out) return E_POINTER;
    if (dim < 1 || dim > bounds_.size()) return DISP_E_BADINDEX;
    *out = bounds_[dim - 1].lLbound;
    return S_OK;
}

HRESULT SafeArray::GetUBound(UINT dim, LONG* out) const
{
    if (!out) return E_POINTER;
    if (dim < 1 || dim > bounds_.size()) return DISP_E_BADINDEX;
    // Three elements from lower bound 5 end at 7; with no elements the result is 4, one below the
    // lower bound.
    const SafeArrayBound& b = bounds_[dim - 1];
    *out = static_cast<LONG>(std::int64_t(b.lLbound) + std::int64_t(b.cElements) - 1);
    return S_OK;
}

HRESULT SafeArray::RedimLastDimension(ULONG count)
{
    // The last dimension varies slowest in storage: its elements are whole slices at the end.
    std::uint64_t slice = 1;
    // With dimensions of 3 and 4 elements, slice is 3, and a count of 5 gives 15 items: the first
    // 12 stay where they are and 3 are added. Resizing another dimension this way would shift
    // items to wrong indices.
    for (std::size_t d = 0; d + 1 < bounds_.size(); ++d) slice *= bounds_[d].cElements;
    const std::uint64_t total = slice * count;
    const SafeArrayBound& last = bounds_.back();
    if (total > std::uint64_t(std::numeric_limits<LONG>::max()) ||
        std::int64_t(last.lLbound) + std::int64_t(count) - 1 > std::numeric_limits<LONG>::max())
        return E_INVALIDARG;
    try {
        Variant init;
        if (vt_ != VT_VARIANT)
            ChangeType(init, Variant(), vt_);
        items_.resize(static_cast<std::size_t>(total), init);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    bounds_.back().cElements = count;
    return S_OK;
}

HRESULT SafeArray::InsertElement(std::size_t position, const Variant& value)
{
    if (bounds_.size() != 1 || position > items_.size()) return E_INVALIDARG;
    // The new upper bound is the lower bound plus the old count: 4 elements from 1 end at 4, and
    // one more ends at 1 + 4 = 5.
    if (items_.size() + 1 > std::size_t(std::numeric_limits<LONG>::max()) ||
        std::int64_t(bounds_[0].lLbound) + std::int64_t(items_.size()) > std::numeric_limits<LONG>::max())
        return E_INVALIDARG;
    // Built before the vector is touched, so a failed conversion changes nothing, and value may
    // even refer to an element of this array.
    Variant stored;
    if (vt_ == VT_VARIANT) {
        stored = value;
    } else if (HRESULT hr = ChangeType(stored, value, vt_); FAILED(hr)) {
        return hr;
    }
    try {
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), std::move(stored));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    ++bounds_[0].cElements;
    return S_OK;
}

HRESULT SafeArray::RemoveElement(std::size_t position)
{
    // Unlike in InsertElement, a position equal to the size is refused, so an empty array refuses
    // every position and cElements cannot wrap below zero.
    if (bounds_.size() != 1 || position >= items_.size()) return E_INVALIDARG;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
    --bounds_[0].cElements;
    return S_OK;
}

HRESULT SafeArray::Offset(std::span<const LONG> indices, std::size_t* out) const
{
    if (indices.size() != bounds_.size()) return E_INVALIDARG;
    std::size_t offset = 0, stride = 1;
    for (std::size_t d = 0; d < bounds_.size(); ++d) {
        // Taken from the lower bound in 64 bits, so extreme indices cannot overflow. For 3
        // elements from 1 and 2 from 0, indices (2, 1) give 1 * 1 + 1 * 3 = 4. A dimension of no
        // elements refuses every index.
        std::int64_t i = std::int64_t(indices[d]) - bounds_[d].lLbound;
        if (i < 0 || i >= std::int64_t(bounds_[d].cElements)) return DISP_E_BADINDEX;
        offset += static_cast<std::size_t>(i) * stride;
        stride *= bounds_[d].cElements;
    }
    *out = offset;
    return S_OK;
}

HRESULT SafeArray::Get(std::span<const LONG> indices, Variant* out) const
{
    if (!out) return E_POINTER;
    std::size_t at;
    HRESULT hr = Offset(indices, &at);
    if (FAILED(hr)) return hr;
    try {
        *out = items_[at];
    } catch (const ComError& e) {
        return e.Error();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT SafeArray::Put(std::span<const LONG> indices, const Variant& value)
{
    std::size_t at;
    HRESULT hr = Offset(indices, &at);
    if (FAILED(hr)) return hr;
    try {
        if (vt_ == VT_VARIANT) {
            items_[at] = value;
        } else {
            // Converted aside, so that the element keeps its old value when the conversion fails.
            Variant converted;
            hr = ChangeType(converted, value, vt_);
            if (FAILED(hr)) return hr;
            items_[at] = std::move(converted);
        }
    } catch (const ComError& e) {
        return e.Error();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

bool operator==(const SafeArray& a, const SafeArray& b)
{
    // The shape counts as well as the items: a 2 by 3 and a 3 by 2 array with equal items differ,
    // and so do arrays with different lower bounds.
    if (a.vt_ != b.vt_ || a.bounds_.size() != b.bounds_.size()) return false;
    for (std::size_t i = 0; i < a.bounds_.size(); ++i)
        if (a.bounds_[i].cElements != b.bounds_[i].cElements || a.bounds_[i].lLbound != b.bounds_[i].lLbound)
            return false;
    return a.items_ == b.items_;
}

} // namespace Platform
