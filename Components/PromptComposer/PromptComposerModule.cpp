// The module's class table and registration: the component category, then each class with
// its script. Objects count on the module through the locking module it names when loaded.
#include "Components/PromptComposer/PromptComposerModule.h"

#include "Components/Common/Module/ModuleLock.h"
#include "Components/PromptComposer/Downloaders.h"
#include "Components/PromptComposer/PlayList.h"
#include "Components/PromptComposer/PromptAssembler.h"

namespace KELvo::PromptComposer {

namespace {

constexpr unsigned kCategoriesScript = 100;

class CPromptComposerModule final : public CModule {
public:
    constexpr explicit CPromptComposerModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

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
        if (HRESULT hr = UpdateRegistryFromResourceD(kCategoriesScript, true); Platform::FAILED(hr)) return hr;
        return CModule::RegisterServer();
    }
};

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_PromptAssembler, Platform::CreatorOf<CPromptAssembler>, RegistryScript<101>},
    {&ClassInfo_PlayList, Platform::CreatorOf<CPlayList>, RegistryScript<102>},
    {&ClassInfo_URLDownloader, Platform::CreatorOf<CURLDownloader>, RegistryScript<103>},
    {&ClassInfo_FakeDownloader, Platform::CreatorOf<CFakeDownloader>, RegistryScript<104>},
};

constinit CPromptComposerModule g_module(kObjects);

} // namespace

CModule& Module()
{
    return g_module;
}

} // namespace KELvo::PromptComposer

KELVO_MODULE(KELvo::PromptComposer::Module())
