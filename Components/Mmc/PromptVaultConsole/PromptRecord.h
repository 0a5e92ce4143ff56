// One prompt as one store user sees it: per language the version shipped for "System" and
// the user's own version, with the display name, description, status and date the lists
// show derived from them.
#pragma once
#include "Components/PromptVault/PromptVault.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KELvo::PromptVaultConsole {

// OLE automation date: days since 30 December 1899.
using Date = double;

// Item statuses as the store reports them.
enum ItemStatus : std::int32_t { kStatusSystem = 0, kStatusUser = 1, kStatusOverridden = 2 };
// Derived prompt statuses.
enum PromptStatus : std::int32_t {
    kPromptUnknown = -1,
    kPromptSystemOnly = 0,
    kPromptUserOnly = 1,
    kPromptModified = 2
};

extern const char kSystemUser[];

struct LanguageVersion {
    std::int32_t language = 0;
    std::int32_t status = kStatusSystem;
    Date modified = 0.0;
    std::string file;
    std::string displayName;
    std::string description;
    bool filePresent = false;
    // The store item opened for this version, if any (not copied with the record).
    Platform::ComPtr<IMRItem> item;
};

class PromptRecord {
public:
    struct Slots {
        std::unique_ptr<LanguageVersion> system;
        std::unique_ptr<LanguageVersion> user;
    };

    PromptRecord(std::string itemName, std::string service, std::string user);
    // Deep copy of every version.
    PromptRecord(const PromptRecord& other);
    PromptRecord& operator=(const PromptRecord& other);
    PromptRecord(PromptRecord&&) noexcept = default;
    PromptRecord& operator=(PromptRecord&&) noexcept = default;

    // Reads every language version of the prompt through the connection, with the store's
    // default language of "System". S_OK, or the failure with its error information set;
    // what was read before a failure stays.
    Platform::HRESULT Load(IMRConnection* connection);
    // True when no other prompt of the service shows the name, in any language and in any
    // letter case; the prompt's own versions do not count.
    Platform::HRESULT IsNameUnique(IMRConnection* connection, const std::string& name, bool* unique) const;

    // Opens every language's effective version again through the connection (read-only
    // for a system version of another user than "System") and keeps the item in it; the
    // first failure ends the walk and is returned.
    Platform::HRESULT OpenForEdit(IMRConnection* connection);
    // The first version of a new prompt: a braced GUID as item name when it has none, the
    // description "Put description here", created in the store for the language. False
    // without service or user; the store's failures are raised.
    bool CreateLanguage(IMRConnection* connection, const std::string& displayName, std::int32_t language);
    // Releases the open item of every effective version.
    void ReleaseItems();

    // Status 0 goes to the language's system slot, every other status to its user slot;
    // the slot's old version is replaced. The derived fields are recomputed.
    bool SetVersion(std::int32_t language, std::int32_t status, Date modified, const std::string& file,
                    const std::string& displayName, const std::string& description);
    // False when the language or that slot is absent. A language with neither version left
    // leaves the record.
    bool RemoveVersion(std::int32_t language, bool system);
    // The user version when there is one, else the system version; null for an absent
    // language.
    LanguageVersion* EffectiveVersion(std::int32_t language) const;
    void Refresh();
    bool IsSystemUser() const;
    // The language names in ascending identifier order, joined by ", ".
    std::string LanguageList() const;
    void Clear();

    const std::string& Service() const { return service_; }
    const std::string& User() const { return user_; }
    const std::string& ItemName() const { return itemName_; }
    void SetItemName(std::string name) { itemName_ = std::move(name); }
    const std::string& Description() const { return description_; }
    const std::string& DisplayName() const { return displayName_; }
    std::int32_t Status() const { return status_; }
    Date LastModified() const { return lastModified_; }
    std::int32_t DefaultLanguage() const { return defaultLanguage_; }
    void SetDefaultLanguage(std::int32_t language) { defaultLanguage_ = language; }
    const std::map<std::int32_t, Slots>& Versions() const { return versions_; }

private:
    std::string service_;
    std::string user_;
    std::string itemName_;
    std::string description_;
    std::string displayName_;
    std::int32_t status_ = kPromptUnknown;
    Date lastModified_ = 0.0;
    std::int32_t defaultLanguage_ = 0;
    std::map<std::int32_t, Slots> versions_;
};

// "Unknown", "Original", "User Defined", "Modified" for -1..2, else the decimal number.
std::string PromptStatusText(std::int32_t status);

// The first of "Prompt 1" .. "Prompt 1000" that none of the names uses (compared exactly);
// empty when all are taken.
std::string FirstFreePromptName(const std::vector<std::string>& usedNames);

// A string of the snap-in's table in the chosen language; empty when it has none.
std::string ConsoleText(unsigned id);

} // namespace KELvo::PromptVaultConsole
