#include "Components/Orb/Starter/StarterSettings.h"

#include "Components/Configuration/StoreData/StoreDatabase.h"
#include "Platform/Registry/Key.h"

#include <algorithm>

namespace KELvo::Starter {

namespace Reg = Platform::Registry;

namespace {

// UTF-16 units of a UTF-8 text: four-byte sequences take two.
std::size_t Utf16Length(std::string_view text)
{
    std::size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++units;
        if (c >= 0xF0) ++units;
    }
    return units;
}

} // namespace

std::optional<std::string> ReadStartUpPath()
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kStarterKeyPath, key, Reg::KEY_READ) != 0) return std::nullopt;
    Reg::ValueData data;
    if (key.QueryValue("StartUpPath", data, Reg::StringBytes::Utf8) != 0) return std::nullopt;
    if (data.type != Reg::REG_SZ && data.type != Reg::REG_EXPAND_SZ && data.type != Reg::REG_MULTI_SZ)
        return std::nullopt;
    const auto end = std::find(data.bytes.begin(), data.bytes.end(), std::uint8_t(0));
    std::string path(data.bytes.begin(), end);
    if (Utf16Length(path) > 255) return std::nullopt;
    return path;
}

bool ReadStartTftp()
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kStarterKeyPath, key) != 0) return true;
    std::uint32_t value = 1;
    const auto rc = key.QueryDword("StartTFTP", value);
    if (rc == Reg::ERROR_FILE_NOT_FOUND) {
        key.SetDword("StartTFTP", 1);
        return true;
    }
    return rc != 0 || value != 0;
}

std::optional<std::string> DatabaseServiceName(std::string_view connectString)
{
    // The scheme as the database layer takes it.
    if (connectString.starts_with("postgresql:")) return std::string(kPostgresqlServiceName);
    return std::nullopt;
}

std::optional<std::string> DatabaseServiceName()
{
    Reg::Key key;
    std::string text;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(ConfigStore::kConfigurationKeyPath, key, Reg::KEY_READ) != 0 ||
        key.QueryString(ConfigStore::kConnectStringValueName, text) != 0)
        return std::nullopt;
    return DatabaseServiceName(text);
}

} // namespace KELvo::Starter
