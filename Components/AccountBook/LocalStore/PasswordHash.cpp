#include "Components/AccountBook/LocalStore/PasswordHash.h"

#include "Components/Common/Module/ComErrors.h"

#include <crypt.h>
#include <cstring>
#include <memory>

namespace KELvo::AccountBook {
namespace {

constexpr char kYescryptPrefix[] = "$y$";

std::string CheckedPassword(std::string_view password)
{
    if (password.find('\0') != std::string_view::npos)
        ThrowComErrorDescription(Platform::E_INVALIDARG, "A password must not hold a NUL character");
    return std::string(password);
}

// libcrypt's work area is large (about 32 KiB): kept off the stack and wiped after use, as
// it held the password.
struct CryptArea {
    crypt_data data{};
    ~CryptArea() { explicit_bzero(&data, sizeof data); }
};

bool EqualInConstantTime(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

std::string HashPassword(std::string_view password)
{
    std::string clear = CheckedPassword(password);
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // A count of 0 takes libcrypt's default cost; a null entropy source its own random bytes.
    if (!crypt_gensalt_rn(kYescryptPrefix, 0, nullptr, 0, salt, sizeof salt))
        ThrowComErrorDescription(Platform::E_FAIL, "The password hash could not be made");
    auto area = std::make_unique<CryptArea>();
    const char* hash = crypt_rn(clear.c_str(), salt, &area->data, sizeof area->data);
    explicit_bzero(clear.data(), clear.size());
    if (!hash || std::strncmp(hash, kYescryptPrefix, 3) != 0)
        ThrowComErrorDescription(Platform::E_FAIL, "The password hash could not be made");
    return hash;
}

bool VerifyPassword(std::string_view password, const std::string& hash)
{
    if (hash.rfind(kYescryptPrefix, 0) != 0 || password.find('\0') != std::string_view::npos)
        return false;
    std::string clear(password);
    auto area = std::make_unique<CryptArea>();
    const char* computed = crypt_rn(clear.c_str(), hash.c_str(), &area->data, sizeof area->data);
    explicit_bzero(clear.data(), clear.size());
    return computed && EqualInConstantTime(computed, hash);
}

} // namespace KELvo::AccountBook
