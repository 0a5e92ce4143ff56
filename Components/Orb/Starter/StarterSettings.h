// The starter service's settings: HKLM Software\VORQUEN\Kelvo Communications Suite\
// CurrentVersion\ORBStarterService, values StartUpPath and StartTFTP; and the one other
// service the server's database needs, which follows from the configuration store's
// connection string.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace KELvo::Starter {

inline constexpr const char* kStarterKeyPath =
    "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ORBStarterService";

// The configuration path of the start-up object: a text value (plain, expandable or
// multi-string, used unexpanded; of a multi-string the first string) of at most 255
// UTF-16 units. Missing, of another type, or longer: nothing.
std::optional<std::string> ReadStartUpPath();

// Whether the TFTP provisioning service must run: StartTFTP non-zero; 1 by default, and
// written as 1 when the key exists without the value.
bool ReadStartTftp();

// The TFTP provisioning service.
inline constexpr const char* kTftpServiceName = "TFTP Server";

// The database service the server needs: the PostgreSQL unit when the configuration
// store's connection string names PostgreSQL, none for SQLite (nothing to start) or when
// there is no connection string.
std::optional<std::string> DatabaseServiceName(std::string_view connectString);
// The same for the machine's configuration store setting.
std::optional<std::string> DatabaseServiceName();

inline constexpr const char* kPostgresqlServiceName = "postgresql";

} // namespace KELvo::Starter
