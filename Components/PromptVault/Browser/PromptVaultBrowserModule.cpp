// The PromptVaultBrowser module: the prompt browser class, loaded by the consoles' pages
// that let a user choose a prompt.
#include "Components/Common/Module/Module.h"
#include "Components/PromptVault/Browser/BrowserDialog.h"
#include "Components/PromptVault/Browser/BrowserObject.h"

namespace KELvo::PromptBrowser {

namespace {

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_PromptVaultBrowser, Platform::CreatorOf<CPromptVaultBrowser>, RegistryScript<101>},
};

class CPromptVaultBrowserModule : public CModule {
public:
    using CModule::CModule;
    void Init() override
    {
        CModule::Init();
        SetBrowserModule(this);
        SetDialogRunner(RunBrowserDialog);
    }
    void Term() override
    {
        SetDialogRunner(nullptr);
        SetBrowserModule(nullptr);
        CModule::Term();
    }
};

constinit CPromptVaultBrowserModule g_module(kObjects);

} // namespace

} // namespace KELvo::PromptBrowser

KELVO_MODULE(KELvo::PromptBrowser::g_module)
