#include "Components/AccountBook/Provider/DirectorySettings.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/StringHelpers.h"
#include "Platform/Com/Bstr.h"

#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace KELvo::AccountBook {

namespace {

namespace Reg = Platform::Registry;

// A string value is read into 512 bytes: 255 characters and the terminating null.
constexpr std::size_t kStringBufferBytes = 512;
constexpr std::uint32_t kDefaultTimeout = 600000;
constexpr std::uint32_t kShortestTimeout = 30000;
// The system's code for a computer name it cannot give.
constexpr std::int64_t kErrorInvalidComputerName = 1210;

std::u16string Utf16OfBytes(const std::vector<std::uint8_t>& bytes, std::size_t units)
{
    std::u16string text(units, u'\0');
    std::memcpy(text.data(), bytes.data(), units * 2);
    return text;
}

// A timeout of 1 to 29999 ms would expire entries faster than they are filled.
std::uint32_t ClampTimeout(std::uint32_t value)
{
    return value > 0 && value < kShortestTimeout ? kShortestTimeout : value;
}

} // namespace

CDirectorySettings::CDirectorySettings()
{
    open_ = Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kAccountBookKeyPath, key_, Reg::KEY_READ) ==
            Reg::ERROR_SUCCESS;
}

std::optional<std::u16string> CDirectorySettings::ReadString(std::string_view name) const
{
    Reg::ValueData data;
    if (!open_ || key_.QueryValue(name, data, Reg::StringBytes::Utf16) != Reg::ERROR_SUCCESS)
        return std::nullopt;
    const auto& bytes = data.bytes;
    if (bytes.size() > kStringBufferBytes || bytes.size() % 2 != 0 || bytes.size() < 2)
        return std::nullopt;
    const std::u16string units = Utf16OfBytes(bytes, bytes.size() / 2);
    switch (data.type) {
    case Reg::REG_SZ:
    case Reg::REG_EXPAND_SZ:
        if (units.back() != u'\0')
            return std::nullopt;
        return units.substr(0, units.find(u'\0'));
    case Reg::REG_MULTI_SZ:
        if (units.size() < 2 || units[units.size() - 1] != u'\0' || units[units.size() - 2] != u'\0')
            return std::nullopt;
        return units.substr(0, units.find(u'\0'));
    default:
        return std::nullopt;
    }
}

std::optional<std::uint32_t> CDirectorySettings::ReadDword(std::string_view name) const
{
    Reg::ValueData data;
    if (!open_ || key_.QueryValue(name, data) != Reg::ERROR_SUCCESS || data.type != Reg::REG_DWORD ||
        data.bytes.size() != 4)
        return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, data.bytes.data(), 4);
    return value;
}

ModeReading ParseDirectoryMode(const std::optional<std::u16string>& value)
{
    if (!value || value->empty())
        return {std::nullopt, u"is empty"};
    if (BstrEqualsNoCase(std::u16string_view(*value), u"Standalone"))
        return {kModeStandalone, {}};
    if (BstrEqualsNoCase(std::u16string_view(*value), u"AD"))
        return {kModeAD, {}};
    return {std::nullopt, *value};
}

CacheTimeouts ReadCacheTimeouts(const CDirectorySettings& settings, bool domainController)
{
    CacheTimeouts timeouts;
    timeouts.local = ClampTimeout(settings.ReadDword("LocalCacheTimeout").value_or(kDefaultTimeout));
    timeouts.domain = ClampTimeout(settings.ReadDword("DomainCacheTimeout").value_or(kDefaultTimeout));
    if (domainController)
        timeouts.local = 0;
    return timeouts;
}

bool AccessChecksDisabled(const CDirectorySettings& settings)
{
    return settings.ReadDword("DisableAccessChecks").value_or(0) != 0;
}

std::u16string FullyQualifiedHostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        ThrowComError(HresultFromWin32(kErrorInvalidComputerName));
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    std::string full = name;
    if (std::strchr(name, '.') == nullptr && getaddrinfo(name, nullptr, &hints, &found) == 0) {
        if (found && found->ai_canonname && *found->ai_canonname)
            full = found->ai_canonname;
        freeaddrinfo(found);
    }
    return Platform::Utf8ToUtf16(full);
}

SystemFacts ReadSystemFacts(const CDirectorySettings& settings, std::u16string hostName)
{
    SystemFacts facts;
    facts.hostName = std::move(hostName);
    if (auto domain = settings.ReadString("DnsDomainName"); domain && !domain->empty()) {
        facts.dnsDomain = *domain;
    } else if (auto dot = facts.hostName.find(u'.'); dot != std::u16string::npos) {
        facts.dnsDomain = facts.hostName.substr(dot + 1);
    }
    const DomainRole fallback = facts.dnsDomain.empty() ? kRoleNone : kRoleMember;
    const std::uint32_t role = settings.ReadDword("DomainRole").value_or(fallback);
    // A role the suite does not know is treated as no setting at all.
    facts.role = role <= kRoleController ? static_cast<DomainRole>(role) : fallback;
    return facts;
}

} // namespace KELvo::AccountBook
