// What a prompt's row in a user node's result pane shows, and the name a rename keeps.
#pragma once
#include "Components/Mmc/PromptVaultConsole/PromptRecord.h"

#include <functional>
#include <string>

namespace KELvo::PromptVaultConsole {

enum PromptColumn { kColumnName = 0, kColumnLanguages, kColumnStatus, kColumnModified, kColumnDescription };

// The date as the system's locale writes it; the pages pass the platform's formatter.
using DateFormatter = std::function<std::string(Date)>;

// Name, languages, status text, last-modified date, description on one line; empty for a
// column that does not exist.
std::string PromptColumnText(const PromptRecord& record, int column, const DateFormatter& formatDate);

// The pieces between carriage returns and line feeds, the empty ones left out, joined by
// one space.
std::string OneLine(const std::string& text);

// The name without tabs, line ends, spaces and no-break spaces at either end.
std::string TrimItemName(const std::string& name);

} // namespace KELvo::PromptVaultConsole

namespace KELvo::PromptVaultConsole {

enum class RenameResult {
    kRenamed,    // written (or nothing of the user's own to write: only system versions)
    kEmptyName,  // refused: string 10030
    kNameTaken,  // refused: string 10029
    kFailed,     // the store failed; error information set
};

// Renames every version of the prompt the user may change (its own, or all for "System")
// to the trimmed name in one commit, and updates the record.
RenameResult RenamePrompt(PromptRecord& record, const std::string& newName);

} // namespace KELvo::PromptVaultConsole

namespace KELvo::PromptVaultConsole {

// Deletes every language version of the prompt the user's connection lists. Without a
// connection it opens its own as the record's user and commits it; with one (several
// prompts deleted together) the caller commits or rolls back. S_OK, or S_FALSE after
// showing string 160.
Platform::HRESULT DeletePrompt(const PromptRecord& record, IMRConnection* connection = nullptr);

} // namespace KELvo::PromptVaultConsole
