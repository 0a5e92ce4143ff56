// The installation helpers' way into the computer's directory domain: the user directory's
// domain connection (the DNS domain of the computer, the "DC" setting, a protected simple
// bind with an account, Kerberos without one), and the directory check set-up runs before
// it stores the directory account.
#pragma once
#include "Components/AccountBook/LocalStore/DirectoryEntry.h"
#include "Components/AccountBook/Provider/DomainConnection.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace KELvo::SetupKit {

class DirectoryConnection {
public:
    // The computer's DNS domain and the account: a name without "@" gets "@" and the domain.
    // No user (or an empty one) binds with the process's own Kerberos identity.
    void Init(std::optional<std::u16string_view> user, std::optional<std::u16string_view> password);
    // Binds; a computer without a DNS domain fails with the binding message as the domain
    // connection words it.
    void Connect();
    // Null for a null or empty path and for an object the directory does not have.
    AccountBook::DirectoryEntryPtr OpenObject(std::u16string_view path, bool relative);
    // Relative to the domain's root path; none fails with E_FAIL "ActiveDirectory object not found: %1".
    AccountBook::DirectoryEntryPtr OpenRequiredObject(std::u16string_view path);
    // The text of an attribute; none fails with E_FAIL "AD attribute not found: %1", a value
    // that is no text with "Invalid AD attribute type: %1".
    static std::u16string GetRequiredString(AccountBook::IDirectoryEntry& object, std::u16string_view name);
    void Disconnect();
    void Reset();

    const std::u16string& DnsDomain() const { return m_dnsDomain; }

private:
    std::u16string m_dnsDomain;
    std::unique_ptr<AccountBook::CDomainConnection> m_connection;
};

// The computer's DNS domain: the user directory's "DnsDomainName" setting, else the part of
// the host's full name after its first dot; empty when neither names one.
std::u16string ComputerDnsDomain();

// Binds with the account (none: the caller's own Kerberos identity), reads the root DSE's
// default naming context, opens the Users container by its well-known GUID and then by its
// distinguished name. Any failure raises ComError with the step's description.
void RunDirectoryCheck(std::optional<std::u16string_view> user, std::optional<std::u16string_view> password);

} // namespace KELvo::SetupKit
