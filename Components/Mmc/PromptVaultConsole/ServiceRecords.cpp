/*
 * Reads the users of a service and their prompt items from the store over COM and keeps them as
 * records for the console. LoadUsers fills a service's list of users, LoadItems one user's list
 * with a record per listed item, and CollectPrompts groups those records into prompts by item
 * name. CreateItem commits a new item to the store and appends it to the same list, so
 * CollectPrompts sees it without another read. CheckComResult raises COM failures and ComBoundary
 * turns them back into an HRESULT, which callers see as false, E_FAIL or an empty optional.
 */
#include "Components/Mmc/PromptVaultConsole/ServiceRecords.h"

#include "Components/Mmc/PromptVaultConsole/ItemEnumeration.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultDocument.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultConsoleStrings.h"
#include "Platform/Com/Guid.h"

#include <algorithm>
#include <map>
#include <set>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace KELvo::PromptVaultConsole {

using namespace Platform;

namespace {

// The items the user lists, one at a time from the store's enumeration; a non-System user
// does not list the built-in versions (the System user's record shows them).
template <class Visit>
void ForEachListedItem(const ServiceUserRecord& user, std::int32_t* defaultLanguage, Visit visit)
{
    // A failure in here leaves through CheckComResult, so call this inside ComBoundary, as
    // LoadItems and MakeUniqueDisplayName do.
    ComPtr<IPromptVault> vault;
    CheckComResult(OpenPromptVault(true, vault.Put()));
    ComPtr<IMRConnection> connection;
    CheckComResult(vault->Connect(Bstr::FromUtf8(user.UserName()), connection.Put()));
    std::int32_t language = 0;
    CheckComResult(connection->get_DefaultLanguage(&language));
    // Written before the first visit, so a visitor may already copy it into its records.
    if (defaultLanguage) *defaultLanguage = language;
    ForEachItem(connection.Get(), user.Service(), Bstr(u""), [&](IMRItem* item) {
        MRItemStatus status = MRItemStatus_System;
        CheckComResult(item->get_Status(&status));
        if (user.IsSystem() || status != MRItemStatus_System) visit(item, static_cast<std::int32_t>(status));
        return true;
    });
}

} // namespace

// Compares by Unicode case folding and then by code unit, not by the rules of a language: "Alpha"
// and "ALPHA" give 0, while "Zebra" sorts before "Äpfel" because z (U+007A) is below ä (U+00E4).
// If ICU reports an error, the plain byte order of the UTF-8 text decides.
int CompareNoCase(const std::string& a, const std::string& b)
{
    const std::u16string ua = Utf8ToUtf16(a);
    const std::u16string ub = Utf8ToUtf16(b);
    UErrorCode error = U_ZERO_ERROR;
    const int r = u_strCaseCompare(reinterpret_cast<const UChar*>(ua.data()), static_cast<int32_t>(ua.size()),
                                   reinterpret_cast<const UChar*>(ub.data()), static_cast<int32_t>(ub.size()),
                                   U_FOLD_CASE_DEFAULT, &error);
    return U_FAILURE(error) ? a.compare(b) : r;
}

ServiceRecord::ServiceRecord(PromptVaultDocument* document, std::string name, std::string displayName)
    : document_(document), name_(std::move(name)), displayName_(std::move(displayName))
{
}

// Without force, a service that was already read is left alone. A reading destroys the previous
// user records, so pointers to them, and to their items, must be dropped first.
bool ServiceRecord::LoadUsers(bool force)
{
    if (!force && usersLoaded_) return true;
    usersLoaded_ = true;
    // This points into users_ and has to be reset together with it; GetSystemUser finds the new
    // record on demand.
    systemUser_ = nullptr;
    users_.clear();
    ComPtr<IPromptVault> vault;
    if (!document_ || FAILED(document_->GetRepository(vault.Put()))) return false;
    const HRESULT hr = ComBoundary([&]() -> HRESULT {
        ComPtr<IMRUsers> users;
        CheckComResult(vault->get_Users(Bstr::FromUtf8(name_), users.Put()));
        std::int32_t count = 0;
        CheckComResult(users->get_Count(&count));
        // Asked for once per reading: a locator that cannot be had is not asked again.
        ComPtr<ILocationManager> locator;
        bool locatorAsked = false;
        for (std::int32_t i = 0; i < count; ++i) {
            Bstr user;
            CheckComResult(users->get_Item(i, &user));
            const std::string userName = user.Utf8();
            // The account name stands in whenever the locator, the user's entry or its display
            // name cannot be had; none of these makes the reading fail.
            std::string shown = userName;
            if (userName == kSystemUser) {
                shown = ConsoleText(IDS_SYSTEM_PROMPTS);
            } else {
                if (!locatorAsked) {
                    locatorAsked = true;
                    if (FAILED(document_->GetLocationManager(locator.Put()))) locator = nullptr;
                }
                ComPtr<ILmUserInfo> info;
                Bstr display;
                if (locator && SUCCEEDED(locator->get_UserInfoByAdGuid(user, info.Put())) && info &&
                    SUCCEEDED(info->get_DisplayName(&display)))
                    shown = display.Utf8();
            }
            // Held by pointer, so a record keeps its address while the list grows and is sorted
            // below.
            users_.push_back(std::make_unique<ServiceUserRecord>(name_, userName, shown));
        }
        return S_OK;
    });
    if (FAILED(hr)) {
        ShowError(IDS_ERR_LOAD_USERS);
        return false;
    }
    // Users whose display names differ at most in case are ordered by user name, so two people
    // shown alike keep a predictable order.
    std::stable_sort(users_.begin(), users_.end(), [](const auto& a, const auto& b) {
        if (const int c = CompareNoCase(a->DisplayName(), b->DisplayName())) return c < 0;
        return CompareNoCase(a->UserName(), b->UserName()) < 0;
    });
    return true;
}

// Null until LoadUsers has read a System user. A miss is not remembered, so the next call searches
// again.
ServiceUserRecord* ServiceRecord::GetSystemUser()
{
    if (systemUser_) return systemUser_;
    for (const auto& user : users_)
        if (user->IsSystem()) return systemUser_ = user.get();
    return nullptr;
}

ServiceUserRecord::ServiceUserRecord(std::string service, std::string userName, std::string displayName)
    : service_(std::move(service)), displayName_(std::move(displayName)), userName_(std::move(userName))
{
}

// An exact match, case included, unlike the sorting.
bool ServiceUserRecord::IsSystem() const
{
    return userName_ == kSystemUser;
}

// Shows no message on failure, unlike LoadUsers; telling the user is left to the caller.
bool ServiceUserRecord::LoadItems(bool force)
{
    if (!force && !itemsStale_) return true;
    items_.clear();
    const HRESULT hr = ComBoundary([&]() -> HRESULT {
        std::int32_t defaultLanguage = 0;
        ForEachListedItem(*this, &defaultLanguage, [&](IMRItem* item, std::int32_t status) {
            auto record = std::make_unique<UserItemRecord>();
            // A back pointer, so this user record must stay at its address as long as its items
            // are in use.
            record->user = this;
            Bstr name, displayName, description, fileName;
            CheckComResult(item->get_Name(&name));
            CheckComResult(item->get_DisplayName(&displayName));
            CheckComResult(item->get_Description(&description));
            CheckComResult(item->get_FileName(&fileName));
            record->name = name.Utf8();
            record->displayName = displayName.Utf8();
            record->description = description.Utf8();
            record->fileName = fileName.Utf8();
            std::int32_t language = 0;
            CheckComResult(item->get_LanguageId(&language));
            record->language = static_cast<std::int32_t>(language);
            record->status = status;
            CheckComResult(item->get_LastModificationDate(&record->lastModified));
            record->defaultLanguage = defaultLanguage;
            items_.push_back(std::move(record));
        });
        return S_OK;
    });
    if (FAILED(hr)) return false;
    itemsStale_ = false;
    return true;
}

// Merges the items into the list passed in, which may already hold prompts. Two items with the
// same name, say in languages 1033 and 1031, become one prompt with two versions. Growing and
// sorting the list moves its records, so pointers into it do not survive the call.
void ServiceUserRecord::CollectPrompts(std::vector<PromptRecord>& prompts) const
{
    // Grouped through an index by name: a search of the list for every item would be
    // quadratic in the number of prompts.
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < prompts.size(); ++i) index.emplace(prompts[i].ItemName(), i);
    for (const auto& item : items_) {
        // The position offered is the one emplace_back fills next: with two prompts in the list, a
        // new name gets 2. A known name keeps its old position and adds nothing.
        auto [it, added] = index.emplace(item->name, prompts.size());
        if (added) {
            prompts.emplace_back(item->name, service_, userName_);
            prompts.back().SetDefaultLanguage(item->defaultLanguage);
        }
        prompts[it->second].SetVersion(item->language, item->status, item->lastModified, item->fileName,
                                       item->displayName, item->description);
    }
    // Must come last, since sorting makes the positions in the index wrong.
    std::stable_sort(prompts.begin(), prompts.end(), [](const PromptRecord& a, const PromptRecord& b) {
        if (const int c = CompareNoCase(a.DisplayName(), b.DisplayName())) return c < 0;
        return CompareNoCase(a.ItemName(), b.ItemName()) < 0;
    });
}

// Asks the store instead of items_, so names added since the last LoadItems count too. For a user
// other than System, built-in names are not considered taken.
HRESULT ServiceUserRecord::MakeUniqueDisplayName(std::string& name) const
{
    std::vector<std::string> used;
    const HRESULT hr = ComBoundary([&]() -> HRESULT {
        ForEachListedItem(*this, nullptr, [&](IMRItem* item, std::int32_t) {
            Bstr text;
            CheckComResult(item->get_DisplayName(&text));
            used.push_back(text.Utf8());
        });
        return S_OK;
    });
    if (FAILED(hr)) return E_FAIL;
    name = FirstFreePromptName(used);
    return name.empty() ? E_FAIL : S_OK;
}

// Adds nothing to items_ unless the commit succeeded. File name and modification date are not read
// back, so they keep their initial values until the items are loaded again.
std::optional<PromptRecord> ServiceUserRecord::CreateItem()
{
    GUID guid{};
    if (FAILED(CoCreateGuid(&guid))) return std::nullopt;
    auto record = std::make_unique<UserItemRecord>();
    record->user = this;
    // The item's key is a fresh GUID, so it does not depend on the display name, which is chosen
    // separately.
    record->name = GuidToString(guid);
    if (FAILED(MakeUniqueDisplayName(record->displayName))) return std::nullopt;
    record->description = ConsoleText(IDS_PUT_DESCRIPTION_HERE);
    const HRESULT hr = ComBoundary([&]() -> HRESULT {
        ComPtr<IPromptVault> vault;
        CheckComResult(OpenPromptVault(true, vault.Put()));
        ComPtr<IMRConnection> connection;
        CheckComResult(vault->Connect(Bstr::FromUtf8(userName_), connection.Put()));
        std::int32_t language = 0;
        CheckComResult(connection->get_DefaultLanguage(&language));
        record->language = language;
        record->defaultLanguage = language;
        ComPtr<IMRItem> item;
        CheckComResult(connection->OpenItem(MROpenFlag_CanModifyAll | MROpenFlag_CanCreate, Bstr::FromUtf8(service_),
                                            Bstr::FromUtf8(record->name), language, Bstr(u"wav"), item.Put()));
        CheckComResult(item->put_DisplayName(Bstr::FromUtf8(record->displayName)));
        CheckComResult(item->put_Description(Bstr::FromUtf8(record->description)));
        MRItemStatus status = MRItemStatus_System;
        CheckComResult(item->get_Status(&status));
        record->status = static_cast<std::int32_t>(status);
        // Gives up this reference before the commit, which is why the status is read above.
        item = nullptr;
        CheckComResult(connection->Commit(VARIANT_TRUE));
        return S_OK;
    });
    if (FAILED(hr)) return std::nullopt;
    // Built before the record is moved into items_, after which the local pointer is null.
    PromptRecord prompt(record->name, service_, userName_);
    prompt.SetDefaultLanguage(record->defaultLanguage);
    prompt.SetVersion(record->language, record->status, record->lastModified, record->fileName, record->displayName,
                      record->description);
    items_.push_back(std::move(record));
    return prompt;
}

} // namespace KELvo::PromptVaultConsole
