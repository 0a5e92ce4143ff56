/*
 * Carries the rights manager's COM calls to the rights store and to the share account's settings.
 * Calls on rights convert UTF-16 strings to UTF-8, run the store inside Guarded and pack lists
 * into variant arrays; the store checks kinds and SIDs and does its own locking. Calls on the
 * account bypass the store: they go to the stored settings each time, so nothing is cached here.
 */
#include "Components/Ostrel/OstrelStore/SecurityManager.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Ostrel/RecordingDb/RecordingSettings.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Registry/Key.h"

#include <new>

namespace KELvo::Ostrel {

namespace Reg = Platform::Registry;
using Platform::Bstr;
using Platform::Variant;

namespace {

std::string Utf8(const Bstr& text) { return Platform::Utf16ToUtf8(text.View()); }

// The manager's boundary: a raised error becomes its HRESULT with error information.
template <class F>
HRESULT Guarded(F&& body)
{
    try {
        body();
        return Platform::S_OK;
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    } catch (const std::bad_alloc&) {
        return SetErrorInfoMessage(Platform::E_OUTOFMEMORY);
    }
}

// An empty list still gives an array, with no elements, and not an empty variant.
Variant VariantArray(std::vector<Variant> items)
{
    Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) array.Elements()[i] = std::move(items[i]);
    return Variant::FromArray(std::move(array));
}

bool OpenSettings(Reg::Key& key, bool write)
{
    const Reg::Key hklm = Reg::Key::Root(Reg::RootKey::LocalMachine);
    // Reading only opens the key, so a query never creates it; writing goes through Create.
    return write ? hklm.Create(kOstrelSettingsKeyPath, key) == 0 : hklm.Open(kOstrelSettingsKeyPath, key, Reg::KEY_READ) == 0;
}

std::optional<RecordingAccount> StoredAccount()
{
    Reg::Key key;
    // No value comes back both when the key cannot be opened and when it yields no account.
    return OpenSettings(key, false) ? ReadRecordingAccount(key) : std::nullopt;
}

HRESULT WriteAccount(const std::string& user, const std::string& domain)
{
    Reg::Key key;
    if (!OpenSettings(key, true) || !WriteRecordingAccount(key, user, domain))
        return SetErrorInfoMessage(Platform::E_FAIL);
    return Platform::S_OK;
}

} // namespace

HRESULT COstrelDBSecurityManager::Grant(const Bstr& sid, std::int32_t accessMask, const Bstr& objectID,
                                        RecordableObjectType objectType)
{
    // The mask becomes the account's whole allow entry, replacing the letters it held; a deny
    // entry of the same account stays.
    return Guarded([&] { store_->Grant(Utf8(sid), accessMask, Utf8(objectID), objectType); });
}

HRESULT COstrelDBSecurityManager::Revoke(const Bstr& sid, const Bstr& objectID, RecordableObjectType objectType)
{
    // Drops the account's own allow and deny entries alike; what it inherits from the global
    // descriptor remains.
    return Guarded([&] { store_->Revoke(Utf8(sid), Utf8(objectID), objectType); });
}

HRESULT COstrelDBSecurityManager::Deny(const Bstr& sid, std::int32_t accessMask, const Bstr& objectID,
                                       RecordableObjectType objectType)
{
    return Guarded([&] { store_->Deny(Utf8(sid), accessMask, Utf8(objectID), objectType); });
}

HRESULT COstrelDBSecurityManager::List(const Bstr& objectID, RecordableObjectType objectType,
                                       Platform::Security::AceType type, Variant* out)
{
    if (!out) return SetErrorInfoMessage(Platform::E_POINTER);
    return Guarded([&] {
        std::vector<Variant> items;
        // Each entry takes two places, mask then SID: accounts with view and listen (3) and with
        // view (1) give 3, SID, 1, SID, so entry i starts at element 2 * i.
        for (const auto& [mask, sid] : store_->Entries(Utf8(objectID), objectType, type)) {
            items.emplace_back(mask);
            items.emplace_back(Bstr(Platform::Utf8ToUtf16(sid)));
        }
        *out = VariantArray(std::move(items));
    });
}

HRESULT COstrelDBSecurityManager::GetAllowedACL(const Bstr& objectID, RecordableObjectType objectType,
                                                Variant* sidsSafeArray)
{
    return List(objectID, objectType, Platform::Security::AceType::Allow, sidsSafeArray);
}

HRESULT COstrelDBSecurityManager::GetDeniedACL(const Bstr& objectID, RecordableObjectType objectType,
                                               Variant* sidsSafeArray)
{
    return List(objectID, objectType, Platform::Security::AceType::Deny, sidsSafeArray);
}

HRESULT COstrelDBSecurityManager::GetObjectIDs(RecordableObjectType objectType, Variant* idsArray)
{
    if (!idsArray) return SetErrorInfoMessage(Platform::E_POINTER);
    return Guarded([&] {
        std::vector<Variant> items;
        // Only lines and users have ids; for the global kind the store raises E_INVALIDARG, which
        // Guarded returns.
        for (const std::string& id : store_->ObjectIds(objectType)) items.emplace_back(Bstr(Platform::Utf8ToUtf16(id)));
        *idsArray = VariantArray(std::move(items));
    });
}

HRESULT COstrelDBSecurityManager::GetObjectSD(const Bstr& objectID, RecordableObjectType objectType, Bstr* sd)
{
    if (!sd) return SetErrorInfoMessage(Platform::E_POINTER);
    *sd = Bstr();
    // The result was emptied above, so an object without a descriptor yields S_OK with empty text.
    return Guarded([&] {
        if (auto text = store_->GetObjectSD(Utf8(objectID), objectType)) *sd = Bstr(*text);
    });
}

HRESULT COstrelDBSecurityManager::SetObjectSD(const Bstr& objectID, RecordableObjectType objectType, const Bstr& sd)
{
    // The text replaces all own entries; the store appends the global ones itself.
    return Guarded([&] { store_->SetObjectSD(Utf8(objectID), objectType, sd.View()); });
}

HRESULT COstrelDBSecurityManager::DeleteObjectSD(const Bstr& objectID, RecordableObjectType objectType)
{
    return Guarded([&] { store_->DeleteObjectSD(Utf8(objectID), objectType); });
}

HRESULT COstrelDBSecurityManager::get_UserID(Bstr* userID)
{
    if (!userID) return SetErrorInfoMessage(Platform::E_POINTER);
    const auto account = StoredAccount();
    // The output is written only after the account was read; on failure it keeps what the caller
    // put there.
    if (!account) return SetErrorInfoMessage(Platform::E_FAIL);
    *userID = Bstr(Platform::Utf8ToUtf16(account->user));
    return Platform::S_OK;
}

HRESULT COstrelDBSecurityManager::put_UserID(const Bstr& userID)
{
    // User and domain are written as a pair, so the stored domain is read first and written back;
    // without an account it starts empty.
    const auto account = StoredAccount();
    return WriteAccount(Utf8(userID), account ? account->domain : std::string());
}

HRESULT COstrelDBSecurityManager::get_Domain(Bstr* domain)
{
    if (!domain) return SetErrorInfoMessage(Platform::E_POINTER);
    const auto account = StoredAccount();
    if (!account) return SetErrorInfoMessage(Platform::E_FAIL);
    *domain = Bstr(Platform::Utf8ToUtf16(account->domain));
    return Platform::S_OK;
}

HRESULT COstrelDBSecurityManager::put_Domain(const Bstr& domain)
{
    // Mirrors put_UserID: the user is carried over while the domain changes.
    const auto account = StoredAccount();
    return WriteAccount(account ? account->user : std::string(), Utf8(domain));
}

HRESULT COstrelDBSecurityManager::put_Password(const Bstr& password)
{
    // The writer reports by a bool, which becomes E_FAIL here; the class has no getter for the
    // password.
    return WriteRecordingPassword(Utf8(password)) ? Platform::S_OK : SetErrorInfoMessage(Platform::E_FAIL);
}

} // namespace KELvo::Ostrel
