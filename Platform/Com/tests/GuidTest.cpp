#include "Platform/Com/Guid.h"

#include <gtest/gtest.h>

#include <set>

using namespace Platform;

TEST(Guid, PrintsAndParsesRegistryForm)
{
    constexpr GUID g = MakeGuid("{40e4e760-0222-11d3-9601-00000101371b}");
    EXPECT_EQ(GuidToString(g), "{40E4E760-0222-11D3-9601-00000101371B}");
    GUID back;
    ASSERT_EQ(GuidFromString(GuidToString(g), &back), S_OK);
    EXPECT_EQ(back, g);
    ASSERT_EQ(GuidFromString(u"{40e4e760-0222-11D3-9601-00000101371b}", &back), S_OK);
    EXPECT_EQ(back, g);
    EXPECT_EQ(GuidToString(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, MalformedTextIsRejectedAndLeavesOutputAlone)
{
    const char* bad[] = {
        "",
        "{",
        "40E4E760-0222-11D3-9601-00000101371B",     // no braces
        "{40E4E760-0222-11D3-9601-00000101371B",    // no closing brace
        "{40E4E760-0222-11D3-9601-00000101371B}x",  // trailing text
        " {40E4E760-0222-11D3-9601-00000101371B}",  // leading space
        "{40E4E760-0222-11D3-9601-00000101371G}",   // not hexadecimal
        "{40E4E760:0222-11D3-9601-00000101371B}",   // wrong separator
        "{40E4E7600-222-11D3-9601-00000101371B}",   // misplaced dash
        "{+0E4E760-0222-11D3-9601-00000101371B}",   // sign
        "{40E4E760-0222-11D3-9601-00000101371}",    // short
    };
    const GUID sentinel = MakeGuid("{11111111-2222-3333-4444-555555555555}");
    for (const char* text : bad) {
        GUID out = sentinel;
        EXPECT_EQ(GuidFromString(text, &out), CO_E_CLASSSTRING) << text;
        EXPECT_EQ(out, sentinel) << text;
    }
    GUID out = sentinel;
    EXPECT_EQ(GuidFromString(u"{40E4E760-0222-11D3-9601-00000101371\u0661}", &out), CO_E_CLASSSTRING);
    EXPECT_EQ(GuidFromString("{40E4E760-0222-11D3-9601-00000101371B}", nullptr), E_POINTER);
}

TEST(Guid, NewGuidsAreRandomVersion4)
{
    std::set<GUID> seen;
    for (int i = 0; i < 64; ++i) {
        GUID g = NewGuid();
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 64u);
}
