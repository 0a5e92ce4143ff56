// Helpers of the manager process that the suite's modules share in other forms: the
// registration of its event source through the suite's event-log registrar, the fixed
// replacement values of its registry scripts, and the timer holders.
#pragma once
#include "Components/Common/Module/Module.h"
#include "Platform/Sync/TimerQueue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KELvo::Orb {

using Platform::HRESULT;

// The event-log registrar's file name (EventRegistrarFileName of the module support).
std::string RegistrarFileName();

// The registrar's UnregisterSource, and RegisterSource with the module file as event
// message file and display-name file, as category file when categoryCount is not 0, as
// parameter file when parameterFile is set. A registrar that cannot be loaded, or lacks
// the export, gives the system error as HRESULT; that and a negative result of the
// registrar are returned with their message text as error information. Success is S_OK.
HRESULT RegistrarUnregisterSource(const std::u16string& source);
HRESULT RegisterModuleEventSource(const std::string& modulePath, const std::u16string& source,
                                  std::uint32_t displayNameId, std::uint32_t typesSupported,
                                  std::uint32_t categoryCount, bool parameterFile);

// The manager's own source: "Kelvo Active Object Manager", display name 0x100, types 7,
// no categories, no parameter file.
HRESULT RegisterManagerEventSource(const std::string& programPath);
HRESULT UnregisterManagerEventSource();

// The replacements of the manager's registry scripts, in order: MODULE_FULL, MODULE_NAME
// (after the last '/'), and the fixed COMPANY_NAME "VORQUEN", PRODUCT_NAME "Kelvo
// Communications Suite", PRODUCT_VERSION "CurrentVersion".
std::vector<RegistryReplacement> ManagerRegistryReplacements(const std::string& programPath);

// A timer queue holder: ending it waits for running callbacks.
class CTimerQueueHolder {
public:
    explicit CTimerQueueHolder(Platform::Sync::Clock& clock = Platform::Sync::SteadyClock::instance());
    Platform::Sync::TimerQueue& Get() { return *queue_; }

private:
    std::unique_ptr<Platform::Sync::TimerQueue> queue_;
};

// A timer holder: ending it does not wait for a running callback. An owner ends its timers
// before their queue. The constructor raises when the timer cannot be made.
class CTimerHolder {
public:
    CTimerHolder(CTimerQueueHolder& queue, std::function<void()> callback, std::uint32_t dueMs,
                 std::uint32_t periodMs);
    ~CTimerHolder();
    CTimerHolder(const CTimerHolder&) = delete;
    CTimerHolder& operator=(const CTimerHolder&) = delete;

private:
    CTimerQueueHolder& queue_;
    Platform::Sync::TimerQueue::TimerId timer_ = 0;
};

} // namespace KELvo::Orb
