// Whether a logon name, domain and password are good, and if not, why, without logging
// anybody on.
//
// A local account (domain empty, "." or the computer's name) is checked through PAM: the
// service "kelvo", configured by <state root>/etc/pam.d, pam_authenticate alone with a
// conversation that answers the password and nothing else. An account of the computer's
// directory domain (its DNS name or its NetBIOS name, the DNS name's first label) is
// checked by a Kerberos AS exchange for name@REALM with the machine's krb5 configuration;
// the tickets are dropped, no credential cache is written. Names longer than 255
// characters are cut there for the check.
//
// When the check is refused the account is looked up in full: a user gives
// InvalidPassword and its domain (the computer's name for a local account), any other
// account InvalidCredentials, none AccountNotExist. A PAM or KDC failure that is not a
// refusal (no authentication service, a KDC that does not answer) raises E_FAIL with its
// text.
#pragma once
#include "Components/SetupKit/SetupKit.h"
#include "Platform/Com/Bstr.h"

#include <optional>

namespace KELvo::SetupKit {

struct CredentialCheckResult {
    _CheckCredentialsResult result = CheckCredentialsResult_AccountNotExist;
    // The account's domain, given for InvalidPassword and InvalidCredentials of a found account.
    std::optional<Platform::Bstr> domain;
};

CredentialCheckResult CheckCredentials(const Platform::Bstr& logonName, const Platform::Bstr& domainName,
                                       const Platform::Bstr& password);

} // namespace KELvo::SetupKit
