// The directory's machine settings and facts: the values of the AccountBook key (read only,
// never created), the directory modes, the cache time-outs, and what the computer is (its
// full host name, its DNS domain and its role in the domain).
#pragma once
#include "Platform/Registry/Key.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace KELvo::AccountBook {

inline constexpr std::string_view kAccountBookKeyPath =
    "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\AccountBook";

// Directory modes as the type library declares them (_UD_DIRECTORY_MODE).
enum DirectoryMode : std::int32_t {
    kModeUnknown = 0,
    kModeStandalone = 1,
    kModeDomain = 2,
    kModeAD = 3,
};

// Domain roles: not in a domain, a member computer, a domain controller.
enum DomainRole : std::uint32_t { kRoleNone = 0, kRoleMember = 1, kRoleController = 2 };

// The values of the AccountBook key. A key that is missing reads as a key without values.
class CDirectorySettings {
public:
    CDirectorySettings();

    // A string value: REG_SZ or REG_EXPAND_SZ (not expanded) of even length ending in a
    // null, or the first string of a REG_MULTI_SZ ending in two nulls, at most 512 bytes
    // with the terminator. Anything else reads as missing.
    std::optional<std::u16string> ReadString(std::string_view name) const;
    // A REG_DWORD; any other type reads as missing.
    std::optional<std::uint32_t> ReadDword(std::string_view name) const;

private:
    Platform::Registry::Key key_;
    bool open_ = false;
};

// "DirectoryMode" as read: the mode (1 or 3) when the text is "Standalone" or "AD" in any
// letter case; otherwise no mode, and the insert of the error: the text read, or "is empty"
// when nothing (or an empty text) was read.
struct ModeReading {
    std::optional<DirectoryMode> mode;
    std::u16string insert;
};
ModeReading ParseDirectoryMode(const std::optional<std::u16string>& value);

// The life of cached entries, in milliseconds; 0 keeps them for ever.
struct CacheTimeouts {
    std::uint32_t local = 600000;
    std::uint32_t domain = 600000;
};
// "LocalCacheTimeout" and "DomainCacheTimeout" (REG_DWORD only): 1 to 29999 count as
// 30000; a domain controller keeps local entries for ever (it lists no local groups).
CacheTimeouts ReadCacheTimeouts(const CDirectorySettings& settings, bool domainController);

// "DisableAccessChecks" as a non-zero REG_DWORD.
bool AccessChecksDisabled(const CDirectorySettings& settings);

// What the computer is.
struct SystemFacts {
    std::u16string hostName;   // fully qualified
    std::u16string dnsDomain;  // empty when none is known
    DomainRole role = kRoleNone;

    bool IsDomainController() const { return role == kRoleController; }
};
// The host's fully qualified name (its canonical name when the resolver knows one, else
// the name the kernel has); HRESULT_FROM_WIN32 of the failure when there is no name.
std::u16string FullyQualifiedHostName();
// The facts from the host's name and the settings: "DnsDomainName", else the part of the
// full name after its first dot; "DomainRole" (0, 1 or 2), else 1 when a DNS domain is
// known and 0 when not.
SystemFacts ReadSystemFacts(const CDirectorySettings& settings, std::u16string hostName);

} // namespace KELvo::AccountBook
