/*
 * Resets the registry state and builds the tokens that the security tests run on. The key helpers
 * map a subkey name to its suite path under LocalMachine. SetUp writes the usual identities again
 * and drops the Roles tree before each test, because the keys outlast a single case.
 */
#include "SecurityFixture.h"

namespace SecurityTests {

using namespace Platform::Registry;

Token MakeToken(uid_t uid, std::vector<gid_t> groups)
{
    // Without groups the primary falls back to kOtherGid and the rest stays empty; {5001, 5002}
    // gives primary 5001 and rest {5002}.
    gid_t primary = groups.empty() ? kOtherGid : groups.front();
    std::vector<gid_t> rest(groups.empty() ? groups.begin() : groups.begin() + 1, groups.end());
    return Token::ForIds(uid, primary, rest);
}

void WriteKey(std::string_view subKey, const std::vector<std::pair<std::string, std::string>>& values)
{
    // The whole tree goes first, so values from an earlier write do not survive beside the new
    // ones.
    DeleteKey(subKey);
    Key key;
    ASSERT_EQ(Key::Root(RootKey::LocalMachine).Create(KELvo::SuiteKeyPath(subKey), key), ERROR_SUCCESS);
    for (const auto& [name, value] : values)
        ASSERT_EQ(key.SetString(name, value), ERROR_SUCCESS);
}

void SetValue(std::string_view subKey, const std::string& name, const std::string& value)
{
    Key key;
    ASSERT_EQ(Key::Root(RootKey::LocalMachine).Create(KELvo::SuiteKeyPath(subKey), key), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(name, value), ERROR_SUCCESS);
}

void DeleteKey(std::string_view subKey)
{
    LONG rc = Key::Root(RootKey::LocalMachine).DeleteTree(KELvo::SuiteKeyPath(subKey));
    ASSERT_TRUE(rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) << rc;
}

Key OpenKey(std::string_view subKey)
{
    // Create also makes a missing key. EXPECT is used because ASSERT cannot stand in a function
    // that returns a value.
    Key key;
    EXPECT_EQ(Key::Root(RootKey::LocalMachine).Create(KELvo::SuiteKeyPath(subKey), key), ERROR_SUCCESS);
    return key;
}

void WriteStandardIdentities()
{
    WriteKey("Identities", {{"KelvoUsers", GroupSid(kUsersGid)},
                            {"KelvoAdmins", GroupSid(kAdminsGid)},
                            {"LineBridge", GroupSid(kServerGid)}});
}

RaisedError Raised(const std::function<void()>& code)
{
    try {
        code();
    } catch (const Platform::ComError& e) {
        return {e.Error(), e.Description().Utf8()};
    }
    ADD_FAILURE() << "no error was raised";
    return {};
}

void SecurityTest::SetUp()
{
    WriteStandardIdentities();
    DeleteKey("Roles");
}

} // namespace SecurityTests
