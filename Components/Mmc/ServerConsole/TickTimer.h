// The one-second timer the live items share, and the idle work it holds back while the
// console's process is busy (20 percent of a processor or more, then load / 8 seconds more).
// GUI thread only: the timer is delivered by its event loop and clients register there.
#pragma once
#include "Platform/Base/Hresult.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace KELvo::ServerConsole {

class CTimerClient {
public:
    virtual ~CTimerClient() = default;
    // time: the tick count the timer passed. Setting done inside a call leaves the list it
    // was called from; the other list keeps the client.
    virtual void OnTick(std::uint32_t time) = 0;
    virtual void OnIdle(std::uint32_t time) = 0;
    bool done = false;
};

// The process's own processor load over the last interval, in percent of one processor.
class ILoadSource {
public:
    virtual ~ILoadSource() = default;
    virtual Platform::HRESULT Update() = 0;
    virtual std::uint32_t KernelPercent() const = 0;
    virtual std::uint32_t UserPercent() const = 0;
};

// User and system time of the process (getrusage) over a steady clock, which does not jump
// when the machine's time is set.
class CProcessCpuLoad : public ILoadSource {
public:
    CProcessCpuLoad() { Start(); }
    void Start();
    // A failing getrusage answers its error and keeps the last results; no time passed
    // keeps everything.
    Platform::HRESULT Update() override;
    std::uint32_t KernelPercent() const override { return kernel_; }
    std::uint32_t UserPercent() const override { return user_; }

private:
    std::chrono::steady_clock::time_point wall_{};
    std::uint64_t kernelUs_ = 0;
    std::uint64_t userUs_ = 0;
    std::uint32_t kernel_ = 0;
    std::uint32_t user_ = 0;
};

// The periodic timer the holders share: started by the first Acquire, stopped by the last
// Release. The driver starts (true) or stops (false) the real timer; the module's drives a
// QTimer of kTickPeriod, tests count.
class CTickTimer {
public:
    static constexpr std::chrono::milliseconds kTickPeriod{1000};
    static constexpr std::uint32_t kBusyLoad = 20;

    explicit CTickTimer(std::function<void(bool run)> driver, ILoadSource& load)
        : driver_(std::move(driver)), load_(load)
    {
    }
    void Acquire();
    void Release();
    std::uint32_t Holders() const { return holders_; }

    // Appends the client to both lists, each at most once.
    void Register(CTimerClient* client);
    void Unregister(CTimerClient* client);
    bool InTickList(const CTimerClient* client) const;
    bool InIdleList(const CTimerClient* client) const;

    // One timer period: the load, the tick clients, then the idle clients unless the load or
    // the back-off withholds them.
    void Tick(std::uint32_t time);

private:
    void Walk(std::vector<CTimerClient*>& list, bool idle, std::uint32_t time);

    std::function<void(bool)> driver_;
    ILoadSource& load_;
    std::uint32_t holders_ = 0;
    std::uint32_t backoff_ = 0;
    std::vector<CTimerClient*> ticks_;
    std::vector<CTimerClient*> idles_;
    int walking_ = 0;
};

} // namespace KELvo::ServerConsole
