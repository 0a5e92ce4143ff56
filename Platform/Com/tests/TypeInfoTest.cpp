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

TEST(TypeInfoTest, AClassNamesItsImplementedTypesWithTheirFlagsAndAnInterfaceItsFunctions)
{
    const GUID eventsId = MakeGuid("{5A0C1E22-7B3D-4E9F-8A61-2C4D6E8F0A10}");
    ComPtr<ITypeInfo> events, other, cls;
    ASSERT_EQ(MakeTypeInfo(TKIND_DISPATCH, eventsId, u"_Events", 0, {}, {{5, u"Rang"}, {9, u"Hung"}}, {}, events.Put()), S_OK);
    ASSERT_EQ(MakeTypeInfo(TKIND_DISPATCH, GUID_NULL, u"IThing", 0, {{1, u"Size"}}, other.Put()), S_OK);
    ASSERT_EQ(MakeTypeInfo(TKIND_COCLASS, GUID_NULL, u"Thing", 0, {}, {},
                           {{other, IMPLTYPEFLAG_FDEFAULT}, {events, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}}, cls.Put()),
              S_OK);
    TYPEATTR attr;
    ASSERT_EQ(cls->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr.cImplTypes, 2);
    INT flags = 0;
    ASSERT_EQ(cls->GetImplTypeFlags(1, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    EXPECT_EQ(cls->GetImplTypeFlags(2, &flags), TYPE_E_ELEMENTNOTFOUND);
    HREFTYPE ref = 0;
    ASSERT_EQ(cls->GetRefTypeOfImplType(1, &ref), S_OK);
    ComPtr<ITypeInfo> referenced;
    ASSERT_EQ(cls->GetRefTypeInfo(ref, referenced.Put()), S_OK);
    EXPECT_EQ(referenced.Get(), events.Get());
    EXPECT_EQ(cls->GetRefTypeInfo(7, referenced.Put()), TYPE_E_ELEMENTNOTFOUND);

    ASSERT_EQ(events->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr.guid, eventsId);
    EXPECT_EQ(attr.cFuncs, 2);
    FUNCDESC desc;
    ASSERT_EQ(events->GetFuncDesc(1, &desc), S_OK);
    EXPECT_EQ(desc.memid, 9);
    EXPECT_EQ(events->GetFuncDesc(2, &desc), TYPE_E_ELEMENTNOTFOUND);
    Bstr name;
    UINT count = 0;
    ASSERT_EQ(events->GetNames(9, &name, 1, &count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(name.View(), u"Hung");
    EXPECT_EQ(events->GetNames(4, &name, 1, &count), TYPE_E_ELEMENTNOTFOUND);

    // A function and a variable of one member id, and a null implemented type, are refused.
    EXPECT_EQ(MakeTypeInfo(TKIND_DISPATCH, GUID_NULL, u"", 0, {{2, u"a"}}, {{2, u"b"}}, {}, other.Put()), E_INVALIDARG);
    EXPECT_EQ(MakeTypeInfo(TKIND_COCLASS, GUID_NULL, u"", 0, {}, {}, {{nullptr, 0}}, other.Put()), E_INVALIDARG);
}

} // namespace
