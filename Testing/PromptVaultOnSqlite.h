// The prompt store as a test that uses the real one has it: its module registered under the
// current state root, with a SQLite database and a folder of sounds of its own there, and
// the event registrar stand-in it reports through.
#pragma once
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeEventRegistrar.h"

#include <gtest/gtest.h>

namespace Testing {

// module: the store's library; registrar: the event registrar stand-in's.
inline void RegisterPromptVaultOnSqlite(const char* module, const char* registrar)
{
    ASSERT_TRUE(UseEventRegistrar(registrar));
    ASSERT_EQ(Platform::RegisterModule(module), Platform::S_OK) << ErrorDescription();
    namespace Reg = Platform::Registry;
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::SuiteKeyPath("PromptVault"), key), 0);
    ASSERT_EQ(key.SetString("ConnectString", "sqlite:" + (Platform::StateDir() / "vault.db").string()), 0);
    ASSERT_EQ(key.SetString("Path", (Platform::StateDir() / "KelvoPromptVault").string()), 0);
}

} // namespace Testing
