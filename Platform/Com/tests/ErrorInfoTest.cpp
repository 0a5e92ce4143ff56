/*
 * Checks how exceptions thrown inside an interface method become an HRESULT plus an error object
 * kept per thread. Method throws or returns by case number inside ComBoundary, and TakeDescription
 * fetches the resulting text. Fetching the error object also removes it from the thread, so the
 * order of reads matters in these tests.
 */
#include "Platform/Com/ErrorInfo.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Platform;

namespace {

// Severity 1, FACILITY_ITF (4) and code 0x0321 combine to 0x80040321.
constexpr HRESULT E_THING_BROKEN = MakeHresult(1, FACILITY_ITF, 0x0321);
constexpr GUID IID_IThing = MakeGuid("{0E6A5C3B-1D2F-4A7B-8C9D-0E1F2A3B4C5D}");

// A method as every interface method is written.
HRESULT Method(int what)
{
    return ComBoundary([&]() -> HRESULT {
        switch (what) {
        // The narrow text is UTF-8: the bytes C3 A9 must arrive as the single UTF-16 unit 00E9.
        case 0: throw ComError(E_THING_BROKEN, std::string_view("The thing \xC3\xA9 is broken."), IID_IThing);
        case 1: throw ComError(E_INVALIDARG);
        case 2: throw std::bad_alloc();
        case 3: throw 42;
        default: return S_FALSE;
        }
    });
}

Bstr TakeDescription()
{
    ComPtr<IErrorInfo> info;
    // A null string stands for "no error object", which differs from an object whose text is
    // empty.
    if (GetErrorInfo(0, info.Put()) != S_OK) return Bstr();
    Bstr d;
    info->GetDescription(&d);
    return d;
}

} // namespace

TEST(ErrorInfo, ThrowingMethodSetsErrorInfoForItsCaller)
{
    ASSERT_EQ(Method(0), E_THING_BROKEN);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    Bstr d;
    ASSERT_EQ(info->GetDescription(&d), S_OK);
    EXPECT_EQ(d.View(), u"The thing \u00E9 is broken.");
    GUID g;
    ASSERT_EQ(info->GetGUID(&g), S_OK);
    EXPECT_EQ(g, IID_IThing);
    // Reading it hands it over.
    ComPtr<IErrorInfo> again;
    EXPECT_EQ(GetErrorInfo(0, again.Put()), S_FALSE);
    EXPECT_FALSE(again);
}

TEST(ErrorInfo, BoundaryResults)
{
    struct Case {
        int what;
        HRESULT hr;
    } cases[] = {{1, E_INVALIDARG}, {2, E_OUTOFMEMORY}, {3, E_FAIL}, {4, S_FALSE}};
    for (const Case& c : cases) {
        ASSERT_EQ(Method(0), E_THING_BROKEN); // leaves an error object behind
        EXPECT_EQ(Method(c.what), c.hr);
        // A failure without an error object clears the stale one; success leaves it.
        EXPECT_EQ(TakeDescription().IsNull(), c.hr != S_FALSE) << c.what;
        SetErrorInfo(0, nullptr);
    }
}

TEST(ErrorInfo, IsPerThread)
{
    ASSERT_EQ(Method(0), E_THING_BROKEN);
    // Set beforehand, so a null afterwards proves that the other thread looked and found nothing.
    Bstr other(u"unset");
    std::thread([&] { other = TakeDescription(); }).join();
    EXPECT_TRUE(other.IsNull());
    EXPECT_FALSE(TakeDescription().IsNull());
}

TEST(ErrorInfo, ComErrorCarriesTextAndCode)
{
    ComError e(E_THING_BROKEN, std::u16string_view(u"Text"));
    EXPECT_EQ(e.Error(), E_THING_BROKEN);
    EXPECT_EQ(e.Description().View(), u"Text");
    // The text is followed by the code in parentheses; without a text the code stands alone.
    EXPECT_STREQ(e.what(), "Text (0x80040321)");
    ComError bare(E_FAIL);
    EXPECT_TRUE(bare.Description().IsNull());
    EXPECT_STREQ(bare.what(), "0x80004005");
}
