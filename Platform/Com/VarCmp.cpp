/*
 * Orders two variants or two strings. VarCmp follows references, sorts each type into a Kind and
 * then tries the cases in turn: null, kinds without an order, strings, integers, currency and at
 * last doubles. VarBstrCmp compares code units and folds case through FoldCase when asked.
 * VARCMP_LT has the same value as S_OK, so callers must compare with the VARCMP_ codes and not
 * take S_OK to mean equal.
 */
#include "Platform/Com/VarCmp.h"

#include <cmath>

namespace Platform {

namespace {

// Each range lies a fixed distance from its lower case: U+0410 becomes U+0430 by adding 0x20,
// U+0401 becomes U+0451 by adding 0x50. 0xD7 is the multiplication sign, not a letter. Letters
// outside these ranges come back unchanged.
char16_t FoldCase(char16_t c)
{
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
    if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
    return c;
}

enum class Kind { Empty, Integer, Currency, Real, String, Other, Bad };

// VT_NULL has no case and falls to Bad, which VarCmp has to allow for.
Kind KindOf(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY: return Kind::Empty;
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
    case VT_BOOL:
        return Kind::Integer;
    case VT_CY: return Kind::Currency;
    case VT_R4: case VT_R8: case VT_DATE: case VT_DECIMAL: return Kind::Real;
    case VT_BSTR: return Kind::String;
    case VT_DISPATCH: case VT_UNKNOWN: case VT_ERROR: case VT_RECORD: return Kind::Other;
    default: return (vt & VT_ARRAY) ? Kind::Other : Kind::Bad;
    }
}

// 128 bits hold the whole range of both VT_I8 and VT_UI8, so -1 sorts below the largest unsigned
// value, and multiplying by 10000 for currency cannot overflow.
__int128 IntegerOf(const Variant& v)
{
    switch (v.Type()) {
    case VT_I1: return v.I1();
    case VT_I2: return v.I2();
    case VT_I4: return v.I4();
    case VT_I8: return v.I8();
    case VT_INT: return v.Int();
    case VT_UI1: return v.UI1();
    case VT_UI2: return v.UI2();
    case VT_UI4: return v.UI4();
    case VT_UI8: return v.UI8();
    case VT_UINT: return v.UInt();
    case VT_BOOL: return v.Bool() ? -1 : 0;
    default: return 0; // VT_EMPTY
    }
}

template <class T>
HRESULT Order(T a, T b)
{
    return a < b ? VARCMP_LT : (b < a ? VARCMP_GT : VARCMP_EQ);
}

} // namespace

HRESULT VarBstrCmp(const Bstr& left, const Bstr& right, LCID, ULONG flags)
{
    const std::u16string_view a = left.View(), b = right.View();
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        char16_t x = a[i], y = b[i];
        if (flags & NORM_IGNORECASE) {
            x = FoldCase(x);
            y = FoldCase(y);
        }
        if (x != y) return x < y ? VARCMP_LT : VARCMP_GT;
    }
    if (a.size() != b.size()) return Order(a.size(), b.size());
    // The same units: an odd byte after them comes after none, so strings of different bytes
    // never compare equal.
    int x = left.OddByte(), y = right.OddByte();
    // A negative value means there is no odd byte; it must skip folding so that it still sorts
    // before any real byte.
    if ((flags & NORM_IGNORECASE) && x >= 0) x = FoldCase(static_cast<char16_t>(x));
    if ((flags & NORM_IGNORECASE) && y >= 0) y = FoldCase(static_cast<char16_t>(y));
    return Order(x, y);
}

HRESULT VarCmp(const Variant& leftIn, const Variant& rightIn, LCID lcid, ULONG flags)
{
    Variant left, right;
    if (HRESULT hr = leftIn.Dereference(&left); FAILED(hr)) return hr;
    if (HRESULT hr = rightIn.Dereference(&right); FAILED(hr)) return hr;
    const Kind l = KindOf(left.Type()), r = KindOf(right.Type());
    // VT_NULL is Bad as well, so the inner test lets it through: null against an unknown type
    // gives VARCMP_NULL, not an error.
    if (l == Kind::Bad || r == Kind::Bad) {
        if (left.Type() != VT_NULL && right.Type() != VT_NULL) return DISP_E_BADVARTYPE;
    }
    if (left.Type() == VT_NULL || right.Type() == VT_NULL) return VARCMP_NULL;
    if (l == Kind::Other || r == Kind::Other) return DISP_E_TYPEMISMATCH;
    if (l == Kind::String || r == Kind::String) {
        if (l == r) return VarBstrCmp(left.Str(), right.Str(), lcid, flags);
        if (l == Kind::Empty) return VarBstrCmp(Bstr(u""), right.Str(), lcid, flags);
        if (r == Kind::Empty) return VarBstrCmp(left.Str(), Bstr(u""), lcid, flags);
        // The text is never parsed as a number: the string "5" is greater than the integer 7.
        return l == Kind::String ? VARCMP_GT : VARCMP_LT;
    }
    const bool exactL = l == Kind::Empty || l == Kind::Integer, exactR = r == Kind::Empty || r == Kind::Integer;
    if (exactL && exactR) return Order(IntegerOf(left), IntegerOf(right));
    // At least one side is currency here. An amount of 2.5 is stored as 25000 and the integer 2
    // becomes 20000, so the integer is less.
    if ((exactL || l == Kind::Currency) && (exactR || r == Kind::Currency)) {
        // Currency counts in ten-thousandths: the integers are scaled to meet it exactly.
        const __int128 a = l == Kind::Currency ? __int128(left.Cy()) : IntegerOf(left) * 10000;
        const __int128 b = r == Kind::Currency ? __int128(right.Cy()) : IntegerOf(right) * 10000;
        return Order(a, b);
    }
    // At least one side is a Real by now. Large integers can lose digits as doubles:
    // 9007199254740993 compares equal to 9007199254740992.0.
    Variant a, b;
    if (HRESULT hr = ChangeType(a, left, VT_R8); FAILED(hr)) return hr;
    if (HRESULT hr = ChangeType(b, right, VT_R8); FAILED(hr)) return hr;
    return Order(a.R8(), b.R8());
}

} // namespace Platform
