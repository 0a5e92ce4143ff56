// Makes the local account store's accounts known to the security library's account
// lookups (names <-> SIDs, "HOST\name"), through the lookup-source registration of
// Platform/Security/AccountSource.h. The provider module registers it while it runs.
#pragma once
#include "Platform/Security/AccountSource.h"

#include <memory>

namespace KELvo::AccountBook {

class CAccountStore;

class CStoreAccountSource : public Platform::Security::IAccountSource {
public:
    explicit CStoreAccountSource(std::shared_ptr<CAccountStore> store) : m_store(std::move(store)) {}
    std::optional<Platform::Security::Account> FindName(std::string_view domain, std::string_view name) override;
    std::optional<Platform::Security::Account> FindSid(const Platform::Security::Sid& sid) override;

private:
    std::shared_ptr<CAccountStore> m_store;
};

} // namespace KELvo::AccountBook
