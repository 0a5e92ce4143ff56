#include "Components/Switchboard/CallEventHub/TapiKeeper.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Common/Module/ModuleTimers.h"
#include "Components/Switchboard/CallEventHub/Events.h"
#include "Components/Switchboard/CallEventHub/WorkItems.h"
#include "Platform/Com/ServerProcessEnding.h"
#include "Platform/Telephony/Client.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

namespace KELvo {

using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Telephony::ITTAPI;

namespace {

constexpr std::uint32_t kShutdownDelayMs = 5000;
constexpr std::uint16_t kCategoryStartup = 3;
constexpr std::uint16_t kCategoryShutdown = 6;
constexpr std::uint32_t kEventTapiInit = 0xC004020B;
constexpr std::uint32_t kEventTapiCreate = 0xC004020C;
constexpr std::uint32_t kEventTapiSlow = 0x80040206;
constexpr std::uint32_t kEventTapiShutDown = 0x4004020D;

enum class KeeperState { Idle, Ready, ShuttingDown };

struct Keeper {
    std::mutex lock; // the keeper lock: state, object, creator
    std::condition_variable ready;
    KeeperState state = KeeperState::Idle;
    ComPtr<ITTAPI> tapi;
    TapiCreator creator;
    // The object as users read it, under a lock of its own so that a reader never waits for
    // a start or a shutdown in progress.
    std::mutex currentLock;
    ComPtr<ITTAPI> current;
    // The use count, under its own lock.
    std::mutex useLock;
    std::size_t uses = 0;
    // The shutdown's delay under way: its timer and its hook at an ordered stop, under a lock
    // of their own that comes after the hooks' lock.
    std::mutex delayLock;
    std::uint32_t delayTimer = 0;
    std::uint64_t stopHook = 0;
};

Keeper& TheKeeper()
{
    static Keeper* keeper = new Keeper; // outlives every user, also at process exit
    return *keeper;
}

std::string HexCode(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
    return text;
}

void SetCurrent(ComPtr<ITTAPI> tapi)
{
    Keeper& k = TheKeeper();
    std::lock_guard g(k.currentLock);
    k.current = std::move(tapi);
}

// Kills the delay's timer, which ends the holder it keeps, on a thread of the timers.
class CEndDelay final : public CTask {
public:
    explicit CEndDelay(std::uint32_t timer) : timer_(timer) {}
    void Run() override { KillModuleTimer(timer_); }

private:
    std::uint32_t timer_;
};

// At an ordered stop no use comes any more: the delay ends now.
void EndDelayNow(void*)
{
    Keeper& k = TheKeeper();
    std::uint32_t timer = 0;
    {
        std::lock_guard g(k.delayLock);
        timer = k.delayTimer;
    }
    if (timer == 0)
        return;
    try {
        SetModuleTimer(0, std::make_unique<CEndDelay>(timer), false);
    } catch (const Platform::ComError&) {
        // No timer: the delay runs out as it would have.
    }
}

void ShutdownComplete()
{
    Keeper& k = TheKeeper();
    std::uint64_t hook = 0;
    {
        std::lock_guard g(k.delayLock);
        k.delayTimer = 0;
        hook = std::exchange(k.stopHook, 0);
    }
    Platform::RemoveOrderedStopHook(hook);
    bool report = false;
    {
        std::lock_guard g(k.lock);
        if (k.state == KeeperState::ShuttingDown) {
            k.state = KeeperState::Idle;
            report = true;
        }
    }
    k.ready.notify_all();
    if (report)
        ReportHandlerEvent(kEventTapiShutDown, kCategoryShutdown, {});
}

// Holds the telephony object through the delay; its end shuts the object down.
class CTAPIShutdownHolder final : public Platform::IUnknown {
public:
    explicit CTAPIShutdownHolder(ComPtr<ITTAPI> tapi) : tapi_(std::move(tapi)) {}
    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override
    {
        if (!ppv)
            return Platform::E_POINTER;
        if (riid != Platform::IID_IUnknown) {
            *ppv = nullptr;
            return Platform::E_NOINTERFACE;
        }
        AddRef();
        *ppv = static_cast<Platform::IUnknown*>(this);
        return Platform::S_OK;
    }
    Platform::ULONG AddRef() override { return ++refs_; }
    Platform::ULONG Release() override
    {
        const Platform::ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

private:
    ~CTAPIShutdownHolder()
    {
        if (tapi_)
            tapi_->Shutdown();
        tapi_ = nullptr;
        ShutdownComplete();
    }
    std::atomic<Platform::ULONG> refs_{0};
    ComPtr<ITTAPI> tapi_;
    CModuleLock moduleLock_;
};

// Timer work whose routine does nothing: it keeps the holder until the delay has passed.
class CKeepUntilDue final : public CTask {
public:
    explicit CKeepUntilDue(ComPtr<Platform::IUnknown> kept) : kept_(std::move(kept)) {}
    void Run() override {}

private:
    ComPtr<Platform::IUnknown> kept_;
};

void Start()
{
    Keeper& k = TheKeeper();
    std::unique_lock g(k.lock);
    k.ready.wait(g, [&] { return k.state != KeeperState::ShuttingDown; });
    if (k.state == KeeperState::Ready)
        return;
    const std::uint32_t started = ModuleTickCount();
    ComPtr<ITTAPI> tapi;
    HRESULT hr = k.creator ? k.creator(tapi) : Platform::Telephony::CreateTapiObject(tapi.Put());
    if (Platform::SUCCEEDED(hr) && tapi) {
        HRESULT init = tapi->Initialize();
        if (Platform::FAILED(init)) {
            tapi = nullptr;
            ReportHandlerEvent1(kEventTapiInit, kCategoryStartup, HexCode(init));
        }
    } else {
        tapi = nullptr;
        ReportHandlerEvent1(kEventTapiCreate, kCategoryStartup, HexCode(Platform::FAILED(hr) ? hr : Platform::E_POINTER));
    }
    const std::uint32_t seconds = (ModuleTickCount() - started) / 1000;
    if (seconds > 2)
        ReportHandlerEvent1(kEventTapiSlow, kCategoryStartup, std::to_string(seconds));
    if (tapi) {
        k.tapi = tapi;
        k.state = KeeperState::Ready;
        SetCurrent(tapi);
    }
}

void BeginShutdown()
{
    Keeper& k = TheKeeper();
    ComPtr<ITTAPI> tapi;
    {
        std::lock_guard g(k.lock);
        if (k.state != KeeperState::Ready)
            return;
        tapi = std::move(k.tapi);
        k.state = KeeperState::ShuttingDown;
        SetCurrent(nullptr);
    }
    // Out of the keeper lock: the holder's end takes it.
    ComPtr<Platform::IUnknown> holder(static_cast<Platform::IUnknown*>(new CTAPIShutdownHolder(std::move(tapi))));
    // The delay spares a use coming soon a new start; at an ordered stop of the server none
    // comes, and the holder's module lock would keep the process for the whole delay. The
    // hook is there before the timer, so that it never outlives the holder.
    const std::uint64_t hook = Platform::AddOrderedStopHook(&EndDelayNow, nullptr);
    {
        std::lock_guard g(k.delayLock);
        k.stopHook = hook;
    }
    try {
        const std::uint32_t timer = SetModuleTimer(Platform::OrderedStopUnderWay() ? 0 : kShutdownDelayMs,
                                                   std::make_unique<CKeepUntilDue>(std::move(holder)), false);
        {
            std::lock_guard g(k.delayLock);
            if (k.stopHook == hook)
                k.delayTimer = timer;
        }
        if (Platform::OrderedStopUnderWay())
            EndDelayNow(nullptr);
    } catch (const Platform::ComError&) {
        // The timer refused the work, which was deleted with the holder: the shutdown has run.
    }
}

} // namespace

void SetTapiCreator(TapiCreator creator)
{
    Keeper& k = TheKeeper();
    std::lock_guard g(k.lock);
    k.creator = std::move(creator);
}

void AcquireTAPI()
{
    Keeper& k = TheKeeper();
    std::lock_guard g(k.useLock);
    if (++k.uses == 1) {
        try {
            Start();
        } catch (...) {
            --k.uses;
            throw;
        }
    }
}

void ReleaseTAPI()
{
    Keeper& k = TheKeeper();
    std::lock_guard g(k.useLock);
    if (k.uses == 0)
        return;
    if (k.uses-- == 1)
        BeginShutdown();
}

ComPtr<ITTAPI> CurrentTAPI()
{
    Keeper& k = TheKeeper();
    std::lock_guard g(k.currentLock);
    return k.current;
}

} // namespace KELvo
