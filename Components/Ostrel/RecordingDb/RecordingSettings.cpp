/*
 * Keeps the settings of call recording: the database's connect string and the share account's name
 * come from the registry, the account's password from a secret file. LogOnToShare brings the parts
 * together, asking for the account, then the password, then looking at the path. Nothing is
 * remembered between calls, so a changed value or file counts from the next call on.
 */
#include "Components/Ostrel/RecordingDb/RecordingSettings.h"

#include <algorithm>

#include "Platform/Base/StateRoot.h"
#include "Platform/Registry/Key.h"
#include "Platform/Security/Error.h"
#include "Platform/Security/Secret.h"

namespace KELvo::Ostrel {

std::optional<std::string> FindRecordingConnectString()
{
    namespace Reg = Platform::Registry;
    const Reg::Key hklm = Reg::Key::Root(Reg::RootKey::LocalMachine);
    for (const char* path : {kOstrelSettingsKeyPath, kConfigurationSettingsKeyPath}) {
        Reg::Key key;
        std::string text;
        // An unreadable or overlong text (1024 characters or more) is passed over like a missing
        // one, and the next key gets its turn.
        if (hklm.Open(path, key, Reg::KEY_READ) == 0 && key.QueryString("ConnectString", text) == 0 &&
            text.size() < 1024)
            return text;
    }
    return std::nullopt;
}

std::optional<RecordingAccount> ReadRecordingAccount(const Platform::Registry::Key& settings)
{
    std::string text;
    if (settings.QueryString("RecordingUserId", text) != 0) return std::nullopt;
    // The cut comes before the split, so an "@" after character 511 is lost and the whole text
    // becomes the user.
    text.resize(std::min<std::size_t>(text.size(), 511));
    if (text.empty()) return std::nullopt;
    const std::size_t at = text.find('@');
    if (at == std::string::npos) return RecordingAccount{text, {}};
    return RecordingAccount{text.substr(0, at), text.substr(at + 1)};
}

bool WriteRecordingAccount(Platform::Registry::Key& settings, std::string_view user, std::string_view domain)
{
    std::string text(user);
    if (!user.empty() && !domain.empty()) (text += '@') += domain;
    return settings.SetString("RecordingUserId", text) == 0;
}

std::filesystem::path RecordingPasswordPath()
{
    return Platform::StateDir() / "secrets" / "recording-share";
}

bool WriteRecordingPassword(std::string_view password)
{
    try {
        std::error_code ec;
        std::filesystem::create_directories(RecordingPasswordPath().parent_path(), ec);
        Platform::Security::WriteSecretFile(RecordingPasswordPath(), password);
        return true;
    } catch (const Platform::Security::SecurityError&) {
        return false;
    }
}

std::optional<std::string> ReadRecordingPassword()
{
    try {
        return Platform::Security::ReadSecretFile(RecordingPasswordPath());
    } catch (const Platform::Security::SecurityError&) {
        return std::nullopt;
    }
}

std::string RecordingSharePart(std::string_view path)
{
    const std::size_t server = path.find("//");
    if (server == std::string_view::npos) return {};
    // In "//server/share/a.wav" the server slashes are at 0, this search finds 8 and the next one
    // 14, which leaves "//server/share".
    const std::size_t share = path.find('/', server + 2);
    if (share == std::string_view::npos) return std::string(path);
    return std::string(path.substr(0, path.find('/', share + 1)));
}

int LogOnToShare(const Platform::Registry::Key& settings, std::string_view path)
{
    // The account and password are settled before the path is looked at, so a missing password
    // gives 86 for a local path too.
    if (!ReadRecordingAccount(settings)) return 0;
    // "user@domain" would log on as "domain\user"; the mount carries the account on Linux.
    if (!ReadRecordingPassword()) return 86;
    const std::size_t server = path.find("//");
    if (server == std::string_view::npos) return 0;
    if (path.find('/', server + 2) == std::string_view::npos) return 123;
    return 0;
}

} // namespace KELvo::Ostrel
