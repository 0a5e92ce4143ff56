// Password hashes of the local account store: yescrypt through the system's libcrypt, in
// the usual "$y$<params>$<salt>$<hash>" form with a fresh random salt for every hash.
#pragma once
#include <string>
#include <string_view>

namespace KELvo::AccountBook {

// Raises ComError E_INVALIDARG for a password holding a NUL character (libcrypt would cut
// it there), E_FAIL when libcrypt fails.
std::string HashPassword(std::string_view password);
// True when `password` gives `hash`; false for a hash that is not a yescrypt hash.
bool VerifyPassword(std::string_view password, const std::string& hash);

} // namespace KELvo::AccountBook
