#include "Components/Common/PinHash/PinHash.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/Bstr.h"

#include <openssl/evp.h>

#include <memory>

namespace KELvo {

std::u16string HashPin(std::u16string_view pin)
{
    const std::string bytes = Platform::Utf16ToUtf8(pin);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context) ThrowOutOfMemory();
    if (EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != 16)
        ThrowComErrorDescription(Platform::E_FAIL, std::string_view("The MD5 digest of a PIN cannot be computed"));
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    text.reserve(32);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kDigits[digest[i] & 0x0F]);
        text.push_back(kDigits[digest[i] >> 4]);
    }
    return text;
}

} // namespace KELvo
