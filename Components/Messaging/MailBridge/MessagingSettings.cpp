/*
 * Turns the registry values of the Messaging key into a MessagingSettings, and that into the
 * MailSystem a logon uses. The defaults are in place first, and a value replaces its default once
 * it has been read and has passed its check, so a bad value is passed over silently. The account's
 * password stays out of the settings: it is read when the MailSystem is built, and a failure there
 * is thrown as a MailError.
 */
#include "Components/Messaging/MailBridge/MessagingSettings.h"

#include "Platform/Base/StateRoot.h"
#include "Platform/Mail/MailError.h"
#include "Platform/Registry/Key.h"
#include "Platform/Security/Error.h"
#include "Platform/Security/Secret.h"

#include <unistd.h>

#include <charconv>
#include <mutex>
#include <optional>

namespace KELvo::Messaging {

namespace Reg = Platform::Registry;

namespace {

constexpr const char* kMessagingKeyPath = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Messaging";
constexpr std::size_t kMaxHostName = 255;

std::string ComputerName()
{
    char name[256] = {};
    // The call may use one byte less than the zeroed buffer holds, so the last byte stays zero and
    // the name is terminated even when it is cut off.
    if (::gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    std::string host(name);
    // The short name, as the computer calls itself on its own network.
    return host.substr(0, host.find('.'));
}

std::optional<std::uint16_t> Port(std::string_view text)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "587x" stops before the end, an empty text is a parse
    // error, and "70000" parses but is above 65535.
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "host", "host:port", "[v6]" or "[v6]:port"; nullopt when it cannot be understood.
std::optional<std::pair<std::string, std::uint16_t>> HostAndPort(const std::string& text)
{
    if (text.empty() || text.size() > kMaxHostName || text.find_first_of(" \t\r\n/@") != std::string::npos)
        return std::nullopt;
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        // For "[::1]:2525" the bracket closes at 4, so the host is the three characters "::1",
        // position 5 must be the colon and the port starts at 6.
        const std::string host = text.substr(1, close - 1);
        if (close + 1 == text.size())
            return std::make_pair(host, std::uint16_t{25});
        if (text[close + 1] != ':')
            return std::nullopt;
        const auto port = Port(std::string_view(text).substr(close + 2));
        return port ? std::optional(std::make_pair(host, *port)) : std::nullopt;
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return std::make_pair(text, std::uint16_t{25});
    // A second colon means an IPv6 address without brackets, where the port could not be told from
    // the last group.
    if (text.find(':', colon + 1) != std::string::npos)
        return std::nullopt;
    const auto port = Port(std::string_view(text).substr(colon + 1));
    return port ? std::optional(std::make_pair(text.substr(0, colon), *port)) : std::nullopt;
}

} // namespace

MessagingSettings ReadMessagingSettings()
{
    MessagingSettings settings;
    settings.host = ComputerName();
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kMessagingKeyPath, key, Reg::KEY_READ) != 0)
        return settings;
    std::uint32_t dword = 0;
    if (key.QueryDword("UsingExchangeServer", dword) == 0)
        settings.usingServer = dword != 0;
    std::string text;
    if (key.QueryString("Hostname", text) == 0) {
        // An empty Hostname means "localhost", while a missing one keeps the computer's name. A
        // text that is not understood changes neither host nor port.
        if (text.empty()) {
            settings.host = "localhost";
        } else if (const auto hostPort = HostAndPort(text)) {
            settings.host = hostPort->first;
            settings.smtpPort = hostPort->second;
        }
    }
    if (key.QueryDword("ImapPort", dword) == 0 && dword > 0 && dword <= 65535)
        settings.imapPort = static_cast<std::uint16_t>(dword);
    if (key.QueryString("Account", text) == 0 && text.find_first_of("\r\n") == std::string::npos)
        settings.account = text;
    return settings;
}

const MessagingSettings& ProcessMessagingSettings()
{
    static std::once_flag once;
    static MessagingSettings settings;
    // Callers on other threads wait here until the first read is done. If the read throws, the
    // flag stays unset and the next call reads again.
    std::call_once(once, [] { settings = ReadMessagingSettings(); });
    return settings;
}

std::filesystem::path AccountSecretPath()
{
    return Platform::StateDir() / "secrets" / "messaging-account";
}

std::filesystem::path LocalMailRoot()
{
    return Platform::StateDir() / "mail";
}

Platform::Mail::MailSystem MailSystemOf(const MessagingSettings& settings)
{
    Platform::Mail::MailSystem system;
    system.usingServer = settings.usingServer;
    system.server.host = settings.host;
    system.server.port = settings.smtpPort;
    system.imapPort = settings.imapPort;
    system.account = settings.account;
    system.localRoot = LocalMailRoot();
    // The account name alone decides whether the secret is read; usingServer plays no part.
    if (!settings.account.empty()) {
        try {
            system.accountPassword = Platform::Security::ReadSecretFile(AccountSecretPath());
        } catch (const Platform::Security::SecurityError& e) {
            // Local profiles send through SMTP as the account too: the secret is needed either way.
            throw Platform::Mail::MailError(Platform::E_ACCESSDENIED, e.what());
        }
    }
    return system;
}

} // namespace KELvo::Messaging
