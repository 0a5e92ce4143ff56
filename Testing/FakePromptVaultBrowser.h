// A stand-in for the prompt repository's browser: registered as the browser class while it
// lives, it names items from a table (a missing item fails), answers Invoke from a script
// and records every call in order ("put_Service Voice", "Invoke", "Play -1").
#pragma once
#include "Components/PromptVault/Browser/PromptVaultBrowser.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Testing {

// A test fills in the names, the Invoke result and the choice; the browser writes back `calls` and
// `created`. All browser objects share one script, so the calls of several objects land in one log
// in the order made.
struct PromptVaultBrowserScript {
    using Bstr = Platform::Bstr;
    // (service, item) -> display name.
    std::map<std::pair<std::u16string, std::u16string>, Bstr> displayNames;
    // What Invoke answers; on S_OK the browser then holds the choice.
    Platform::HRESULT invokeResult = Platform::S_FALSE;
    // Invoke copies this pair into the browser only when invokeResult is S_OK. With the default
    // S_FALSE the browser keeps the service and item it had.
    Bstr chosenService;
    Bstr chosenItem;
    // Setters and actions are logged; getters, get_DisplayName among them, leave no entry.
    std::vector<std::string> calls;
    // Counts constructions and is not lowered on release, so it does not tell how many browsers
    // are alive.
    int created = 0;
};

class FakePromptVaultBrowser final
    : public Platform::ComObject<FakePromptVaultBrowser, KELvo::IPromptVaultBrowser> {
public:
    using Bstr = Platform::Bstr;
    using HRESULT = Platform::HRESULT;

    FakePromptVaultBrowser() { ++Script().created; }

    static PromptVaultBrowserScript& Script()
    {
        // Built on first use and kept until the program ends, so a test can still read the calls
        // after the browser object has been released.
        static PromptVaultBrowserScript script;
        return script;
    }

    HRESULT get_User(Bstr* v) override { *v = user_; return Platform::S_OK; }
    HRESULT put_User(const Bstr& v) override { Record("put_User " + v.Utf8()); user_ = v; return Platform::S_OK; }
    HRESULT get_Service(Bstr* v) override { *v = service_; return Platform::S_OK; }
    HRESULT put_Service(const Bstr& v) override { Record("put_Service " + v.Utf8()); service_ = v; return Platform::S_OK; }
    HRESULT get_ItemName(Bstr* v) override { *v = item_; return Platform::S_OK; }
    HRESULT put_ItemName(const Bstr& v) override { Record("put_ItemName " + v.Utf8()); item_ = v; return Platform::S_OK; }
    HRESULT get_AllowServiceSelection(Platform::VARIANT_BOOL* v) override { return Get(allowService_, v); }
    HRESULT put_AllowServiceSelection(Platform::VARIANT_BOOL v) override
    {
        return Put("put_AllowServiceSelection", allowService_, v);
    }
    HRESULT get_EnableSelectButton(Platform::VARIANT_BOOL* v) override { return Get(select_, v); }
    HRESULT put_EnableSelectButton(Platform::VARIANT_BOOL v) override { return Put("put_EnableSelectButton", select_, v); }
    HRESULT get_EnableNewButton(Platform::VARIANT_BOOL* v) override { return Get(new_, v); }
    HRESULT put_EnableNewButton(Platform::VARIANT_BOOL v) override { return Put("put_EnableNewButton", new_, v); }
    HRESULT get_EnableDeleteButton(Platform::VARIANT_BOOL* v) override { return Get(delete_, v); }
    HRESULT put_EnableDeleteButton(Platform::VARIANT_BOOL v) override { return Put("put_EnableDeleteButton", delete_, v); }
    HRESULT get_DefaultLanguage(std::int32_t* v) override
    {
        if (!v) return Platform::E_INVALIDARG;
        *v = language_;
        return Platform::S_OK;
    }
    HRESULT put_DefaultLanguage(std::int32_t v) override
    {
        Record("put_DefaultLanguage " + std::to_string(v));
        language_ = v;
        return Platform::S_OK;
    }
    HRESULT get_EnableStatusColumn(Platform::VARIANT_BOOL* v) override { return Get(status_, v); }
    HRESULT put_EnableStatusColumn(Platform::VARIANT_BOOL v) override { return Put("put_EnableStatusColumn", status_, v); }
    HRESULT get_UseServerConnector(Platform::VARIANT_BOOL* v) override { return Get(connector_, v); }
    HRESULT put_UseServerConnector(Platform::VARIANT_BOOL v) override { return Put("put_UseServerConnector", connector_, v); }
    HRESULT StopPlaying() override
    {
        Record("StopPlaying");
        return Platform::S_OK;
    }
    HRESULT Delete() override
    {
        Record("Delete");
        return Platform::S_OK;
    }
    HRESULT Invoke(std::int64_t) override
    {
        Record("Invoke");
        if (Script().invokeResult == Platform::S_OK) {
            service_ = Script().chosenService;
            item_ = Script().chosenItem;
        }
        return Script().invokeResult;
    }
    HRESULT get_DisplayName(Bstr* v) override
    {
        // The key is the exact pair now held, set by the put_ calls or by a successful Invoke:
        // after "put_Service Voice" and "put_ItemName Hello" it is {Voice, Hello}. find() is used
        // because operator[] would add the missing item and turn the failure into an empty name.
        auto it = Script().displayNames.find({std::u16string(service_.View()), std::u16string(item_.View())});
        if (it == Script().displayNames.end()) return Platform::E_FAIL;
        *v = it->second;
        return Platform::S_OK;
    }
    HRESULT Play(Platform::VARIANT_BOOL async) override
    {
        // VARIANT_BOOL is an integer type whose true is -1, so the log reads "Play -1" or "Play
        // 0".
        Record("Play " + std::to_string(async));
        return Platform::S_OK;
    }

private:
    static void Record(std::string call) { Script().calls.push_back(std::move(call)); }
    static HRESULT Get(bool field, Platform::VARIANT_BOOL* v)
    {
        if (!v) return Platform::E_INVALIDARG;
        *v = field ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        return Platform::S_OK;
    }
    static HRESULT Put(const char* call, bool& field, Platform::VARIANT_BOOL v)
    {
        // The inner parentheses make a std::string first, as a char pointer and a literal cannot
        // be added. The raw argument is logged but only its truth is stored: putting 1 logs a 1,
        // while the getter then answers VARIANT_TRUE, which is -1.
        Record(call + (" " + std::to_string(v)));
        field = v != Platform::VARIANT_FALSE;
        return Platform::S_OK;
    }
    Bstr user_, service_, item_;
    // What the getters answer until a test or the code under test puts another value.
    bool allowService_ = true, select_ = true, new_ = true, delete_ = true, status_ = true, connector_ = false;
    std::int32_t language_ = -1;
};

// Registers the stand-in as the browser class for its life, with a fresh script.
class RegisteredPromptVaultBrowser {
public:
    RegisteredPromptVaultBrowser()
    {
        // Replaces the whole script, counters and log included, before the class can be created. A
        // test must therefore fill in its script after constructing this object, or its settings
        // are lost.
        FakePromptVaultBrowser::Script() = {};
        // REGCLS_MULTIPLEUSE lets one registration serve repeated creations; the cookie identifies
        // it for the destructor.
        Platform::CoRegisterClassObject(
            KELvo::CLSID_PromptVaultBrowser,
            Platform::MakeClassFactory(Platform::CreatorOf<FakePromptVaultBrowser>, Platform::FactoryKind::Normal).Get(),
            Platform::CLSCTX_ALL, Platform::REGCLS_MULTIPLEUSE, &cookie_);
    }
    // Ends the registration only. The script keeps its contents until the next registration resets
    // it.
    ~RegisteredPromptVaultBrowser() { Platform::CoRevokeClassObject(cookie_); }
    // A copy would hold the same cookie and revoke the registration a second time.
    RegisteredPromptVaultBrowser(const RegisteredPromptVaultBrowser&) = delete;
    RegisteredPromptVaultBrowser& operator=(const RegisteredPromptVaultBrowser&) = delete;

    PromptVaultBrowserScript& Script() { return FakePromptVaultBrowser::Script(); }

private:
    Platform::DWORD cookie_ = 0;
};

} // namespace Testing
