/*
 * Holds the user, service and item that the caller and the dialog chose, and reaches the prompt
 * store for them. The repository and the connection are made on first need and kept for later
 * calls. Drop ends the connection with a commit or a rollback, and the next call that needs one
 * connects again. The display name is cached separately, until the service or item is set or the
 * connection is dropped.
 */
#include "Components/PromptVault/Browser/BrowserSession.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"

#include <cctype>
#include <string_view>

namespace KELvo::PromptBrowser {

using namespace Platform;

namespace {

HRESULT CopyOut(const Bstr& field, Bstr* out)
{
    if (!out) return E_POINTER;
    *out = field;
    return S_OK;
}

// The text as the C library's atol reads it: leading blanks and a sign, then digits up to
// the first other character; 0 without digits.
std::int32_t LeadingNumber(std::string_view text)
{
    // For example, " 1033,9" skips the blank and stops at the comma with 1033, and "-5" gives -5.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The value is at most 0x80000000 when the next digit arrives, so the multiplication stays
        // far inside 64 bits however many digits follow.
        if (value > 0x7FFFFFFF) value = 0x80000000LL; // held there: no overflow past a 32-bit long
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

// The Locales setting's longest accepted text, its terminator counted.
constexpr std::size_t kLocalesValueLimit = 128;

} // namespace

HRESULT BrowserSession::GetUser(Bstr* out) const { return CopyOut(user_, out); }
HRESULT BrowserSession::GetService(Bstr* out) const { return CopyOut(service_, out); }
HRESULT BrowserSession::GetItemName(Bstr* out) const { return CopyOut(itemName_, out); }

HRESULT BrowserSession::SetUser(const Bstr& user)
{
    user_ = user;
    return S_OK;
}

HRESULT BrowserSession::SetService(const Bstr& service)
{
    service_ = service;
    // The cached name belongs to the pair of service and item, so setting either one makes it
    // stale.
    displayNameValid_ = false;
    return S_OK;
}

HRESULT BrowserSession::SetItemName(const Bstr& name)
{
    itemName_ = name.IsNull() ? Bstr(u"") : name;
    displayNameValid_ = false;
    return S_OK;
}

// Creates the store object once; a failed attempt leaves the member null, and the next call tries
// again. The caller gets a reference of its own through the detached copy and must release it,
// while the member keeps its reference.
HRESULT BrowserSession::AcquireRepository(IPromptVault** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!repository_) {
        const HRESULT hr =
            CoCreateInstance(CLSID_PromptVault, nullptr, CLSCTX_ALL, IID_IPromptVault, repository_.PutVoid());
        if (FAILED(hr)) return SetErrorInfoMessage(hr);
    }
    *out = ComPtr<IPromptVault>(repository_).Detach();
    return S_OK;
}

// Connects on first need as the user set at that moment. Ownership of the result is as in
// AcquireRepository.
HRESULT BrowserSession::AcquireConnection(IMRConnection** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!connection_) {
        ComPtr<IPromptVault> repository;
        HRESULT hr = AcquireRepository(repository.Put());
        if (FAILED(hr)) return hr;
        hr = repository->Connect(user_, connection_.Put());
        if (FAILED(hr)) return hr;
    }
    *out = ComPtr<IMRConnection>(connection_).Detach();
    return S_OK;
}

// Whatever goes wrong is answered with E_FAIL, and the output is written on success alone.
HRESULT BrowserSession::GetUserDefaultLanguage(std::int32_t* out)
{
    if (!out) return E_POINTER;
    ComPtr<IPromptVault> repository;
    if (FAILED(AcquireRepository(repository.Put()))) return E_FAIL;
    std::int32_t language = 0;
    if (FAILED(repository->get_DefaultLanguage(user_, &language))) return E_FAIL;
    *out = language;
    return S_OK;
}

// Prefers the machine-wide Locales setting and falls back to the user's default language when the
// key cannot be opened, its value cannot be read or the text is too long. With the terminator
// counted in the limit, 127 characters are still accepted and 128 are not. A text without digits
// is accepted as 0 and does not cause the fallback.
HRESULT BrowserSession::GetUiLanguage(std::int32_t* out)
{
    if (!out) return E_POINTER;
    namespace Reg = Platform::Registry;
    Reg::Key key;
    std::string text;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(SuiteKeyPath("Locales"), key, Reg::KEY_READ) == 0 &&
        key.QueryString("", text) == 0 && text.size() < kLocalesValueLimit) {
        *out = LeadingNumber(text);
        return S_OK;
    }
    return GetUserDefaultLanguage(out);
}

// Picks one version's display name: the one in the UI language, else in the user's default
// language, else the last one enumerated. With UI language 1033 and default 1031, versions in
// 1049, 1031 and 1041 give the name from 1031; without that version the name comes from 1041.
HRESULT BrowserSession::GetDisplayName(Bstr* out)
{
    if (!out) return E_POINTER;
    if (displayNameValid_) {
        *out = displayName_;
        return S_OK;
    }
    ComPtr<IMRConnection> connection;
    if (FAILED(AcquireConnection(connection.Put()))) return E_FAIL;
    ComPtr<IEnumMRItem> versions;
    if (FAILED(connection->EnumerateItems(service_, itemName_, kAllLanguages, versions.Put())) || !versions)
        return E_FAIL;
    std::int32_t userDefault = 0, ui = 0;
    if (FAILED(GetUserDefaultLanguage(&userDefault)) || FAILED(GetUiLanguage(&ui))) return E_FAIL;
    Bstr inUi, inUserDefault, last;
    bool found = false, foundUi = false, foundUserDefault = false;
    for (;;) {
        ComPtr<IMRItem> item;
        std::uint32_t fetched = 0;
        const HRESULT hr = versions->Next(1, item.Put(), &fetched);
        if (FAILED(hr)) return E_FAIL;
        // A success code other than S_OK marks the end of the enumeration, which is not a failure.
        if (hr != S_OK || fetched != 1) break;
        Bstr shown;
        std::int32_t language = 0;
        if (FAILED(item->get_DisplayName(&shown)) || FAILED(item->get_LanguageId(&language))) return E_FAIL;
        if (language == ui) {
            inUi = shown;
            foundUi = true;
            // Nothing outranks the UI language, so the remaining versions need not be read.
            break;
        }
        if (language == userDefault) {
            inUserDefault = shown;
            foundUserDefault = true;
        }
        // Overwritten on each pass, which is what makes the fallback the last version and not the
        // first.
        last = shown;
        found = true;
    }
    // An item without versions answers with success and a null name. That is not cached, so the
    // next call asks the store again.
    if (!foundUi && !foundUserDefault && !found) {
        *out = Bstr();
        return S_OK;
    }
    displayName_ = foundUi ? inUi : foundUserDefault ? inUserDefault : last;
    displayNameValid_ = true;
    *out = displayName_;
    return S_OK;
}

HRESULT BrowserSession::OpenCurrentVersion(std::int32_t language, ComPtr<IMRItem>& item)
{
    ComPtr<IMRConnection> connection;
    const HRESULT hr = AcquireConnection(connection.Put());
    if (FAILED(hr)) return hr;
    return connection->OpenItem(MROpenFlag_ReadOnly, service_, itemName_, language, Bstr(), item.Put());
}

HRESULT BrowserSession::GetItemStream(std::int32_t language, IStream** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<IMRItem> item;
    if (FAILED(OpenCurrentVersion(language, item)) || !item) return E_FAIL;
    // A call that succeeds without giving a stream also counts as failure, so S_OK promises a
    // stream the caller may use at once.
    if (FAILED(item->GetStream(0, out)) || !*out) return E_FAIL;
    return S_OK;
}

// S_OK and S_FALSE are both successes and tell whether the file is there, so callers must compare
// with S_OK instead of testing for failure. Real failures carry error information.
HRESULT BrowserSession::ItemFileExists(std::int32_t language)
{
    ComPtr<IMRItem> item;
    HRESULT hr = OpenCurrentVersion(language, item);
    VARIANT_BOOL exists = VARIANT_FALSE;
    if (SUCCEEDED(hr)) hr = item->DoesFileExist(&exists);
    if (FAILED(hr)) {
        // The store's own text when it set one, else the code's.
        try {
            CheckComResult(hr);
        } catch (const ComError& e) {
            return SetErrorInfoFromComError(e);
        }
    }
    return exists != VARIANT_FALSE ? S_OK : S_FALSE;
}

HRESULT BrowserSession::GetServices(IMRServices** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<IPromptVault> repository;
    // A missing collection is reported as E_FAIL even if the store's call succeeded, so S_OK comes
    // with a usable pointer.
    if (FAILED(AcquireRepository(repository.Put())) || FAILED(repository->get_Services(out)) || !*out) return E_FAIL;
    return S_OK;
}

HRESULT BrowserSession::EnumerateServiceItems(const Bstr& name, std::int32_t language, IEnumMRItem** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<IMRConnection> connection;
    const HRESULT hr = AcquireConnection(connection.Put());
    if (FAILED(hr)) return hr;
    return connection->EnumerateItems(service_, name, ResolveLanguage(language), out);
}

HRESULT BrowserSession::GetServiceItems(const Bstr& name, std::int32_t language, IMRItems** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<IMRConnection> connection;
    const HRESULT hr = AcquireConnection(connection.Put());
    if (FAILED(hr)) return hr;
    return connection->get_Items(service_, name, ResolveLanguage(language), out);
}

// Deletes the item's versions in all languages and then commits, which also gives up the
// connection.
HRESULT BrowserSession::DeleteItem()
{
    // A name of one character or none is refused before the store is reached.
    if (service_.Length() < 2 || itemName_.Length() < 2) return E_FAIL;
    ComPtr<IEnumMRItem> versions;
    if (SUCCEEDED(EnumerateServiceItems(itemName_, kAllLanguages, versions.Put())) && versions) {
        for (;;) {
            ComPtr<IMRItem> item;
            std::uint32_t fetched = 0;
            if (versions->Next(1, item.Put(), &fetched) != S_OK || !item) break;
            item->Delete(); // one version that will not go leaves the others to try
        }
    }
    return CommitAndDisconnect();
}

// Shared end of Reset and CommitAndDisconnect. Without an open connection it just forgets the
// cached display name.
void BrowserSession::Drop(bool commit)
{
    displayNameValid_ = false;
    if (connection_) {
        // The outcome is the store's: a failed rollback or commit leaves nothing to mend here.
        if (commit)
            connection_->Commit(VARIANT_FALSE);
        else
            connection_->Rollback(VARIANT_FALSE);
    }
    // Releases the session's reference and makes the next AcquireConnection connect anew; the
    // repository object is kept for that.
    connection_ = nullptr;
}

HRESULT BrowserSession::Reset()
{
    Drop(false);
    return S_OK;
}

HRESULT BrowserSession::CommitAndDisconnect()
{
    Drop(true);
    return S_OK;
}

// Asks the store for the owner once and remembers the answer. It does not connect by itself: with
// no connection and no remembered owner the answer is false. A failing call throws ComError
// instead of returning a code, so callers need a handler.
bool BrowserSession::IsSystemOwner()
{
    if (owner_.Empty() && connection_) CheckComResult(connection_->get_Owner(&owner_));
    return owner_.View() == u"System";
}

} // namespace KELvo::PromptBrowser
