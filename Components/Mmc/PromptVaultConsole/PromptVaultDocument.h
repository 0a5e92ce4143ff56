// What one snap-in instance holds of the prompt store: the repository object, loaded on
// first use and checked on every later use. A failed load is shown once and then answered
// at once, without a new attempt, until the Services node is refreshed.
#pragma once
#include "Components/Locus/KELvoLocus.h"
#include "Components/PromptVault/PromptVault.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace KELvo::PromptVaultConsole {

using Platform::ComPtr;
using Platform::HRESULT;

// Shows an error box with the text and caption (UTF-8); the pages install the prompter's.
using ErrorBox = std::function<void(const std::string& text, const std::string& caption)>;

// The one way nodes, pages and wizards open the store: a new repository object proved
// usable by a valid connection as "System". With showMessage the loading message is shown
// once until a later load succeeds.
HRESULT OpenPromptVault(bool showMessage, IPromptVault** repository);
// Where OpenPromptVault and the document show their messages; null shows nothing.
void SetErrorBox(ErrorBox box);

class ServiceRecord;

class PromptVaultDocument {
public:
    PromptVaultDocument();
    ~PromptVaultDocument();

    // S_OK with a new reference, or E_FAIL; a failure shows the loading message and leaves
    // the document unavailable until ClearRepositoryBusy.
    HRESULT GetRepository(IPromptVault** repository);
    bool IsRepositoryUnavailable() const { return repositoryBusy_; }
    // A refresh of the Services node: allows one new attempt.
    void ClearRepositoryBusy() { repositoryBusy_ = false; }

    // S_OK with the user locator, E_FAIL (nothing shown) when it cannot be had; a failure is
    // answered at once from then on.
    HRESULT GetLocationManager(ILocationManager** locator);

    // Reads the service list when forced or not read yet, sorted by display name then name
    // without case. A failure shows its message and keeps what was read, unsorted, and is
    // not retried by an unforced call.
    bool LoadServices(bool force);
    void ClearServices();
    const std::vector<std::unique_ptr<ServiceRecord>>& Services() const { return services_; }

private:
    ComPtr<IPromptVault> repository_;
    bool repositoryBusy_ = false;
    ComPtr<ILocationManager> locator_;
    bool locatorBusy_ = false;
    bool servicesLoaded_ = false;
    std::vector<std::unique_ptr<ServiceRecord>> services_;
};

// Shows an error box under the snap-in's caption (string 101) through the installed box.
void ShowError(unsigned textId);

} // namespace KELvo::PromptVaultConsole
