/*
 * Tests ChangeType mainly through a table: each row gives a source value, a target type, the
 * expected HRESULT and the expected value, and one loop runs them all. Separate tests cover what a
 * row cannot show: the word form of booleans, conversion in place and through references, and
 * objects that answer with a default member. The last test leaves conversion aside and checks that
 * copies and moves of a Variant own their contents. Short helper functions build values of an
 * exact type, which matters because Variant equality compares the type as well as the value.
 */
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/Variant.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace Platform;

namespace {

// The setter returns an lvalue reference to the temporary, so std::move is what lets the result be
// moved out instead of copied. The temporary lives until the return value has been built.
Variant I1(std::int8_t v) { return std::move(Variant().SetI1(v)); }
Variant I2(std::int16_t v) { return std::move(Variant().SetI2(v)); }
Variant I4(std::int32_t v) { return Variant(v); }
Variant I8(std::int64_t v) { return Variant(v); }
Variant UI1(std::uint8_t v) { return std::move(Variant().SetUI1(v)); }
Variant UI2(std::uint16_t v) { return std::move(Variant().SetUI2(v)); }
Variant UI4(std::uint32_t v) { return std::move(Variant().SetUI4(v)); }
Variant R4(float v) { return std::move(Variant().SetR4(v)); }
Variant R8(double v) { return Variant(v); }
// The argument counts ten-thousandths: Cy(15000) is 1.5 and Cy(1) is 0.0001.
Variant Cy(std::int64_t v) { return std::move(Variant().SetCy(v)); }
// A plain Variant(double) would be a VT_R8, so dates need the named factory.
Variant Dt(double v) { return Variant::Date(v); }
Variant Bool(bool v) { return Variant(v); }
Variant S(const char16_t* v) { return Variant(v); }
const Variant Empty;
const Variant Null = Variant::Null();
const Variant None; // the result of a failed conversion is not checked

// One row of the table. When hr is a failure, expected is ignored and the output must be unchanged
// instead.
struct Case {
    int line;
    Variant from;
    VARTYPE to;
    HRESULT hr;
    Variant expected;
};

// Describes a value for failure messages: text in quotes, other types as the type number and their
// text, so I4(42) shows as "vt 3 42". A value that has no text form, such as null, shows its type
// number alone.
std::string Show(const Variant& v)
{
    Variant s;
    if (v.Type() == VT_BSTR) return "\"" + v.Str().Utf8() + "\"";
    if (SUCCEEDED(ChangeType(s, v, VT_BSTR))) return "vt " + std::to_string(v.Type()) + " " + s.Str().Utf8();
    return "vt " + std::to_string(v.Type());
}

// __LINE__ expands where the macro is used, so a failure message names the row and not the loop
// that ran it.
#define C(...) Case{__LINE__, __VA_ARGS__}

} // namespace

TEST(ChangeType, AutomationRules)
{
    // In dates before day 0 the whole part counts back and the fraction still counts forward:
    // -1.25 is one day before 12/30/1899, at 6:00 AM. Times round to the second, so 0.999999999
    // carries into the next day and prints as a bare date. The range runs from 1/1/100 (-657434)
    // to the end of 12/31/9999 (2958465 and a fraction), and 2958466 overflows. Two-digit years
    // split between 29 and 30: 1/1/29 is 2029 (47119) and 1/1/30 is 1930 (10959).
    const Case cases[] = {
        // Text to integers: spaces, sign, grouping, exponent, hexadecimal and octal forms.
        C(S(u"42"), VT_I4, S_OK, I4(42)),
        C(S(u"  -17 \t"), VT_I4, S_OK, I4(-17)),
        C(S(u"+8"), VT_I2, S_OK, I2(8)),
        C(S(u"1,234,567"), VT_I4, S_OK, I4(1234567)),
        C(S(u"1e3"), VT_I4, S_OK, I4(1000)),
        C(S(u"&HFF"), VT_I4, S_OK, I4(255)),
        C(S(u"&hFFFF"), VT_I2, S_OK, I2(-1)),
        C(S(u"&HFFFF"), VT_I4, S_OK, I4(65535)),
        C(S(u"&HFFFFFFFF"), VT_I4, S_OK, I4(-1)),
        C(S(u"&H10000"), VT_I2, DISP_E_OVERFLOW, None),
        C(S(u"&O17"), VT_UI1, S_OK, UI1(15)),
        C(S(u"&H"), VT_I4, DISP_E_TYPEMISMATCH, None),
        C(S(u"&HG"), VT_I4, DISP_E_TYPEMISMATCH, None),
        C(S(u"abc"), VT_I4, DISP_E_TYPEMISMATCH, None),
        C(S(u""), VT_I4, DISP_E_TYPEMISMATCH, None),
        C(S(u"   "), VT_I4, DISP_E_TYPEMISMATCH, None),
        C(S(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH, None),
        C(S(u"1 2"), VT_I4, DISP_E_TYPEMISMATCH, None),
        C(S(u",1"), VT_I4, DISP_E_TYPEMISMATCH, None),
        C(S(u"."), VT_I4, DISP_E_TYPEMISMATCH, None),
        C(S(u"1e"), VT_I4, DISP_E_TYPEMISMATCH, None),
        C(Variant(Bstr()), VT_I4, DISP_E_TYPEMISMATCH, None),
        C(S(u"32767"), VT_I2, S_OK, I2(32767)),
        C(S(u"32768"), VT_I2, DISP_E_OVERFLOW, None),
        C(S(u"-32768"), VT_I2, S_OK, I2(-32768)),
        C(S(u"255"), VT_UI1, S_OK, UI1(255)),
        C(S(u"256"), VT_UI1, DISP_E_OVERFLOW, None),
        C(S(u"-1"), VT_UI1, DISP_E_OVERFLOW, None),
        C(S(u"-9223372036854775808"), VT_I8, S_OK, I8(INT64_MIN)),
        C(S(u"99999999999999999999"), VT_I8, DISP_E_OVERFLOW, None),
        C(S(u"1e400"), VT_R8, DISP_E_OVERFLOW, None),
        C(S(u"1e-400"), VT_R8, S_OK, R8(0)),
        C(S(u"2.5"), VT_I4, S_OK, I4(2)),
        C(S(u"3.5"), VT_I4, S_OK, I4(4)),
        C(S(u"-2.5"), VT_I4, S_OK, I4(-2)),
        C(S(u"2.51"), VT_I4, S_OK, I4(3)),
        C(S(u"1.25"), VT_R8, S_OK, R8(1.25)),
        C(S(u"1.23456"), VT_CY, S_OK, Cy(12346)),
        // Numbers to text.
        C(I4(-17), VT_BSTR, S_OK, S(u"-17")),
        C(UI1(255), VT_BSTR, S_OK, S(u"255")),
        C(I8(INT64_MIN), VT_BSTR, S_OK, S(u"-9223372036854775808")),
        C(R8(0.5), VT_BSTR, S_OK, S(u"0.5")),
        C(R8(-1234.5), VT_BSTR, S_OK, S(u"-1234.5")),
        C(R8(1e20), VT_BSTR, S_OK, S(u"1E+20")),
        C(R8(1.0 / 3), VT_BSTR, S_OK, S(u"0.333333333333333")),
        C(R8(0.1 + 0.2), VT_BSTR, S_OK, S(u"0.3")),
        C(R4(0.1f), VT_BSTR, S_OK, S(u"0.1")),
        C(Cy(15000), VT_BSTR, S_OK, S(u"1.5")),
        C(Cy(-10000), VT_BSTR, S_OK, S(u"-1")),
        C(Cy(1), VT_BSTR, S_OK, S(u"0.0001")),
        // Booleans are -1 and 0, also as text; "True"/"False" read.
        C(Bool(true), VT_I4, S_OK, I4(-1)),
        C(Bool(true), VT_I2, S_OK, I2(-1)),
        C(Bool(true), VT_UI1, S_OK, UI1(255)),
        C(Bool(true), VT_UI2, S_OK, UI2(65535)),
        C(Bool(true), VT_R8, S_OK, R8(-1)),
        C(Bool(true), VT_CY, S_OK, Cy(-10000)),
        C(Bool(false), VT_I4, S_OK, I4(0)),
        C(Bool(true), VT_BSTR, S_OK, S(u"-1")),
        C(Bool(false), VT_BSTR, S_OK, S(u"0")),
        C(S(u"True"), VT_BOOL, S_OK, Bool(true)),
        C(S(u" false "), VT_BOOL, S_OK, Bool(false)),
        C(S(u"TRUE"), VT_BOOL, S_OK, Bool(true)),
        C(S(u"0"), VT_BOOL, S_OK, Bool(false)),
        C(S(u"-5"), VT_BOOL, S_OK, Bool(true)),
        C(S(u"0.1"), VT_BOOL, S_OK, Bool(true)),
        C(S(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, None),
        C(S(u"True"), VT_I4, DISP_E_TYPEMISMATCH, None),
        C(I4(5), VT_BOOL, S_OK, Bool(true)),
        C(R8(0.4), VT_BOOL, S_OK, Bool(true)),
        C(R8(0), VT_BOOL, S_OK, Bool(false)),
        // Reals, dates and currency to integers: half to even; out of range overflows.
        C(R8(2.5), VT_I4, S_OK, I4(2)),
        C(R8(3.5), VT_I4, S_OK, I4(4)),
        C(R8(-0.5), VT_I4, S_OK, I4(0)),
        C(R8(-1.5), VT_I4, S_OK, I4(-2)),
        C(R8(-2.5), VT_I2, S_OK, I2(-2)),
        C(R8(1.5), VT_UI1, S_OK, UI1(2)),
        C(R8(0.5), VT_UI1, S_OK, UI1(0)),
        C(R8(-0.4), VT_UI1, S_OK, UI1(0)),
        C(R8(-0.6), VT_UI1, DISP_E_OVERFLOW, None),
        C(R8(32767.5), VT_I2, DISP_E_OVERFLOW, None),
        C(R8(-32768.5), VT_I2, S_OK, I2(-32768)),
        C(R8(2147483647.4), VT_I4, S_OK, I4(2147483647)),
        C(R8(2147483647.5), VT_I4, DISP_E_OVERFLOW, None),
        C(R8(9.3e18), VT_I8, DISP_E_OVERFLOW, None),
        C(R8(1e300), VT_R4, DISP_E_OVERFLOW, None),
        C(R4(2.5f), VT_I1, S_OK, I1(2)),
        C(Dt(36526.5), VT_I4, S_OK, I4(36526)),
        C(Cy(25000), VT_I4, S_OK, I4(2)),
        C(Cy(35000), VT_I4, S_OK, I4(4)),
        C(Cy(-25000), VT_I4, S_OK, I4(-2)),
        C(Cy(-25001), VT_I4, S_OK, I4(-3)),
        C(R8(1.5), VT_CY, S_OK, Cy(15000)),
        C(R8(1e300), VT_CY, DISP_E_OVERFLOW, None),
        C(I4(70000), VT_I2, DISP_E_OVERFLOW, None),
        C(I4(-1), VT_UI4, DISP_E_OVERFLOW, None),
        C(UI4(0xFFFFFFFF), VT_I4, DISP_E_OVERFLOW, None),
        C(I4(-128), VT_I1, S_OK, I1(-128)),
        C(I2(300), VT_UI1, DISP_E_OVERFLOW, None),
        C(I4(7), VT_R8, S_OK, R8(7)),
        // Empty is 0, "", False; null converts only to null and empty.
        C(Empty, VT_I4, S_OK, I4(0)),
        C(Empty, VT_BSTR, S_OK, S(u"")),
        C(Empty, VT_BOOL, S_OK, Bool(false)),
        C(Empty, VT_R8, S_OK, R8(0)),
        C(Empty, VT_DATE, S_OK, Dt(0)),
        C(Empty, VT_NULL, S_OK, Null),
        C(Null, VT_I4, DISP_E_TYPEMISMATCH, None),
        C(Null, VT_BSTR, DISP_E_TYPEMISMATCH, None),
        C(Null, VT_BOOL, DISP_E_TYPEMISMATCH, None),
        C(Null, VT_NULL, S_OK, Null),
        C(Null, VT_EMPTY, S_OK, Empty),
        C(I4(3), VT_NULL, DISP_E_TYPEMISMATCH, None),
        C(I4(3), VT_EMPTY, S_OK, Empty),
        // Dates: days since 12/30/1899; before it negative with the time counted forward.
        C(Dt(0), VT_BSTR, S_OK, S(u"12:00:00 AM")),
        C(Dt(36526), VT_BSTR, S_OK, S(u"1/1/2000")),
        C(Dt(36526.5), VT_BSTR, S_OK, S(u"1/1/2000 12:00:00 PM")),
        C(Dt(36526.75), VT_BSTR, S_OK, S(u"1/1/2000 6:00:00 PM")),
        C(Dt(36526 + 1.0 / 86400 * 3723), VT_BSTR, S_OK, S(u"1/1/2000 1:02:03 AM")),
        C(Dt(0.999999999), VT_BSTR, S_OK, S(u"12/31/1899")),
        C(Dt(-1.25), VT_BSTR, S_OK, S(u"12/29/1899 6:00:00 AM")),
        C(Dt(2), VT_BSTR, S_OK, S(u"1/1/1900")),
        C(Dt(-657434), VT_BSTR, S_OK, S(u"1/1/100")),
        C(Dt(-657434.5625), VT_BSTR, S_OK, S(u"1/1/100 1:30:00 PM")),
        C(Dt(2958465.5), VT_BSTR, S_OK, S(u"12/31/9999 12:00:00 PM")),
        C(Dt(2958466), VT_BSTR, DISP_E_OVERFLOW, None),
        C(S(u"1/1/2000"), VT_DATE, S_OK, Dt(36526)),
        C(S(u" 2000-01-01 13:30 "), VT_DATE, S_OK, Dt(36526.5625)),
        C(S(u"1/1/2000 1:30 pm"), VT_DATE, S_OK, Dt(36526.5625)),
        C(S(u"1/1/2000 12:00:00 AM"), VT_DATE, S_OK, Dt(36526)),
        C(S(u"12/29/1899 6:00 AM"), VT_DATE, S_OK, Dt(-1.25)),
        C(S(u"6:00:00 PM"), VT_DATE, S_OK, Dt(0.75)),
        C(S(u"1/1/30"), VT_DATE, S_OK, Dt(10959)),
        C(S(u"1/1/29"), VT_DATE, S_OK, Dt(47119)),
        C(S(u"2/29/2000"), VT_DATE, S_OK, Dt(36585)),
        C(S(u"2/29/1900"), VT_DATE, DISP_E_TYPEMISMATCH, None),
        C(S(u"2/30/2000"), VT_DATE, DISP_E_TYPEMISMATCH, None),
        C(S(u"13/1/2000"), VT_DATE, DISP_E_TYPEMISMATCH, None),
        C(S(u"1/1/2000 25:00"), VT_DATE, DISP_E_TYPEMISMATCH, None),
        C(S(u"1/1/2000 13:00 PM"), VT_DATE, DISP_E_TYPEMISMATCH, None),
        C(S(u"1/1/2000 x"), VT_DATE, DISP_E_TYPEMISMATCH, None),
        C(S(u"tomorrow"), VT_DATE, DISP_E_TYPEMISMATCH, None),
        C(S(u"1/1/99999"), VT_DATE, DISP_E_TYPEMISMATCH, None),
        C(Dt(36526.5), VT_R8, S_OK, R8(36526.5)),
        C(R8(-1.25), VT_DATE, S_OK, Dt(-1.25)),
        C(R8(3e6), VT_DATE, DISP_E_OVERFLOW, None),
        C(I4(2), VT_DATE, S_OK, Dt(2)),
        // Types that cannot be targets.
        C(I4(1), VT_I4 | VT_BYREF, DISP_E_BADVARTYPE, None),
        C(I4(1), 0x7F, DISP_E_BADVARTYPE, None),
        C(I4(1), VT_DECIMAL, DISP_E_BADVARTYPE, None),
        C(I4(1), VT_ARRAY | VT_I4, DISP_E_TYPEMISMATCH, None),
        C(Variant::Error(5), VT_I4, S_OK, I4(5)),
        C(Variant::Error(5), VT_BSTR, DISP_E_TYPEMISMATCH, None),
    };
    for (const Case& c : cases) {
        // The output starts with a recognisable value, so that the failure branch can prove a
        // failed conversion left it alone.
        Variant out = S(u"untouched");
        HRESULT hr = ChangeType(out, c.from, c.to);
        EXPECT_EQ(hr, c.hr) << "line " << c.line;
        // The mismatch is already reported; neither value check would mean anything for this row,
        // and the loop goes on to the next one.
        if (hr != c.hr) continue;
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(out, c.expected) << "line " << c.line << ": got " << Show(out) << ", expected " << Show(c.expected);
            if (c.to == VT_BSTR) {
                // A conversion to text gives a real string even when it has no characters, as for
                // VT_EMPTY, and never a null Bstr.
                EXPECT_FALSE(out.Str().IsNull()) << "line " << c.line;
            }
        } else {
            EXPECT_EQ(out, S(u"untouched")) << "line " << c.line;
        }
    }
}

TEST(ChangeType, BooleansAsWordsOnRequest)
{
    Variant out;
    // Without the flag the same values give "-1" and "0", as the table expects. ASSERT ends the
    // test on failure, so the comparison after it never looks at a stale value.
    ASSERT_EQ(ChangeType(out, Bool(true), VT_BSTR, VARIANT_ALPHABOOL), S_OK);
    EXPECT_EQ(out, S(u"True"));
    ASSERT_EQ(ChangeType(out, Bool(false), VT_BSTR, VARIANT_ALPHABOOL), S_OK);
    EXPECT_EQ(out, S(u"False"));
    // The flag only shapes booleans.
    ASSERT_EQ(ChangeType(out, I4(-1), VT_BSTR, VARIANT_ALPHABOOL), S_OK);
    // True is also stored as -1, so it is the source's type and not its value that selects the
    // words.
    EXPECT_EQ(out, S(u"-1"));
}

TEST(ChangeType, ConvertsInPlaceAndThroughReferences)
{
    Variant v = S(u"12");
    // Source and destination are one object here, so the text has to be read before the result
    // replaces it.
    ASSERT_EQ(ChangeType(v, v, VT_I4), S_OK);
    EXPECT_EQ(v, I4(12));
    Variant inner = S(u"7");
    Variant ref = Variant::ByRef(VT_VARIANT, &inner);
    ASSERT_EQ(ChangeType(v, ref, VT_UI1), S_OK);
    EXPECT_EQ(v, UI1(7));
    std::int32_t i = 9;
    // The temporary variant holds only the address of i, and i outlives the call.
    ASSERT_EQ(ChangeType(v, Variant::ByRef(VT_I4, &i), VT_BSTR), S_OK);
    EXPECT_EQ(v, S(u"9"));
    // A reference to a reference is followed to the value.
    Variant outer = Variant::ByRef(VT_VARIANT, &ref);
    // Two steps are followed here, outer to ref and ref to inner, before the text "7" is
    // converted.
    ASSERT_EQ(ChangeType(v, outer, VT_I4), S_OK);
    EXPECT_EQ(v, I4(7));
    std::int64_t cy = 25000; // 2.5
    ASSERT_EQ(ChangeType(v, Variant::ByRef(VT_CY, &cy), VT_I4), S_OK);
    EXPECT_EQ(v, I4(2));
    // No storage, or storage of a type only held by value, is refused and v stays.
    EXPECT_EQ(ChangeType(v, Variant::ByRef(VT_I4, nullptr), VT_I4), E_INVALIDARG);
    // The address is that of a plain integer, so the refusal has to come from the type alone,
    // without reading the storage as an array.
    EXPECT_EQ(ChangeType(v, Variant::ByRef(VT_ARRAY | VT_I4, &i), VT_I4), DISP_E_BADVARTYPE);
    // The 2 left by the currency conversion is still there after both refusals.
    EXPECT_EQ(v, I4(2));
}

namespace {
// An object whose default member is a string, or a failure.
class CValue : public ComObject<CValue, IDispatch> {
public:
    // With a failing hr the object answers a well-formed read of its default member with that
    // code.
    explicit CValue(Variant value, HRESULT hr = S_OK) : value_(std::move(value)), hr_(hr) {}
    HRESULT GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, const char16_t* const*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO*, UINT*) override
    {
        // Only a property get of DISPID_VALUE without arguments is answered. A conversion that
        // called the object in another way would get DISP_E_MEMBERNOTFOUND and fail the tests. The
        // flag is tested as a bit, so it may be combined with others.
        if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET) || params->cArgs != 0) return DISP_E_MEMBERNOTFOUND;
        // This comes before the assignment, so a failing object never writes to the result.
        if (FAILED(hr_)) return hr_;
        *result = value_;
        return S_OK;
    }

private:
    // Handed out as a copy on each read, so one object can serve several conversions.
    Variant value_;
    HRESULT hr_;
};
} // namespace

TEST(ChangeType, ObjectsConvertThroughTheirDefaultMember)
{
    // The member is text, so converting to VT_I4 takes two stages: " 2.5 " is read from the
    // object, then parsed and rounded to 2.
    ComPtr<CValue> number = CValue::Make(S(u" 2.5 "));
    Variant out;
    ASSERT_EQ(ChangeType(out, Variant(static_cast<IDispatch*>(number.Get())), VT_I4), S_OK);
    EXPECT_EQ(out, I4(2));
    // The cast makes this a VT_UNKNOWN, whose IDispatch must be found before the member can be
    // read. The spaces survive because text to text changes nothing.
    ASSERT_EQ(ChangeType(out, Variant(static_cast<IUnknown*>(number.Get())), VT_BSTR), S_OK);
    EXPECT_EQ(out, S(u" 2.5 "));
    // The default member of nested is itself an object, so conversion has to go on to that
    // object's own default member.
    ComPtr<CValue> nested = CValue::Make(Variant(static_cast<IDispatch*>(number.Get())));
    ASSERT_EQ(ChangeType(out, Variant(static_cast<IDispatch*>(nested.Get())), VT_R8), S_OK);
    EXPECT_EQ(out, R8(2.5));

    ComPtr<CValue> failing = CValue::Make(Variant(), DISP_E_MEMBERNOTFOUND);
    // The object's own error comes through as it is, not turned into a type mismatch.
    EXPECT_EQ(ChangeType(out, Variant(static_cast<IDispatch*>(failing.Get())), VT_I4), DISP_E_MEMBERNOTFOUND);
    // A null object has no member to read, which counts as an impossible conversion.
    EXPECT_EQ(ChangeType(out, Variant(static_cast<IDispatch*>(nullptr)), VT_I4), DISP_E_TYPEMISMATCH);

    // Between object types: the same object, counted.
    ASSERT_EQ(ChangeType(out, Variant(static_cast<IUnknown*>(number.Get())), VT_DISPATCH), S_OK);
    // Equal pointers show that the object was asked for its other interface and that its default
    // member was not read, which would have given text.
    EXPECT_EQ(out.Dispatch(), static_cast<IDispatch*>(number.Get()));
    // An empty value becomes a null object pointer with success, whereas a number has no object
    // form and is refused.
    ASSERT_EQ(ChangeType(out, Empty, VT_DISPATCH), S_OK);
    EXPECT_EQ(out.Dispatch(), nullptr);
    EXPECT_EQ(ChangeType(out, I4(1), VT_DISPATCH), DISP_E_TYPEMISMATCH);
}

TEST(Variant, CopiesOwnTheirValues)
{
    Variant a = S(u"text");
    Variant b = a;
    // b was copied first, so giving a another value and type must not reach the string b holds.
    a = I4(1);
    EXPECT_EQ(b, S(u"text"));
    SafeArray arr(VT_BSTR, 2);
    ASSERT_EQ(arr.Put({1}, S(u"x")), S_OK);
    // The variant takes the array over, so arr is not used again. Only element 1 has been set at
    // this point.
    Variant va = Variant::FromArray(std::move(arr));
    EXPECT_EQ(va.Type(), VT_ARRAY | VT_BSTR);
    // The elements are copied too. Writing "y" into vb leaves va with "" and "x" while vb has "y"
    // and "x", so the two compare unequal.
    Variant vb = va;
    ASSERT_EQ(vb.Array()->Put({0}, S(u"y")), S_OK);
    EXPECT_FALSE(va == vb);
    Variant got;
    ASSERT_EQ(va.Array()->Get({0}, &got), S_OK);
    // Element 0 of va was never set and reads as an empty string, not as VT_EMPTY, because the
    // array's element type is VT_BSTR.
    EXPECT_EQ(got, S(u""));
    Variant moved = std::move(vb);
    // A moved-from variant must be VT_EMPTY, which leaves moved as the one owner of the array.
    EXPECT_TRUE(vb.IsEmpty());
    ASSERT_EQ(moved.Array()->Get({0}, &got), S_OK);
    EXPECT_EQ(got, S(u"y"));
}
