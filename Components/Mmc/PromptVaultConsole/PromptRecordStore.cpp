// The prompt record's reading from the store.
#include "Components/Mmc/PromptVaultConsole/PromptRecord.h"

#include "Components/Mmc/PromptVaultConsole/ItemEnumeration.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultDocument.h"
#include "Components/Mmc/PromptVaultConsole/ServiceRecords.h"

namespace KELvo::PromptVaultConsole {

using namespace Platform;

HRESULT PromptRecord::Load(IMRConnection* connection)
{
    if (!connection) return E_POINTER;
    Clear();
    return ComBoundary([&]() -> HRESULT {
        ComPtr<IPromptVault> vault;
        CheckComResult(OpenPromptVault(true, vault.Put()));
        std::int32_t language = 0;
        CheckComResult(vault->get_DefaultLanguage(Bstr(u"System"), &language));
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
            SetVersion(id, static_cast<std::int32_t>(status), modified, file.Utf8(), displayName.Utf8(),
                       description.Utf8());
            return true;
        });
        return S_OK;
    });
}

HRESULT PromptRecord::IsNameUnique(IMRConnection* connection, const std::string& name, bool* unique) const
{
    if (!connection || !unique) return E_POINTER;
    *unique = true;
    return ComBoundary([&]() -> HRESULT {
        ForEachItem(connection, service_, Bstr(u"%"), [&](IMRItem* item) {
            Bstr itemName;
            CheckComResult(item->get_Name(&itemName));
            if (itemName.Utf8() == itemName_) return true;
            Bstr displayName;
            CheckComResult(item->get_DisplayName(&displayName));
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
