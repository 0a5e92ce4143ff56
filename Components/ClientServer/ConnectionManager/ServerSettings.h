// Which call-center server the consoles of this user work with, as remembered below
// HKEY_CURRENT_USER: the computer, the facade engine's port and the service principal the
// sign-on asks a ticket for. This computer (no computer, "localhost", a loopback address or
// this host's name) is served in the console's own process, without the channel.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace KELvo::Connections {

// The facade engine's port (the distributor's default).
inline constexpr std::uint16_t kDefaultEnginePort = 12330;
// A host name that does not resolve.
inline constexpr Platform::HRESULT kHostNotFound = static_cast<Platform::HRESULT>(0x80072AF9);
// Below the suite's CurrentVersion key of HKEY_CURRENT_USER.
inline constexpr std::string_view kSettingsSubKey = "ClientConnectionManager";

struct ServerSettings {
    std::string computer;
    std::uint16_t port = kDefaultEnginePort;
    // Empty: "host@<computer>".
    std::string servicePrincipal;

    std::string Principal() const { return servicePrincipal.empty() ? "host@" + computer : servicePrincipal; }
};

// The stored settings, or nothing while SelectServer was never confirmed.
std::optional<ServerSettings> LoadServerSettings();
// Stores them (the manager is configured from then on); an error code of the registry.
long StoreServerSettings(const ServerSettings& settings);

bool IsThisComputer(std::string_view computer);

// The computer's IPv4 address in dotted form; kHostNotFound (with its text in *error) when
// the name does not resolve.
Platform::HRESULT ResolveComputer(const std::string& computer, std::string* address, std::string* error);
// The text of kHostNotFound.
std::string HostNotFoundText();

} // namespace KELvo::Connections
