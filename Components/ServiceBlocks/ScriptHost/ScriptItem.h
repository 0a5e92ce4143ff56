// One script of a script library: an engine with the code parsed into it, its source-context
// cookie and the last error its engine reported.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Script/ScriptEngine.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace KELvo::ScriptHost {

using Platform::Bstr;
using Platform::DWORD;
using Platform::HRESULT;

// An error as the host keeps it for its user's report.
struct ScriptErrorInfo {
    enum Kind { None = 0, Script = 1, FileNotFound = 2 };
    Bstr source;
    Bstr description;
    Bstr helpFile;
    Bstr sourceLineText;
    std::int32_t helpContext = 0;
    std::int32_t line = 0; // zero-based, as the engine counts
    std::int32_t position = 0;
    std::uint16_t errorCode = 0;
    HRESULT statusCode = 0;
    DWORD sourceContext = 0;
    int kind = None;

    void Clear() { *this = ScriptErrorInfo(); }
    // The record as one HRESULT: 0 for no error (or an error without any code), E_FAIL for
    // anything but a script error.
    HRESULT Result() const;
    // The record of an engine's report.
    static ScriptErrorInfo From(const Platform::Script::ScriptError& error);
};

// Where a library's site callbacks go while an item belongs to it.
class ScriptSiteOwner {
public:
    virtual HRESULT GetItemObject(std::u16string_view name, Platform::ComPtr<Platform::IUnknown>* object) = 0;
    virtual void OnScriptError(const Platform::Script::ScriptError& error) = 0;
    virtual bool MayCreateObjects() { return true; }

protected:
    ~ScriptSiteOwner() = default;
};

class CScriptItem final : public Platform::Script::ScriptSite {
public:
    CScriptItem() = default;
    ~CScriptItem();
    CScriptItem(const CScriptItem&) = delete;
    CScriptItem& operator=(const CScriptItem&) = delete;

    // A new engine of the language (a null language: the engine the item has) with the code
    // parsed; failures are ComErrors with the engine's HRESULT, a syntax error recorded first.
    void Parse(const Bstr& language, std::u16string_view code);
    // The file read whole as UTF-8 and parsed; a file that cannot be opened is recorded as
    // not found, with its path as the description.
    void LoadFromFile(const Bstr& language, const std::filesystem::path& path);
    // A clone of other's engine (when it has one), with other's cookie.
    void Assign(const CScriptItem& other);
    void Close();

    Platform::Script::ScriptEngine* Engine() const { return engine_.get(); }
    DWORD Cookie() const { return cookie_; }
    const ScriptErrorInfo& Error() const { return error_; }
    // Callbacks go to the owner from now on (null: the item handles them itself).
    void SetOwner(ScriptSiteOwner* owner);

    HRESULT GetItemObject(std::u16string_view name, Platform::ComPtr<Platform::IUnknown>* object) override;
    void OnScriptError(const Platform::Script::ScriptError& error) override;
    bool MayCreateObjects() override;

private:
    std::unique_ptr<Platform::Script::ScriptEngine> engine_;
    DWORD cookie_ = 0;
    ScriptErrorInfo error_;
    // Held for a whole forwarded callback, so an owner being changed is never called.
    std::mutex ownerLock_;
    ScriptSiteOwner* owner_ = nullptr;
};

// Reads a script or package file whole, as UTF-8 (a character split across reads would be
// corrupted otherwise). False with the open's or read's HRESULT when it cannot be read.
HRESULT ReadScriptFile(const std::filesystem::path& path, std::u16string* text);

} // namespace KELvo::ScriptHost
