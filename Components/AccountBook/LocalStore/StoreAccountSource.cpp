#include "Components/AccountBook/LocalStore/StoreAccountSource.h"

#include "Components/AccountBook/LocalStore/AccountStore.h"

#include <exception>

namespace KELvo::AccountBook {
namespace {

Platform::Security::Account ToAccount(StoredAccount a)
{
    return Platform::Security::Account{std::move(a.name), std::move(a.domain), a.type, std::move(a.sid)};
}

} // namespace

// A store that cannot be read answers nothing: the lookups then go on to the system's
// accounts, as they would without the store.
std::optional<Platform::Security::Account> CStoreAccountSource::FindName(std::string_view domain, std::string_view name)
{
    try {
        std::string qualified = domain.empty() ? std::string(name) : std::string(domain) + "\\" + std::string(name);
        if (auto a = m_store->FindByName(qualified))
            return ToAccount(std::move(*a));
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<Platform::Security::Account> CStoreAccountSource::FindSid(const Platform::Security::Sid& sid)
{
    try {
        if (auto a = m_store->FindBySid(sid))
            return ToAccount(std::move(*a));
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

} // namespace KELvo::AccountBook
