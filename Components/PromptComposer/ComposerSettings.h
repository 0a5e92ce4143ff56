// The assembler's limits, settings below the suite key's PromptComposer subkey, each with its
// default when missing or not a number. Definitions fetched from a server become code run
// inside the server, so no transfer and no assembly runs unbounded.
#pragma once
#include <cstdint>
#include <string>

namespace KELvo::PromptComposer {

inline constexpr char kSettingsSubKey[] = "PromptComposer";

struct ComposerSettings {
    std::uint32_t assembleTimeLimitMs = 10000; // "AssembleTimeLimit": one Assemble, restarts included
    std::uint32_t downloadTimeoutMs = 30000;   // "DownloadTimeout": one transfer
    std::uint32_t downloadSizeLimit = 1u << 20; // "DownloadSizeLimit": bytes of one definition
};

ComposerSettings ReadComposerSettings();

// The value ServerPath of the suite key; false when it is missing.
bool ReadServerPath(std::string* path);

} // namespace KELvo::PromptComposer
