// Network sign-on: the server's side of a token exchange with a client, by package name.
//
// A server acquires a package's inbound credentials once (AcquireInbound) and makes one
// context per client. Each token the client sends goes to Accept, which answers
//   SEC_I_CONTINUE_NEEDED with a token for the client: the exchange goes on;
//   SEC_E_OK: the client is signed on (a final token may come with it; nobody needs it);
//   a SEC_E_ failure: the exchange is over and the client not signed on.
// Once signed on, a context tells the package that was used, the account as "DOMAIN\user"
// and the client's token for access checks.
//
// Packages are found by name (case-insensitive) in a process-wide table: the product's
// ("Negotiate", "Kerberos") register themselves, tests add scripted ones.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Security/Token.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Platform::Security {

inline constexpr HRESULT SEC_E_OK = 0;
inline constexpr HRESULT SEC_I_CONTINUE_NEEDED = static_cast<HRESULT>(0x00090312);
inline constexpr HRESULT SEC_E_INTERNAL_ERROR = static_cast<HRESULT>(0x80090304);
inline constexpr HRESULT SEC_E_UNSUPPORTED_FUNCTION = static_cast<HRESULT>(0x80090302);
inline constexpr HRESULT SEC_E_INVALID_TOKEN = static_cast<HRESULT>(0x80090308);
inline constexpr HRESULT SEC_E_LOGON_DENIED = static_cast<HRESULT>(0x8009030C);
inline constexpr HRESULT SEC_E_NO_CREDENTIALS = static_cast<HRESULT>(0x8009030E);
inline constexpr HRESULT SEC_E_SECPKG_NOT_FOUND = static_cast<HRESULT>(0x80090305);

class ISecurityContext {
public:
    virtual ~ISecurityContext() = default;
    // One step of the exchange; *output receives the token for the client (may stay empty).
    virtual HRESULT Accept(std::span<const std::uint8_t> input, std::vector<std::uint8_t>* output) = 0;
    // After SEC_E_OK: the package actually used, the account, the client's token.
    virtual std::string PackageName() const = 0;
    virtual std::string AccountName() const = 0;
    virtual std::optional<Token> ClientToken() const = 0;
};

// The inbound credentials of one package.
class ISecurityCredentials {
public:
    virtual ~ISecurityCredentials() = default;
    virtual std::unique_ptr<ISecurityContext> NewContext() = 0;
};

// Makes a package's inbound credentials; raises SecurityError (with a SEC_E_ code) when
// they cannot be had.
using SecurityPackageFactory = std::function<std::shared_ptr<ISecurityCredentials>()>;

// Enters a package under its name, replacing one of that name; a null factory removes it.
void RegisterSecurityPackage(const std::string& name, SecurityPackageFactory factory);
// The package's inbound credentials; SEC_E_SECPKG_NOT_FOUND when no such package exists,
// else the package's own failure, as a SecurityError.
std::shared_ptr<ISecurityCredentials> AcquireInboundCredentials(const std::string& name);

} // namespace Platform::Security
