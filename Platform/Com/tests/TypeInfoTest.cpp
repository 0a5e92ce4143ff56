// Type descriptions as their readers see them: the kind, the variables in the order given
// with their member ids and names, the lookups that miss, and the descriptions refused.
#include "Platform/Com/TypeInfo.h"

#include <gtest/gtest.h>

namespace {

using namespace Platform;

TEST(TypeInfoTest, ReadsBackKindVariablesAndNames)
{
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(MakeTypeInfo(TKIND_DISPATCH, GUID_NULL, u"Bag", 0x409,
                           {{7, u"Later"}, {2, u"First"}, {4, u"\u00c4rger"}}, info.Put()),
              S_OK);
    TYPEATTR attr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr.typekind, TKIND_DISPATCH);
    EXPECT_EQ(attr.cVars, 3);
    EXPECT_EQ(attr.cFuncs, 0);
    EXPECT_EQ(attr.lcid, 0x409u);

    const struct {
        MEMBERID memid;
        std::u16string_view name;
    } expected[] = {{7, u"Later"}, {2, u"First"}, {4, u"\u00c4rger"}};
    for (UINT i = 0; i < 3; ++i) {
        VARDESC desc;
        ASSERT_EQ(info->GetVarDesc(i, &desc), S_OK);
        EXPECT_EQ(desc.memid, expected[i].memid) << i;
        EXPECT_EQ(desc.varkind, VAR_DISPATCH);
        EXPECT_EQ(desc.vt, VT_VARIANT);
        Bstr name;
        ASSERT_EQ(info->GetDocumentation(desc.memid, &name), S_OK);
        EXPECT_EQ(name.View(), expected[i].name);
    }
    Bstr typeName;
    EXPECT_EQ(info->GetDocumentation(MEMBERID_NIL, &typeName), S_OK);
    EXPECT_EQ(typeName.View(), u"Bag");
}

TEST(TypeInfoTest, LookupsOutsideTheDescriptionFail)
{
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(MakeTypeInfo(TKIND_COCLASS, GUID_NULL, u"Thing", 0, {{2, u"a"}}, info.Put()), S_OK);
    VARDESC desc;
    EXPECT_EQ(info->GetVarDesc(1, &desc), TYPE_E_ELEMENTNOTFOUND);
    Bstr name(u"stale");
    EXPECT_EQ(info->GetDocumentation(3, &name), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_TRUE(name.IsNull());
    EXPECT_EQ(info->GetTypeAttr(nullptr), E_POINTER);
    EXPECT_EQ(info->GetVarDesc(0, nullptr), E_POINTER);
}

TEST(TypeInfoTest, TwoVariablesWithOneMemberIdAreRefused)
{
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(MakeTypeInfo(TKIND_DISPATCH, GUID_NULL, u"", 0, {{2, u"a"}, {2, u"b"}}, info.Put()), E_INVALIDARG);
    EXPECT_EQ(info.Get(), nullptr);
    EXPECT_EQ(MakeTypeInfo(TKIND_DISPATCH, GUID_NULL, u"", 0, {}, nullptr), E_POINTER);
}

} // namespace
