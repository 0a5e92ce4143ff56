// The PromptVault module: its one class, the manager (one per process while referenced),
// and the set-up of registration: the settings key with the repository root, the root
// folder, the categories and application id, the class, and the event source.
//
// There is no network share: the root stays a local folder of the server's group, and the
// ShareName value is kept only for administrators who publish it themselves.
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Common/Module/Module.h"
#include "Components/PromptVault/VaultManager.h"
#include "Platform/Base/StateFolder.h"
#include "Platform/Com/Bstr.h"

#include <sys/stat.h>

namespace KELvo::PromptVault {

namespace {

namespace Reg = Platform::Registry;

constexpr unsigned kCategoriesScript = 100;
constexpr unsigned kSettingsScript = 206;
constexpr std::uint32_t kDisplayNameId = 256;
constexpr std::uint32_t kTypesSupported = 7; // error, warning, information
constexpr std::uint32_t kCategoryCount = 7;

std::u16string SourceName() { return Platform::Utf8ToUtf16(kEventSourceName); }

// Path and ShareName of the settings key; false when the key or either value is missing.
bool ReadSettings(std::string* path, std::string* share)
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kSettingsKeyPath, key, Reg::KEY_READ) != Reg::ERROR_SUCCESS)
        return false;
    return key.QueryString("Path", *path) == Reg::ERROR_SUCCESS && key.QueryString("ShareName", *share) == Reg::ERROR_SUCCESS;
}

class CPromptVaultModule final : public CModule {
public:
    constexpr explicit CPromptVaultModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

    void Init() override
    {
        CModule::Init();
        SetLockingModule(this);
    }

    void Term() override
    {
        SetLockingModule(nullptr);
        CModule::Term();
    }

    HRESULT RegisterServer() override
    {
        std::string path, share;
        // Values an administrator set stay as they are.
        if (!ReadSettings(&path, &share)) {
            if (HRESULT hr = UpdateRegistryFromResourceD(kSettingsScript, true); Platform::FAILED(hr)) return hr;
            if (!ReadSettings(&path, &share)) return Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND);
        }
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) {
            if (int e = Platform::MakeStateFolder(path)) return Platform::HRESULT_FROM_WIN32(e == EACCES ? 5 : 3);
        }
        if (HRESULT hr = UpdateRegistryFromResourceD(kCategoriesScript, true); Platform::FAILED(hr)) return hr;
        if (HRESULT hr = CModule::RegisterServer(); Platform::FAILED(hr)) return hr;
        return RegisterModuleEventSource(Path(), SourceName(), kDisplayNameId, kTypesSupported, kCategoryCount, false);
    }

    // The root folder and its files stay on disk.
    HRESULT UnregisterServer() override
    {
        if (HRESULT hr = UpdateRegistryFromResourceD(kCategoriesScript, false); Platform::FAILED(hr)) return hr;
        if (HRESULT hr = CModule::UnregisterServer(); Platform::FAILED(hr)) return hr;
        if (HRESULT hr = UpdateRegistryFromResourceD(kSettingsScript, false); Platform::FAILED(hr)) return hr;
        if (HRESULT hr = UnregisterModuleEventSource(SourceName()); Platform::FAILED(hr)) return hr;
        return Platform::S_OK;
    }

protected:
    // The default root is the store's folder under the state root, not one beside the
    // module: the module's folder is the program's, not the data's.
    std::vector<RegistryReplacement> MakeRegistryReplacements(std::span<const unsigned> stringIds) override
    {
        auto replacements = CModule::MakeRegistryReplacements(stringIds);
        replacements.push_back({"PROMPT_VAULT_ROOT", (Platform::StateDir() / "KelvoPromptVault").string()});
        return replacements;
    }
};

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_PromptVault, Platform::CreatorOf<CPromptVault>, RegistryScript<101>,
     Platform::FactoryKind::SharedInstance},
};

constinit CPromptVaultModule g_module(kObjects);

} // namespace

} // namespace KELvo::PromptVault

KELVO_MODULE(KELvo::PromptVault::g_module)
