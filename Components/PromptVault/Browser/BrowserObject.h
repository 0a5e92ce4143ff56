// The browser object a page creates to let its user choose, play or delete a prompt: the
// properties of IPromptVaultBrowser over its session, Invoke running the browser dialog
// modally with the page's Ctrl-key forwarding paused, and playback through the process's
// one sound device.
#pragma once
#include "Components/PromptVault/Browser/BrowserSession.h"
#include "Components/PromptVault/Browser/FileRoutines.h"
#include "Components/PromptVault/Browser/PromptVaultBrowser.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <functional>

namespace KELvo::PromptBrowser {

using Platform::VARIANT_BOOL;

// Runs the browser dialog over the session and answers whether it ended with Select;
// the module that has the dialog installs it. Without one, Invoke answers as for a dialog
// that could not be made.
using DialogRunner = std::function<bool(BrowserSession&)>;
void SetDialogRunner(DialogRunner runner);

// The module whose server lock each browser object holds while it lives (null where the
// objects are linked without one, as in tests).
void SetBrowserModule(Platform::ServerLockSink* module);

class CPromptVaultBrowser final
    : public Platform::ComObject<CPromptVaultBrowser, IPromptVaultBrowser, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CPromptVaultBrowser();
    ~CPromptVaultBrowser();
    CPromptVaultBrowser(const CPromptVaultBrowser&) = delete;
    CPromptVaultBrowser& operator=(const CPromptVaultBrowser&) = delete;

    HRESULT get_User(Bstr* v) override { return Checked(v, [&] { return session_.GetUser(v); }); }
    HRESULT put_User(const Bstr& v) override { return session_.SetUser(v); }
    HRESULT get_Service(Bstr* v) override { return Checked(v, [&] { return session_.GetService(v); }); }
    HRESULT put_Service(const Bstr& v) override { return session_.SetService(v); }
    HRESULT get_ItemName(Bstr* v) override { return Checked(v, [&] { return session_.GetItemName(v); }); }
    HRESULT put_ItemName(const Bstr& v) override { return session_.SetItemName(v); }
    HRESULT get_DisplayName(Bstr* v) override { return Checked(v, [&] { return session_.GetDisplayName(v); }); }

    HRESULT get_AllowServiceSelection(VARIANT_BOOL* v) override { return Get(session_.allowServiceSelection, v); }
    HRESULT put_AllowServiceSelection(VARIANT_BOOL v) override { return Put(session_.allowServiceSelection, v); }
    HRESULT get_EnableSelectButton(VARIANT_BOOL* v) override { return Get(session_.enableSelectButton, v); }
    HRESULT put_EnableSelectButton(VARIANT_BOOL v) override { return Put(session_.enableSelectButton, v); }
    HRESULT get_EnableNewButton(VARIANT_BOOL* v) override { return Get(session_.enableNewButton, v); }
    HRESULT put_EnableNewButton(VARIANT_BOOL v) override { return Put(session_.enableNewButton, v); }
    HRESULT get_EnableDeleteButton(VARIANT_BOOL* v) override { return Get(session_.enableDeleteButton, v); }
    HRESULT put_EnableDeleteButton(VARIANT_BOOL v) override { return Put(session_.enableDeleteButton, v); }
    HRESULT get_EnableStatusColumn(VARIANT_BOOL* v) override { return Get(session_.enableStatusColumn, v); }
    HRESULT put_EnableStatusColumn(VARIANT_BOOL v) override { return Put(session_.enableStatusColumn, v); }
    HRESULT get_UseServerConnector(VARIANT_BOOL* v) override { return Get(session_.useServerConnector, v); }
    HRESULT put_UseServerConnector(VARIANT_BOOL v) override { return Put(session_.useServerConnector, v); }
    HRESULT get_DefaultLanguage(std::int32_t* v) override;
    HRESULT put_DefaultLanguage(std::int32_t v) override;

    // The window argument is not read: the dialog's owner is the active window.
    HRESULT Invoke(std::int64_t window) override;
    HRESULT Play(VARIANT_BOOL async) override;
    HRESULT StopPlaying() override;
    HRESULT Delete() override { return session_.DeleteItem(); }

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IID_IPromptVaultBrowser ? Platform::S_OK : Platform::S_FALSE;
    }

    BrowserSession& Session() { return session_; }

private:
    // Getters given nowhere to put the value change nothing.
    template <class T, class F>
    static HRESULT Checked(T* out, F&& body)
    {
        return out ? body() : Platform::E_INVALIDARG;
    }
    static HRESULT Get(bool field, VARIANT_BOOL* out);
    static HRESULT Put(bool& field, VARIANT_BOOL value);

    Platform::ServerLockSink* module_;
    BrowserSession session_;
    PromptEditing::CTempFile playbackFile_;
};

} // namespace KELvo::PromptBrowser
