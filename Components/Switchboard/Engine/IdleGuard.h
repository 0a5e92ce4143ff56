// How lines, calls and call hubs notice that nobody uses them any more. An object hands
// out references to its idle guard to every holder that needs it usable (queued events,
// related calls, clients); when the last one goes, the guard tells its owner, which starts
// an idle watchdog. After a delay the watchdog drops the owner's self-reference and cuts
// its remote clients off, so that a holder in another process cannot keep it for ever.
#pragma once
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Unknown.h"
#include "Components/Switchboard/Engine/ExternalLock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace KELvo {

using Platform::ComPtr;
using Platform::IUnknown;

inline constexpr std::uint32_t kNoIdleTimeout = 0xFFFFFFFF;

// What the guard calls when its last reference goes.
class IIdleCallback {
public:
    virtual void OnGuardReleased() = 0;

protected:
    ~IIdleCallback() = default;
};

// The guard answers IUnknown only. It holds its owner (a counted reference) so that the
// callback never reaches a destroyed object; the owner drops its own guard reference when
// it ends, which breaks the cycle.
ComPtr<IUnknown> MakeIdleGuard(ComPtr<IUnknown> owner, IIdleCallback* callback);

// The two-stage watchdog over one idle object. It does not hold the object: the object
// stops the watchdog when it is destroyed, and a stop that races with an expiry either
// cancels the timer or finds the object forgotten.
class CIdleWatchdog {
public:
    // firstStage: disconnects the object's remote clients and then drops its
    // self-reference, as its last act (the object may be destroyed by it).
    explicit CIdleWatchdog(std::function<void()> firstStage);
    ~CIdleWatchdog();
    CIdleWatchdog(const CIdleWatchdog&) = delete;
    CIdleWatchdog& operator=(const CIdleWatchdog&) = delete;

    // Arms the first stage after firstMs on the module's timers; the second, when
    // secondMs is not kNoIdleTimeout, follows it after secondMs.
    void Start(std::uint32_t firstMs, std::uint32_t secondMs);
    // Forgets the object and cancels what is armed.
    void Stop();

private:
    struct State;
    static void FirstStage(const std::shared_ptr<State>& state);
    static void SecondStage(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
};

// Cuts the object off from its holders in other processes: their next call on it fails
// with RPC_E_DISCONNECTED.
void DisconnectRemoteClients(IUnknown* object);

// A watchdog over the object (not held) as a COM object: releasing it stops the watchdog.
// Its first stage disconnects the object's remote clients.
ComPtr<IUnknown> StartIdleWatchdog(IUnknown* watched, std::uint32_t firstMs, std::uint32_t secondMs);

// Reads the two settings (first delay, its default; second delay) and starts a watchdog
// with them; null when the first is kNoIdleTimeout.
std::unique_ptr<CIdleWatchdog> StartIdleWatchdog(const char* firstSetting, std::uint32_t firstDefault,
                                                 const char* secondSetting, std::function<void()> firstStage);

} // namespace KELvo
