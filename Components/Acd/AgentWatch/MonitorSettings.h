// The monitor's machine-wide settings under the suite's ACD key: the tone and time-out
// values every handler reads, the switch for the before-connect service block, and the
// values that only ever lived there in older releases.
#pragma once
#include <cstdint>

namespace KELvo::Acd {

struct CMonitorSettings {
    bool runBeforeConnectServiceBlock = false;
    std::uint32_t garnitureDisconnectionToneTime = 2000;
    std::uint32_t reminderCallBackTimeout = 2000;
    std::uint32_t beepToneDuration = 300;
    std::uint32_t beepToneDurationConsultative = 500;
    // NoAnswerTimeout, WrapupTimeout or GarnitureAutoAnswerMode is present: those settings
    // moved to the call-center configuration, and the administrator is told so.
    bool obsoleteValuesPresent = false;
};

// Reads the key; a missing key, a missing value or one that is not a DWORD leaves the
// default without a report.
CMonitorSettings ReadMonitorSettings();

// The settings of the last load; written only by Load, before notifications are let in.
const CMonitorSettings& MonitorSettings();
void SetMonitorSettings(const CMonitorSettings& settings);

// Read each time they are needed, so a change applies to the next failed session or binding.
std::uint32_t CloseSessionAfterErrorTimeout();
bool PersonalGreetingsEnabled();

} // namespace KELvo::Acd
