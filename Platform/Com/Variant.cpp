/*
 * Implements a tagged value: vt_ tells which member of u_ is in use and what Clear has to give
 * back. Strings and arrays are heap objects owned by the variant, interfaces and record infos are
 * counted references, and VT_BYREF values are borrowed pointers that are never freed here. Copies
 * go through CopyFrom, while moves leave the source VT_EMPTY. Setters of owned content acquire the
 * new value before Clear drops the old one. Getters convert nothing, and Dereference turns a
 * borrowed value into one that stands on its own.
 */
#include "Platform/Com/Variant.h"

#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Record.h"
#include "Platform/Com/SafeArray.h"

#include <cassert>

namespace Platform {

namespace {
// Tests the whole type, so VT_UNKNOWN combined with VT_BYREF does not count as a held reference.
bool IsInterface(VARTYPE vt) { return vt == VT_UNKNOWN || vt == VT_DISPATCH; }
} // namespace

Variant::Variant(const Variant& o) { CopyFrom(o); }

Variant::Variant(Variant&& o) noexcept : vt_(o.vt_), u_(o.u_), disp_(o.disp_)
{
    // The content was taken over bit by bit; unless the source is emptied, both destructors would
    // free it.
    o.vt_ = VT_EMPTY;
    o.u_ = {};
    o.disp_ = nullptr;
}

Variant& Variant::operator=(const Variant& o)
{
    // The copy is made before anything is dropped, so if it throws the old value is still in
    // place.
    if (this != &o) {
        Variant copy(o);
        *this = std::move(copy);
    }
    return *this;
}

Variant& Variant::operator=(Variant&& o) noexcept
{
    // On a self-move, Clear would destroy the value before it could be taken.
    if (this != &o) {
        Clear();
        vt_ = std::exchange(o.vt_, VT_EMPTY);
        u_ = std::exchange(o.u_, {});
        disp_ = std::exchange(o.disp_, nullptr);
    }
    return *this;
}

Variant::~Variant() { Clear(); }

void Variant::CopyFrom(const Variant& o)
{
    // Build the copy first; *this stays empty if it throws.
    Storage u = o.u_;
    // VT_BYREF is tested first because it can be combined with VT_ARRAY; such a value is only a
    // pointer and must not be cloned. Clear uses the same order.
    if (o.vt_ & VT_BYREF) {
        // a pointer to the caller's storage: copied as it is
    } else if (o.vt_ & VT_ARRAY) {
        u.array = o.u_.array ? new SafeArray(*o.u_.array) : nullptr;
    } else if (o.vt_ == VT_BSTR) {
        u.str = new Bstr(*o.u_.str);
    } else if (IsInterface(o.vt_)) {
        // One reference covers both unk and disp_, which name the same object; disp_ is never
        // counted separately.
        if (u.unk) u.unk->AddRef();
    } else if (o.vt_ == VT_RECORD) {
        // u began as a plain copy of o.u_, so the source's data pointer is removed before
        // RecordCreateCopy fills in a new one. The info gets its AddRef only after success, so a
        // throw leaves no stray reference.
        u.record.data = nullptr;
        if (o.u_.record.info) {
            HRESULT hr = o.u_.record.info->RecordCreateCopy(o.u_.record.data, &u.record.data);
            if (FAILED(hr)) throw ComError(hr);
            o.u_.record.info->AddRef();
        }
    }
    vt_ = o.vt_;
    u_ = u;
    disp_ = o.disp_;
}

void Variant::Clear() noexcept
{
    if (vt_ & VT_BYREF) {
    } else if (vt_ & VT_ARRAY) {
        delete u_.array;
    } else if (vt_ == VT_BSTR) {
        delete u_.str;
    } else if (IsInterface(vt_)) {
        if (u_.unk) u_.unk->Release();
    } else if (vt_ == VT_RECORD) {
        if (u_.record.info) {
            // The data goes first, since destroying it needs the record info that Release may
            // free.
            u_.record.info->RecordDestroy(u_.record.data);
            u_.record.info->Release();
        }
    }
    // The reset makes a second Clear do nothing, and the setters build on this empty state.
    vt_ = VT_EMPTY;
    u_ = {};
    disp_ = nullptr;
}

// These constructors use the setters, which call Clear first, so the members must already describe
// an empty variant when the body runs.
Variant::Variant(std::int32_t v) { SetI4(v); }
Variant::Variant(std::int64_t v) { SetI8(v); }
Variant::Variant(double v) { SetR8(v); }
Variant::Variant(bool v) { SetBool(v); }
Variant::Variant(const Bstr& v) { SetStr(v); }
Variant::Variant(const char16_t* v) { SetStr(Bstr(v)); }
Variant::Variant(IUnknown* v) { SetUnknown(v); }
Variant::Variant(IDispatch* v) { SetDispatch(v); }

Variant Variant::Null()
{
    Variant v;
    v.vt_ = VT_NULL;
    return v;
}
// The setter returns an lvalue reference; without std::move the result would be copied, which for
// FromArray means a second SafeArray.
Variant Variant::Error(SCODE code) { return std::move(Variant().SetError(code)); }
Variant Variant::Date(DATE d) { return std::move(Variant().SetDate(d)); }
Variant Variant::FromUtf8(std::string_view s) { return Variant(Bstr::FromUtf8(s)); }
Variant Variant::FromArray(SafeArray array) { return std::move(Variant().SetArray(std::move(array))); }

// Null data asks the record info for a new record instead of a copy. v stays empty until the
// record exists, so a throw has nothing to undo.
Variant Variant::Record(IRecordInfo* info, const void* data)
{
    Variant v;
    if (!info) throw ComError(E_INVALIDARG);
    void* copy = nullptr;
    HRESULT hr = data ? info->RecordCreateCopy(data, &copy) : info->RecordCreate(&copy);
    if (FAILED(hr)) throw ComError(hr);
    info->AddRef();
    v.vt_ = VT_RECORD;
    v.u_.record.data = copy;
    v.u_.record.info = info;
    return v;
}

// Only the pointer is stored: the storage at p must outlive this variant and its copies, and must
// match vt, because Dereference casts by that type alone.
Variant Variant::ByRef(VARTYPE vt, void* p)
{
    Variant v;
    v.vt_ = static_cast<VARTYPE>(vt | VT_BYREF);
    v.u_.byref = p;
    return v;
}

// Clear must come first, as it frees by the old vt_ and then resets both members. v is a plain
// number passed by value, so it survives that.
#define KELVO_SETTER(Name, type, VT, member) \
    Variant& Variant::Set##Name(type v)      \
    {                                        \
        Clear();                             \
        u_.member = v;                       \
        vt_ = VT;                            \
        return *this;                        \
    }
// Int shares i4 with I4 and UInt shares ui4 with UI4; only vt_ tells them apart.
KELVO_SETTER(I1, std::int8_t, VT_I1, i1)
KELVO_SETTER(I2, std::int16_t, VT_I2, i2)
KELVO_SETTER(I4, std::int32_t, VT_I4, i4)
KELVO_SETTER(I8, std::int64_t, VT_I8, i8)
KELVO_SETTER(UI1, std::uint8_t, VT_UI1, ui1)
KELVO_SETTER(UI2, std::uint16_t, VT_UI2, ui2)
KELVO_SETTER(UI4, std::uint32_t, VT_UI4, ui4)
KELVO_SETTER(UI8, std::uint64_t, VT_UI8, ui8)
KELVO_SETTER(Int, std::int32_t, VT_INT, i4)
KELVO_SETTER(UInt, std::uint32_t, VT_UINT, ui4)
KELVO_SETTER(R4, float, VT_R4, r4)
KELVO_SETTER(R8, double, VT_R8, r8)
KELVO_SETTER(Cy, std::int64_t, VT_CY, i8)
KELVO_SETTER(Date, DATE, VT_DATE, r8)
KELVO_SETTER(Error, SCODE, VT_ERROR, i4)
#undef KELVO_SETTER

Variant& Variant::SetBool(bool v)
{
    Clear();
    // VT_BOOL is 16 bits wide and true is -1, not 1.
    u_.i2 = v ? VARIANT_TRUE : VARIANT_FALSE;
    vt_ = VT_BOOL;
    return *this;
}

Variant& Variant::SetStr(Bstr v)
{
    // Allocating before Clear keeps the old value if new throws.
    Bstr* p = new Bstr(std::move(v));
    Clear();
    u_.str = p;
    vt_ = VT_BSTR;
    return *this;
}

Variant& Variant::SetUnknown(IUnknown* v)
{
    // The reference is taken before Clear because v may be the object already held here, whose
    // last reference Clear would otherwise release.
    if (v) v->AddRef();
    Clear();
    u_.unk = v;
    vt_ = VT_UNKNOWN;
    return *this;
}

Variant& Variant::SetDispatch(IDispatch* v)
{
    // disp_ keeps the IDispatch pointer itself, so Dispatch() needs no cast back from u_.unk.
    IUnknown* unk = v;
    if (unk) unk->AddRef();
    Clear();
    u_.unk = unk;
    disp_ = v;
    vt_ = VT_DISPATCH;
    return *this;
}

Variant& Variant::SetArray(SafeArray array)
{
    // The element type must be read before the array is moved out: an array of VT_I4 is stored as
    // VT_ARRAY | VT_I4.
    VARTYPE vt = static_cast<VARTYPE>(VT_ARRAY | array.ElementType());
    SafeArray* p = new SafeArray(std::move(array));
    Clear();
    u_.array = p;
    vt_ = vt;
    return *this;
}

// The check is an assert and is gone when NDEBUG is defined, so callers must look at the type
// first.
#define KELVO_GETTER(Name, type, check, member) \
    type Variant::Name() const                  \
    {                                           \
        assert(check);                          \
        return u_.member;                       \
    }
// The types must match exactly: Int() on a VT_I4 value fails the assert although both read i4.
// Unknown() alone accepts two types. Interface and record pointers come back without an AddRef and
// are valid only while the variant holds them.
KELVO_GETTER(I1, std::int8_t, vt_ == VT_I1, i1)
KELVO_GETTER(I2, std::int16_t, vt_ == VT_I2, i2)
KELVO_GETTER(I4, std::int32_t, vt_ == VT_I4, i4)
KELVO_GETTER(I8, std::int64_t, vt_ == VT_I8, i8)
KELVO_GETTER(UI1, std::uint8_t, vt_ == VT_UI1, ui1)
KELVO_GETTER(UI2, std::uint16_t, vt_ == VT_UI2, ui2)
KELVO_GETTER(UI4, std::uint32_t, vt_ == VT_UI4, ui4)
KELVO_GETTER(UI8, std::uint64_t, vt_ == VT_UI8, ui8)
KELVO_GETTER(Int, std::int32_t, vt_ == VT_INT, i4)
KELVO_GETTER(UInt, std::uint32_t, vt_ == VT_UINT, ui4)
KELVO_GETTER(R4, float, vt_ == VT_R4, r4)
KELVO_GETTER(R8, double, vt_ == VT_R8, r8)
KELVO_GETTER(Cy, std::int64_t, vt_ == VT_CY, i8)
KELVO_GETTER(Dt, DATE, vt_ == VT_DATE, r8)
KELVO_GETTER(Scode, SCODE, vt_ == VT_ERROR, i4)
KELVO_GETTER(Bool, VARIANT_BOOL, vt_ == VT_BOOL, i2)
KELVO_GETTER(Unknown, IUnknown*, vt_ == VT_UNKNOWN || vt_ == VT_DISPATCH, unk)
KELVO_GETTER(RecordInfo, IRecordInfo*, vt_ == VT_RECORD, record.info)
KELVO_GETTER(RecordData, void*, vt_ == VT_RECORD, record.data)
KELVO_GETTER(ByRefPointer, void*, (vt_ & VT_BYREF) != 0, byref)
#undef KELVO_GETTER

const Bstr& Variant::Str() const
{
    // The reference leads into the owned string and dies with the next Clear, setter or
    // assignment.
    assert(vt_ == VT_BSTR);
    return *u_.str;
}

IDispatch* Variant::Dispatch() const
{
    assert(vt_ == VT_DISPATCH);
    return disp_;
}

const SafeArray* Variant::Array() const
{
    assert(vt_ & VT_ARRAY);
    return u_.array;
}

SafeArray* Variant::Array()
{
    assert(vt_ & VT_ARRAY);
    return u_.array;
}

HRESULT Variant::Dereference(Variant* out) const
{
    if (!(vt_ & VT_BYREF)) {
        *out = *this;
        return S_OK;
    }
    void* p = u_.byref;
    // *out is left as it was on this failure.
    if (!p) return E_INVALIDARG;
    switch (vt_ & ~VT_BYREF) {
    // Follows a chain of references: a reference to a variant that itself refers to a VT_I4 ends
    // as a plain VT_I4.
    case VT_VARIANT: return static_cast<const Variant*>(p)->Dereference(out);
    case VT_I1: out->SetI1(*static_cast<std::int8_t*>(p)); return S_OK;
    case VT_I2: out->SetI2(*static_cast<std::int16_t*>(p)); return S_OK;
    case VT_I4: out->SetI4(*static_cast<std::int32_t*>(p)); return S_OK;
    case VT_I8: out->SetI8(*static_cast<std::int64_t*>(p)); return S_OK;
    case VT_UI1: out->SetUI1(*static_cast<std::uint8_t*>(p)); return S_OK;
    case VT_UI2: out->SetUI2(*static_cast<std::uint16_t*>(p)); return S_OK;
    case VT_UI4: out->SetUI4(*static_cast<std::uint32_t*>(p)); return S_OK;
    case VT_UI8: out->SetUI8(*static_cast<std::uint64_t*>(p)); return S_OK;
    case VT_INT: out->SetInt(*static_cast<std::int32_t*>(p)); return S_OK;
    case VT_UINT: out->SetUInt(*static_cast<std::uint32_t*>(p)); return S_OK;
    case VT_R4: out->SetR4(*static_cast<float*>(p)); return S_OK;
    case VT_R8: out->SetR8(*static_cast<double*>(p)); return S_OK;
    case VT_CY: out->SetCy(*static_cast<std::int64_t*>(p)); return S_OK;
    case VT_DATE: out->SetDate(*static_cast<DATE*>(p)); return S_OK;
    case VT_ERROR: out->SetError(*static_cast<SCODE*>(p)); return S_OK;
    // Any nonzero value is normalised, so a stored 1 comes out as VARIANT_TRUE.
    case VT_BOOL: out->SetBool(*static_cast<VARIANT_BOOL*>(p) != 0); return S_OK;
    case VT_BSTR: out->SetStr(*static_cast<Bstr*>(p)); return S_OK;
    // SetUnknown and SetDispatch add a reference, so *out stays valid when the caller's pointer
    // variable changes.
    case VT_UNKNOWN: out->SetUnknown(*static_cast<IUnknown**>(p)); return S_OK;
    case VT_DISPATCH: out->SetDispatch(*static_cast<IDispatch**>(p)); return S_OK;
    // References to arrays, records and the remaining types end here.
    default: return DISP_E_BADVARTYPE;
    }
}

bool operator==(const Variant& a, const Variant& b)
{
    // Unlike VarCmp, equality never converts: a VT_I4 of 5 differs from a VT_I8 of 5.
    if (a.vt_ != b.vt_) return false;
    VARTYPE vt = a.vt_;
    // Two references are equal when they point to the same storage, whatever values lie there.
    if (vt & VT_BYREF) return a.u_.byref == b.u_.byref;
    if (vt & VT_ARRAY) {
        if (!a.u_.array || !b.u_.array) return a.u_.array == b.u_.array;
        return *a.u_.array == *b.u_.array;
    }
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    // Signed and unsigned types of one width share their bits, and the types already match, so one
    // unsigned comparison serves both.
    case VT_I1: case VT_UI1: return a.u_.ui1 == b.u_.ui1;
    case VT_I2: case VT_UI2: case VT_BOOL: return a.u_.ui2 == b.u_.ui2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: return a.u_.ui4 == b.u_.ui4;
    case VT_I8: case VT_UI8: case VT_CY: return a.u_.ui8 == b.u_.ui8;
    case VT_R4: return a.u_.r4 == b.u_.r4;
    // Floating-point rules apply: a NaN is unequal even to itself, and 0.0 equals -0.0.
    case VT_R8: case VT_DATE: return a.u_.r8 == b.u_.r8;
    case VT_BSTR: return *a.u_.str == *b.u_.str;
    case VT_UNKNOWN: case VT_DISPATCH: return IsSameObject(a.u_.unk, b.u_.unk);
    case VT_RECORD: {
        // A record without an info equals only another without one.
        if (!a.u_.record.info || !b.u_.record.info) return a.u_.record.info == b.u_.record.info;
        if (!a.u_.record.info->IsMatchingType(b.u_.record.info)) return false;
        BOOL eq = 0;
        // A comparison that fails counts as unequal.
        return SUCCEEDED(a.u_.record.info->RecordIsEqual(a.u_.record.data, b.u_.record.data, &eq)) && eq;
    }
    default: return false;
    }
}

} // namespace Platform
