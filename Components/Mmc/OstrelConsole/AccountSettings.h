// The account with which the recording files are opened, as the root's Account page shows and
// stores it through the facade's security manager. The password is only ever written: the
// page shows a placeholder for a stored one.
#pragma once
#include "Components/Ostrel/OstrelStore/OstrelStore.h" // generated

#include <string>
#include <string_view>

namespace KELvo::OstrelConsole {

// What the page shows in place of a stored password; the same text handed back means the
// password was left as it is.
inline constexpr std::u16string_view kPasswordPlaceholder = u"7C1E9A4F0B3D8E25A6F1";
static_assert(kPasswordPlaceholder.size() == 20);

// The most characters each field of the page takes.
inline constexpr int kAccountFieldLimit = 255;

struct AccountValues {
    bool use = false;
    std::u16string user;
    std::u16string domain;
    std::u16string password; // the placeholder when the password is not to change
};

// The account the page starts with: none without a security manager or a user; with a user,
// its domain and the placeholder. A failure to read the domain raises.
AccountValues ReadAccount(Ostrel::IOstrelDBSecurityManager* manager);

// Stores what the page holds: without `use` the account is cleared (the stored password is
// left alone); with it user and domain, and the password only when it is not the
// placeholder. A failure raises with the facade's description, so the page can say so and
// stay open: an account that was never stored must not look set.
void ApplyAccount(Ostrel::IOstrelDBSecurityManager& manager, const AccountValues& values);

} // namespace KELvo::OstrelConsole
