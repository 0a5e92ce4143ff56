// Where the recording database is found: the connection string that the supervision
// module's writer and the recording store both read.
#pragma once
#include <optional>
#include <string>

namespace KELvo::Ostrel {

inline constexpr char kOstrelSettingsKeyPath[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Ostrel";
inline constexpr char kConfigurationSettingsKeyPath[] =
    "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Configuration";

// ConnectString of the Ostrel key, else of the Configuration key (a text of at most 1023
// characters); none when neither key has one.
std::optional<std::string> FindRecordingConnectString();

} // namespace KELvo::Ostrel
