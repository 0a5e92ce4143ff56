/*
 * Turns frame headers and the values of calls into bytes and back. Put appends to a Writer and Get
 * takes from a Reader in the same order; plain values carry no tag, so each pair must agree on
 * order and width. A variant travels as a 16-bit type and then its payload, through PutValue and
 * GetValue, which recurse into PutArray and GetArray for arrays. Object references are left to the
 * ObjectTable behind the Writer or Reader. A value that cannot be sent raises ComError, and a body
 * that does not parse raises MalformedFrame.
 */
#include "Platform/Ipc/Marshal.h"
#include "Platform/Ipc/Frame.h"

#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/SafeArray.h"

#include <optional>

namespace Platform::Ipc {

void EncodeHeader(const FrameHeader& h, std::uint8_t* out)
{
    // The copy keeps the machine's byte order, which Writer::Scalar asserts to be little-endian: a
    // length of 300 becomes 2C 01 00 00.
    std::memcpy(out, &h.length, 4);
    out[4] = kVersion;
    out[5] = static_cast<std::uint8_t>(h.kind);
    out[6] = out[7] = 0;
    std::memcpy(out + 8, &h.call, 4);
}

// The length and call number are stored before the checks, so after false they are unverified; the
// kind is set only on success. The caller must supply kHeaderSize readable bytes.
bool DecodeHeader(const std::uint8_t* in, FrameHeader* h, const char** why)
{
    std::memcpy(&h->length, in, 4);
    std::memcpy(&h->call, in + 8, 4);
    if (in[4] != kVersion)
        return *why = "unknown version", false;
    // The raw byte is tested before it becomes a FrameKind: 0 and 6 are refused. The range test
    // relies on the kinds being numbered without gaps.
    if (in[5] < static_cast<std::uint8_t>(FrameKind::Hello) || in[5] > static_cast<std::uint8_t>(FrameKind::Release))
        return *why = "unknown frame kind", false;
    if (in[6] != 0 || in[7] != 0)
        return *why = "reserved bits set", false;
    if (h->length > kMaxBody)
        return *why = "frame above the maximum size", false;
    h->kind = static_cast<FrameKind>(in[5]);
    return true;
}

void Get(Reader& r, bool& v)
{
    // Read as a byte, because a bool holding anything but 0 or 1 would be undefined behaviour.
    std::uint8_t b = r.Scalar<std::uint8_t>();
    if (b > 1)
        throw MalformedFrame("a truth value is neither 0 nor 1");
    v = b != 0;
}

void Put(Writer& w, const GUID& v)
{
    // Field by field, 4 + 2 + 2 + 8 = 16 bytes; the first three travel as numbers, the last as
    // plain bytes.
    w.Scalar(v.Data1);
    w.Scalar(v.Data2);
    w.Scalar(v.Data3);
    w.Bytes(v.Data4, 8);
}

void Get(Reader& r, GUID& v)
{
    v.Data1 = r.Scalar<std::uint32_t>();
    v.Data2 = r.Scalar<std::uint16_t>();
    v.Data3 = r.Scalar<std::uint16_t>();
    r.Bytes(v.Data4, 8);
}

namespace {

constexpr std::uint32_t kNullString = 0xFFFFFFFF;

void PutText(Writer& w, std::u16string_view s, bool null)
{
    if (null) {
        w.Scalar(kNullString);
        return;
    }
    // The count 0xFFFFFFFF would read back as null, and a larger one would be cut by the cast
    // below, so 0xFFFFFFFE units is the limit.
    if (s.size() >= kNullString)
        throw ComError(E_INVALIDARG, "a string is too long for the channel");
    w.Scalar(static_cast<std::uint32_t>(s.size()));
    w.Bytes(s.data(), s.size() * sizeof(char16_t));
}

} // namespace

void Put(Writer& w, const Bstr& v) { PutText(w, v.View(), v.IsNull()); }
void Put(Writer& w, const char16_t* v) { PutText(w, v ? std::u16string_view(v) : std::u16string_view(), !v); }

void Get(Reader& r, Bstr& v)
{
    std::uint32_t n = r.Scalar<std::uint32_t>();
    if (n == kNullString) {
        v = Bstr();
        return;
    }
    // Checked before the string is allocated, and by division so that no product can overflow:
    // with 11 bytes left, 5 units pass and 6 do not.
    if (n > r.Remaining() / sizeof(char16_t))
        throw MalformedFrame("a string is longer than its frame");
    std::u16string s(n, u'\0');
    r.Bytes(s.data(), n * sizeof(char16_t));
    v = Bstr(std::move(s));
}

void PutObject(Writer& w, IUnknown* p, const IID& iid)
{
    // Without a table only null can travel, as the single byte 0 that GetObjectAs expects in the
    // same situation.
    if (!w.Objects()) {
        if (p)
            throw ComError(E_UNEXPECTED, "an object reference cannot travel here");
        w.Scalar<std::uint8_t>(0);
        return;
    }
    w.Objects()->WriteObject(w, p, iid);
}

void GetObject(Reader& r, const IID& iid, void** out)
{
    // The reference was valid but the object lacks the interface: null, as a failed query gives.
    (void)GetObjectAs(r, iid, out);
}

// A null reference without a table gives S_OK and null, so callers must test the pointer as well
// as the result. On a failure the pointer is null too.
HRESULT GetObjectAs(Reader& r, const IID& iid, void** out)
{
    *out = nullptr;
    if (!r.Objects()) {
        if (r.Scalar<std::uint8_t>() != 0)
            throw MalformedFrame("an object reference where none can travel");
        return S_OK;
    }
    HRESULT hr = r.Objects()->ReadObject(r, iid, out);
    if (FAILED(hr))
        *out = nullptr;
    return hr;
}

namespace {

// Element values of arrays and variants, without their type.
void PutValue(Writer& w, VARTYPE vt, const Variant& v);
void GetValue(Reader& r, VARTYPE vt, Variant& v);

// Types whose payload is empty or one scalar. Put admits a variant by this list, so a type added
// here also needs a case of the same width in both PutValue and GetValue.
bool Fixed(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_BOOL: case VT_I4:
    case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: case VT_R4: case VT_I8: case VT_UI8: case VT_R8:
    case VT_CY: case VT_DATE:
        return true;
    default:
        return false;
    }
}

// Element type, dimension count, a count and lower bound for each dimension, then the elements. A
// 2 by 3 array of VT_I4 takes 2 + 4 + 16 + 24 = 46 bytes.
void PutArray(Writer& w, const SafeArray& a)
{
    w.Scalar<std::uint16_t>(a.ElementType());
    w.Scalar<std::uint32_t>(a.Dims());
    for (const SafeArrayBound& b : a.Bounds()) {
        w.Scalar<std::uint32_t>(b.cElements);
        w.Scalar<std::int32_t>(b.lLbound);
    }
    for (const Variant& e : a.Elements())
        PutValue(w, a.ElementType() == VT_VARIANT ? VT_VARIANT : a.ElementType(), e);
}

SafeArray GetArray(Reader& r)
{
    VARTYPE vt = r.Scalar<std::uint16_t>();
    if (!IsSafeArrayElementType(vt))
        throw MalformedFrame("an array of a type that arrays cannot hold");
    std::uint32_t dims = r.Scalar<std::uint32_t>();
    // Refused before the bounds are allocated, so the peer's number cannot size the vector.
    if (dims == 0 || dims > 64)
        throw MalformedFrame("an array with " + std::to_string(dims) + " dimensions");
    std::vector<SafeArrayBound> bounds(dims);
    std::uint64_t total = 1;
    for (SafeArrayBound& b : bounds) {
        b.cElements = r.Scalar<std::uint32_t>();
        b.lLbound = r.Scalar<std::int32_t>();
        // The product cannot overflow: the previous total passed the check below, so it is at most
        // the bytes remaining, and it is multiplied by a 32-bit count. With about 5000 bytes left,
        // bounds of 1000 and 1000 fail at the second, when the total reaches 1000000. A zero bound
        // gives an empty array, which passes.
        total *= b.cElements;
        // Every element takes at least one byte, so the frame bounds the count.
        if (total > r.Remaining())
            throw MalformedFrame("an array has more elements than its frame can hold");
    }
    std::optional<SafeArray> a;
    try {
        a.emplace(vt, std::move(bounds));
    } catch (const ComError&) {
        // Converted because the array came from the peer: CallRaw handles only MalformedFrame
        // while it reads a reply.
        throw MalformedFrame("an array the object model refuses");
    }
    for (Variant& e : a->Elements())
        GetValue(r, vt, e);
    return std::move(*a);
}

void PutValue(Writer& w, VARTYPE vt, const Variant& v)
{
    if (vt == VT_VARIANT) {
        Put(w, v);
        return;
    }
    // Elements carry no type of their own unless the array is of VT_VARIANT, so one of another
    // type would be read with the wrong width and shift everything after it.
    if (v.Type() != vt)
        throw ComError(DISP_E_TYPEMISMATCH, "an array element does not have the array's type");
    switch (vt) {
    case VT_EMPTY: case VT_NULL: return;
    case VT_I1: return w.Scalar(v.I1());
    case VT_UI1: return w.Scalar(v.UI1());
    case VT_I2: return w.Scalar(v.I2());
    case VT_UI2: return w.Scalar(v.UI2());
    case VT_BOOL: return w.Scalar(v.Bool());
    case VT_I4: return w.Scalar(v.I4());
    case VT_UI4: return w.Scalar(v.UI4());
    case VT_INT: return w.Scalar(v.Int());
    case VT_UINT: return w.Scalar(v.UInt());
    case VT_ERROR: return w.Scalar(v.Scode());
    case VT_R4: return w.Scalar(v.R4());
    case VT_I8: return w.Scalar(v.I8());
    case VT_UI8: return w.Scalar(v.UI8());
    case VT_R8: return w.Scalar(v.R8());
    case VT_CY: return w.Scalar(v.Cy());
    case VT_DATE: return w.Scalar(v.Dt());
    case VT_BSTR: return Put(w, v.Str());
    case VT_UNKNOWN: return PutObject(w, v.Unknown(), IID_IUnknown);
    case VT_DISPATCH: return PutObject(w, v.Dispatch(), IID_IDispatch);
    default:
        if (vt & VT_ARRAY) {
            if (!v.Array())
                throw ComError(DISP_E_BADVARTYPE, "an array variant without its array");
            return PutArray(w, *v.Array());
        }
        throw ComError(DISP_E_BADVARTYPE, "a value of type " + std::to_string(vt) + " cannot cross processes");
    }
}

void GetValue(Reader& r, VARTYPE vt, Variant& v)
{
    if (vt == VT_VARIANT) {
        Get(r, v);
        return;
    }
    switch (vt) {
    case VT_EMPTY: v.Clear(); return;
    case VT_NULL: v = Variant::Null(); return;
    case VT_I1: v.SetI1(r.Scalar<std::int8_t>()); return;
    case VT_UI1: v.SetUI1(r.Scalar<std::uint8_t>()); return;
    case VT_I2: v.SetI2(r.Scalar<std::int16_t>()); return;
    case VT_UI2: v.SetUI2(r.Scalar<std::uint16_t>()); return;
    case VT_BOOL: {
        auto b = r.Scalar<VARIANT_BOOL>();
        // Here true is VARIANT_TRUE, 16 bits all set, unlike the single byte 1 of a plain bool; a
        // 1 is refused.
        if (b != VARIANT_TRUE && b != VARIANT_FALSE)
            throw MalformedFrame("a boolean variant is neither true nor false");
        v.SetBool(b == VARIANT_TRUE);
        return;
    }
    case VT_I4: v.SetI4(r.Scalar<std::int32_t>()); return;
    case VT_UI4: v.SetUI4(r.Scalar<std::uint32_t>()); return;
    case VT_INT: v.SetInt(r.Scalar<std::int32_t>()); return;
    case VT_UINT: v.SetUInt(r.Scalar<std::uint32_t>()); return;
    case VT_ERROR: v.SetError(r.Scalar<SCODE>()); return;
    case VT_R4: v.SetR4(r.Scalar<float>()); return;
    case VT_I8: v.SetI8(r.Scalar<std::int64_t>()); return;
    case VT_UI8: v.SetUI8(r.Scalar<std::uint64_t>()); return;
    case VT_R8: v.SetR8(r.Scalar<double>()); return;
    case VT_CY: v.SetCy(r.Scalar<std::int64_t>()); return;
    case VT_DATE: v.SetDate(r.Scalar<double>()); return;
    case VT_BSTR: {
        Bstr s;
        Get(r, s);
        v.SetStr(std::move(s));
        return;
    }
    case VT_UNKNOWN: {
        ComPtr<IUnknown> p;
        // GetObject ignores a failed query, so an object without the interface arrives as a null
        // pointer and the rest of the frame is still read.
        GetObject(r, IID_IUnknown, p.PutVoid());
        v.SetUnknown(p.Get());
        return;
    }
    case VT_DISPATCH: {
        ComPtr<IDispatch> p;
        GetObject(r, IID_IDispatch, p.PutVoid());
        v.SetDispatch(p.Get());
        return;
    }
    default:
        // Only VT_ARRAY with an element type passes: 0x2003 (VT_ARRAY with VT_I4) does, while
        // 0x6003, which adds VT_BYREF, does not.
        if ((vt & VT_ARRAY) && IsSafeArrayElementType(vt & VT_TYPEMASK) && !(vt & ~(VT_ARRAY | VT_TYPEMASK))) {
            // An array of variants comes back here through Get for each array inside it, so this
            // bounds the stack: 16 levels pass and the 17th throws.
            if (++r.depth > Reader::kMaxDepth)
                throw MalformedFrame("values nest too deeply");
            SafeArray a = GetArray(r);
            // The element type travels twice, in the variant's type and in the array's own header,
            // and the two must agree.
            if ((a.ElementType() | VT_ARRAY) != vt)
                throw MalformedFrame("an array variant whose array has another type");
            v.SetArray(std::move(a));
            --r.depth;
            return;
        }
        throw MalformedFrame("a value of unknown type " + std::to_string(vt));
    }
}

} // namespace

void Put(Writer& w, const Variant& v)
{
    VARTYPE vt = v.Type();
    // Tested first, because a by-reference array has the VT_ARRAY bit and would pass the next
    // check.
    if (vt & VT_BYREF)
        throw ComError(DISP_E_BADVARTYPE, "a reference to storage cannot cross processes");
    if (!Fixed(vt) && vt != VT_BSTR && vt != VT_UNKNOWN && vt != VT_DISPATCH && !(vt & VT_ARRAY))
        throw ComError(DISP_E_BADVARTYPE, "a value of type " + std::to_string(vt) + " cannot cross processes");
    w.Scalar<std::uint16_t>(vt);
    PutValue(w, vt, v);
}

void Get(Reader& r, Variant& v)
{
    VARTYPE vt = r.Scalar<std::uint16_t>();
    // GetValue would answer VT_VARIANT by calling Get again without counting depth, so a body of
    // repeated tags could recurse once for every two bytes.
    if (vt == VT_VARIANT)
        throw MalformedFrame("a variant that claims to hold a variant");
    GetValue(r, vt, v);
}

} // namespace Platform::Ipc
