#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Record.h"
#include "Platform/Com/SafeArray.h"

#include <gtest/gtest.h>

using namespace Platform;

TEST(SafeArray, OneDimensionWithLowerBound)
{
    SafeArray a(VT_I4, 3, 1); // a(1 To 3)
    LONG lo = 0, hi = 0;
    ASSERT_EQ(a.GetLBound(1, &lo), S_OK);
    ASSERT_EQ(a.GetUBound(1, &hi), S_OK);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 3);
    EXPECT_EQ(a.GetLBound(0, &lo), DISP_E_BADINDEX);
    EXPECT_EQ(a.GetUBound(2, &hi), DISP_E_BADINDEX);

    Variant v;
    ASSERT_EQ(a.Get({1}, &v), S_OK);
    EXPECT_EQ(v, Variant(0)); // elements start as their type's zero
    ASSERT_EQ(a.Put({3}, Variant(Bstr(u"12"))), S_OK); // converted to the element type
    ASSERT_EQ(a.Get({3}, &v), S_OK);
    EXPECT_EQ(v, Variant(12));

    struct Bad {
        LONG index;
        HRESULT hr;
    } bad[] = {{0, DISP_E_BADINDEX}, {4, DISP_E_BADINDEX}, {-1, DISP_E_BADINDEX}, {LONG(0x7FFFFFFF), DISP_E_BADINDEX}};
    for (const Bad& b : bad) {
        EXPECT_EQ(a.Get({b.index}, &v), b.hr) << b.index;
        EXPECT_EQ(a.Put({b.index}, Variant(1)), b.hr) << b.index;
    }
    EXPECT_EQ(a.Get({1, 1}, &v), E_INVALIDARG);
    EXPECT_EQ(a.Put({1}, Variant(Bstr(u"x"))), DISP_E_TYPEMISMATCH);

    SafeArray bytes(VT_UI1, 2);
    EXPECT_EQ(bytes.Put({0}, Variant(256)), DISP_E_OVERFLOW);
    SafeArray strings(VT_BSTR, 1);
    ASSERT_EQ(strings.Get({0}, &v), S_OK);
    EXPECT_FALSE(v.Str().IsNull());
}

TEST(SafeArray, TwoDimensionsOfVariants)
{
    SafeArray a(VT_VARIANT, {{2, -1}, {3, 5}}); // a(-1 To 0, 5 To 7)
    EXPECT_EQ(a.Dims(), 2u);
    EXPECT_EQ(a.Count(), 6u);
    ASSERT_EQ(a.Put({0, 5}, Variant(Bstr(u"x"))), S_OK); // kept as given
    ASSERT_EQ(a.Put({-1, 7}, Variant(2.5)), S_OK);
    EXPECT_EQ(a.Elements()[1], Variant(Bstr(u"x"))); // the first index varies fastest
    EXPECT_EQ(a.Elements()[4], Variant(2.5));
    Variant v;
    EXPECT_EQ(a.Get({0, 8}, &v), DISP_E_BADINDEX);
    EXPECT_EQ(a.Get({1, 5}, &v), DISP_E_BADINDEX);
    EXPECT_EQ(a.Get({0}, &v), E_INVALIDARG);
    ASSERT_EQ(a.Get({-1, 5}, &v), S_OK);
    EXPECT_TRUE(v.IsEmpty());
}

TEST(SafeArray, RefusesImpossibleShapes)
{
    auto code = [](auto make) {
        try {
            make();
        } catch (const ComError& e) {
            return e.Error();
        }
        return S_OK;
    };
    EXPECT_EQ(code([] { SafeArray(VT_RECORD, 1); }), DISP_E_BADVARTYPE);
    EXPECT_EQ(code([] { SafeArray(VT_I4, std::vector<SafeArrayBound>{}); }), E_INVALIDARG);
    EXPECT_EQ(code([] { SafeArray(VT_I4, {{0x10000, 0}, {0x10000, 0}}); }), E_INVALIDARG);
    EXPECT_EQ(code([] { SafeArray(VT_I4, 2, 0x7FFFFFFF); }), E_INVALIDARG);
    EXPECT_EQ(code([] { SafeArray(VT_I4, 0); }), S_OK);
}

namespace {
struct Point {
    int x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};
constexpr GUID kPointType = MakeGuid("{3F2A1B0C-5D4E-4F60-8A7B-9C0D1E2F3A4B}");
} // namespace

TEST(SafeArray, TheLastDimensionGrowsAndShrinksKeepingItsElements)
{
    SafeArray a(VT_I4, {{2, 0}, {3, 1}}); // a(0 To 1, 1 To 3)
    for (LONG i = 0; i < 2; ++i)
        for (LONG j = 1; j <= 3; ++j) ASSERT_EQ(a.Put({i, j}, Variant(std::int32_t{10 * i + j})), S_OK);
    ASSERT_EQ(a.RedimLastDimension(5), S_OK);
    LONG hi = 0;
    ASSERT_EQ(a.GetUBound(2, &hi), S_OK);
    EXPECT_EQ(hi, 5);
    Variant v;
    ASSERT_EQ(a.Get({1, 3}, &v), S_OK);
    EXPECT_EQ(v, Variant(std::int32_t{13}));
    ASSERT_EQ(a.Get({1, 5}, &v), S_OK);
    EXPECT_EQ(v, Variant(std::int32_t{0})); // a new element is the type's zero
    ASSERT_EQ(a.RedimLastDimension(1), S_OK);
    EXPECT_EQ(a.Get({0, 2}, &v), DISP_E_BADINDEX);
    ASSERT_EQ(a.Get({1, 1}, &v), S_OK);
    EXPECT_EQ(v, Variant(std::int32_t{11}));
    EXPECT_EQ(a.Count(), 2u);
    EXPECT_EQ(a.RedimLastDimension(0x7FFFFFFF), E_INVALIDARG); // twice that many elements in all
    EXPECT_EQ(a.Count(), 2u);
}

TEST(SafeArray, ElementsAreInsertedAndRemovedInPlace)
{
    SafeArray a(VT_I4, 2, 1); // a(1 To 2) = 10, 20
    ASSERT_EQ(a.Put({1}, Variant(10)), S_OK);
    ASSERT_EQ(a.Put({2}, Variant(20)), S_OK);
    auto values = [&] {
        std::vector<LONG> out;
        for (const Variant& v : a.Elements()) out.push_back(v.I4());
        return out;
    };
    ASSERT_EQ(a.InsertElement(1, Variant(Bstr(u"15"))), S_OK); // converted, between the two
    ASSERT_EQ(a.InsertElement(3, Variant(30)), S_OK);          // at the end
    ASSERT_EQ(a.InsertElement(0, Variant(5)), S_OK);
    EXPECT_EQ(values(), (std::vector<LONG>{5, 10, 15, 20, 30}));
    LONG lo = 0, hi = 0;
    ASSERT_EQ(a.GetLBound(1, &lo), S_OK);
    ASSERT_EQ(a.GetUBound(1, &hi), S_OK);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 5);

    ASSERT_EQ(a.RemoveElement(0), S_OK);
    ASSERT_EQ(a.RemoveElement(3), S_OK);
    EXPECT_EQ(values(), (std::vector<LONG>{10, 15, 20}));
    ASSERT_EQ(a.GetUBound(1, &hi), S_OK);
    EXPECT_EQ(hi, 3);

    // Outside the array, a value that does not convert, more than one dimension: unchanged.
    EXPECT_EQ(a.InsertElement(4, Variant(1)), E_INVALIDARG);
    EXPECT_EQ(a.RemoveElement(3), E_INVALIDARG);
    EXPECT_EQ(a.InsertElement(0, Variant(Bstr(u"x"))), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(values(), (std::vector<LONG>{10, 15, 20}));
    SafeArray grid(VT_I4, {{2, 0}, {2, 0}});
    EXPECT_EQ(grid.InsertElement(0, Variant(1)), E_INVALIDARG);
    EXPECT_EQ(grid.RemoveElement(0), E_INVALIDARG);
    EXPECT_EQ(grid.Count(), 4u);

    SafeArray empty(VT_BSTR, 0);
    ASSERT_EQ(empty.InsertElement(0, Variant(Bstr(u"only"))), S_OK);
    ASSERT_EQ(empty.RemoveElement(0), S_OK);
    EXPECT_EQ(empty.Count(), 0u);
}

TEST(Record, VariantsHoldTheirOwnCopy)
{
    ComPtr<IRecordInfo> info = RecordInfoFor<Point>(kPointType, u"Point");
    Point p{1, 2};
    Variant a = Variant::Record(info.Get(), &p);
    p.x = 5;
    Variant b = a;
    EXPECT_EQ(a.Type(), VT_RECORD);
    EXPECT_EQ(static_cast<Point*>(a.RecordData())->x, 1);
    EXPECT_NE(a.RecordData(), b.RecordData());
    EXPECT_EQ(a, b);
    static_cast<Point*>(b.RecordData())->y = 9;
    EXPECT_FALSE(a == b);

    ASSERT_EQ(RegisterRecordInfo(info.Get()), S_OK);
    ComPtr<IRecordInfo> found;
    ASSERT_EQ(GetRecordInfoFromGuid(kPointType, found.Put()), S_OK);
    EXPECT_EQ(found.Get(), info.Get());
    EXPECT_EQ(GetRecordInfoFromGuid(GUID_NULL, found.Put()), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_FALSE(found);
}
