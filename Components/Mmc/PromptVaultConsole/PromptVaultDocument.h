// What one snap-in instance holds of the prompt store: the repository object, loaded on
// first use and checked on every later use. A failed load is shown once and then answered
// at once, without a new attempt, until the Services node is refreshed.
#pragma once
#include "Components/PromptVault/PromptVault.h"

#include <functional>
#include <string>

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

class PromptVaultDocument {
public:
    // S_OK with a new reference, or E_FAIL; a failure shows the loading message and leaves
    // the document unavailable until ClearRepositoryBusy.
    HRESULT GetRepository(IPromptVault** repository);
    bool IsRepositoryUnavailable() const { return repositoryBusy_; }
    // A refresh of the Services node: allows one new attempt.
    void ClearRepositoryBusy() { repositoryBusy_ = false; }

private:
    ComPtr<IPromptVault> repository_;
    bool repositoryBusy_ = false;
};

} // namespace KELvo::PromptVaultConsole
