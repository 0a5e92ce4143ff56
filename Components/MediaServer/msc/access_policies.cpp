#include "Components/MediaServer/msc/access_policies.h"

#include "Components/MediaServer/utils/digest.h"

namespace msc {

namespace {

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr std::int64_t unix_epoch_filetime = 116444736000000000;

user_account with_password(std::string label, std::string name, std::string realm, std::string_view password)
{
    const digest::hex hash = digest::user_ha1(name, realm, password);
    return {std::move(label), std::move(name), std::move(realm), std::string(digest::view(hash))};
}

} // namespace

void auth_params_data_policy::write(const reg_record& account, std::string name, std::string realm,
                                    std::string_view password)
{
    save(with_password(account.label, std::move(name), std::move(realm), password), account);
}

void auth_params_data_policy::write(user_account& account, std::string name, std::string realm,
                                    std::string_view password)
{
    account = with_password(account.label, std::move(name), std::move(realm), password);
}

bool timestamp_data_policy::to_time_point(std::int64_t filetime, time_point& out)
{
    if (filetime == 0)
        return false;
    const auto since_epoch = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>(filetime - unix_epoch_filetime);
    out = time_point(std::chrono::duration_cast<time_point::duration>(since_epoch));
    return true;
}

std::int64_t timestamp_data_policy::from_time_point(time_point when)
{
    const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
        when.time_since_epoch());
    return ticks.count() + unix_epoch_filetime;
}

} // namespace msc
