#include "Components/AccountBook/Provider/DirectorySecret.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Security/Error.h"
#include "Platform/Security/Secret.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

namespace KELvo::AccountBook {

namespace {

// A key name becomes a file name: it may not climb out of the folder or hide a path.
bool IsPlainFileName(std::u16string_view name)
{
    if (name.empty() || name == u"." || name == u"..")
        return false;
    for (char16_t c : name)
        if (c == u'/' || c == u'\0')
            return false;
    return true;
}

std::filesystem::path SecretPath(const Platform::Bstr& keyName)
{
    if (!IsPlainFileName(keyName.View()))
        ThrowComError(Platform::E_INVALIDARG);
    return PrivateDataFolder() / keyName.Utf8();
}

// The platform's error texts name the file, never its content; they are passed on as they are.
[[noreturn]] void RaiseSecurityError(const Platform::Security::SecurityError& e)
{
    ThrowComErrorDescription(e.Error(), std::string_view(e.what()));
}

} // namespace

std::filesystem::path PrivateDataFolder()
{
    return Platform::StateDir() / "secrets";
}

void StoreLsaPrivateData(const Platform::Bstr& keyName, const Platform::Bstr& text)
{
    const std::filesystem::path path = SecretPath(keyName);
    std::u16string units(text.View());
    units.push_back(u'\0');
    std::string bytes(units.size() * 2, '\0');
    std::memcpy(bytes.data(), units.data(), bytes.size());
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    ::chmod(path.parent_path().c_str(), 0700);
    try {
        Platform::Security::WriteSecretFile(path, bytes);
    } catch (const Platform::Security::SecurityError& e) {
        std::memset(bytes.data(), 0, bytes.size());
        RaiseSecurityError(e);
    }
    std::memset(bytes.data(), 0, bytes.size());
}

void RetrieveLsaPrivateData(const Platform::Bstr& keyName, Platform::Bstr* out)
{
    if (!out)
        ThrowComError(Platform::E_INVALIDARG);
    *out = Platform::Bstr();
    const std::filesystem::path path = SecretPath(keyName);
    std::string bytes;
    try {
        bytes = Platform::Security::ReadSecretFile(path);
    } catch (const Platform::Security::SecurityError& e) {
        RaiseSecurityError(e);
    }
    std::u16string units(bytes.size() / 2, u'\0');
    std::memcpy(units.data(), bytes.data(), units.size() * 2);
    std::memset(bytes.data(), 0, bytes.size());
    *out = Platform::Bstr(std::move(units));
}

} // namespace KELvo::AccountBook
