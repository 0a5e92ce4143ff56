// The expando property bag behind IDispatchEx.
#include "Platform/Com/Expando.h"

#include "Platform/Com/Dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Platform;

TEST(Expando, MembersAreAddedSetReadAndDeletedByName)
{
    ComPtr<IDispatchEx> bag = MakeExpando();
    DISPID id = 0;
    // A plain lookup does not create the member; fdexNameEnsure does, and returns the existing id
    // when the name differs only in case.
    EXPECT_EQ(bag->GetDispID(Bstr(u"Color"), 0, &id), DISP_E_UNKNOWNNAME);
    ASSERT_EQ(bag->GetDispID(Bstr(u"Color"), fdexNameEnsure, &id), S_OK);
    DISPID again = 0;
    EXPECT_EQ(bag->GetDispID(Bstr(u"COLOR"), fdexNameEnsure, &again), S_OK);
    EXPECT_EQ(again, id);
    EXPECT_EQ(bag->GetDispID(Bstr(u"COLOR"), fdexNameCaseSensitive, &again), DISP_E_UNKNOWNNAME);

    // Through plain IDispatch: a put, then a get by name; a by-reference value is copied.
    Variant blue(u"blue");
    Variant byRef = Variant::ByRef(VT_VARIANT, &blue);
    ASSERT_EQ(DispatchCall(bag.Get(), u"color", DISPATCH_PROPERTYPUT, &byRef, 1, nullptr), S_OK);
    // The bag stored the value that byRef pointed to, so changing the variable afterwards must not
    // reach it.
    blue = Variant(u"changed later");
    Variant r;
    ASSERT_EQ(DispatchCall(bag.Get(), u"Color", DISPATCH_PROPERTYGET, nullptr, 0, &r), S_OK);
    EXPECT_EQ(r, Variant(u"blue"));
    // A call with no arguments reads the member as a property get does, since script callers may
    // not tell the two apart.
    ASSERT_EQ(DispatchCall(bag.Get(), id, DISPATCH_METHOD, nullptr, 0, &r), S_OK);
    EXPECT_EQ(r, Variant(u"blue"));
    EXPECT_EQ(DispatchCall(bag.Get(), u"Size", DISPATCH_PROPERTYGET, nullptr, 0, &r), DISP_E_UNKNOWNNAME);

    Variant two[] = {Variant(1), Variant(2)};
    // A put takes exactly one value and a get none, so both calls are refused by argument count.
    EXPECT_EQ(DispatchCall(bag.Get(), id, DISPATCH_PROPERTYPUT, two, 2, nullptr), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(DispatchCall(bag.Get(), id, DISPATCH_PROPERTYGET, two, 1, &r), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(DispatchCall(bag.Get(), 4242, DISPATCH_PROPERTYGET, nullptr, 0, &r), DISP_E_MEMBERNOTFOUND);

    DWORD props = 0;
    ASSERT_EQ(bag->GetMemberProperties(id, grfdexPropAll, &props), S_OK);
    EXPECT_EQ(props & (fdexPropCanGet | fdexPropCanPut), fdexPropCanGet | fdexPropCanPut);

    // A deleted member's id is never given out again.
    ASSERT_EQ(bag->DeleteMemberByName(Bstr(u"colour"), 0), S_OK); // absent: nothing to do
    ASSERT_EQ(bag->DeleteMemberByName(Bstr(u"COLOR"), 0), S_OK);
    EXPECT_EQ(DispatchCall(bag.Get(), id, DISPATCH_PROPERTYGET, nullptr, 0, &r), DISP_E_MEMBERNOTFOUND);
    // Putting to a deleted id does not bring the member back; only asking for the name again does,
    // under a new id.
    EXPECT_EQ(DispatchCall(bag.Get(), id, DISPATCH_PROPERTYPUT, two, 1, nullptr), DISP_E_MEMBERNOTFOUND);
    ASSERT_EQ(bag->GetDispID(Bstr(u"Color"), fdexNameEnsure, &again), S_OK);
    EXPECT_NE(again, id);
    Bstr name;
    // The old id no longer has a name even though a member called Color exists again.
    EXPECT_EQ(bag->GetMemberName(id, &name), DISP_E_UNKNOWNNAME);
    ASSERT_EQ(DispatchCall(bag.Get(), again, DISPATCH_PROPERTYGET, nullptr, 0, &r), S_OK);
    EXPECT_EQ(r, Variant()); // a new member starts empty
}

TEST(Expando, EnumeratesMembersInTheOrderTheyWereAdded)
{
    ComPtr<IDispatchEx> bag = MakeExpando();
    std::vector<DISPID> ids;
    // Neither alphabetical nor reverse order, so sorting by name would be noticed.
    for (const char16_t* n : {u"Zeta", u"alpha", u"Mid"}) {
        DISPID id;
        ASSERT_EQ(bag->GetDispID(Bstr(n), fdexNameEnsure, &id), S_OK);
        ids.push_back(id);
    }
    // Deleting the middle member makes the enumeration step over a gap.
    ASSERT_EQ(bag->DeleteMemberByDispID(ids[1]), S_OK);
    std::vector<std::string> names;
    DISPID id = DISPID_STARTENUM;
    // id is both the position to continue from and the output; DISPID_STARTENUM asks for the first
    // member, and the call that finds no more sets DISPID_UNKNOWN.
    while (bag->GetNextDispID(fdexEnumAll, id, &id) == S_OK) {
        Bstr name;
        ASSERT_EQ(bag->GetMemberName(id, &name), S_OK);
        names.push_back(name.Utf8());
    }
    EXPECT_EQ(id, DISPID_UNKNOWN);
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "Mid"}));
}

} // namespace
