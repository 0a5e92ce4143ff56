// The prompt record's reading from the store.
#include "Components/Mmc/PromptVaultConsole/PromptRecord.h"

#include "Components/Mmc/PromptVaultConsole/ItemEnumeration.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultDocument.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultConsoleStrings.h"
#include "Components/Mmc/PromptVaultConsole/ServiceRecords.h"
#include "Platform/Com/Guid.h"

namespace KELvo::PromptVaultConsole {

using namespace Platform;

// A null connection is refused before Clear, so the record then keeps its versions. After that,
// each item the store delivers becomes one SetVersion call, which also brings the derived fields
// up to date.
HRESULT PromptRecord::Load(IMRConnection* connection)
{
    if (!connection) return E_POINTER;
    Clear();
    return ComBoundary([&]() -> HRESULT {
        ComPtr<IPromptVault> vault;
        CheckComResult(OpenPromptVault(true, vault.Put()));
        std::int32_t language = 0;
        CheckComResult(vault->get_DefaultLanguage(Bstr(u"System"), &language));
        // Has to be set before the items are read, because the Refresh inside SetVersion picks the
        // name of a "System" prompt by it.
        defaultLanguage_ = language;
        ForEachItem(connection, service_, Bstr::FromUtf8(itemName_), [&](IMRItem* item) {
            std::int32_t id = 0;
            MRItemStatus status = MRItemStatus_System;
            Bstr displayName, description, file;
            Date modified = 0.0;
            CheckComResult(item->get_LanguageId(&id));
            CheckComResult(item->get_Status(&status));
            CheckComResult(item->get_DisplayName(&displayName));
            CheckComResult(item->get_Description(&description));
            CheckComResult(item->get_FileName(&file));
            CheckComResult(item->get_LastModificationDate(&modified));
            // Reached only when every getter succeeded: CheckComResult throws otherwise, so a
            // half-read item does not enter the record.
            SetVersion(id, static_cast<std::int32_t>(status), modified, file.Utf8(), displayName.Utf8(),
                       description.Utf8());
            return true;
        });
        return S_OK;
    });
}

HRESULT PromptRecord::OpenForEdit(IMRConnection* connection)
{
    if (!connection) return E_POINTER;
    // Versions opened before a failure keep their items; ReleaseItems drops them.
    for (auto& [language, slots] : versions_) {
        LanguageVersion* v = slots.user ? slots.user.get() : slots.system.get();
        if (!v) continue;
        // Dropped before the new open, so that a failure does not leave the old item in the
        // version.
        v->item = nullptr;
        const MROpenFlag flags = v->status == kStatusSystem && !IsSystemUser() ? MROpenFlag_ReadOnly : MROpenFlag_CanModifyAll;
        ComPtr<IMRItem> item;
        // No extension: the store keeps the one the version has.
        if (const HRESULT hr = connection->OpenItem(flags, Bstr::FromUtf8(service_), Bstr::FromUtf8(itemName_), language,
                                                    Bstr(), item.Put());
            FAILED(hr))
            return hr;
        Bstr file;
        if (const HRESULT hr = item->get_FileName(&file); FAILED(hr)) return hr;
        // Taken from the item just opened, so that the path and the item kept in the version
        // belong together.
        v->file = file.Utf8();
        v->item = item;
    }
    return S_OK;
}

// The versions are cleared before the arguments are checked, so a false result also leaves the
// record without versions. Store errors leave as exceptions here, not as an HRESULT as in Load.
bool PromptRecord::CreateLanguage(IMRConnection* connection, const std::string& displayName, std::int32_t language)
{
    Clear();
    if (service_.empty() || user_.empty() || !connection) return false;
    // The generated name stays in the record even if a store call below throws, so another attempt
    // uses the same name.
    if (itemName_.empty()) itemName_ = GuidToString(NewGuid());
    const std::string description = ConsoleText(IDS_PUT_DESCRIPTION_HERE);
    ComPtr<IMRItem> item;
    CheckComResult(connection->OpenItem(static_cast<MROpenFlag>(MROpenFlag_CanModifyAll | MROpenFlag_CanCreate),
                                        Bstr::FromUtf8(service_), Bstr::FromUtf8(itemName_), language, Bstr(u"wav"),
                                        item.Put()));
    CheckComResult(item->put_DisplayName(Bstr::FromUtf8(displayName)));
    CheckComResult(item->put_Description(Bstr::FromUtf8(description)));
    MRItemStatus status = MRItemStatus_System;
    Bstr file;
    Date modified = 0.0;
    // The status the store reports decides the slot: 0 puts the new version in the system slot,
    // another value in the user slot.
    CheckComResult(item->get_Status(&status));
    CheckComResult(item->get_FileName(&file));
    CheckComResult(item->get_LastModificationDate(&modified));
    SetVersion(language, static_cast<std::int32_t>(status), modified, file.Utf8(), displayName, description);
    // SetVersion made a new version object, so the item can be attached only now. After the Clear
    // above this language has one filled slot, hence the effective version is the new one.
    if (LanguageVersion* v = EffectiveVersion(language)) v->item = item;
    return true;
}

void PromptRecord::ReleaseItems()
{
    // Picks the version by the same rule as OpenForEdit, so both touch the same ones as long as no
    // slot changed in between.
    for (auto& [language, slots] : versions_)
        if (LanguageVersion* v = slots.user ? slots.user.get() : slots.system.get()) v->item = nullptr;
}

// The answer counts only with S_OK: it starts as true, and a read that fails before a clash is
// found leaves it so.
HRESULT PromptRecord::IsNameUnique(IMRConnection* connection, const std::string& name, bool* unique) const
{
    if (!connection || !unique) return E_POINTER;
    *unique = true;
    return ComBoundary([&]() -> HRESULT {
        ForEachItem(connection, service_, Bstr(u"%"), [&](IMRItem* item) {
            Bstr itemName;
            CheckComResult(item->get_Name(&itemName));
            // Compared by item name, which the prompt's language versions share, so its own
            // display names cannot clash with the new one.
            if (itemName.Utf8() == itemName_) return true;
            Bstr displayName;
            CheckComResult(item->get_DisplayName(&displayName));
            // "Welcome" against another prompt's "WELCOME" compares equal, and one such clash
            // settles the answer.
            if (CompareNoCase(displayName.Utf8(), name) == 0) {
                *unique = false;
                return false;
            }
            return true;
        });
        return S_OK;
    });
}

} // namespace KELvo::PromptVaultConsole
