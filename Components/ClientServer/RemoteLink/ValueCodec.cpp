/*
 * Turns automation values into bytes and back by three parallel recursions: SizeAt counts, WriteAt
 * writes and ReadAt reads. They must agree on the layout of each type, so a change to one needs
 * the same change in the others. Scalars go through PutRaw and ReadRaw, arrays add their bounds
 * and untyped elements, and objects are swapped for identifiers through the caller's IValueTable.
 * The depth argument grows with each nested value, and going past the limit raises an error in all
 * three.
 */
#include "Components/ClientServer/RemoteLink/ValueCodec.h"

#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/SafeArray.h"

#include <cstring>
#include <optional>

namespace KELvo::RemoteLink {

using namespace Platform;

namespace {

// Record type libraries are not registered anywhere a server could load them from.
constexpr HRESULT kLibraryNotRegistered = static_cast<HRESULT>(0x8002801D); // TYPE_E_LIBNOTREGISTERED

// Bytes of a raw element (and of a plain value's payload); 0 for types that carry none.
std::size_t RawSize(VARTYPE vt)
{
    // The 0 also serves as the test for a type that is not raw, so giving another type a size here
    // sends it through PutRaw and ReadRaw, which need a case for it.
    switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_R4: case VT_UI4: case VT_ERROR: return 4;
    case VT_R8: case VT_CY: case VT_DATE: return 8;
    default: return 0;
    }
}

bool IsInterface(VARTYPE vt) { return vt == VT_DISPATCH || vt == VT_UNKNOWN; }

// The type written on the wire for a value of type vt (its VT_BYREF cleared).
VARTYPE WireType(VARTYPE vt)
{
    // This form is kept whole because the value behind it is written with a type of its own. For
    // others the flag goes: a referenced VT_I4, 0x4003, is written as 0x0003.
    if (vt == kVariantByRef) return kVariantByRef;
    VARTYPE plain = vt & static_cast<VARTYPE>(~VT_BYREF);
    if (plain & VT_ARRAY) return plain;
    if (RawSize(plain) || plain == VT_BSTR || IsInterface(plain)) return plain;
    if (vt == VT_RECORD) return VT_RECORD;
    // Types without a wire form, a record passed by reference among them, are sent as empty values
    // instead of raising an error.
    return VT_EMPTY;
}

// Strings travel as their byte length and their bytes and are rebuilt with that length, so
// byte strings of any length (an odd one too) pass unchanged.
void WriteByteString(BodyWriter& out, const Bstr& s)
{
    const std::string bytes = s.Bytes();
    out.U32(static_cast<std::uint32_t>(bytes.size()));
    out.Bytes(bytes.data(), bytes.size());
}

// The length is checked against the bytes left when the view is taken, before the string is built.
Bstr ReadByteString(BodyReader& in)
{
    const std::uint32_t n = in.U32();
    const auto raw = in.Bytes(n);
    return Bstr::FromBytes(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

void TooDeep()
{
    throw ComError(E_INVALIDARG, "values nest too deep");
}

// The plain value a VT_BYREF scalar, string or object points to.
Variant Plain(const Variant& v)
{
    if (!(v.Type() & VT_BYREF)) return v;
    Variant out;
    HRESULT hr = v.Dereference(&out);
    if (FAILED(hr)) throw ComError(hr, "cannot read a value passed by reference");
    return out;
}

std::size_t SizeAt(const Variant& v, int depth);

// Counts type, dimension count, 8 bytes of bounds per dimension and the elements. Five VT_I2
// values in one dimension take 2 + 2 + 8 + 10 = 22 bytes. Elements of types that have no wire form
// add nothing.
std::size_t ArraySize(const SafeArray& a, int depth)
{
    std::size_t n = 2 + 2 + 8 * a.Dims();
    VARTYPE et = a.ElementType();
    for (const Variant& e : a.Elements()) {
        if (RawSize(et)) n += RawSize(et);
        else if (et == VT_BSTR) n += 4 + e.Str().ByteLength();
        else if (IsInterface(et)) n += 4;
        else if (et == VT_VARIANT) n += SizeAt(e, depth + 1);
    }
    return n;
}

// Must give exactly what WriteAt produces. A string of three UTF-16 units takes 2 bytes of type, 4
// of length and 6 of text, 12 in all.
std::size_t SizeAt(const Variant& v, int depth)
{
    if (depth > kMaxValueDepth) TooDeep();
    VARTYPE wire = WireType(v.Type());
    if (wire == kVariantByRef) {
        auto* inner = static_cast<const Variant*>(v.ByRefPointer());
        // A null reference is written as the wrapper type followed by VT_EMPTY, hence the other 2
        // bytes.
        return 2 + (inner ? SizeAt(*inner, depth + 1) : 2);
    }
    if (wire & VT_ARRAY) {
        if (v.Type() & VT_BYREF) {
            // Arrays are held by value here; a reference to one does not occur.
            return 2 + 2;
        }
        return v.Array() ? ArraySize(*v.Array(), depth) : 2 + 2;
    }
    if (wire == VT_BSTR) return 6 + Plain(v).Str().ByteLength();
    if (IsInterface(wire)) return 6;
    // A single boolean is followed by 2 filler bytes, so it takes 2 + 2 + 2; inside an array it
    // takes only 2.
    if (wire == VT_BOOL) return 6;
    if (wire == VT_RECORD) return 2 + 40; // fields cannot be listed: writing refuses the record
    if (wire == VT_EMPTY) return 2;
    return 2 + RawSize(wire);
}

// Writes the payload without a type. Floating-point values are copied bit for bit through memcpy,
// so NaN payloads and negative zero are not altered by a conversion.
void PutRaw(BodyWriter& out, const Variant& v, VARTYPE vt)
{
    switch (vt) {
    case VT_I1: out.U8(static_cast<std::uint8_t>(v.I1())); break;
    case VT_UI1: out.U8(v.UI1()); break;
    case VT_I2: out.U16(static_cast<std::uint16_t>(v.I2())); break;
    case VT_UI2: out.U16(v.UI2()); break;
    case VT_BOOL: out.U16(static_cast<std::uint16_t>(v.Bool())); break;
    case VT_I4: out.U32(static_cast<std::uint32_t>(v.I4())); break;
    case VT_UI4: out.U32(v.UI4()); break;
    case VT_ERROR: out.U32(static_cast<std::uint32_t>(v.Scode())); break;
    case VT_R4: { float f = v.R4(); std::uint32_t b; std::memcpy(&b, &f, 4); out.U32(b); break; }
    case VT_R8: { double d = v.R8(); std::uint64_t b; std::memcpy(&b, &d, 8); out.U64(b); break; }
    case VT_DATE: { double d = v.Dt(); std::uint64_t b; std::memcpy(&b, &d, 8); out.U64(b); break; }
    case VT_CY: out.U64(static_cast<std::uint64_t>(v.Cy())); break;
    default: break;
    }
}

std::uint32_t RegisterObject(IUnknown* object, IValueTable& table)
{
    if (!object) return 0;
    // COM promises one IUnknown pointer per object whichever interface is asked, so the table is
    // given the same pointer however the object was reached. Identifier 0 stands for null.
    ComPtr<IUnknown> identity;
    if (FAILED(object->QueryInterface(IID_IUnknown, identity.PutVoid())) || !identity)
        return 0;
    return table.Register(identity.Get());
}

// Appends directly to out, so an error deep inside a nested value leaves the part already written
// there; the caller has to discard it.
void WriteAt(BodyWriter& out, const Variant& v, IValueTable& table, int depth)
{
    if (depth > kMaxValueDepth) TooDeep();
    VARTYPE wire = WireType(v.Type());
    if (wire == kVariantByRef) {
        out.U16(kVariantByRef);
        auto* inner = static_cast<const Variant*>(v.ByRefPointer());
        if (inner) WriteAt(out, *inner, table, depth + 1);
        else out.U16(VT_EMPTY);
        return;
    }
    if (wire & VT_ARRAY) {
        out.U16(wire);
        const SafeArray* a = (v.Type() & VT_BYREF) ? nullptr : v.Array();
        // An absent array is written as its type with zero dimensions and no bounds.
        if (!a) {
            out.U16(0);
            return;
        }
        out.U16(static_cast<std::uint16_t>(a->Dims()));
        for (const SafeArrayBound& b : a->Bounds()) {
            out.U32(b.cElements);
            out.I32(b.lLbound);
        }
        // Elements share the array's type and carry none themselves, except VT_VARIANT elements,
        // which are written as full values.
        VARTYPE et = a->ElementType();
        for (const Variant& e : a->Elements()) {
            if (RawSize(et)) PutRaw(out, e, et);
            else if (et == VT_BSTR) WriteByteString(out, e.Str());
            else if (IsInterface(et)) {
                std::uint32_t id = 0;
                try {
                    id = RegisterObject(e.Unknown(), table);
                } catch (const ComError& err) {
                    // An element of the wrong family cannot be named to the client.
                    if (err.Error() != E_NOINTERFACE) throw;
                }
                out.U32(id);
            } else if (et == VT_VARIANT) WriteAt(out, e, table, depth + 1);
        }
        return;
    }
    // Refused before the type is written, so nothing of the record reaches the body.
    if (wire == VT_RECORD)
        throw ComError(E_NOTIMPL, "records cannot be listed field by field");
    out.U16(wire);
    if (wire == VT_EMPTY) return;
    Variant plain = Plain(v);
    if (wire == VT_BSTR) {
        WriteByteString(out, plain.Str());
    } else if (IsInterface(wire)) {
        out.U32(RegisterObject(plain.Unknown(), table));
    } else {
        PutRaw(out, plain, wire);
        // The filler after a single boolean; ReadAt skips it.
        if (wire == VT_BOOL) out.U16(0);
    }
}

void ReadRaw(BodyReader& in, VARTYPE vt, Variant* out)
{
    switch (vt) {
    case VT_I1: out->SetI1(static_cast<std::int8_t>(in.U8())); break;
    case VT_UI1: out->SetUI1(in.U8()); break;
    case VT_I2: out->SetI2(static_cast<std::int16_t>(in.U16())); break;
    case VT_UI2: out->SetUI2(in.U16()); break;
    // Any nonzero value counts as true, not just the usual -1.
    case VT_BOOL: out->SetBool(in.U16() != 0); break;
    case VT_I4: out->SetI4(in.I32()); break;
    case VT_UI4: out->SetUI4(in.U32()); break;
    case VT_ERROR: out->SetError(static_cast<SCODE>(in.U32())); break;
    case VT_R4: { std::uint32_t b = in.U32(); float f; std::memcpy(&f, &b, 4); out->SetR4(f); break; }
    case VT_R8: { std::uint64_t b = in.U64(); double d; std::memcpy(&d, &b, 8); out->SetR8(d); break; }
    case VT_DATE: { std::uint64_t b = in.U64(); double d; std::memcpy(&d, &b, 8); out->SetDate(d); break; }
    case VT_CY: out->SetCy(static_cast<std::int64_t>(in.U64())); break;
    default: break;
    }
}

// Identifier 0 gives a null pointer of the requested kind without asking the table. Otherwise
// Resolve raises an error for an unknown identifier, and a VT_DISPATCH value also needs the object
// to offer IDispatch.
void ReadObject(BodyReader& in, IValueTable& table, VARTYPE vt, Variant* out)
{
    std::uint32_t id = in.U32();
    if (id == 0) {
        if (vt == VT_DISPATCH) out->SetDispatch(nullptr);
        else out->SetUnknown(nullptr);
        return;
    }
    ComPtr<IUnknown> object = table.Resolve(id);
    if (vt == VT_UNKNOWN) {
        out->SetUnknown(object.Get());
        return;
    }
    ComPtr<IDispatch> disp;
    HRESULT hr = object->QueryInterface(IID_IDispatch, disp.PutVoid());
    if (FAILED(hr)) throw ComError(hr, "the object has no IDispatch");
    out->SetDispatch(disp.Get());
}

void ReadAt(BodyReader& in, IValueTable& table, Variant* out, int depth);

void ReadArray(BodyReader& in, IValueTable& table, VARTYPE vt, Variant* out, int depth)
{
    VARTYPE et = vt & static_cast<VARTYPE>(~(VT_ARRAY | VT_BYREF));
    std::uint16_t dims = in.U16();
    // The bounds must be present before the vector is sized from a count that the sender chose.
    in.Need(std::size_t{8} * dims);
    std::vector<SafeArrayBound> bounds(dims);
    std::uint64_t count = dims ? 1 : 0;
    for (auto& b : bounds) {
        b.cElements = in.U32();
        b.lLbound = in.I32();
        count *= b.cElements;
        // Stopping early keeps the product from growing until it wraps round. The count is already
        // above the bytes left, so the check below refuses the array.
        if (count > in.Left()) break;
    }
    // Every element takes at least a byte of the body (types that carry nothing are held
    // to a byte as well), so a count beyond the bytes left cannot be genuine.
    std::size_t least = RawSize(et) ? RawSize(et) : (et == VT_BSTR || IsInterface(et)) ? 4 : et == VT_VARIANT ? 2 : 1;
    // With 40 bytes left, a 3 by 4 array of VT_I4 claims 12 elements but only 40 / 4 = 10 can fit,
    // so it is refused before memory is taken.
    if (count > in.Left() / least) throw ComError(E_INVALIDARG, "array larger than its message");
    if (!IsSafeArrayElementType(et) || dims == 0) throw ComError(E_FAIL, "Assertion failed - *ppSA");
    std::optional<SafeArray> array;
    try {
        array.emplace(et, std::move(bounds));
    } catch (const ComError&) {
        // Whatever the array constructor reports, the caller sees the same E_FAIL as for an
        // element type that is not allowed.
        throw ComError(E_FAIL, "Assertion failed - *ppSA");
    }
    for (Variant& e : array->Elements()) {
        if (RawSize(et)) ReadRaw(in, et, &e);
        else if (et == VT_BSTR) e.SetStr(ReadByteString(in));
        else if (IsInterface(et)) ReadObject(in, table, et, &e);
        else if (et == VT_VARIANT) ReadAt(in, table, &e, depth + 1);
    }
    out->SetArray(std::move(*array));
}

// Always ends in an error. The fields are still decoded first, so a malformed one is reported with
// its own error in place of the missing library.
void ReadRecord(BodyReader& in, IValueTable& table, int depth)
{
    std::uint32_t fields = in.U32();
    in.Bytes(36);
    // A field needs at least its 2 type bytes, which bounds the loop by the size of the body.
    if (fields > in.Left() / 2) throw ComError(E_INVALIDARG, "record larger than its message");
    for (std::uint32_t i = 0; i < fields; ++i) {
        Variant field;
        ReadAt(in, table, &field, depth + 1);
    }
    throw ComError(kLibraryNotRegistered, "the record's type library is not registered");
}

void ReadAt(BodyReader& in, IValueTable& table, Variant* out, int depth)
{
    if (depth > kMaxValueDepth) TooDeep();
    // Cleared first, so a type without payload leaves an empty value and not the old content.
    out->Clear();
    VARTYPE vt = in.U16();
    if (vt & VT_ARRAY) return ReadArray(in, table, vt, out, depth);
    // The wrapper is dropped and the value behind it read in its place: 0x400C, 0x0003 and then 7
    // in four bytes gives a plain VT_I4 of 7. The depth still rises, so a long chain of wrappers
    // ends in an error and not in a stack overflow.
    if (vt == VT_VARIANT || vt == kVariantByRef) return ReadAt(in, table, out, depth + 1);
    if (RawSize(vt)) {
        ReadRaw(in, vt, out);
        if (vt == VT_BOOL) in.U16();
        return;
    }
    if (vt == VT_BSTR) {
        out->SetStr(ReadByteString(in));
        return;
    }
    if (IsInterface(vt)) return ReadObject(in, table, vt, out);
    if (vt == VT_RECORD) return ReadRecord(in, table, depth);
    // Every other type carries nothing and arrives empty.
}

} // namespace

std::size_t ValueSize(const Variant& value) { return SizeAt(value, 0); }

void WriteValue(BodyWriter& out, const Variant& value, IValueTable& table) { WriteAt(out, value, table, 0); }

void ReadValue(BodyReader& in, IValueTable& table, Variant* out) { ReadAt(in, table, out, 0); }

} // namespace KELvo::RemoteLink
