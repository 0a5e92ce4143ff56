#include "Components/ClientServer/ConnectionManager/ServerSettings.h"

#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/EventLog/Format.h"
#include "Platform/Registry/Key.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <limits.h>

namespace KELvo::Connections {

using namespace Platform::Registry;

std::optional<ServerSettings> LoadServerSettings()
{
    Key key;
    if (Key::Root(RootKey::CurrentUser).Open(SuiteKeyPath(kSettingsSubKey), key, KEY_READ) != ERROR_SUCCESS)
        return std::nullopt;
    ServerSettings s;
    if (key.QueryString("Computer", s.computer) != ERROR_SUCCESS) return std::nullopt;
    std::uint32_t port = 0;
    if (key.QueryDword("Port", port) == ERROR_SUCCESS && port > 0 && port <= 65535)
        s.port = static_cast<std::uint16_t>(port);
    key.QueryString("ServicePrincipal", s.servicePrincipal);
    return s;
}

long StoreServerSettings(const ServerSettings& settings)
{
    Key key;
    LONG rc = Key::Root(RootKey::CurrentUser).Create(SuiteKeyPath(kSettingsSubKey), key);
    if (rc != ERROR_SUCCESS) return rc;
    if ((rc = key.SetString("Computer", settings.computer)) != ERROR_SUCCESS) return rc;
    if ((rc = key.SetDword("Port", settings.port)) != ERROR_SUCCESS) return rc;
    return key.SetString("ServicePrincipal", settings.servicePrincipal);
}

bool IsThisComputer(std::string_view computer)
{
    if (computer.empty()) return true;
    const std::string name(computer);
    if (::strcasecmp(name.c_str(), "localhost") == 0) return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, name.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return false;
    std::string own(host);
    if (::strcasecmp(name.c_str(), own.c_str()) == 0) return true;
    // The short name of this host, or this host's short name given with a domain.
    auto shortOf = [](const std::string& n) { return n.substr(0, n.find('.')); };
    return ::strcasecmp(shortOf(name).c_str(), shortOf(own).c_str()) == 0 &&
           (name.find('.') == std::string::npos || own.find('.') == std::string::npos);
}

std::string HostNotFoundText()
{
    std::string text = Platform::EventLog::SystemMessageText(kHostNotFound);
    return text.empty() ? "No such host is known." : text;
}

Platform::HRESULT ResolveComputer(const std::string& computer, std::string* address, std::string* error)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (computer.empty() || ::getaddrinfo(computer.c_str(), nullptr, &hints, &found) != 0 || !found) {
        if (error) *error = HostNotFoundText();
        return kHostNotFound;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    ::freeaddrinfo(found);
    if (address) *address = text;
    return Platform::S_OK;
}

} // namespace KELvo::Connections
