// The export's item and language choices without their widgets: the store's services and
// users with check states, each user's prompt rows loaded on first need, the entries the
// checked rows give, and the languages page's choice with the one pre-check of the
// "System" default language in a console process. Also the console's settings of both
// wizards.
#pragma once
#include "Components/Mmc/PromptVaultConsole/BackupExport.h"
#include "Components/Mmc/PromptVaultConsole/BackupReader.h"
#include "Components/Mmc/PromptVaultConsole/PromptRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::PromptVaultConsole {

class PromptVaultDocument;
class ServiceRecord;
class ServiceUserRecord;

struct ExportUserNode {
    ServiceRecord* service = nullptr;
    ServiceUserRecord* user = nullptr;
    CheckState state = kUnchecked;
    bool loaded = false;
    std::vector<PromptRecord> rows;
    std::vector<CheckState> rowStates;
};

struct ExportServiceNode {
    ServiceRecord* service = nullptr;
    CheckState state = kUnchecked;
    std::vector<ExportUserNode> users;
};

class ExportItemsModel {
public:
    // The services and users of the document, all unchecked. Without services the root
    // stays alone; a service whose users cannot be read leaves no root at all.
    void Fill(PromptVaultDocument& document);
    bool HasRoot() const { return hasRoot_; }
    CheckState RootState() const { return root_; }
    std::vector<ExportServiceNode>& Services() { return services_; }

    // The user's rows, read once (again after a failure), all in the given state.
    bool LoadRows(ExportUserNode& user, CheckState state);

    void SetRootState(CheckState state);
    void SetServiceState(ExportServiceNode& service, CheckState state);
    void SetUserState(ExportServiceNode& service, ExportUserNode& user, CheckState state);
    void SetRowState(ExportServiceNode& service, ExportUserNode& user, std::size_t row, CheckState state);
    // The items page's Next: something is checked, or there is no root to check.
    bool CanGoOn() const { return !hasRoot_ || root_ != kUnchecked; }

    // The checked rows' versions in the languages (all when none are given); users checked
    // but never shown are read with every row checked.
    std::vector<ExportEntry> Entries(const std::vector<std::uint32_t>* languages = nullptr);

private:
    void RecomputeRoot();

    bool hasRoot_ = false;
    CheckState root_ = kUnchecked;
    std::vector<ExportServiceNode> services_;
};

// The languages offered and chosen on a languages page (export or import).
class LanguageChoice {
public:
    // The languages now available; a chosen one stays chosen while it is available.
    void SetAvailable(std::vector<std::uint32_t> available);
    // Pre-checks the store's "System" default language once per process (the first export
    // languages page to fill), when available.
    void PreCheckDefaultLanguageOnce();
    void SetChosen(std::uint32_t language, bool chosen);
    const std::vector<std::uint32_t>& Available() const { return available_; }
    const std::vector<std::uint32_t>& Chosen() const { return chosen_; }
    bool IsChosen(std::uint32_t language) const;
    bool AllChosen() const { return !chosen_.empty() && chosen_.size() == available_.size(); }

private:
    std::vector<std::uint32_t> available_, chosen_;
};
// Forgets that the default language was offered (a new console process, for the tests).
void ResetDefaultLanguageOffer();

// The text values of the console's settings key (machine settings); empty when missing,
// not text or longer than 259 characters.
std::string ReadConsoleSetting(const char* name);
// Writes one, creating the key; false when it cannot.
bool WriteConsoleSetting(const char* name, const std::string& value);

} // namespace KELvo::PromptVaultConsole
