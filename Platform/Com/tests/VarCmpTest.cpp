// Comparing values: strings (null, empty, case), numbers of mixed types, strings against
// numbers and empty values, null, and the values that cannot be compared.
#include "Platform/Com/VarCmp.h"

#include "Platform/Com/Dispatch.h"
#include "Platform/Com/SafeArray.h"

#include <gtest/gtest.h>

using namespace Platform;

namespace {

Variant S(const char16_t* v) { return Variant(v); }
Variant UI8(std::uint64_t v) { return std::move(Variant().SetUI8(v)); }
Variant Cy(std::int64_t v) { return std::move(Variant().SetCy(v)); }
Variant UI1(std::uint8_t v) { return std::move(Variant().SetUI1(v)); }

TEST(VarCmpTest, ComparesAsAutomationDoes)
{
    std::int32_t four = 4;
    struct Case {
        int line;
        Variant left, right;
        ULONG flags;
        HRESULT expected;
    };
    const Case cases[] = {
        {__LINE__, S(u"2"), S(u"2"), 0, VARCMP_EQ},
        {__LINE__, S(u"abc"), S(u"abd"), 0, VARCMP_LT},
        {__LINE__, S(u"ab"), S(u"abc"), 0, VARCMP_LT},
        {__LINE__, S(u"B"), S(u"a"), 0, VARCMP_LT},   // case counts: upper case first
        {__LINE__, S(u"B"), S(u"a"), NORM_IGNORECASE, VARCMP_GT},
        {__LINE__, S(u"ЖУК"), S(u"жук"), NORM_IGNORECASE, VARCMP_EQ},
        {__LINE__, Variant(Bstr()), S(u""), 0, VARCMP_EQ}, // null and empty strings are equal
        {__LINE__, Variant(), S(u""), 0, VARCMP_EQ},       // empty is an empty string
        {__LINE__, Variant(), S(u"x"), 0, VARCMP_LT},
        {__LINE__, Variant(), Variant(std::int32_t{0}), 0, VARCMP_EQ}, // empty is 0
        {__LINE__, Variant(), Variant(), 0, VARCMP_EQ},
        {__LINE__, Variant(std::int32_t{2}), S(u"2"), 0, VARCMP_LT}, // a number is below any string
        {__LINE__, S(u""), Variant(99.0), 0, VARCMP_GT},
        {__LINE__, Variant(std::int32_t{-1}), UI8(~0ull), 0, VARCMP_LT}, // no wrap between signed and unsigned
        {__LINE__, Variant(true), Variant(std::int32_t{-1}), 0, VARCMP_EQ},
        {__LINE__, UI1(3), Variant(2.5), 0, VARCMP_GT},
        {__LINE__, Cy(15000), Variant(std::int32_t{1}), 0, VARCMP_GT}, // 1.5 > 1
        {__LINE__, Cy(10000), Variant(std::int64_t{1}), 0, VARCMP_EQ},
        {__LINE__, Variant::Date(45000.5), Variant(45000.5), 0, VARCMP_EQ},
        {__LINE__, Variant::ByRef(VT_I4, &four), Variant(std::int32_t{4}), 0, VARCMP_EQ},
        {__LINE__, Variant::Null(), Variant::Null(), 0, VARCMP_NULL},
        {__LINE__, Variant::Null(), S(u"x"), 0, VARCMP_NULL},
        {__LINE__, Variant(std::int32_t{1}), Variant::Error(5), 0, DISP_E_TYPEMISMATCH},
        {__LINE__, Variant(static_cast<IUnknown*>(nullptr)), Variant(std::int32_t{1}), 0, DISP_E_TYPEMISMATCH},
    };
    for (const Case& c : cases) EXPECT_EQ(VarCmp(c.left, c.right, 1024, c.flags), c.expected) << "line " << c.line;
}

TEST(VarCmpTest, BstrCmpTreatsNullAsEmptyFoldsCaseOnlyWhenAskedAndWeighsAnOddByte)
{
    struct Case {
        Bstr left, right;
        ULONG flags;
        HRESULT expected;
    };
    const Case cases[] = {
        {Bstr(), Bstr(), 0, VARCMP_EQ},         {Bstr(), Bstr(u"a"), 0, VARCMP_LT},
        {Bstr(u"Kelvo"), Bstr(u"kelvo"), 0, VARCMP_LT}, {Bstr(u"Kelvo"), Bstr(u"kelvo"), NORM_IGNORECASE, VARCMP_EQ},
        {Bstr(u"b"), Bstr(u"ab"), 0, VARCMP_GT},
        // An odd byte after the same units: none first, then by the byte.
        {Bstr::FromBytes("A"), Bstr(u""), 0, VARCMP_GT},
        {Bstr::FromBytes(std::string_view("a\0B", 3)), Bstr::FromBytes(std::string_view("a\0C", 3)), 0, VARCMP_LT},
        {Bstr::FromBytes("a"), Bstr::FromBytes("A"), NORM_IGNORECASE, VARCMP_EQ}, {Bstr::FromBytes("a"), Bstr(u"a"), 0, VARCMP_LT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VarBstrCmp(c.left, c.right, 1024, c.flags), c.expected) << c.left.Utf8() << " " << c.right.Utf8();
}

} // namespace
