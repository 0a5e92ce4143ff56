// The tree's records of one service's users and the prompts each user lists, read from the
// prompt store as that user.
#pragma once
#include "Components/Mmc/PromptVaultConsole/PromptRecord.h"
#include "Components/PromptVault/PromptVault.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::PromptVaultConsole {

class ServiceUserRecord;

// One store item: one prompt in one language.
struct UserItemRecord {
    ServiceUserRecord* user = nullptr;
    std::string name;
    std::string displayName;
    std::string description;
    std::string fileName;
    std::int32_t language = 65535;
    std::int32_t status = -1;
    Date lastModified = 0.0;
    std::int32_t defaultLanguage = 0;
};

class ServiceUserRecord {
public:
    ServiceUserRecord(std::string service, std::string userName, std::string displayName);

    // Exactly "System": "system" is a user of its own.
    bool IsSystem() const;
    // Reads the items when forced or stale. False on a failure, with the thread's error
    // information set; what was read stays and the next call reads again.
    bool LoadItems(bool force);
    // Adds this user's items, grouped by item name, to the prompts and sorts them by display
    // name, then item name, ignoring case.
    void CollectPrompts(std::vector<PromptRecord>& prompts) const;
    // S_OK with "Prompt N" that no item this user lists shows; E_FAIL when all 1000 are
    // taken or the store cannot be read (error information set).
    Platform::HRESULT MakeUniqueDisplayName(std::string& name) const;
    // A new prompt of this user in the connection's default language, named by a new GUID
    // and shown as the first free "Prompt N", committed to the store and added to the
    // items; nullopt when any step fails (the loader may have shown its message).
    std::optional<PromptRecord> CreateItem();
    // Marks the items for reading at the next LoadItems.
    void MarkStale() { itemsStale_ = true; }

    const std::string& Service() const { return service_; }
    const std::string& UserName() const { return userName_; }
    const std::string& DisplayName() const { return displayName_; }
    bool ItemsStale() const { return itemsStale_; }
    const std::vector<std::unique_ptr<UserItemRecord>>& Items() const { return items_; }

private:
    std::string service_;
    bool itemsStale_ = true;
    std::string displayName_;
    std::string userName_;
    std::vector<std::unique_ptr<UserItemRecord>> items_;
};

class PromptVaultDocument;

// One service of the store and the users that hold items of it.
class ServiceRecord {
public:
    ServiceRecord(PromptVaultDocument* document, std::string name, std::string displayName);

    // Reads the users when forced or not read yet, sorted by display name then user name
    // without case: "System" is shown as "System Prompts", every other user by the name the
    // locator gives it (its own name when the locator has none).
    bool LoadUsers(bool force);
    ServiceUserRecord* GetSystemUser();

    const std::string& Name() const { return name_; }
    const std::string& DisplayName() const { return displayName_; }
    bool UsersLoaded() const { return usersLoaded_; }
    const std::vector<std::unique_ptr<ServiceUserRecord>>& Users() const { return users_; }

private:
    ServiceUserRecord* systemUser_ = nullptr;
    PromptVaultDocument* document_;
    bool usersLoaded_ = false;
    std::string name_;
    std::string displayName_;
    std::vector<std::unique_ptr<ServiceUserRecord>> users_;
};

// Letters compared without case by their Unicode simple case folding, as the lists sort.
int CompareNoCase(const std::string& a, const std::string& b);

} // namespace KELvo::PromptVaultConsole
