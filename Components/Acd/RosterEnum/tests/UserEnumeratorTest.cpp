// The users enumerator over the locator held in memory: who is listed and in which order,
// the users' values, and the names it answers by InvokeMethod.
#include "Components/Acd/RosterEnum/UserEnumerator.h"
#include "Components/Acd/tests/PortalLocator.h"
#include "Platform/Com/SafeArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KELvo::Acd::Roster::Tests {
namespace {

using namespace Platform;

// Written out again because the enumerator's own constant sits in an unnamed namespace; a change
// of the code there makes these tests fail.
constexpr HRESULT kProcedureNotFound = KELVO_HR(0x8007007F);

// The login comes before the display name here, while the expected texts put the display name
// before the login.
struct User {
    std::u16string id, login, display, address;
};

// The users the enumerator lists as "id|display|login", read through ZEZUser and by name.
std::vector<std::string> Listed(CUserEnumerator& enumerator, bool byName)
{
    Variant users;
    if (byName) {
        Variant in;
        EXPECT_EQ(enumerator.InvokeMethod(Bstr(u"get_Users"), &in, &users), S_OK);
    } else {
        EXPECT_EQ(enumerator.get_Users(&users), S_OK);
    }
    EXPECT_EQ(users.Type(), VT_ARRAY | VT_UNKNOWN);
    std::vector<std::string> out;
    // The EXPECT above does not stop the function, so a missing array has to be caught here before
    // it is dereferenced.
    if (!users.Array()) return out;
    for (const Variant& item : users.Array()->Elements()) {
        ComPtr<ZEZUser> user;
        EXPECT_EQ(item.Unknown()->QueryInterface(IID_ZEZUser, user.PutVoid()), S_OK);
        // Both interfaces are asked of the same item: the id and display name are read through
        // ZEZUser, the login by name, so one listing covers both ways whatever byName says.
        ComPtr<KELvo::IKelvoRemoteObject> remote;
        EXPECT_EQ(item.Unknown()->QueryInterface(KELvo::IID_IKelvoRemoteObject, remote.PutVoid()), S_OK);
        Bstr id, display;
        EXPECT_EQ(user->get_UserID(&id), S_OK);
        EXPECT_EQ(user->get_DisplayName(&display), S_OK);
        Variant login;
        EXPECT_EQ(remote->InvokeMethod(Bstr(u"get_LoginName"), nullptr, &login), S_OK);
        EXPECT_EQ(login.Type(), VT_BSTR);
        out.push_back(id.Utf8() + "|" + display.Utf8() + "|" + login.Str().Utf8());
    }
    return out;
}

TEST(UserEnumeratorTest, ListsUsersWithADialableAddressInTheLocatorsOrder)
{
    // In the last case Carl (S-3, 103) and Bob (S-2, 102) remain after Ann, who has no address, is
    // dropped. Sorting by id, name or address would put Bob first, so the expected list holds only
    // if the locator's order is kept.
    struct Case {
        const char* what;
        std::vector<User> users;
        std::vector<std::string> expected;
    } cases[] = {
        {"no users at all", {}, {}},
        {"no user with a dialable address", {{u"S-1", u"KELVO\\a", u"A", u""}, {u"S-2", u"KELVO\\b", u"B", u""}}, {}},
        {"those without an address are left out, the order kept",
         {{u"S-3", u"KELVO\\c", u"Carl", u"103"},
          {u"S-1", u"KELVO\\a", u"Ann", u""},
          {u"S-2", u"KELVO\\b", u"Bob", u"102"}},
         {"S-3|Carl|KELVO\\c", "S-2|Bob|KELVO\\b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the enumerator, whose constructor creates the location manager, and
        // therefore destroyed after it.
        KELvo::Acd::Tests::CPortalLocator locator;
        for (const User& u : c.users) locator.AddUser(u.id, u.login, u.display, u.address);
        auto enumerator = CUserEnumerator::Make();
        EXPECT_EQ(Listed(*enumerator, false), c.expected);
        // The second listing comes from the same enumerator, so it also shows that listing once
        // uses nothing up.
        EXPECT_EQ(Listed(*enumerator, true), c.expected);
    }
}

TEST(UserEnumeratorTest, AnswersOnlyItsExactNames)
{
    KELvo::Acd::Tests::CPortalLocator locator;
    locator.AddUser(u"S-1", u"KELVO\\ann", u"Ann", u"101");
    auto enumerator = CUserEnumerator::Make();
    struct Case {
        const char16_t* name; // null: no name
        // The refused names differ from the real one only in case, or lack its get_ prefix.
        HRESULT expected;
    } enumeratorCases[] = {{nullptr, E_INVALIDARG}, {u"get_users", kProcedureNotFound}, {u"Users", kProcedureNotFound}};
    for (const auto& c : enumeratorCases) {
        Variant out;
        EXPECT_EQ(enumerator->InvokeMethod(c.name ? Bstr(c.name) : Bstr(), nullptr, &out), c.expected)
            << (c.name ? Bstr(c.name).Utf8() : "null");
        // A refused call must leave the caller's value untouched.
        EXPECT_TRUE(out.IsEmpty());
    }
    Variant users;
    ASSERT_EQ(enumerator->get_Users(&users), S_OK);
    // The next lines take element 0 without a check, so the test stops here unless there is
    // exactly one user.
    ASSERT_EQ(users.Array()->Count(), 1u);
    ComPtr<KELvo::IKelvoRemoteObject> user;
    ASSERT_EQ(users.Array()->Elements()[0].Unknown()->QueryInterface(KELvo::IID_IKelvoRemoteObject, user.PutVoid()), S_OK);
    struct UserCase {
        const char16_t* name;
        HRESULT expected;
        const char* value; // expected text, or null: the out value stays empty
    } userCases[] = {
        {u"get_UserID", S_OK, "S-1"},
        {u"get_DisplayName", S_OK, "Ann"},
        {u"get_LoginName", S_OK, "KELVO\\ann"},
        {u"get_userid", kProcedureNotFound, nullptr},
        {u"UserID", kProcedureNotFound, nullptr},
        {nullptr, E_INVALIDARG, nullptr},
    };
    for (const auto& c : userCases) {
        Variant out;
        // The input argument is null throughout, since the getters take no input and a null one
        // must not be refused.
        EXPECT_EQ(user->InvokeMethod(c.name ? Bstr(c.name) : Bstr(), nullptr, &out), c.expected);
        if (c.value) EXPECT_EQ(out.Str().Utf8(), c.value);
        else EXPECT_TRUE(out.IsEmpty());
    }
    // The name is a valid one, so the error can come only from the null out pointer.
    EXPECT_EQ(user->InvokeMethod(Bstr(u"get_UserID"), nullptr, nullptr), E_INVALIDARG);
}

} // namespace
} // namespace KELvo::Acd::Roster::Tests
