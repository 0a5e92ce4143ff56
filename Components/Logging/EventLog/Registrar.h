// The event-log registrar: owns the suite's event log "Kelvo" in the settings store and the
// registration of the modules' event sources in it. The library EventRegistrar exports
// these four as RegisterSource, UnregisterSource, DllRegisterServer and DllUnregisterServer;
// the modules load it by the EventLog\DllFileName setting (Components/Common/Module/
// EventRegistrar.h). Everything is settings-store work plus events of its own failures,
// written under "KELvo Event Log"; nothing here throws.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Sync/Clock.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace KELvo::EventRegistrar {

// Settings keys, all below HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kSettingsKey = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\EventLog";
inline constexpr std::string_view kEventLogKey = "System\\CurrentControlSet\\Services\\EventLog";
inline constexpr std::string_view kApplicationLogKey = "System\\CurrentControlSet\\Services\\EventLog\\Application";
inline constexpr std::string_view kSuiteLogKey = "System\\CurrentControlSet\\Services\\EventLog\\Kelvo";
inline constexpr std::string_view kSuiteLogName = "Kelvo";
// The registrar's own sources: two in the suite's log, one in the Application log through
// which it reports its failures.
inline constexpr std::string_view kComponentSource = "Kelvo Component";
inline constexpr std::string_view kRegistrarSource = "Event Log";
inline constexpr std::string_view kReportingSource = "KELvo Event Log";
// The machine-wide mutex under which self-registration creates the keys.
inline constexpr std::string_view kMutexName = "KELvo_Event_Log_CEE0BFED_1A9F_4605_AC4E_131AB6AF0EDB";
// How long self-registration waits for that mutex before it gives up with ERROR_TIMEOUT: a
// set-up that hangs for ever behind a stuck one helps no one.
inline constexpr std::uint32_t kMutexWaitMs = 30000;

// Registers or re-registers a source in the suite's log: its key holds exactly the values
// of this call afterwards, and a key of the same name in the Application log goes.
Platform::HRESULT RegisterSource(const char16_t* source, const char16_t* eventMessageFile,
                                 const char16_t* displayNameFile, const char16_t* categoryMessageFile,
                                 const char16_t* parameterMessageFile, std::uint32_t displayNameId,
                                 std::uint32_t typesSupported, std::uint32_t categoryCount);
// Removes a source of the suite's log; one that is not there gives 0x80070002.
Platform::HRESULT UnregisterSource(const char16_t* source);
// Self-registration: DllFileName, the suite's log with the registrar's two sources, and the
// reporting source in the Application log. The mutex waits are measured on `clock`.
Platform::HRESULT RegisterLog(Platform::Sync::Clock& clock);
// Removes DllFileName, the suite's log with every source in it, and the reporting source.
Platform::HRESULT UnregisterLog();

// The full path of the registrar's own file (of the module this code is linked into).
std::string OwnPath();
// The log file the suite's log names as File: the FileName setting when it is a string,
// else the event log's file under the state root.
std::string LogFilePath();

} // namespace KELvo::EventRegistrar
