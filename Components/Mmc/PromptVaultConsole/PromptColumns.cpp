#include "Components/Mmc/PromptVaultConsole/PromptColumns.h"

namespace KELvo::PromptVaultConsole {

std::string PromptColumnText(const PromptRecord& record, int column, const DateFormatter& formatDate)
{
    switch (column) {
    case kColumnName: return record.DisplayName();
    case kColumnLanguages: return record.LanguageList();
    case kColumnStatus: return PromptStatusText(record.Status());
    case kColumnModified: return formatDate ? formatDate(record.LastModified()) : std::string();
    case kColumnDescription: return OneLine(record.Description());
    default: return {};
    }
}

std::string OneLine(const std::string& text)
{
    std::string out;
    std::string piece;
    auto flush = [&] {
        if (piece.empty()) return;
        if (!out.empty()) out += ' ';
        out += piece;
        piece.clear();
    };
    for (const char c : text) {
        if (c == '\r' || c == '\n')
            flush();
        else
            piece += c;
    }
    flush();
    return out;
}

std::string TrimItemName(const std::string& name)
{
    // UTF-8 of U+00A0.
    static const std::string kNoBreakSpace = "\xC2\xA0";
    std::size_t begin = 0;
    std::size_t end = name.size();
    for (;;) {
        if (begin < end && (name[begin] == ' ' || name[begin] == '\t' || name[begin] == '\r' || name[begin] == '\n'))
            ++begin;
        else if (end - begin >= 2 && name.compare(begin, 2, kNoBreakSpace) == 0)
            begin += 2;
        else
            break;
    }
    for (;;) {
        if (end > begin && (name[end - 1] == ' ' || name[end - 1] == '\t' || name[end - 1] == '\r' || name[end - 1] == '\n'))
            --end;
        else if (end - begin >= 2 && name.compare(end - 2, 2, kNoBreakSpace) == 0)
            end -= 2;
        else
            break;
    }
    return name.substr(begin, end - begin);
}

} // namespace KELvo::PromptVaultConsole

#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultDocument.h"

namespace KELvo::PromptVaultConsole {

using namespace Platform;

RenameResult RenamePrompt(PromptRecord& record, const std::string& newName)
{
    const std::string name = TrimItemName(newName);
    if (name.empty()) return RenameResult::kEmptyName;
    RenameResult result = RenameResult::kRenamed;
    const HRESULT hr = ComBoundary([&]() -> HRESULT {
        ComPtr<IPromptVault> vault;
        CheckComResult(OpenPromptVault(true, vault.Put()));
        ComPtr<IMRConnection> connection;
        CheckComResult(vault->Connect(Bstr::FromUtf8(record.User()), connection.Put()));
        VARIANT_BOOL valid = VARIANT_FALSE;
        CheckComResult(connection->get_IsValid(&valid));
        if (valid == VARIANT_FALSE)
            ThrowComErrorDescription(E_FAIL, "Assertion failed - vbMRConnectionIsValid != VARIANT_FALSE");
        bool unique = false;
        CheckComResult(record.IsNameUnique(connection.Get(), name, &unique));
        if (!unique) {
            result = RenameResult::kNameTaken;
            return S_OK;
        }
        std::vector<LanguageVersion*> changed;
        for (const auto& [language, slots] : record.Versions()) {
            LanguageVersion* version = record.EffectiveVersion(language);
            if (!version || (version->status == kStatusSystem && !record.IsSystemUser())) continue;
            ComPtr<IMRItem> item;
            CheckComResult(connection->OpenItem(MROpenFlag_CanModifyAll, Bstr::FromUtf8(record.Service()),
                                                Bstr::FromUtf8(record.ItemName()), language, Bstr(), item.Put()));
            CheckComResult(item->put_DisplayName(Bstr::FromUtf8(name)));
            changed.push_back(version);
        }
        if (changed.empty()) return S_OK;
        CheckComResult(connection->Commit(VARIANT_TRUE));
        for (LanguageVersion* version : changed) version->displayName = name;
        record.Refresh();
        return S_OK;
    });
    return FAILED(hr) ? RenameResult::kFailed : result;
}

} // namespace KELvo::PromptVaultConsole

#include "Components/Mmc/PromptVaultConsole/ItemEnumeration.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultConsoleStrings.h"

namespace KELvo::PromptVaultConsole {

HRESULT DeletePrompt(const PromptRecord& record, IMRConnection* connection)
{
    const HRESULT hr = ComBoundary([&]() -> HRESULT {
        ComPtr<IMRConnection> own;
        IMRConnection* c = connection;
        if (!c) {
            ComPtr<IPromptVault> vault;
            CheckComResult(OpenPromptVault(true, vault.Put()));
            CheckComResult(vault->Connect(Bstr::FromUtf8(record.User()), own.Put()));
            c = own.Get();
        }
        // "System" sees only its own versions: one deletion with all locales removes them
        // all (a second one, for the next language listed, would find nothing left). Another
        // user's connection also lists the built-in versions, which the store does not let it
        // delete: its own go language by language.
        std::vector<std::int32_t> languages;
        ForEachItem(c, record.Service(), Bstr::FromUtf8(record.ItemName()), [&](IMRItem* item) {
            MRItemStatus status{};
            CheckComResult(item->get_Status(&status));
            if (status == MRItemStatus_System && !record.IsSystemUser()) return true;
            std::int32_t language = 0;
            CheckComResult(item->get_LanguageId(&language));
            languages.push_back(language);
            return !record.IsSystemUser();
        });
        for (const std::int32_t language : languages)
            CheckComResult(c->DeleteItem(Bstr::FromUtf8(record.Service()), Bstr::FromUtf8(record.ItemName()), language,
                                         record.IsSystemUser() ? VARIANT_TRUE : VARIANT_FALSE));
        if (own) CheckComResult(own->Commit(VARIANT_TRUE));
        return S_OK;
    });
    if (SUCCEEDED(hr)) return S_OK;
    ShowError(IDS_ERR_DELETE_ITEMS);
    return S_FALSE;
}

} // namespace KELvo::PromptVaultConsole
