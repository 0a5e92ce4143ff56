// The check that the prompt store can be loaded at all: its class created and a
// connection as the system user valid. A failure can be reported in a box, once until the
// next success, through the reporter the user interface installs (none: nothing shown).
#pragma once
#include "Components/PromptVault/PromptVault.h"

#include <functional>
#include <string>

namespace KELvo::PromptEditing {

using Platform::ComPtr;
using Platform::HRESULT;

// Shows an error box with the text and caption (UTF-8); null removes it.
using LoadErrorReporter = std::function<void(const std::string& text, const std::string& caption)>;
void SetLoadErrorReporter(LoadErrorReporter reporter);

// S_OK with the repository (not cached), or E_FAIL; with showErrorBox the reporter shows
// string 132 under caption 133 unless it has since the last success.
HRESULT OpenRepositoryAsSystem(bool showErrorBox, IPromptVault** repository);

// The check of an object already held: a connection as the system user is valid. S_OK, or
// the failure with its error information set; nothing is shown.
HRESULT CheckRepositoryAsSystem(IPromptVault* repository);

} // namespace KELvo::PromptEditing
