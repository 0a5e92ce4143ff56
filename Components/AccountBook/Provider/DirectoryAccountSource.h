// The directory domain's accounts for the system's account lookups (names <-> SIDs), as a
// domain member's own lookups know them: "DOMAIN\name" with the domain's NetBIOS name, and
// SIDs of the domain's users and groups. Registered while a machine's directory-server
// namespace lives, so the local namespace can hold directory accounts as members and the
// records name them. Lookups never throw; while the domain cannot be reached they answer
// nothing for a short while instead of trying again at once.
#pragma once
#include "Platform/Security/AccountSource.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace KELvo::AccountBook {

class CDomainConnection;

class CDirectoryAccountSource final : public Platform::Security::IAccountSource {
public:
    explicit CDirectoryAccountSource(std::shared_ptr<CDomainConnection> connection);

    std::optional<Platform::Security::Account> FindName(std::string_view domain, std::string_view name) override;
    std::optional<Platform::Security::Account> FindSid(const Platform::Security::Sid& sid) override;

private:
    std::optional<Platform::Security::Account> Find(const std::string& filter);
    // The domain's NetBIOS name, read once; empty while it cannot be read.
    std::string NetbiosName();
    bool Unavailable();
    void MarkUnavailable();

    std::shared_ptr<CDomainConnection> m_connection;
    std::mutex m_lock; // guards the two below
    std::string m_netbiosName;
    std::chrono::steady_clock::time_point m_retryAfter{};
};

} // namespace KELvo::AccountBook
