// The export's store page without its widgets: the default backup folder, the checks a
// chosen folder passes before the export may write into it, and the space its files need.
#pragma once
#include "Components/Mmc/PromptVaultConsole/BackupExport.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KELvo::PromptVaultConsole {

// The user's temporary folder ($TMPDIR when it exists, else the system's) and "MR Backup".
std::string DefaultBackupFolder();

// The bytes the entries' store files take with a tenth more, summed in 64 bits; 0 when
// the store cannot be reached (after message 114) or a size cannot be read. Entries whose
// user or version cannot be opened are left out.
std::uint64_t SpaceNeeded(const std::vector<ExportEntry>& entries, IRunPrompter& prompter);

class StoreFolderCheck {
public:
    using FreeSpace = std::function<std::uint64_t(const std::string& folder)>;
    using Entries = std::function<std::vector<ExportEntry>()>;

    // The entries are asked for only when the space is checked.
    StoreFolderCheck(IRunPrompter& prompter, Entries entries, FreeSpace freeSpace = {});

    // The page's Next: true when the folder may be written; a missing folder is made on
    // the user's word. Each refusal has told or asked the user.
    bool Validate(const std::string& folder);

private:
    IRunPrompter& prompter_;
    Entries entries_;
    FreeSpace freeSpace_;
};

} // namespace KELvo::PromptVaultConsole
