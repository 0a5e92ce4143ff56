/*
 * Reads the suite's ACD registry values over built-in defaults and keeps one process-wide copy of
 * the monitor settings. ReadMonitorSettings only returns a snapshot; it takes effect for
 * MonitorSettings once SetMonitorSettings stores it. The last two functions bypass that copy and
 * open the key on every call.
 */
#include "Components/Acd/AgentWatch/MonitorSettings.h"

#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Registry/Key.h"

#include <optional>

namespace KELvo::Acd {

namespace Reg = Platform::Registry;

namespace {

// Not locked, and handed out by reference: a store must not overlap with readers.
CMonitorSettings g_settings;

bool OpenAcdKey(Reg::Key& key) { return OpenSuiteKey("ACD", Reg::KEY_READ, key) == Reg::ERROR_SUCCESS; }

std::optional<std::uint32_t> ReadDword(const Reg::Key& key, const char* name)
{
    std::uint32_t value = 0;
    if (key.QueryDword(name, value) != Reg::ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// Leaves out untouched when the read fails, so the caller has to put the default there first.
void ReadInto(const Reg::Key& key, const char* name, std::uint32_t& out)
{
    if (auto value = ReadDword(key, name))
        out = *value;
}

} // namespace

CMonitorSettings ReadMonitorSettings()
{
    CMonitorSettings s;
    Reg::Key key;
    if (!OpenAcdKey(key))
        return s;
    // Only presence counts here: a stored 0 is reported as obsolete too.
    s.obsoleteValuesPresent = ReadDword(key, "NoAnswerTimeout").has_value() || ReadDword(key, "WrapupTimeout").has_value();
    if (auto run = ReadDword(key, "RunBeforeConnectServiceBlock"))
        s.runBeforeConnectServiceBlock = *run != 0;
    ReadInto(key, "GarnitureDisconnectionToneTime", s.garnitureDisconnectionToneTime);
    ReadInto(key, "ReminderCallBackTimeout", s.reminderCallBackTimeout);
    ReadInto(key, "BeepToneDuration", s.beepToneDuration);
    ReadInto(key, "BeepToneDurationConsultative", s.beepToneDurationConsultative);
    if (ReadDword(key, "GarnitureAutoAnswerMode"))
        s.obsoleteValuesPresent = true;
    return s;
}

const CMonitorSettings& MonitorSettings() { return g_settings; }
void SetMonitorSettings(const CMonitorSettings& settings) { g_settings = settings; }

std::uint32_t CloseSessionAfterErrorTimeout()
{
    std::uint32_t value = 1000;
    Reg::Key key;
    if (OpenAcdKey(key))
        ReadInto(key, "CloseSessionAfterErrorTimeout", value);
    return value;
}

bool PersonalGreetingsEnabled()
{
    Reg::Key key;
    if (!OpenAcdKey(key))
        return true;
    auto value = ReadDword(key, "PersonalGreetings");
    // Greetings are on unless a 0 is stored.
    return !value || *value != 0;
}

} // namespace KELvo::Acd
