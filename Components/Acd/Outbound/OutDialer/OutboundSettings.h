// The outbound settings key of the local machine, as the blocks and the multidial factory
// hold it: made with its defaults when the holder is constructed (a value that cannot be
// read as a DWORD is replaced by its default), then kept open for reading.
#pragma once
#include "Platform/Registry/Key.h"

#include <cstdint>
#include <string_view>

namespace KELvo::Outbound {

inline constexpr std::string_view kOutboundKeyPath =
    "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Outbound";

inline constexpr std::string_view kPredictiveKeyPath =
    "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Outbound\\Predictive";

struct SettingDefault {
    const char* name;
    std::uint32_t value;
};

class COutboundSettingsKey {
public:
    explicit COutboundSettingsKey(std::initializer_list<SettingDefault> values);
    // The same for another key below the local machine's root.
    COutboundSettingsKey(std::string_view path, std::initializer_list<SettingDefault> values);
    // The value now in the key; the default when it cannot be read.
    std::uint32_t Read(const char* name, std::uint32_t def) const;

private:
    Platform::Registry::Key key_;
};

// The place-call block's settings.
class COutboundSettings {
public:
    COutboundSettings();
    std::uint32_t NoFreeLinesCheckTime() const { return key_.Read("NoFreeLinesCheckTime", 30000); }
    std::uint32_t NoFreeLinesCheckPeriod() const { return key_.Read("NoFreeLinesCheckPeriod", 1000); }
    std::uint32_t ClosePersonalRequestOnCancel() const { return key_.Read("ClosePersonalRequestOnCancel", 1); }

private:
    COutboundSettingsKey key_;
};

// The one setting of the personal-call block and the multidial factory.
class CCancelSetting {
public:
    CCancelSetting();
    std::uint32_t ClosePersonalRequestOnCancel() const { return key_.Read("ClosePersonalRequestOnCancel", 1); }

private:
    COutboundSettingsKey key_;
};

// RecallMinimalDelayTime in seconds: 60 when the key or the value is missing.
std::uint32_t RecallMinimalDelayTime();

} // namespace KELvo::Outbound
