// Small helpers of the provisioning library: where its folders and files lie, new
// identifiers, the computer's DNS name, and the requested-file list of a device record.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo {

// The registry keys of the provisioning settings (local machine).
inline constexpr const char* kProvisioningKey = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Provisioning";
inline constexpr const char* kDefaultSettingsKey =
    "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Provisioning\\default_settings";
inline constexpr const char* kDevicesKey = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Provisioning\\devices";
inline constexpr const char* kLocalesKey = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Locales";

// The installation directory named by KELVODIR, or empty when the variable is not set.
// The value is a folder whether or not it ends with a separator.
std::filesystem::path GetInstallDirectory();

// The folder of the module file that holds `address` (the program's folder for null).
std::filesystem::path GetModuleDirectory(const void* address);

// The provisioning root: "Bin/Provisioning" below KELVODIR; without it the program's folder
// is a read-only system folder, so the root lies in the state folders.
std::filesystem::path ProvisioningRoot();

// A new GUID as 32 lower-case hex digits, fields in GUID order.
std::string NewGuidHexString();
// The first n characters of NewGuidHexString.
std::string GenerateRandomHexString(std::size_t n);
// A new GUID in registry form with braces.
std::string NewGuidBraced();
std::string IntToString(int n);
// Leading optional white space, sign and digits read as a decimal number; 0 without digits.
int TextToInt(std::string_view text);
// The canonical name of the host name, else the host name.
std::string GetComputerDnsName();
// Makes the folder and those above it with the modes of the state folders; true.
bool CreateDirectoryPath(const std::filesystem::path& dir);
bool FileExists(const std::filesystem::path& path);

// "a;b;" gives "a", "b" and "": every piece before each ";" and then the rest, even empty.
std::vector<std::string> SplitRequestedFiles(std::string_view text);
// The names joined with ";" between non-empty prefixes ("a", "b" gives "a;b").
std::string JoinRequestedFiles(const std::vector<std::string>& names);
// Every piece before each ";" (empty ones too) and the rest only when it is not empty.
std::vector<std::string> SplitList(std::string_view text);

// Replaces every occurrence of `what` in `text` by `with`.
std::string ReplaceAll(std::string text, std::string_view what, std::string_view with);

// A MAC as phones request it: twelve hexadecimal digits.
bool IsMacText(std::string_view text);

} // namespace KELvo
