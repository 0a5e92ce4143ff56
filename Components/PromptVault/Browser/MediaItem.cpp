/*
 * Holds one prompt as a set of language versions, each with a system slot and a user slot, and
 * reads, creates and reopens those versions through a store connection. Load and CreateLanguage
 * start by dropping the records held; both add new ones through AddRecord, which refreshes the
 * item's summary (texts, date, status) by Recompute. Load keeps plain data without open store
 * items; OpenVersion and ReopenForChange leave an item open in the record for later changes.
 * Internal helpers throw ComError on a failed store call, and the methods that report a bool turn
 * that into false.
 */
#include "Components/PromptVault/Browser/MediaItem.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/PromptVault/Browser/LanguageNames.h"
#include "Components/PromptVault/Browser/PromptEditingStrings.h"
#include "Components/PromptVault/Browser/RepositoryAccess.h"
#include "Platform/Com/Guid.h"

#include <unicode/ustring.h>

namespace KELvo::PromptEditing {

using namespace Platform;

namespace {

constexpr std::int32_t kAllLanguages = -1;
constexpr std::int32_t kCreateFlags = MROpenFlag_CanCreate | MROpenFlag_CanModifyAll;

} // namespace

std::u16string LowerCase(const std::u16string& text)
{
    // Lower-casing can lengthen a text, so the buffer starts 8 units larger. If that is still too
    // small, the call reports the length needed and the second pass uses it plus one; "ABC" gets
    // 11 units and is cut back to 3.
    std::u16string out(text.size() + 8, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = u_strToLower(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                       static_cast<int32_t>(text.size()), "", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n) + 1, u'\0');
            continue;
        }
        // A text that can't be converted comes back unchanged, so comparisons still work on its
        // exact spelling.
        if (U_FAILURE(status)) return text;
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return text;
}

// Takes the summary values Recompute sets (0, 1, 2) as well as -1 for unknown; other values are
// shown as their number.
std::string StatusText(int status)
{
    switch (status) {
    case 0: return EditingText(IDS_STATUS_ORIGINAL);
    case 1: return EditingText(IDS_STATUS_USER);
    case 2: return EditingText(IDS_STATUS_MODIFIED);
    case -1: return EditingText(IDS_UNKNOWN);
    default: return std::to_string(status);
    }
}

// Destroys the records with the store items they hold, so pointers from FindLanguage are dead
// afterwards. The summary fields are not reset.
void MediaItem::ReleaseAll()
{
    languages_.clear();
}

LanguageRecord& MediaItem::AddRecord(std::uint16_t langId, MRItemStatus status, DATE lastModified,
                                     std::u16string filePath, std::u16string displayName, std::u16string description)
{
    auto record = std::make_unique<LanguageRecord>();
    record->langId = langId;
    record->status = status;
    record->lastModified = lastModified;
    record->filePath = std::move(filePath);
    record->displayName = std::move(displayName);
    record->description = std::move(description);
    Entry& entry = languages_[langId];
    // Only the system status goes to the system slot; user and overridden versions share the
    // other. A record already in the slot is destroyed, which ends references to it.
    std::unique_ptr<LanguageRecord>& place = status == MRItemStatus_System ? entry.system : entry.user;
    place = std::move(record);
    LanguageRecord& added = *place;
    Recompute();
    return added;
}

// Removes from memory only and does not touch the store. The summary stays as it was until
// Recompute next runs.
bool MediaItem::RemoveLanguage(std::uint16_t langId, bool system)
{
    const auto it = languages_.find(langId);
    if (it == languages_.end()) return false;
    std::unique_ptr<LanguageRecord>& place = system ? it->second.system : it->second.user;
    if (!place) return false;
    place.reset();
    // An entry with both slots empty must go, because Recompute takes the size of languages_ as
    // the number of languages that have a version.
    if (!it->second.system && !it->second.user) languages_.erase(it);
    return true;
}

LanguageRecord* MediaItem::FindLanguage(std::uint16_t langId)
{
    const auto it = languages_.find(langId);
    return it == languages_.end() ? nullptr : it->second.Effective();
}

// Derives the item's texts, latest change and status from the records. With no record the texts
// keep their last values, while the date and status become 0.
void MediaItem::Recompute()
{
    if (!languages_.empty()) {
        const LanguageRecord* texts = nullptr;
        if (IsSystemUser()) {
            // The first language supplies the texts unless there are several and one of them is
            // the default language.
            texts = languages_.begin()->second.system.get();
            if (languages_.size() >= 2) {
                for (const auto& [id, entry] : languages_) {
                    const LanguageRecord* r = entry.system ? entry.system.get() : entry.user.get();
                    if (r && r->langId == defaultLanguage_) {
                        texts = r;
                        break;
                    }
                }
            }
        } else {
            // The first user version wins at once; without one, the last system version seen is
            // left standing. System versions in 1031 and 1033 with a user version in 1036 give the
            // texts of 1036.
            for (const auto& [id, entry] : languages_) {
                if (entry.user) {
                    texts = entry.user.get();
                    break;
                }
                if (entry.system) texts = entry.system.get();
            }
        }
        if (texts) {
            displayName_ = texts->displayName;
            description_ = texts->description;
        }
    }
    DATE latest = 0;
    bool anySystem = false, anyUser = false;
    for (const auto& [id, entry] : languages_) {
        for (const LanguageRecord* r : {entry.system.get(), entry.user.get()}) {
            if (!r) continue;
            if (r->lastModified > latest) latest = r->lastModified;
        }
        anySystem = anySystem || entry.system;
        anyUser = anyUser || entry.user;
    }
    lastModified_ = latest;
    // Slots are counted over the whole item, not per language: a system version in 1031 and a user
    // version in 1033 already make it 2, modified. For the system user it is always 0.
    if (IsSystemUser()) status_ = 0;
    else if (anySystem && anyUser) status_ = 2;
    else if (anyUser) status_ = 1;
    else status_ = 0;
}

// Replaces the records with those the store lists. A false return can leave the versions read
// before the failure in place.
bool MediaItem::Load(IMRConnection* connection)
{
    ReleaseAll();
    try {
        ComPtr<IPromptVault> vault;
        if (FAILED(OpenRepositoryAsSystem(true, vault.Put()))) return false;
        std::int32_t systemDefault = 0;
        CheckComResult(vault->get_DefaultLanguage(Bstr(u"System"), &systemDefault));
        if (!connection) return false;
        ComPtr<IEnumMRItem> items;
        CheckComResult(connection->EnumerateItems(Bstr(service_), Bstr(name_), kAllLanguages, items.Put()));
        for (;;) {
            ComPtr<IMRItem> item;
            ULONG fetched = 0;
            // Any result but S_OK ends the list, so an item without versions loads as true with no
            // records.
            if (items->Next(1, item.Put(), &fetched) != S_OK || !item) break;
            MRItemStatus status = MRItemStatus_System;
            Bstr displayName, description, fileName;
            std::int32_t language = 0;
            DATE modified = 0;
            CheckComResult(item->get_Status(&status));
            CheckComResult(item->get_DisplayName(&displayName));
            CheckComResult(item->get_Description(&description));
            CheckComResult(item->get_FileName(&fileName));
            CheckComResult(item->get_LanguageId(&language));
            CheckComResult(item->get_LastModificationDate(&modified));
            // Must be set before AddRecord, whose Recompute compares each language with it.
            defaultLanguage_ = static_cast<std::uint16_t>(systemDefault);
            item = nullptr;
            AddRecord(static_cast<std::uint16_t>(language), status, modified, std::u16string(fileName.View()),
                      std::u16string(displayName.View()), std::u16string(description.View()));
        }
        return true;
    } catch (const ComError&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool MediaItem::CreateLanguage(IMRConnection* connection, const std::u16string& displayName, std::uint16_t langId)
{
    ReleaseAll();
    if (service_.empty() || user_.empty() || !connection) return false;
    // The generated name stays in name_ even if opening the version fails, so another attempt uses
    // the same one.
    if (name_.empty()) {
        GUID guid{};
        if (FAILED(CoCreateGuid(&guid))) return false;
        name_ = GuidToString16(guid);
    }
    try {
        OpenVersion(connection, langId, displayName, Utf8ToUtf16(EditingText(IDS_DEFAULT_DESCRIPTION)));
        return true;
    } catch (const ComError&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Throws ComError on failure. The record is added only after every store call has succeeded, so a
// failure leaves the records unchanged.
LanguageRecord& MediaItem::OpenVersion(IMRConnection* connection, std::uint16_t langId,
                                       const std::u16string& displayName, const std::u16string& description)
{
    ComPtr<IMRItem> item;
    CheckComResult(connection->OpenItem(kCreateFlags, Bstr(service_), Bstr(name_), langId, Bstr(u"wav"), item.Put()));
    CheckComResult(item->put_DisplayName(Bstr(displayName)));
    CheckComResult(item->put_Description(Bstr(description)));
    MRItemStatus status = MRItemStatus_System;
    Bstr fileName;
    DATE modified = 0;
    CheckComResult(item->get_Status(&status));
    CheckComResult(item->get_FileName(&fileName));
    CheckComResult(item->get_LastModificationDate(&modified));
    // For an ordinary user the version just opened counts as an override, which puts it in the
    // user slot; as a system version it would replace the system record of that language.
    if (status == MRItemStatus_System && !IsSystemUser()) status = MRItemStatus_Overriden;
    LanguageRecord& record = AddRecord(langId, status, modified, std::u16string(fileName.View()), displayName, description);
    // Keeping the item open lets later changes go to this version without opening it again.
    record.item = item;
    return record;
}

HRESULT MediaItem::ReopenForChange(IMRConnection* connection)
{
    if (!connection) return E_POINTER;
    return ComBoundary([&]() -> HRESULT {
        for (auto& [id, entry] : languages_) {
            LanguageRecord* record = entry.Effective();
            if (!record) continue;
            // The old item is released before the same version is opened, so a failure leaves this
            // record without an item; records before it are already reopened.
            record->item = nullptr;
            // An ordinary user gets system versions read-only, but user and overridden ones for
            // change; the system user may change both.
            const std::int32_t flags = record->status != MRItemStatus_System || IsSystemUser()
                                           ? MROpenFlag_CanModifyAll
                                           : MROpenFlag_ReadOnly;
            ComPtr<IMRItem> item;
            // No extension: the store keeps the one the version has (every version the
            // sheet makes is a wave file).
            CheckComResult(connection->OpenItem(flags, Bstr(service_), Bstr(name_), id, Bstr(), item.Put()));
            Bstr fileName;
            CheckComResult(item->get_FileName(&fileName));
            // Read again because the file name belongs to the item just opened.
            record->filePath = std::u16string(fileName.View());
            record->item = item;
        }
        return S_OK;
    });
}

// Compares without regard to case, so "Greeting" is taken if another item shows "GREETING". A
// failed store call also answers false, so a name counts as free only after the whole list was
// read.
bool MediaItem::IsDisplayNameFree(IMRConnection* connection, const std::u16string& displayName)
{
    if (!connection) return false;
    try {
        const std::u16string wanted = LowerCase(displayName);
        ComPtr<IEnumMRItem> items;
        CheckComResult(connection->EnumerateItems(Bstr(service_), Bstr(u"%"), kAllLanguages, items.Put()));
        for (;;) {
            ComPtr<IMRItem> item;
            ULONG fetched = 0;
            if (items->Next(1, item.Put(), &fetched) != S_OK || !item) break;
            Bstr name, shown;
            CheckComResult(item->get_Name(&name));
            CheckComResult(item->get_DisplayName(&shown));
            item = nullptr;
            // Versions of this item itself are skipped, so its languages may share one display
            // name and keeping the current name is no conflict.
            if (name.View() != name_ && LowerCase(std::u16string(shown.View())) == wanted) return false;
        }
        return true;
    } catch (const ComError&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace KELvo::PromptEditing
