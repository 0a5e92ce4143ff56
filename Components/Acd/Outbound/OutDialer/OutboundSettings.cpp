/*
 * Opens a settings key twice, first writable to fill in defaults and then read-only for the
 * holder's lifetime. Each read queries the key again, so a changed value counts from the next
 * read.
 */
#include "Components/Acd/Outbound/OutDialer/OutboundSettings.h"

namespace KELvo::Outbound {

namespace Reg = Platform::Registry;

COutboundSettingsKey::COutboundSettingsKey(std::initializer_list<SettingDefault> values)
    : COutboundSettingsKey(kOutboundKeyPath, values)
{
}

COutboundSettingsKey::COutboundSettingsKey(std::string_view path, std::initializer_list<SettingDefault> values)
{
    const Reg::Key root = Reg::Key::Root(Reg::RootKey::LocalMachine);
    Reg::Key writable;
    constexpr Reg::REGSAM kWriteAccess = 0x00020000 /* READ_CONTROL */ | Reg::KEY_QUERY_VALUE | Reg::KEY_SET_VALUE |
                                         Reg::KEY_CREATE_SUB_KEY | Reg::KEY_ENUMERATE_SUB_KEYS | Reg::KEY_NOTIFY;
    // Failure is tolerated: an account without write access skips the defaults, and Read falls
    // back on the value its caller passes.
    if (root.Create(path, writable, kWriteAccess) == Reg::ERROR_SUCCESS) {
        for (const SettingDefault& v : values) {
            std::uint32_t current = 0;
            // A readable value is kept: NoFreeLinesCheckTime set to 5000 stays 5000 and is not
            // reset to 30000.
            if (writable.QueryDword(v.name, current) != Reg::ERROR_SUCCESS) writable.SetDword(v.name, v.value);
        }
        writable.Close();
    }
    root.Open(path, key_, Reg::KEY_READ);
}

std::uint32_t COutboundSettingsKey::Read(const char* name, std::uint32_t def) const
{
    std::uint32_t value = 0;
    if (!key_.IsOpen() || key_.QueryDword(name, value) != Reg::ERROR_SUCCESS) return def;
    return value;
}

COutboundSettings::COutboundSettings()
    : key_({{"NoFreeLinesCheckTime", 30000}, {"NoFreeLinesCheckPeriod", 1000}, {"ClosePersonalRequestOnCancel", 1}})
{
}

CCancelSetting::CCancelSetting() : key_({{"ClosePersonalRequestOnCancel", 1}}) {}

std::uint32_t RecallMinimalDelayTime()
{
    Reg::Key key;
    // Set to 60 again when the query fails, so nothing a failed query left behind is answered. No
    // default is written here.
    std::uint32_t value = 60;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kOutboundKeyPath, key, Reg::KEY_READ) == Reg::ERROR_SUCCESS)
        if (key.QueryDword("RecallMinimalDelayTime", value) != Reg::ERROR_SUCCESS) value = 60;
    return value;
}

} // namespace KELvo::Outbound
