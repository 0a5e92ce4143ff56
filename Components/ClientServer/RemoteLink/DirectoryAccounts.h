// Accounts of Kerberos sign-ons: "user@REALM" becomes the directory domain's "DOMAIN\user"
// and a token holding the user's SID and every group the user directory's membership cache
// finds for it (nested domain groups, SID history, domain users, local groups holding them).
// Without such a token a signed-on client could call nothing, as every call runs with the
// client's token.
//
// Installed as the sign-on packages' account mapper while an accessor with a Kerberos
// package runs. A principal of another realm, or one the directory does not know, maps to
// nothing, and so does a directory that cannot answer: the sign-on is refused as a domain
// logon would be.
#pragma once
#include "Components/AccountBook/Provider/AccessChecker.h"
#include "Platform/Security/GssapiPackage.h"

#include <memory>
#include <optional>
#include <string>

namespace KELvo::RemoteLink {

class CDirectoryAccounts {
public:
    // Makes the directory object and starts the membership cache; raises when the directory
    // cannot be used (not in directory mode, settings unreadable).
    explicit CDirectoryAccounts(AccountBook::AccessCheckerOptions options);
    ~CDirectoryAccounts();
    CDirectoryAccounts(const CDirectoryAccounts&) = delete;
    CDirectoryAccounts& operator=(const CDirectoryAccounts&) = delete;

    std::optional<Platform::Security::MappedAccount> Map(const std::string& principal);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Sets the sign-on packages' account mapper to the directory's while it lives and restores
// the default mapping when the last one goes.
class CDirectoryAccountMapping {
public:
    // With the options of the user directory's checkers (AccountBook::AccessCheckerOptionsInUse).
    // When the directory cannot be used, installs nothing (the directory object and the
    // checker have written why to the event log).
    CDirectoryAccountMapping();
    ~CDirectoryAccountMapping();
    CDirectoryAccountMapping(const CDirectoryAccountMapping&) = delete;
    CDirectoryAccountMapping& operator=(const CDirectoryAccountMapping&) = delete;

    bool Installed() const { return accounts_ != nullptr; }

private:
    std::shared_ptr<CDirectoryAccounts> accounts_;
};

} // namespace KELvo::RemoteLink
