// Settings and tokens the security tests share: the Identities and Roles keys rewritten by
// each test, and tokens of made-up users and groups. The keys live in the program's own
// state root (Testing/TestMain.cpp), not one per case: the caches keep their keys open for
// the life of the process.
#pragma once
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Registry/Key.h"
#include "Platform/Security/Token.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace SecurityTests {

using Platform::Security::Token;

// Groups of the made-up accounts.
constexpr gid_t kUsersGid = 5001;
constexpr gid_t kAdminsGid = 5002;
constexpr gid_t kServerGid = 5003;
constexpr gid_t kOtherGid = 5009;

inline std::string GroupSid(gid_t gid) { return "S-1-22-2-" + std::to_string(gid); }
inline std::string UserSid(uid_t uid) { return "S-1-22-1-" + std::to_string(uid); }

// A token of uid with the groups (the first is the primary group).
Token MakeToken(uid_t uid, std::vector<gid_t> groups);

// The suite key's subkey, made afresh with the values given (REG_SZ).
void WriteKey(std::string_view subKey, const std::vector<std::pair<std::string, std::string>>& values);
void SetValue(std::string_view subKey, const std::string& name, const std::string& value);
void DeleteKey(std::string_view subKey);
Platform::Registry::Key OpenKey(std::string_view subKey);

// The usual identities: KelvoUsers, KelvoAdmins and LineBridge are groups 5001..5003.
void WriteStandardIdentities();

// Runs the code and gives the ComError it raised (HRESULT and description); fails the test
// when it raises nothing.
struct RaisedError {
    Platform::HRESULT hr = 0;
    std::string description;
};
RaisedError Raised(const std::function<void()>& code);

class SecurityTest : public ::testing::Test {
protected:
    void SetUp() override;
};

} // namespace SecurityTests
