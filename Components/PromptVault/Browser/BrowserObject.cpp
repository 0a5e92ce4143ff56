#include "Components/PromptVault/Browser/BrowserObject.h"

#include "Components/PromptVault/Browser/BrowserPlayback.h"
#include "Components/PromptVault/Browser/KeyboardForwarder.h"

#include <atomic>

namespace KELvo::PromptBrowser {

using namespace Platform;

namespace {

// GUI thread only, as every browser object is. Made on first use: the module installs it
// from its load-time constructor, which may run before this file's globals are made.
DialogRunner& Runner()
{
    static DialogRunner runner;
    return runner;
}
std::atomic<ServerLockSink*> g_module{nullptr};

} // namespace

void SetBrowserModule(ServerLockSink* module)
{
    g_module = module;
}

CPromptVaultBrowser::CPromptVaultBrowser() : module_(g_module.load())
{
    if (module_) module_->Lock();
}

CPromptVaultBrowser::~CPromptVaultBrowser()
{
    if (module_) module_->Unlock();
}

void SetDialogRunner(DialogRunner runner)
{
    Runner() = std::move(runner);
}

HRESULT CPromptVaultBrowser::Get(bool field, VARIANT_BOOL* out)
{
    if (!out) return E_INVALIDARG;
    *out = field ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CPromptVaultBrowser::Put(bool& field, VARIANT_BOOL value)
{
    field = value != VARIANT_FALSE;
    return S_OK;
}

HRESULT CPromptVaultBrowser::get_DefaultLanguage(std::int32_t* v)
{
    if (!v) return E_INVALIDARG;
    *v = session_.Language();
    return S_OK;
}

HRESULT CPromptVaultBrowser::put_DefaultLanguage(std::int32_t v)
{
    session_.SetLanguage(v);
    return S_OK;
}

HRESULT CPromptVaultBrowser::Invoke(std::int64_t)
{
    if (!Runner()) return S_FALSE;
    // The page's own Ctrl-key forwarding would take the dialog's keys.
    PromptEditing::ForwardingPause pause(PromptEditing::KeyboardForwarder::Dialogs());
    return Runner()(session_) ? S_OK : S_FALSE;
}

HRESULT CPromptVaultBrowser::Play(VARIANT_BOOL async)
{
    return PlayItem(session_, session_.Language(), playbackFile_, async == VARIANT_FALSE);
}

HRESULT CPromptVaultBrowser::StopPlaying()
{
    StopSharedDevice();
    return S_OK;
}

} // namespace KELvo::PromptBrowser
