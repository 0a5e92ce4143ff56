// The settings and store connection of one browser object, shared by its dialog, its item
// list, the item model and the list's commands: what the client set (user, service, item,
// language, the commands offered), the display name last computed, and the store and
// connection, made on first use. Strings may be null (an empty Bstr) until set.
#pragma once
#include "Components/PromptVault/PromptVault.h"

#include <cstdint>

namespace KELvo::PromptBrowser {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

// EnumerateServiceItems and GetServiceItems: the session's own DefaultLanguage.
inline constexpr std::int32_t kSessionLanguage = -2;
// Every language.
inline constexpr std::int32_t kAllLanguages = -1;

class BrowserSession {
public:
    bool allowServiceSelection = true;
    bool enableSelectButton = true;
    bool enableNewButton = true;
    bool enableDeleteButton = true;
    bool enableStatusColumn = true;
    // Kept and returned; nothing reads it.
    bool useServerConnector = false;
    // Playback runs; the dialog and the list's commands keep it.
    bool playing = false;

    // Copies of the fields; E_POINTER without somewhere to put them.
    HRESULT GetUser(Bstr* out) const;
    HRESULT GetService(Bstr* out) const;
    HRESULT GetItemName(Bstr* out) const;
    // The connection and caches stay: the user counts from the next connection on.
    HRESULT SetUser(const Bstr& user);
    HRESULT SetService(const Bstr& service);
    // A null name becomes the empty one.
    HRESULT SetItemName(const Bstr& name);
    std::int32_t Language() const { return language_; }
    void SetLanguage(std::int32_t language) { language_ = language; }

    // The store and the connection (opened as User), each made once and kept.
    HRESULT AcquireRepository(IPromptVault** out);
    HRESULT AcquireConnection(IMRConnection** out);
    // The store's default language of User; E_FAIL on any failure.
    HRESULT GetUserDefaultLanguage(std::int32_t* out);
    // The suite's user-interface language (the Locales setting), else the user's default.
    HRESULT GetUiLanguage(std::int32_t* out);
    // The current item's display name: the version in the user-interface language, else
    // the last in the user's default language, else the last one; S_OK with null when the
    // item has no versions. E_FAIL on any failure.
    HRESULT GetDisplayName(Bstr* out);
    // The current item's version in the language: its data, or whether its file exists
    // (S_OK, S_FALSE).
    HRESULT GetItemStream(std::int32_t language, Platform::IStream** out);
    HRESULT ItemFileExists(std::int32_t language);
    HRESULT GetServices(IMRServices** out);
    // Service's items of the name (null: all) in the language (kSessionLanguage: Language());
    // the store's failure reaches the caller.
    HRESULT EnumerateServiceItems(const Bstr& name, std::int32_t language, IEnumMRItem** out);
    HRESULT GetServiceItems(const Bstr& name, std::int32_t language, IMRItems** out);
    // Deletes every version of the current item and commits; E_FAIL, touching nothing,
    // when Service or ItemName is shorter than two characters.
    HRESULT DeleteItem();
    // Rolls back (Reset) or commits the connection and drops it; the store stays.
    HRESULT Reset();
    HRESULT CommitAndDisconnect();
    // Whether the connection's owner is exactly "System" (case counts); the owner is read
    // once, from the first open connection. Raises the store's error.
    bool IsSystemOwner();

private:
    std::int32_t ResolveLanguage(std::int32_t language) const
    {
        return language == kSessionLanguage ? language_ : language;
    }
    HRESULT OpenCurrentVersion(std::int32_t language, ComPtr<IMRItem>& item);
    void Drop(bool commit);

    Bstr owner_, user_, service_, itemName_;
    std::int32_t language_ = kAllLanguages;
    Bstr displayName_;
    bool displayNameValid_ = false;
    ComPtr<IPromptVault> repository_;
    ComPtr<IMRConnection> connection_;
};

} // namespace KELvo::PromptBrowser
