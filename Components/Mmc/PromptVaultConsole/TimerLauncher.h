// The snap-in's one-second heartbeat. Objects subscribe to a launcher (the component data is
// one) and get OnTick every second and OnIdle on the seconds when the console process is not
// busy, judged by the processor time it used since the previous tick: a busy second holds
// the idle calls back for load/8 ticks. The clock, the process times and the periodic timer
// are injected so that the whole rule runs without a GUI and without waiting.
#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace KELvo::PromptVaultConsole {

// One sample of the wall clock and of the process's processor times, in 100 ns units.
struct ProcessTimes {
    std::int64_t now = 0;
    std::int64_t kernel = 0;
    std::int64_t user = 0;
};

class ITimesSource {
public:
    virtual ~ITimesSource() = default;
    // nullopt when the clock or the process times cannot be read.
    virtual std::optional<ProcessTimes> Sample() = 0;
};

// The real source: the realtime clock and getrusage of this process.
std::unique_ptr<ITimesSource> MakeProcessTimesSource();

// Starts and stops the periodic one-second call of TimerHub::Tick (a QTimer on the GUI
// thread in the console; a manual driver in tests).
class ITimerDriver {
public:
    virtual ~ITimerDriver() = default;
    virtual void Start(std::function<void()> tick) = 0;
    virtual void Stop() = 0;
};

class TimerSubscriber;

// The module-wide state: the launcher count, the two subscriber lists, the idle countdown
// and the load record.
class TimerHub {
public:
    TimerHub(std::unique_ptr<ITimesSource> times, std::unique_ptr<ITimerDriver> driver);
    ~TimerHub();
    TimerHub(const TimerHub&) = delete;
    TimerHub& operator=(const TimerHub&) = delete;

    // The hub of this module. Its driver must be installed (SetModuleDriver) before the
    // first launcher is made; without one the launchers count but nothing ticks.
    static TimerHub& Module();
    static void SetModuleDriver(std::unique_ptr<ITimerDriver> driver);

    // One timer period: sample the load, call the tick list, then the idle list or the
    // countdown.
    void Tick(std::uint32_t tickTime);

    bool Running() const { return running_; }
    int Launchers() const { return launchers_; }
    int UserLoad() const { return userLoad_; }
    int KernelLoad() const { return kernelLoad_; }
    int IdleCountdown() const { return countdown_; }
    bool InTickList(const TimerSubscriber* s) const;
    bool InIdleList(const TimerSubscriber* s) const;

private:
    friend class TimerLauncher;
    friend class TimerSubscriber;
    void AddLauncher();
    void RemoveLauncher();
    void Subscribe(TimerSubscriber* s);
    void Unsubscribe(TimerSubscriber* s);
    void SampleLoad();
    static void CallList(std::list<TimerSubscriber*>& list, bool idle, std::uint32_t tickTime);

    std::unique_ptr<ITimesSource> times_;
    std::unique_ptr<ITimerDriver> driver_;
    int launchers_ = 0;
    bool running_ = false;
    std::list<TimerSubscriber*> tickList_;
    std::list<TimerSubscriber*> idleList_;
    int countdown_ = 0;
    std::optional<ProcessTimes> last_;
    int userLoad_ = 0;
    int kernelLoad_ = 0;
};

// While at least one launcher lives, the hub's timer runs.
class TimerLauncher {
public:
    explicit TimerLauncher(TimerHub& hub = TimerHub::Module());
    ~TimerLauncher();
    TimerLauncher(const TimerLauncher&) = delete;
    TimerLauncher& operator=(const TimerLauncher&) = delete;
    TimerHub& Hub() const { return hub_; }

private:
    TimerHub& hub_;
};

// A subscriber that does not override a call leaves that call's list after its first call.
class TimerSubscriber {
public:
    explicit TimerSubscriber(TimerLauncher* launcher);
    virtual ~TimerSubscriber();
    TimerSubscriber(const TimerSubscriber&) = delete;
    TimerSubscriber& operator=(const TimerSubscriber&) = delete;

    virtual void OnTick(std::uint32_t tickTime);
    virtual void OnIdle(std::uint32_t tickTime);

protected:
    // Set by the base calls; a subscriber sets it to leave the list it is being called from.
    bool remove_ = false;

private:
    friend class TimerHub;
    TimerLauncher* launcher_;
};

} // namespace KELvo::PromptVaultConsole
