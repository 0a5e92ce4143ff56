// The prompt store as a benchmark uses the real one: its module registered under the run's
// state root (Testing/BenchStateRoot.h), with a SQLite database and a folder of sounds of its
// own there, reporting through the event registrar stand-in.
#pragma once
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/PromptVault/PromptVault.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeEventRegistrar.h"

#include <cstdio>
#include <filesystem>

namespace Testing {

// A new store object over the database in root; null after saying on stderr, under the
// program's name, what failed. module: the store's library; registrar: the stand-in's.
inline Platform::ComPtr<KELvo::IPromptVault> OpenBenchPromptVault(const char* program, const std::filesystem::path& root,
                                                                 const char* module, const char* registrar)
{
    const auto fail = [program](const char* what, Platform::HRESULT hr) {
        std::fprintf(stderr, "%s: %s failed (0x%08X)\n", program, what, static_cast<unsigned>(hr));
        return Platform::ComPtr<KELvo::IPromptVault>();
    };
    if (!UseEventRegistrar(registrar)) return fail("the event registrar", Platform::E_FAIL);
    if (Platform::HRESULT hr = Platform::RegisterModule(module); Platform::FAILED(hr)) return fail("registering the store", hr);
    namespace Reg = Platform::Registry;
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(KELvo::SuiteKeyPath("PromptVault"), key) != 0 ||
        key.SetString("ConnectString", "sqlite:" + (root / "vault.db").string()) != 0 ||
        key.SetString("Path", (root / "KelvoPromptVault").string()) != 0)
        return fail("the store's settings", Platform::E_FAIL);
    Platform::ComPtr<KELvo::IPromptVault> vault;
    if (Platform::HRESULT hr = Platform::CoCreateInstance(KELvo::CLSID_PromptVault, nullptr, Platform::CLSCTX_ALL,
                                                          KELvo::IID_IPromptVault, vault.PutVoid());
        Platform::FAILED(hr))
        return fail("creating the store", hr);
    return vault;
}

} // namespace Testing
