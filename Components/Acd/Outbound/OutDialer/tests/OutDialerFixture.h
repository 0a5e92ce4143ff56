// What the outbound module's cases share: the thread's error text and the roles of the
// suite's groups, so a case can call as a plain user or as an administrator.
#pragma once
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Registry/Key.h"
#include "Platform/Security/Token.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace KELvo::Outbound::Tests {

inline std::string Description()
{
    Platform::ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    Platform::Bstr text;
    if (info) info->GetDescription(&text);
    return text.Utf8();
}

inline void WriteSuiteKey(std::string_view subKey, const std::vector<std::pair<std::string, std::string>>& values)
{
    namespace Reg = Platform::Registry;
    Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(KELvo::SuiteKeyPath(subKey));
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::SuiteKeyPath(subKey), key), 0);
    for (const auto& [name, value] : values) ASSERT_EQ(key.SetString(name, value), 0);
}

// Users of group 5001 are the suite's users, of group 5002 its administrators.
inline void WriteRoles()
{
    WriteSuiteKey("Identities", {{"KelvoUsers", "S-1-22-2-5001"}, {"KelvoAdmins", "S-1-22-2-5002"}});
    WriteSuiteKey("Roles", {{"KelvoUsers", "KelvoUsers"}, {"KelvoAdmins", "KelvoAdmins"}});
}
inline Platform::Security::Token PlainUser() { return Platform::Security::Token::ForIds(1001, 5001, {}); }
inline Platform::Security::Token Administrator() { return Platform::Security::Token::ForIds(1006, 5002, {}); }

} // namespace KELvo::Outbound::Tests
