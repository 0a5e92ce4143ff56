// What the supervision module's writer and the recording store both read: where the
// recording database is found, and the account with which the recording share is reached.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Platform::Registry {
class Key;
}

namespace KELvo::Ostrel {

inline constexpr char kOstrelSettingsKeyPath[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Ostrel";
inline constexpr char kConfigurationSettingsKeyPath[] =
    "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Configuration";

// ConnectString of the Ostrel key, else of the Configuration key (a text of at most 1023
// characters); none when neither key has one.
std::optional<std::string> FindRecordingConnectString();

// The share account: RecordingUserId of the Ostrel key, "user" or "user@domain".
struct RecordingAccount {
    std::string user;
    std::string domain;
};

// The account of RecordingUserId (its first 511 characters, split at the first "@"); none
// when the value is missing, not a string or empty.
std::optional<RecordingAccount> ReadRecordingAccount(const Platform::Registry::Key& settings);
// Writes the user, followed by "@" and the domain only when both are non-empty; false when
// it cannot be written.
bool WriteRecordingAccount(Platform::Registry::Key& settings, std::string_view user, std::string_view domain);

// The share account's password lives in a secret file of mode 0600 below the state folder,
// never in the settings store.
std::filesystem::path RecordingPasswordPath();
// False when the file cannot be written.
bool WriteRecordingPassword(std::string_view password);
// None when the file is missing or cannot be trusted (see Platform/Security/Secret.h).
std::optional<std::string> ReadRecordingPassword();

// The share a network path lies on, "//server/share" (the whole path when nothing follows the
// share); empty for a local path.
std::string RecordingSharePart(std::string_view path);

// The log-on to the share of `path` with the share account of `settings`, which the
// supervision module's writer and the recording store both make before they touch a file:
// 0 without an account or for a local path, 86 when the account has no password, 123 for a
// network path that names no share. A share is mounted by the administrator on Linux, so
// this checks the account and connects nothing; callers go on to the file either way.
int LogOnToShare(const Platform::Registry::Key& settings, std::string_view path);

} // namespace KELvo::Ostrel
