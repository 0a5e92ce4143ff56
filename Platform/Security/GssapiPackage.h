// The network sign-on packages of the product on Linux: "Kerberos" and "Negotiate" (SPNEGO
// with Kerberos inside) over GSSAPI, MIT Kerberos. Registered with the package table when
// the library loads.
//
// The server's key comes from a keytab file that only the server may read (mode 0600 or
// stricter, a regular file); without one the library's default keytab is used. No
// delegation is kept: a client's forwarded ticket is never stored. NTLM inside SPNEGO has no
// package on Linux and is refused with SEC_E_UNSUPPORTED_FUNCTION.
//
// A signed-on principal "user@REALM" becomes an account through the account mapper, which
// the server sets from its user directory; without one the account is "DOMAIN\user" with the
// realm's first label as DOMAIN, and the client has no token.
#pragma once
#include "Platform/Security/SecurityPackage.h"

#include <functional>
#include <optional>
#include <string>

namespace Platform::Security {

struct MappedAccount {
    std::string account; // DOMAIN\user
    std::optional<Token> token;
};

// Keytab for the acceptor ("" for the library's default).
void SetAcceptorKeytab(const std::string& path);
// Maps "user@REALM" to the account; null restores the default mapping.
void SetAccountMapper(std::function<std::optional<MappedAccount>(const std::string& principal)> mapper);
// The SEC_E_ code for a GSSAPI major status.
HRESULT SecurityStatusOfGss(std::uint32_t major);

} // namespace Platform::Security
