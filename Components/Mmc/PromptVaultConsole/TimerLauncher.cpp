/*
 * One timer serves every subscriber: launchers are counted so that the driver starts with the
 * first and stops with the last, and subscribers reach the hub through their launcher. Each tick
 * measures the process's load, calls the tick list, and then either calls the idle list or works
 * off a countdown, so the idle decision uses the load up to this tick. Subscribers are held as
 * plain pointers, which their destructor takes out of both lists.
 */
#include "Components/Mmc/PromptVaultConsole/TimerLauncher.h"

#include <algorithm>
#include <ctime>
#include <sys/resource.h>
#include <vector>

namespace KELvo::PromptVaultConsole {

namespace {

std::int64_t To100ns(const timeval& tv)
{
    // Seconds and microseconds in 100 ns units: 2 s and 500,000 us give 20,000,000 + 5,000,000 =
    // 25,000,000.
    return static_cast<std::int64_t>(tv.tv_sec) * 10'000'000 + static_cast<std::int64_t>(tv.tv_usec) * 10;
}

class ProcessTimesSource final : public ITimesSource {
public:
    std::optional<ProcessTimes> Sample() override
    {
        timespec now{};
        rusage usage{};
        if (clock_gettime(CLOCK_REALTIME, &now) != 0 || getrusage(RUSAGE_SELF, &usage) != 0) return std::nullopt;
        ProcessTimes t;
        t.now = static_cast<std::int64_t>(now.tv_sec) * 10'000'000 + now.tv_nsec / 100;
        t.kernel = To100ns(usage.ru_stime);
        t.user = To100ns(usage.ru_utime);
        return t;
    }
};

std::unique_ptr<ITimerDriver>& ModuleDriver()
{
    static std::unique_ptr<ITimerDriver> driver;
    return driver;
}

// Forwards to the driver installed for the module, so that it can be installed after the
// module hub has been made.
class ModuleDriverProxy final : public ITimerDriver {
public:
    void Start(std::function<void()> tick) override
    {
        // With no driver yet the call is dropped, and a driver installed later stays stopped until
        // the launcher count next rises from zero.
        if (ModuleDriver()) ModuleDriver()->Start(std::move(tick));
    }
    void Stop() override
    {
        if (ModuleDriver()) ModuleDriver()->Stop();
    }
};

bool Contains(const std::list<TimerSubscriber*>& list, const TimerSubscriber* s)
{
    return std::find(list.begin(), list.end(), s) != list.end();
}

} // namespace

std::unique_ptr<ITimesSource> MakeProcessTimesSource()
{
    return std::make_unique<ProcessTimesSource>();
}

TimerHub::TimerHub(std::unique_ptr<ITimesSource> times, std::unique_ptr<ITimerDriver> driver)
    : times_(std::move(times)), driver_(std::move(driver))
{
    // The first sample is taken at once, so that the first tick measures one period.
    if (times_) last_ = times_->Sample();
}

TimerHub::~TimerHub()
{
    if (running_ && driver_) driver_->Stop();
}

TimerHub& TimerHub::Module()
{
    static TimerHub hub(MakeProcessTimesSource(), std::make_unique<ModuleDriverProxy>());
    return hub;
}

void TimerHub::SetModuleDriver(std::unique_ptr<ITimerDriver> driver)
{
    ModuleDriver() = std::move(driver);
}

void TimerHub::AddLauncher()
{
    if (launchers_++ == 0) {
        running_ = true;
        if (driver_) driver_->Start([this] { Tick(0); });
    }
}

void TimerHub::RemoveLauncher()
{
    if (launchers_ > 0 && --launchers_ == 0) {
        running_ = false;
        if (driver_) driver_->Stop();
    }
}

void TimerHub::Subscribe(TimerSubscriber* s)
{
    // Each list is checked by itself, so subscribing again restores a subscriber that has left
    // just one of them, without duplicates.
    if (!Contains(tickList_, s)) tickList_.push_back(s);
    if (!Contains(idleList_, s)) idleList_.push_back(s);
}

void TimerHub::Unsubscribe(TimerSubscriber* s)
{
    tickList_.remove(s);
    idleList_.remove(s);
}

bool TimerHub::InTickList(const TimerSubscriber* s) const
{
    return Contains(tickList_, s);
}

bool TimerHub::InIdleList(const TimerSubscriber* s) const
{
    return Contains(idleList_, s);
}

void TimerHub::SampleLoad()
{
    if (!times_) return;
    const auto now = times_->Sample();
    // A failed sample keeps the old loads and the old starting point, so the next good one covers
    // both periods.
    if (!now) return;
    if (!last_) {
        last_ = now;
        return;
    }
    const std::int64_t elapsed = now->now - last_->now;
    if (elapsed == 0) return;
    // Percent of the elapsed time: 2,500,000 units of user time over 10,000,000 give 25. The times
    // sum all threads of the process, so a load can pass 100.
    userLoad_ = static_cast<int>((now->user - last_->user) * 100 / elapsed);
    kernelLoad_ = static_cast<int>((now->kernel - last_->kernel) * 100 / elapsed);
    last_ = now;
}

void TimerHub::CallList(std::list<TimerSubscriber*>& list, bool idle, std::uint32_t tickTime)
{
    // A call may subscribe or unsubscribe others (or destroy itself): walk a snapshot and
    // call only those still in the list.
    const std::vector<TimerSubscriber*> snapshot(list.begin(), list.end());
    for (TimerSubscriber* s : snapshot) {
        auto it = std::find(list.begin(), list.end(), s);
        if (it == list.end()) continue;
        s->remove_ = false;
        if (idle)
            s->OnIdle(tickTime);
        else
            s->OnTick(tickTime);
        // The call may have destroyed s, so s->remove_ is read only once the pointer has been
        // found in the list again.
        it = std::find(list.begin(), list.end(), s);
        if (it != list.end() && s->remove_) list.erase(it);
    }
}

void TimerHub::Tick(std::uint32_t tickTime)
{
    SampleLoad();
    CallList(tickList_, false, tickTime);
    const int load = userLoad_ + kernelLoad_;
    // With a load of 40 the countdown becomes 5: the next five ticks only lower it, and the sixth
    // judges the load afresh. Loads of 20 to 23 give 2.
    if (countdown_ < 1) {
        if (load >= 20)
            countdown_ = load / 8;
        else
            CallList(idleList_, true, tickTime);
        return;
    }
    --countdown_;
}

TimerLauncher::TimerLauncher(TimerHub& hub) : hub_(hub)
{
    hub_.AddLauncher();
}

TimerLauncher::~TimerLauncher()
{
    hub_.RemoveLauncher();
}

TimerSubscriber::TimerSubscriber(TimerLauncher* launcher) : launcher_(launcher)
{
    // A null launcher makes a subscriber that joins no list; any other must outlive it, since the
    // destructor goes through it again.
    if (launcher_) launcher_->Hub().Subscribe(this);
}

TimerSubscriber::~TimerSubscriber()
{
    if (launcher_) launcher_->Hub().Unsubscribe(this);
}

void TimerSubscriber::OnTick(std::uint32_t)
{
    remove_ = true;
}

void TimerSubscriber::OnIdle(std::uint32_t)
{
    remove_ = true;
}

} // namespace KELvo::PromptVaultConsole
