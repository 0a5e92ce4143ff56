/*
 * Tells an object that its last user has gone and then runs a delayed cleanup over it. The guard
 * reports from its destructor, and the watchdog arms module timers that run a first stage and, if
 * asked for, a second. The timer tasks reach the watchdog's shared State through weak pointers, so
 * a late expiry finds either nothing or a State whose firstStage is empty. State's lock orders
 * Start, Stop and the two stages among one another.
 */
#include "Components/Switchboard/Engine/IdleGuard.h"

#include "Components/Common/Module/ModuleTimers.h"
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/EngineSettings.h"
#include "Platform/Com/Object.h"
#include "Platform/Ipc/Disconnect.h"

namespace KELvo {

namespace {

// The callback is a plain pointer and has to belong to the owner, whose reference keeps it valid.
// Members are destroyed after the destructor's body, so the owner is let go only when the callback
// has returned, and may end at that point.
class CIdleGuard final : public Platform::ComObject<CIdleGuard, IUnknown> {
public:
    static constexpr bool aggregatable = false;
    CIdleGuard(ComPtr<IUnknown> owner, IIdleCallback* callback) : owner_(std::move(owner)), callback_(callback) {}
    // The last reference is gone: the owner is still alive through owner_.
    ~CIdleGuard() override
    {
        // An exception that left a destructor would end the process, so everything is caught here.
        try {
            callback_->OnGuardReleased();
        } catch (...) {
            // Nobody is left to tell; the object only misses its idle watchdog.
        }
    }

private:
    ComPtr<IUnknown> owner_;
    IIdleCallback* callback_;
};

// Runs a function once when the timer fires.
class CFunctionTask final : public CTask {
public:
    explicit CFunctionTask(std::function<void()> f) : f_(std::move(f)) {}
    void Run() override { f_(); }

private:
    std::function<void()> f_;
};

} // namespace

ComPtr<IUnknown> MakeIdleGuard(ComPtr<IUnknown> owner, IIdleCallback* callback)
{
    auto guard = CIdleGuard::Make(std::move(owner), callback);
    return ComPtr<IUnknown>(static_cast<IUnknown*>(guard.Get()));
}

struct CIdleWatchdog::State {
    // Recursive because the first stage runs under this lock and may destroy the object, whose
    // watchdog then calls Stop on the same thread.
    std::recursive_mutex lock;
    std::function<void()> firstStage; // empty once the object is forgotten
    std::uint32_t secondMs = kNoIdleTimeout;
    // Zero means not armed, already fired or stopped; the stages test it before they act.
    std::uint32_t firstTimer = 0;
    std::uint32_t secondTimer = 0;
};

CIdleWatchdog::CIdleWatchdog(std::function<void()> firstStage) : state_(std::make_shared<State>())
{
    state_->firstStage = std::move(firstStage);
}

CIdleWatchdog::~CIdleWatchdog() { Stop(); }

void CIdleWatchdog::Start(std::uint32_t firstMs, std::uint32_t secondMs)
{
    std::lock_guard<std::recursive_mutex> g(state_->lock);
    state_->secondMs = secondMs;
    std::weak_ptr<State> weak = state_;
    // The timer is set under the lock so that its id is stored before the task can look at it. A
    // task that fires at once on another thread waits in FirstStage; without the lock it could
    // read 0 and give up.
    state_->firstTimer = SetModuleTimer(firstMs, std::make_unique<CFunctionTask>([weak] {
                                            if (auto s = weak.lock()) FirstStage(s);
                                        }),
                                        true);
}

void CIdleWatchdog::Stop()
{
    std::uint32_t first = 0, second = 0;
    {
        std::lock_guard<std::recursive_mutex> g(state_->lock);
        // Clearing the function is what forgets the object: a stage that was already waiting for
        // the lock finds it empty and returns.
        state_->firstStage = nullptr;
        first = std::exchange(state_->firstTimer, 0);
        second = std::exchange(state_->secondTimer, 0);
    }
    KillModuleTimer(first);
    KillModuleTimer(second);
}

void CIdleWatchdog::FirstStage(const std::shared_ptr<State>& state)
{
    std::lock_guard<std::recursive_mutex> g(state->lock);
    if (!state->firstStage || !state->firstTimer) return;
    state->firstTimer = 0;
    // A copy runs: the object's destructor may stop the watchdog from inside it.
    const std::function<void()> stage = state->firstStage;
    stage();
    // The watchdog itself may be gone by now. State is still usable because the timer task holds a
    // shared pointer to it for the whole call.
    IncrementCounter(EngineCounter::IdleDisconnects);
    // If the stage stopped the watchdog, a timer armed here does no harm to the count: its task
    // finds the State gone or firstStage empty.
    if (state->secondMs == kNoIdleTimeout) return;
    std::weak_ptr<State> weak = state;
    state->secondTimer = SetModuleTimer(state->secondMs, std::make_unique<CFunctionTask>([weak] {
                                            if (auto s = weak.lock()) SecondStage(s);
                                        }),
                                        true);
}

void CIdleWatchdog::SecondStage(const std::shared_ptr<State>& state)
{
    std::lock_guard<std::recursive_mutex> g(state->lock);
    if (!state->firstStage || !state->secondTimer) return;
    state->secondTimer = 0;
    // The object is still held inside the process; it is only counted, never released on
    // behalf of a holder that may still use it.
    IncrementCounter(EngineCounter::IdleReleases);
}

std::unique_ptr<CIdleWatchdog> StartIdleWatchdog(const char* firstSetting, std::uint32_t firstDefault,
                                                 const char* secondSetting, std::function<void()> firstStage)
{
    const std::uint32_t first = ReadEngineSetting(firstSetting, firstDefault);
    // No watchdog is made in this case and the second setting is not read. A missing second
    // setting falls back to kNoIdleTimeout, which leaves only the first stage.
    if (first == kNoIdleTimeout) return nullptr;
    const std::uint32_t second = ReadEngineSetting(secondSetting, kNoIdleTimeout);
    auto watchdog = std::make_unique<CIdleWatchdog>(std::move(firstStage));
    watchdog->Start(first, second);
    return watchdog;
}

namespace {

class CWatchdogHandle final : public Platform::ComObject<CWatchdogHandle, IUnknown> {
public:
    static constexpr bool aggregatable = false;
    // The pointer is captured without a reference, so whoever owns the handle must release it
    // before the watched object ends. This stage only disconnects; it drops no self-reference.
    explicit CWatchdogHandle(IUnknown* watched)
        : watchdog_([watched] { DisconnectRemoteClients(watched); }) {}
    CIdleWatchdog& Watchdog() { return watchdog_; }

private:
    CIdleWatchdog watchdog_;
};

} // namespace

void DisconnectRemoteClients(IUnknown* object) { Platform::Ipc::DisconnectObject(object); }

ComPtr<IUnknown> StartIdleWatchdog(IUnknown* watched, std::uint32_t firstMs, std::uint32_t secondMs)
{
    auto handle = CWatchdogHandle::Make(watched);
    handle->Watchdog().Start(firstMs, secondMs);
    return ComPtr<IUnknown>(static_cast<IUnknown*>(handle.Get()));
}

} // namespace KELvo
