/*
 * Groups the flat records of one service into an entry per item name, with a slot per language.
 * LoadServiceEntries fetches the records and feeds them to Add; status, texts and deletability are
 * worked out from the slots on each call. An entry's slots are made only by Add, which fills one
 * side at once, so EffectiveRecord has a record to return.
 */
#include "Components/PromptVault/Browser/ItemEntries.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/PromptVault/Browser/LanguageNames.h"
#include "Components/PromptVault/Browser/PromptVaultBrowserStrings.h"

#include <algorithm>
#include <vector>

namespace KELvo::PromptBrowser {

using namespace Platform;

int LanguageSlot::Status() const
{
    if (!user) return 0;
    if (user->Status == MRItemStatus_System) return 0; // a system version counted as the user's
    return system ? 2 : 1;
}

void ListEntry::Add(const MRItemInfo& record, bool forceUser, std::uint16_t displayLanguage)
{
    displayLanguage_ = displayLanguage;
    LanguageSlot& slot = languages_[static_cast<std::uint16_t>(record.lLanguageId & 0xFFFF)];
    // With forceUser even a System record lands on the user side; Status still counts it as
    // original, yet IsDeletable sees it as the user's.
    if (record.Status != MRItemStatus_System || forceUser)
        slot.user = record;
    else
        slot.system = record;
}

const MRItemInfo& ListEntry::DisplayRecord() const
{
    // Needs at least one record added. The map is ordered by LANGID, so begin() is the lowest
    // language: with 1031 and 1036 present and 1033 wanted, 1031 is used.
    auto it = languages_.find(displayLanguage_);
    if (it == languages_.end()) it = languages_.begin();
    return it->second.EffectiveRecord();
}

int ListEntry::Status() const
{
    // Both flags start true, so an empty entry gives 0. Slots of 0 and 1 clear both flags, which
    // gives 2.
    bool allOriginal = true, allUser = true;
    for (const auto& [language, slot] : languages_) {
        const int s = slot.Status();
        allOriginal = allOriginal && s == 0;
        allUser = allUser && s == 1;
    }
    if (allOriginal) return 0;
    return allUser ? 1 : 2;
}

std::string EntryStatusText(int status)
{
    switch (status) {
    case 0: return PromptEditing::EditingText(IDS_ENTRY_ORIGINAL);
    case 1: return PromptEditing::EditingText(IDS_ENTRY_USER_DEFINED);
    case 2: return PromptEditing::EditingText(IDS_ENTRY_MODIFIED);
    default: return PromptEditing::EditingText(IDS_ENTRY_UNKNOWN);
    }
}

std::string ListEntry::StatusText() const { return EntryStatusText(Status()); }

std::string ListEntry::LanguagesText() const
{
    std::string out;
    for (const auto& [language, slot] : languages_) {
        if (!out.empty()) out += ", ";
        out += PromptEditing::LanguageName(static_cast<std::uint16_t>(slot.EffectiveRecord().lLanguageId & 0xFFFF));
    }
    return out;
}

bool ListEntry::IsDeletable() const
{
    for (const auto& [language, slot] : languages_)
        if (slot.user) return true;
    return false;
}

std::map<std::u16string, ListEntry> LoadServiceEntries(BrowserSession& session)
{
    std::map<std::u16string, ListEntry> entries;
    try {
        session.Reset();
        ComPtr<IMRItems> items;
        if (FAILED(session.GetServiceItems(Bstr(u""), kAllLanguages, items.Put())) || !items) return entries;
        std::int32_t count = 0;
        if (FAILED(items->get_Count(&count)) || count <= 0) return entries;
        std::vector<MRItemInfo> records(static_cast<std::size_t>(count));
        std::int32_t fetched = 0;
        if (FAILED(items->_ItemInfos(count, &fetched, records.data()))) return entries;
        // The fetched number is held between 0 and count, and the unfilled tail makes no entries:
        // 10 asked and 7 fetched leaves 7 records.
        records.resize(static_cast<std::size_t>(std::clamp(fetched, 0, count)));
        // Each Add needs the language and the owner test, so both are read before grouping starts;
        // a failure up to here returns an empty map.
        std::int32_t displayLanguage = 0;
        if (FAILED(session.GetUserDefaultLanguage(&displayLanguage))) return entries;
        const bool forceUser = session.IsSystemOwner();
        for (const MRItemInfo& record : records)
            entries[std::u16string(record.strName.View())].Add(record, forceUser,
                                                                 static_cast<std::uint16_t>(displayLanguage & 0xFFFF));
    } catch (const ComError&) {
        // The owner could not be read: the list shows nothing rather than guessing it.
    }
    return entries;
}

} // namespace KELvo::PromptBrowser
