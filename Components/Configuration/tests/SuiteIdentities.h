// The suite's own accounts in the identities map, as a set-up writes them: for the tests of
// any component that resolves the suite's groups and anonymous accounts.
#pragma once
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Registry/Key.h"

#include <gtest/gtest.h>

#include <utility>

namespace KELvo::SettingsStore::Tests {

inline void WriteSuiteIdentities()
{
    namespace Reg = Platform::Registry;
    Reg::Key identities;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Identities"), identities), 0);
    for (const auto& [name, sid] : {std::pair{"KelvoUsers", "S-1-5-21-7-7-7-1001"},
                                    {"KelvoAdmins", "S-1-5-21-7-7-7-1002"},
                                    {"KelvoServer", "S-1-5-21-7-7-7-1003"},
                                    {"KelvoInternalAnonymous", "S-1-5-21-7-7-7-1004"},
                                    {"KelvoExternalAnonymous", "S-1-5-21-7-7-7-1005"}})
        ASSERT_EQ(identities.SetString(name, sid), 0);
}

} // namespace KELvo::SettingsStore::Tests
