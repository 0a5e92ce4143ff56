// One prompt of the store as the item property sheet edits it: its identity (service,
// user, name), the texts and status derived from its language versions, and one record per
// version, system and user apart, each able to hold the store item opened for it.
#pragma once
#include "Components/PromptVault/PromptVault.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace KELvo::PromptEditing {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::DATE;
using Platform::HRESULT;

struct LanguageRecord {
    std::uint16_t langId = 0;
    MRItemStatus status = MRItemStatus_System;
    DATE lastModified = 0;
    std::u16string filePath, displayName, description;
    // Whether the version's file exists; set by the page when it lists the version and
    // after a recording or an import.
    bool fileExists = false;
    // The store item opened for this version, if any.
    ComPtr<IMRItem> item;
};

class MediaItem {
public:
    MediaItem(std::u16string service, std::u16string user, std::u16string name)
        : service_(std::move(service)), user_(std::move(user)), name_(std::move(name))
    {
    }

    const std::u16string& Service() const { return service_; }
    const std::u16string& User() const { return user_; }
    const std::u16string& Name() const { return name_; }
    const std::u16string& Description() const { return description_; }
    const std::u16string& DisplayName() const { return displayName_; }
    int Status() const { return status_; }
    DATE LastModified() const { return lastModified_; }
    std::uint16_t DefaultLanguage() const { return defaultLanguage_; }

    // Every version of the item from the store (through the connection); false on any
    // error, the versions read before it kept.
    bool Load(IMRConnection* connection);
    // The first version of a new item: created in the store for the language with the
    // display name and the default description; a new item without a name gets a braced
    // GUID. False when there is no service or user, or on any store error.
    bool CreateLanguage(IMRConnection* connection, const std::u16string& displayName, std::uint16_t langId);
    // Opens the language's version for change (created when missing) with the texts and
    // stores its record, which holds the opened item; raises the store's errors. A user's
    // version never takes the place of the system one.
    LanguageRecord& OpenVersion(IMRConnection* connection, std::uint16_t langId, const std::u16string& displayName,
                                const std::u16string& description);
    // Stores a new record in its place (replacing the one there) and recomputes.
    LanguageRecord& AddRecord(std::uint16_t langId, MRItemStatus status, DATE lastModified, std::u16string filePath,
                              std::u16string displayName, std::u16string description);
    // Destroys the language's system (or user) record; the language goes with its last.
    bool RemoveLanguage(std::uint16_t langId, bool system);
    // The language's user record when it has one, else its system record; null when absent.
    LanguageRecord* FindLanguage(std::uint16_t langId);
    // Texts, then the last modification, then the status, from the records.
    void Recompute();
    // Opens every language's effective record for change again (read-only for a system
    // version of another user); the first error ends the pass and is returned.
    HRESULT ReopenForChange(IMRConnection* connection);
    // No other item of the service has the display name, letter case aside.
    bool IsDisplayNameFree(IMRConnection* connection, const std::u16string& displayName);
    void ReleaseAll();
    bool IsSystemUser() const { return user_ == u"System"; }

    struct Entry {
        std::unique_ptr<LanguageRecord> system, user;
        LanguageRecord* Effective() const { return user ? user.get() : system.get(); }
    };
    const std::map<std::uint16_t, Entry>& Languages() const { return languages_; }

private:
    std::u16string service_, user_, name_;
    std::u16string description_, displayName_;
    int status_ = -1;
    DATE lastModified_ = 0;
    std::uint16_t defaultLanguage_ = 0;
    std::map<std::uint16_t, Entry> languages_;
};

// "Original", "User Defined", "Modified", "Unknown" for 0, 1, 2, -1; other values in
// decimal. UTF-8.
std::string StatusText(int status);

// The text in lower case by the Unicode rules (the comparison the store's names get).
std::u16string LowerCase(const std::u16string& text);

} // namespace KELvo::PromptEditing
