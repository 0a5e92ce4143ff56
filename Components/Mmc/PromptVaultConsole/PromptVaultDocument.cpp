/*
 * Opens the prompt store for the snap-in and holds the store object, the user locator and the
 * sorted service list. GetRepository and GetLocationManager each raise a busy flag on entry and
 * lower it only on success, so the flag also remembers a failure for later calls. LoadServices
 * reads its list through GetRepository and remembers the attempt in a flag of its own. Messages go
 * through one shared error box, which SetErrorBox also puts behind the prompt editing loader.
 */
#include "Components/Mmc/PromptVaultConsole/PromptVaultDocument.h"

#include "Components/Mmc/PromptVaultConsole/PromptRecord.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultConsoleStrings.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/PromptVaultConsole/ServiceRecords.h"
#include "Components/PromptVault/Browser/RepositoryAccess.h"
#include "Platform/Com/ClassRegistry.h"

#include <algorithm>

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

void ShowError(unsigned textId)
{
    if (g_errorBox) g_errorBox(ConsoleText(textId), ConsoleText(IDS_PROJNAME));
}

void SetErrorBox(ErrorBox box)
{
    // Stored first, because the test below looks at the installed box; the parameter has been
    // moved from by then.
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

PromptVaultDocument::PromptVaultDocument() = default;
PromptVaultDocument::~PromptVaultDocument() = default;

void PromptVaultDocument::ClearServices()
{
    services_.clear();
}

HRESULT PromptVaultDocument::GetRepository(IPromptVault** repository)
{
    if (!repository) return E_POINTER;
    *repository = nullptr;
    if (repositoryBusy_) return E_FAIL;
    // Up for the whole attempt, so a nested call that arrives meanwhile is answered with E_FAIL
    // instead of starting a second load.
    repositoryBusy_ = true;
    HRESULT hr = S_OK;
    if (!repository_) {
        // The loader is told to stay quiet, since the failure branch below shows the message
        // itself.
        hr = OpenPromptVault(false, repository_.Put());
    } else {
        hr = PromptEditing::CheckRepositoryAsSystem(repository_.Get());
    }
    // Leaves with the flag still up, which is what makes the failure stick. The caller sees E_FAIL
    // whatever the cause was.
    if (FAILED(hr)) {
        ShowLoadFailure();
        return E_FAIL;
    }
    repositoryBusy_ = false;
    // The caller receives a reference of its own and has to release it; the document keeps the
    // first one.
    repository_->AddRef();
    *repository = repository_.Get();
    return S_OK;
}

HRESULT PromptVaultDocument::GetLocationManager(ILocationManager** locator)
{
    if (!locator) return E_POINTER;
    *locator = nullptr;
    if (locatorBusy_) return E_FAIL;
    locatorBusy_ = true;
    if (locator_) {
        // A held locator that no longer answers QueryInterface is dropped, and the block below
        // makes a new one.
        ComPtr<IUnknown> alive;
        if (FAILED(locator_->QueryInterface(IID_IUnknown, alive.PutVoid()))) locator_ = nullptr;
    }
    if (!locator_) {
        ComPtr<IUnknown> object;
        if (FAILED(CoCreateInstance(CLSID_LocationManager, nullptr, CLSCTX_ALL, IID_IUnknown, object.PutVoid())) ||
            FAILED(object->QueryInterface(IID_ILocationManager, locator_.PutVoid())))
            return E_FAIL;
    }
    locatorBusy_ = false;
    locator_->AddRef();
    *locator = locator_.Get();
    return S_OK;
}

bool PromptVaultDocument::LoadServices(bool force)
{
    if (!force && servicesLoaded_) return true;
    // Marked first, so that a failed read is not retried by a later unforced call.
    servicesLoaded_ = true;
    // Destroys the old records. Service nodes hold plain pointers to them, so those nodes have to
    // be rebuilt after each load.
    services_.clear();
    const HRESULT hr = ComBoundary([&]() -> HRESULT {
        ComPtr<IPromptVault> vault;
        CheckComResult(GetRepository(vault.Put()));
        ComPtr<IMRServices> services;
        CheckComResult(vault->get_Services(services.Put()));
        std::int32_t count = 0;
        CheckComResult(services->get_Count(&count));
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IMRService> service;
            CheckComResult(services->get_Item(i, service.Put()));
            Bstr name;
            CheckComResult(service->get_Name(&name));
            Bstr display;
            std::string shown;
            // The display name is optional: when the call fails or gives an empty text, the
            // service is listed under its internal name.
            if (SUCCEEDED(service->get_DisplayName(-1, &display))) shown = display.Utf8();
            if (shown.empty()) shown = name.Utf8();
            services_.push_back(std::make_unique<ServiceRecord>(this, name.Utf8(), shown));
        }
        return S_OK;
    });
    if (FAILED(hr)) {
        ShowError(IDS_ERR_LOAD_SERVICES);
        return false;
    }
    // The name breaks ties between services shown alike, and the stable sort keeps the store's
    // order when the names differ in letter case alone.
    std::stable_sort(services_.begin(), services_.end(), [](const auto& a, const auto& b) {
        if (const int c = CompareNoCase(a->DisplayName(), b->DisplayName())) return c < 0;
        return CompareNoCase(a->Name(), b->Name()) < 0;
    });
    return true;
}

} // namespace KELvo::PromptVaultConsole
