// Who may open, list and remove property groups: users reach only their own group (in any
// spelling), administrators and the server reach every group, only administrators remove
// groups or list them all.
#include "Components/ProfileStore/tests/ManagerFixture.h"

#include "Platform/Com/Enum.h"

namespace KELvo::ProfileStore::Tests {
namespace {

using namespace Platform;
using Security::CPeerTokenScope;

// Adds nothing to the fixture; its own name lets the macro at the end instantiate just these
// tests.
class ManagerAccess : public ManagerTest {};

// Written out as numbers instead of using the module's constants, so that renumbering a code
// clients may depend on fails here.
constexpr HRESULT kAccessDeniedCode = KELVO_HR(0xC0040401);
constexpr HRESULT kActionDeniedCode = KELVO_HR(0xC0040400);

// Drains the enumerator one item at a time and returns the names in the order delivered, so a
// caller that expects several must sort them first.
std::vector<std::string> Names(IUnknown* enumerator)
{
    ComPtr<IEnumVARIANT> items;
    // ASSERT_EQ cannot be used in a function that returns a value, hence EXPECT_EQ.
    EXPECT_EQ(enumerator->QueryInterface(IID_IEnumVARIANT, items.PutVoid()), S_OK);
    std::vector<std::string> names;
    Variant item;
    ULONG fetched = 0;
    while (items->Next(1, &item, &fetched) == S_OK && fetched == 1) names.push_back(item.Str().Utf8());
    return names;
}

TEST_P(ManagerAccess, OpeningAGroupFollowsTheCallersRoles)
{
    // Each row is one caller asking for one group, tried through both ways of opening it. The last
    // row checks that naming one's own SID does not make up for a missing role.
    struct Case {
        const char* who;
        const Token& caller;
        const char16_t* group;
        HRESULT expected;
    } cases[] = {
        {"user, own group", AliceCaller(), u"Alice", S_OK},
        {"user, own group in another case", AliceCaller(), u"aLIce", S_OK},
        {"user, shared group", AliceCaller(), u"Shared", kAccessDeniedCode},
        {"user, someone else's group", AliceCaller(), u"Bob", kAccessDeniedCode},
        {"user, the empty name", AliceCaller(), u"", kAccessDeniedCode},
        {"administrator, shared group", AdminCaller(), u"Shared", S_OK},
        {"administrator, a user's group", AdminCaller(), u"Alice", S_OK},
        {"administrator, the empty name", AdminCaller(), u"", S_OK},
        {"server, system group", ServerCaller(), u"System", S_OK},
        {"server, the empty name", ServerCaller(), u"", S_OK},
        {"no role, own SID", OutsiderCaller(), u"S-1-22-1-1007", kAccessDeniedCode},
    };
    for (const auto& c : cases) {
        // The caller's identity holds for both calls below and ends with the iteration, so no row
        // runs under the previous row's token.
        CPeerTokenScope call(c.caller);
        ComPtr<IPropertyGroup> group;
        EXPECT_EQ(manager_->GetPropertyGroup(Bstr(c.group), group.Put()), c.expected) << c.who;
        // An object must come back exactly when the call succeeds; a refusal may not hand one out.
        EXPECT_EQ(group != nullptr, c.expected == S_OK) << c.who;
        // Read before get_Group runs, because that call can replace the error text.
        if (c.expected == kAccessDeniedCode) { EXPECT_EQ(LastErrorDescription(), "You are not allowed to access this data"); }
        // The default member is the same operation.
        ComPtr<IPropertyGroup> again;
        EXPECT_EQ(manager_->get_Group(Bstr(c.group), again.Put()), c.expected) << c.who;
    }
}

TEST_P(ManagerAccess, NullArgumentsAreRefused)
{
    ComPtr<IPropertyGroup> group;
    // A null name is an invalid argument, unlike the empty name, which goes through the role check
    // and which an administrator may open.
    EXPECT_EQ(manager_->GetPropertyGroup(Bstr(), group.Put()), E_INVALIDARG);
    EXPECT_EQ(manager_->GetPropertyGroup(Bstr(u"Shared"), nullptr), E_INVALIDARG);
    EXPECT_EQ(manager_->get__NewEnum(nullptr), E_INVALIDARG);
    EXPECT_EQ(manager_->RemoveGroup(Bstr()), E_INVALIDARG);
}

TEST_P(ManagerAccess, EverySpellingOfAUsersGroupReachesTheSameRows)
{
    // Writes through one object and reads through another opened under a different spelling, so
    // the value can only arrive by way of the shared rows.
    CPeerTokenScope call(AliceCaller());
    ComPtr<IPropertyGroup> lower, upper;
    ASSERT_EQ(manager_->GetPropertyGroup(Bstr(u"alice"), lower.Put()), S_OK);
    ASSERT_EQ(manager_->GetPropertyGroup(Bstr(u"ALICE"), upper.Put()), S_OK);
    ASSERT_EQ(lower->PutPropertyValue(Bstr(u"Rules"), Bstr(u"Text"), Variant(Bstr(u"forward"))), S_OK);
    EXPECT_EQ(Read(upper.Get(), u"Rules", u"Text"), Variant(Bstr(u"forward")));
}

TEST_P(ManagerAccess, GroupListingIsEverythingForAdministratorsAndTheOwnGroupForUsers)
{
    // Bob and Shared are there so that Alice's listing has something to leave out.
    for (const char16_t* name : {u"Alice", u"Bob", u"Shared"})
        ASSERT_EQ(Group(name)->PutPropertyValue(Bstr(u"F"), Bstr(u"P"), Variant(std::int32_t{1})), S_OK);
    ComPtr<IUnknown> names;
    {
        CPeerTokenScope call(AdminCaller());
        ASSERT_EQ(manager_->get__NewEnum(names.Put()), S_OK);
        auto all = Names(names.Get());
        // Sorted because the test makes no claim about the order of the listing.
        std::sort(all.begin(), all.end());
        EXPECT_EQ(all, (std::vector<std::string>{"Alice", "Bob", "Shared"}));
    }
    {
        CPeerTokenScope call(AliceCaller());
        ASSERT_EQ(manager_->get__NewEnum(names.Put()), S_OK);
        EXPECT_EQ(Names(names.Get()), std::vector<std::string>{"Alice"});
    }
}

TEST_P(ManagerAccess, OnlyAdministratorsRemoveGroups)
{
    // Taken before any removal is tried and used again after the refusals, to show that this same
    // object still works.
    ComPtr<IPropertyGroup> alice = Group(u"Alice");
    ASSERT_EQ(alice->PutPropertyValue(Bstr(u"F"), Bstr(u"P"), Variant(std::int32_t{7})), S_OK);
    ComPtr<IUserManagement> users;
    ASSERT_EQ(manager_->QueryInterface(IID_IUserManagement, users.PutVoid()), S_OK);
    // Pointers, since a braced list cannot hold references and would copy the tokens.
    for (const Token* caller : {&AliceCaller(), &ServerCaller()}) {
        CPeerTokenScope call(*caller);
        EXPECT_EQ(users->DeleteUser(Bstr(u"Alice")), kActionDeniedCode);
        // Checked between the two calls, so the text is known to come from DeleteUser and not from
        // RemoveGroup.
        EXPECT_EQ(LastErrorDescription(), "You are not allowed to perform this action");
        EXPECT_EQ(manager_->RemoveGroup(Bstr(u"Alice")), kActionDeniedCode);
    }
    // Refused removals leave the group and its objects as they were.
    EXPECT_EQ(Read(alice.Get(), u"F", u"P"), Variant(std::int32_t{7}));
    // Reading 7 shows that the row survived; writing 8 shows that the object was not marked as
    // removed along the way.
    EXPECT_EQ(alice->PutPropertyValue(Bstr(u"F"), Bstr(u"P"), Variant(std::int32_t{8})), S_OK);

    CPeerTokenScope call(AdminCaller());
    EXPECT_EQ(users->DeleteUser(Bstr(u"Alice")), S_OK);
    // Opens the group anew instead of using the old object, so an empty value means the stored
    // property is gone and not merely that an object stopped answering.
    EXPECT_TRUE(Read(Group(u"Alice").Get(), u"F", u"P").IsEmpty());
}

TEST_P(ManagerAccess, CreatingAUserWritesNothingAndLeavesNoErrorText)
{
    ComPtr<IUserManagement> users;
    ASSERT_EQ(manager_->QueryInterface(IID_IUserManagement, users.PutVoid()), S_OK);
    EXPECT_EQ(users->CreateUser(Bstr(u"Carol")), S_OK);
    // Starts with a text so that the null result proves the call overwrote it.
    Bstr text(u"stale");
    EXPECT_EQ(users->get_ErrorDescription(&text), S_OK);
    EXPECT_TRUE(text.IsNull());
    // This method answers a null out pointer with E_POINTER, where the manager's own methods
    // answer E_INVALIDARG.
    EXPECT_EQ(users->get_ErrorDescription(nullptr), E_POINTER);
    // An administrator's listing shows every group, so an empty one proves that CreateUser stored
    // nothing for Carol.
    CPeerTokenScope call(AdminCaller());
    ComPtr<IUnknown> names;
    ASSERT_EQ(manager_->get__NewEnum(names.Put()), S_OK);
    EXPECT_TRUE(Names(names.Get()).empty());
}

TEST_P(ManagerAccess, ErrorInformationIsVouchedForOnTheManagersInterfaces)
{
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(manager_->QueryInterface(IidOf<ISupportErrorInfo>(), support.PutVoid()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IPropertyManager), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUserManagement), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IPropertyNotificationManager), S_OK);
    // S_FALSE is also a success code, so the exact values are compared; a SUCCEEDED test could not
    // tell the two answers apart.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
}

// Parameterised tests run only for instantiated suites, so without this line none of the tests
// above would run.
KELVO_PROFILE_STORE_ON_BOTH_BACKENDS(ManagerAccess);

} // namespace
} // namespace KELvo::ProfileStore::Tests
