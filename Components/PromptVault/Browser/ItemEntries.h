// What stands behind each row of the browser's item list: every version the store returned
// for one item, by language, system and user apart, with the row's status, languages and
// whether the user may delete it; and the one bulk read of a service that makes them.
#pragma once
#include "Components/PromptVault/Browser/BrowserSession.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace KELvo::PromptBrowser {

// The versions of one item in one language.
struct LanguageSlot {
    std::optional<MRItemInfo> system, user;

    const MRItemInfo& EffectiveRecord() const { return user ? *user : *system; }
    // 0 original, 1 the user's only, 2 the user's over a system version.
    int Status() const;
};

class ListEntry {
public:
    // Stores the record in its language's slot: as the user's when its status is not
    // System or forceUser is set, else as the system one; replaces what was there.
    void Add(const MRItemInfo& record, bool forceUser, std::uint16_t displayLanguage);

    // The display language's effective record, else the lowest language's.
    const MRItemInfo& DisplayRecord() const;
    std::u16string Name() const { return std::u16string(DisplayRecord().strName.View()); }
    std::u16string DisplayName() const { return std::u16string(DisplayRecord().strDisplayName.View()); }
    // 0 when every language is original (or there is none), 1 when every one is the
    // user's only, else 2.
    int Status() const;
    std::string StatusText() const;
    // The languages' names in ascending LANGID order, joined by ", ".
    std::string LanguagesText() const;
    // Whether some language has a user's version.
    bool IsDeletable() const;
    const std::map<std::uint16_t, LanguageSlot>& Languages() const { return languages_; }

private:
    std::uint16_t displayLanguage_ = 0;
    std::map<std::uint16_t, LanguageSlot> languages_;
};

// "Original", "User Defined", "Modified", else "Unknown Status".
std::string EntryStatusText(int status);

// The items of the session's service, read in one bulk request over a fresh connection and
// grouped by Name (code-unit order). A failure ends the read silently with what was
// grouped until then: the list shows what it could.
std::map<std::u16string, ListEntry> LoadServiceEntries(BrowserSession& session);

} // namespace KELvo::PromptBrowser
