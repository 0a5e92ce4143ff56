#include "Components/Mmc/PromptVaultConsole/PromptVaultDocument.h"

#include "Components/Mmc/PromptVaultConsole/PromptRecord.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultConsoleStrings.h"
#include "Components/PromptVault/Browser/RepositoryAccess.h"

namespace KELvo::PromptVaultConsole {

using namespace Platform;

namespace {

// GUI thread only, as every caller is.
ErrorBox g_errorBox;

void ShowLoadFailure()
{
    if (g_errorBox) g_errorBox(ConsoleText(IDS_ERR_REPOSITORY_UNAVAILABLE), ConsoleText(IDS_PROJNAME));
}

} // namespace

void SetErrorBox(ErrorBox box)
{
    g_errorBox = std::move(box);
    // Prompt editing's loader shows the same message; it goes to the same place, under
    // this snap-in's texts.
    if (g_errorBox)
        PromptEditing::SetLoadErrorReporter([](const std::string&, const std::string&) { ShowLoadFailure(); });
    else
        PromptEditing::SetLoadErrorReporter(nullptr);
}

HRESULT OpenPromptVault(bool showMessage, IPromptVault** repository)
{
    return PromptEditing::OpenRepositoryAsSystem(showMessage, repository);
}

HRESULT PromptVaultDocument::GetRepository(IPromptVault** repository)
{
    if (!repository) return E_POINTER;
    *repository = nullptr;
    if (repositoryBusy_) return E_FAIL;
    repositoryBusy_ = true;
    HRESULT hr = S_OK;
    if (!repository_) {
        hr = OpenPromptVault(false, repository_.Put());
    } else {
        hr = PromptEditing::CheckRepositoryAsSystem(repository_.Get());
    }
    if (FAILED(hr)) {
        ShowLoadFailure();
        return E_FAIL;
    }
    repositoryBusy_ = false;
    repository_->AddRef();
    *repository = repository_.Get();
    return S_OK;
}

} // namespace KELvo::PromptVaultConsole
