#include "Components/PromptVault/Browser/RepositoryAccess.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/PromptVault/Browser/LanguageNames.h"
#include "Components/PromptVault/Browser/PromptEditingStrings.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::PromptEditing {

using namespace Platform;

namespace {

// GUI thread only, as every caller is.
LoadErrorReporter g_reporter;
bool g_loadErrorShown = false;

} // namespace

void SetLoadErrorReporter(LoadErrorReporter reporter)
{
    g_reporter = std::move(reporter);
}

HRESULT CheckRepositoryAsSystem(IPromptVault* repository)
{
    if (!repository) return E_POINTER;
    return ComBoundary([&]() -> HRESULT {
        ComPtr<IMRConnection> connection;
        CheckComResult(repository->Connect(Bstr(u"System"), connection.Put()));
        VARIANT_BOOL valid = VARIANT_FALSE;
        CheckComResult(connection->get_IsValid(&valid));
        if (valid == VARIANT_FALSE) ThrowComErrorDescription(E_FAIL, "Assertion failed - vbValid != VARIANT_FALSE");
        return S_OK;
    });
}

HRESULT OpenRepositoryAsSystem(bool showErrorBox, IPromptVault** repository)
{
    if (!repository) return E_POINTER;
    *repository = nullptr;
    const HRESULT hr = ComBoundary([&]() -> HRESULT {
        ComPtr<IPromptVault> vault;
        CheckComResult(CoCreateInstance(CLSID_PromptVault, nullptr, CLSCTX_ALL, IID_IPromptVault, vault.PutVoid()));
        CheckComResult(CheckRepositoryAsSystem(vault.Get()));
        *repository = vault.Detach();
        return S_OK;
    });
    if (SUCCEEDED(hr)) {
        g_loadErrorShown = false;
        return S_OK;
    }
    if (showErrorBox && !g_loadErrorShown) {
        if (g_reporter) g_reporter(EditingText(IDS_LOAD_FAILED), EditingText(IDS_LOAD_FAILED_CAPTION));
        g_loadErrorShown = true;
    }
    return E_FAIL;
}

} // namespace KELvo::PromptEditing
