/*
 * Keeps one script on its own engine and answers that engine as its site. Parse and LoadFromFile
 * fill an item, and Assign clones one, which is how a library takes scripts in. While an owner is
 * set, callbacks go to it under ownerLock_; otherwise a reported error stays in error_. The cookie
 * travels with each clone, so an error can be matched to its script.
 */
#include "Components/ServiceBlocks/ScriptHost/ScriptItem.h"

#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Stream.h"

#include <atomic>

namespace KELvo::ScriptHost {

using namespace Platform;

namespace {

using Platform::ComError;
using namespace Platform::Script;

// One counter for the process, so an error a copied item reports leads back to its item.
std::atomic<DWORD> g_lastCookie{0};

void Check(HRESULT hr)
{
    if (FAILED(hr)) throw ComError(hr);
}

} // namespace

HRESULT ScriptErrorInfo::Result() const
{
    if (kind == None) return S_OK;
    if (kind != Script) return E_FAIL;
    if (statusCode != S_OK) return statusCode;
    if (errorCode == 0) return S_OK;
    // Codes count up from 0x80040200: 1 gives 0x80040201 and 0xFDFF gives 0x8004FFFF. From 0xFE00
    // on the sum would carry into the facility bits, so the result is held at 0x8004FFFF.
    return errorCode >= 0xFE00 ? static_cast<HRESULT>(0x8004FFFF) : static_cast<HRESULT>(0x80040200u + errorCode);
}

ScriptErrorInfo ScriptErrorInfo::From(const ScriptError& error)
{
    ScriptErrorInfo info;
    info.kind = Script;
    info.statusCode = error.code;
    info.source = error.source;
    info.description = error.description;
    info.sourceContext = error.cookie;
    info.line = static_cast<std::int32_t>(error.line);
    info.position = error.position;
    info.sourceLineText = error.sourceLine;
    return info;
}

HRESULT ReadScriptFile(const std::filesystem::path& path, std::u16string* text)
{
    Platform::ComPtr<Platform::IStream> stream;
    if (HRESULT hr = Platform::CreateStreamOnFile(path, Platform::STGM_READ, stream.Put()); FAILED(hr)) return hr;
    std::string bytes;
    char block[4096];
    for (;;) {
        ULONG read = 0;
        if (HRESULT hr = stream->Read(block, sizeof block, &read); FAILED(hr)) return hr;
        bytes.append(block, read);
        // A short block marks the end, so a file of exactly 4096 bytes takes a second read that
        // returns 0.
        if (read < sizeof block) break;
    }
    *text = Platform::Utf8ToUtf16(bytes);
    return S_OK;
}

CScriptItem::~CScriptItem() { Close(); }

void CScriptItem::Close()
{
    if (engine_) {
        engine_->Close();
        engine_.reset();
    }
    error_.Clear();
}

void CScriptItem::Parse(const Bstr& language, std::u16string_view code)
{
    if (!language.IsNull()) {
        Close();
        Check(CreateScriptEngine(language.View(), &engine_));
    }
    if (!engine_) throw ComError(E_FAIL, "Assertion failed - pASParse!=NULL");
    // The site has to be in place before the parse, or a syntax error would have no OnScriptError
    // to go to.
    Check(engine_->SetScriptSite(this));
    Check(engine_->InitNew());
    // Taken before the parse, so a script that fails to parse still has the cookie its error is
    // matched by.
    cookie_ = ++g_lastCookie;
    Check(engine_->ParseScriptText(code, cookie_, 0, SCRIPTTEXT_ISVISIBLE | SCRIPTTEXT_ISPERSISTENT));
}

void CScriptItem::LoadFromFile(const Bstr& language, const std::filesystem::path& path)
{
    std::u16string text;
    if (HRESULT hr = ReadScriptFile(path, &text); FAILED(hr)) {
        error_.Clear();
        error_.kind = ScriptErrorInfo::FileNotFound;
        error_.description = Bstr::FromUtf8(path.string());
        throw ComError(hr);
    }
    Parse(language, text);
}

void CScriptItem::Assign(const CScriptItem& other)
{
    Close();
    // Only the cookie is copied: Close has emptied error_, and a caller who needs other's error
    // must read it from other.
    cookie_ = other.cookie_;
    if (!other.engine_) return;
    Check(other.engine_->Clone(&engine_));
    Check(engine_->SetScriptSite(this));
}

void CScriptItem::SetOwner(ScriptSiteOwner* owner)
{
    // Waits for a callback in progress. The mutex is not recursive, so an owner must not call this
    // from inside a callback of the same item.
    std::lock_guard lock(ownerLock_);
    owner_ = owner;
}

HRESULT CScriptItem::GetItemObject(std::u16string_view name, Platform::ComPtr<Platform::IUnknown>* object)
{
    std::lock_guard lock(ownerLock_);
    if (owner_) return owner_->GetItemObject(name, object);
    return S_OK; // an item standing alone knows no objects
}

void CScriptItem::OnScriptError(const ScriptError& error)
{
    std::lock_guard lock(ownerLock_);
    if (owner_) return owner_->OnScriptError(error);
    error_ = ScriptErrorInfo::From(error);
}

bool CScriptItem::MayCreateObjects()
{
    std::lock_guard lock(ownerLock_);
    return !owner_ || owner_->MayCreateObjects();
}

} // namespace KELvo::ScriptHost
