#include "Components/Loom/Scheduler/TaskScheduler.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/PropertyMap/ClientUtilities.h"
#include "Components/Common/Security/CallerContext.h"
#include "Components/Common/Security/Roles.h"
#include "Components/Crew/Crew.h"
#include "Components/Loom/Scheduler/ScheduleItem.h"
#include "Components/Loom/Scheduler/SchedulerModule.h"
#include "Components/Loom/Scheduler/TaskStore.h"
#include "Components/Loom/Scheduler/TaskUrl.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Platform/Security/Token.h"
#include "Platform/Sync/TimerQueue.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace KELvo::Scheduler {

using Platform::DATE;
using Platform::Variant;
using Platform::Sync::TimerQueue;

namespace {

constexpr Platform::DWORD kDayMs = 86'400'000;

std::mutex g_environmentLock;
std::shared_ptr<const SchedulerEnvironment> g_environment; // guarded by g_environmentLock

std::shared_ptr<const SchedulerEnvironment> CurrentEnvironment()
{
    std::lock_guard lock(g_environmentLock);
    return g_environment ? g_environment : std::make_shared<const SchedulerEnvironment>();
}

class CTaskSchedulerFactory;
CTaskSchedulerFactory& Factory();

class CTaskScheduler final
    : public Platform::ComObject<CTaskScheduler, Platform::DispatchImpl<IScheduledTasks>,
                                 Platform::Via<Platform::IDispatch, IScheduledTasks>, IScheduledTaskTimer,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    explicit CTaskScheduler(std::shared_ptr<const SchedulerEnvironment> environment);
    ~CTaskScheduler() override;

    // IScheduledTasks
    HRESULT get_Item(const Variant* IdxOrValue, IScheduleItem** ppItem) override;
    HRESULT _NewEnum(Platform::IUnknown** ppEnum) override;
    HRESULT get_Count(std::int32_t* pVal) override;
    HRESULT Add(const Bstr& ConfigObjectURL, const Bstr& ServiceName, const Bstr& Parameters, DATE StartTime,
                DATE EndTime, std::int32_t RecurrenceType, std::int32_t RecurrenceFlags,
                std::int32_t RecurrencePeriod, const Bstr& ACL, IScheduleItem** ppItem) override;
    HRESULT Remove(const Variant* idxOrId) override;
    HRESULT EnumerateScheduleItems(IEnumScheduleItem** ppEnum) override;

    // IScheduledTaskTimer
    HRESULT OnTimer(std::int32_t taskId) override;

    // Holds the instance while it has tasks pending.
    void HoldWhilePending();
    // The process stops: the instance holds itself no more, for good.
    void LetGoForGood();
    bool Stopped() const { return stopped_.load(); }

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IID_IScheduledTasks || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    struct Task {
        StoredTask stored;
        bool longWait = false;   // the armed timer is a 24-hour wake-up, not the occurrence
        TimerQueue::TimerId timer = 0;
    };

    // The store runs as this process: the tasks are the scheduler's own data, whoever's call
    // touches them.
    class CAsProcess {
    public:
        explicit CAsProcess(const CTaskScheduler& owner) : scope_(owner.processToken_) {}

    private:
        Security::CPeerTokenScope scope_;
    };

    static void CheckCaller();
    DATE Now() const;
    std::vector<std::int32_t> IdsLocked() const;
    std::int32_t ResolveIdLocked(const Variant* value) const;
    // Arms the task's timer for its next occurrence; false when it has none.
    bool ArmTaskLocked(Task& task);
    void DropTimerLocked(Task& task);
    // Removes the task from the list and from the store; E_INVALIDARG when it is not there.
    void EraseTaskLocked(std::int32_t id);
    void LoadLocked();
    // The instance holds itself while tasks are pending, as it is what fires them, and lets
    // go once none is left. The reference it lets go is handed back, to be released after
    // the object lock.
    [[nodiscard]] ComPtr<CTaskScheduler> KeepWhilePendingLocked();

    Platform::ServerLock serverLock_;
    const std::shared_ptr<const SchedulerEnvironment> environment_;
    const Platform::Security::Token processToken_;
    std::mutex mutex_; // the object lock
    std::optional<CTaskStore> store_;
    std::map<std::int32_t, Task> tasks_;
    std::int32_t lastId_ = 0;
    ComPtr<CTaskScheduler> self_; // held while tasks are pending
    std::atomic<bool> stopped_{false}; // the process stops: never held nor woken again
    // Last: its destruction, first, waits for a callback in progress.
    std::unique_ptr<TimerQueue> timers_;
};

// The one class object of the process. It holds no reference on the instance it hands out,
// so an unused scheduler never keeps the process alive.
class CTaskSchedulerFactory final : public Platform::ComObject<CTaskSchedulerFactory, Platform::IClassFactory> {
public:
    static constexpr bool aggregatable = false;

    HRESULT CreateInstance(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv) override
    {
        if (!ppv) return Platform::E_POINTER;
        *ppv = nullptr;
        if (outer) return Platform::CLASS_E_NOAGGREGATION;
        ComPtr<CTaskScheduler> hold; // released after the lock: its destructor takes it
        std::lock_guard lock(mutex_);
        if (ComPtr<CTaskScheduler> live = LiveLocked()) {
            hold = live;
            return live->QueryInterface(riid, ppv);
        }
        HRESULT hr = Platform::ComBoundary([&] {
            hold = CTaskScheduler::Make(CurrentEnvironment());
            return Platform::S_OK;
        });
        if (Platform::FAILED(hr)) return hr;
        shared_ = hold.Get();
        hold->HoldWhilePending(); // the tasks it loaded
        return hold->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(int lock) override
    {
        if (lock) Module().Lock();
        else Module().Unlock();
        return Platform::S_OK;
    }

    // A timer's wake-up for the live instance, if any. It holds the instance for the
    // wake-up, outside the factory's lock: the wake-up of the last pending task lets go of
    // the instance's hold on itself, and this reference may then be the last, so the
    // instance may go on this thread. An instance stopped for good is not woken: its tasks
    // wait in the store for the next one.
    void Wake(std::int32_t id)
    {
        ComPtr<CTaskScheduler> live;
        {
            std::lock_guard lock(mutex_);
            if (shared_ && shared_->Stopped()) return;
            live = LiveLocked();
            if (!live) return;
            ++waking_;
        }
        live->OnTimer(id);
        live = nullptr; // the instance may go here
        {
            std::lock_guard lock(mutex_);
            --waking_;
        }
        woken_.notify_all();
    }
    // The process stops: the live instance lets go of itself, and goes with its last client.
    // Returns once no wake-up holds it any more, so that it never goes on a timer's or the
    // pool's thread after the stop (when the process, or a test, frees what it uses).
    void LetGo()
    {
        ComPtr<CTaskScheduler> live;
        {
            std::lock_guard lock(mutex_);
            live = LiveLocked();
        }
        if (live) live->LetGoForGood();
        live = nullptr;
        std::unique_lock lock(mutex_);
        woken_.wait(lock, [&] { return waking_ == 0; });
    }
    void Forget(CTaskScheduler* instance)
    {
        std::lock_guard lock(mutex_);
        if (shared_ == instance) shared_ = nullptr;
    }

private:
    ComPtr<CTaskScheduler> LiveLocked()
    {
        if (!shared_) return nullptr;
        // An instance whose count reached 0 is on its way out on another thread,
        // blocked in Forget: it is left to go and never handed out.
        if (shared_->TryAddRef()) return ComPtr<CTaskScheduler>::Attach(shared_);
        shared_ = nullptr;
        return nullptr;
    }

    std::mutex mutex_;
    std::condition_variable woken_;    // a wake-up let go of the instance
    CTaskScheduler* shared_ = nullptr; // no reference held
    int waking_ = 0;                   // wake-ups holding the instance
};

CTaskSchedulerFactory& Factory()
{
    // Never destroyed: a timer or a client may still reach it while the process ends.
    static CTaskSchedulerFactory* const factory = CTaskSchedulerFactory::Make().Detach();
    return *factory;
}

// A timer's wake-up reaches whichever scheduler is alive; none: the task waits for the
// next one, which reloads it.
void WakeTask(std::int32_t id) noexcept
{
    Factory().Wake(id);
}

std::uint32_t WakeTaskWork(void* context)
{
    std::unique_ptr<std::int32_t> id(static_cast<std::int32_t*>(context));
    WakeTask(*id);
    return 0;
}

// The runs queued on the pool since the last stop. A stop closes the gate: runs not begun
// are dropped, and the stop waits for those under way, before the process lets go of what
// they use (the object runtime, the classes). Later runs pass a new gate.
class CRunGate {
public:
    // False once closed; otherwise the run is counted until Leave.
    bool Enter()
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        ++running_;
        return true;
    }
    void Leave()
    {
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        changed_.notify_all();
    }
    void Close()
    {
        std::unique_lock lock(mutex_);
        closed_ = true;
        changed_.wait(lock, [&] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    int running_ = 0;
};

std::mutex g_runGateLock;
// Never destroyed: the pool's threads may still reach it while the process ends.
std::shared_ptr<CRunGate>* const g_runGate = new std::shared_ptr<CRunGate>(std::make_shared<CRunGate>());

std::shared_ptr<CRunGate> CurrentRunGate()
{
    std::lock_guard lock(g_runGateLock);
    return *g_runGate;
}

struct RunWork {
    TaskRun run;
    TaskRunner runner;
    std::shared_ptr<CRunGate> gate;
};

std::uint32_t RunTaskWork(void* context)
{
    std::unique_ptr<RunWork> work(static_cast<RunWork*>(context));
    if (!work->gate->Enter()) return 0; // queued when the stop came
    struct Leave {
        CRunGate& gate;
        ~Leave() { gate.Leave(); }
    } leave{*work->gate};
    if (work->runner) {
        try {
            work->runner(work->run);
        } catch (...) {
            // A run leaves no trace.
        }
    } else {
        RunScheduledTask(work->run);
    }
    return 0;
}

// Queues the work on the process's thread pool; the context is the work's once queued.
template <class T>
void QueueWork(LPTHREAD_START_ROUTINE work, std::unique_ptr<T> context)
{
    errno = 0;
    if (!Kelvo_QueueWorkItem(work, context.get())) {
        const int error = errno;
        ThrowComError(error != 0 ? Platform::HRESULT_FROM_WIN32(error) : Platform::E_UNEXPECTED);
    }
    context.release();
}

bool AllZero(const ScheduleDescription& d)
{
    return d.StartTime == 0 && d.EndTime == 0 && d.RecurrenceType == 0 && d.RecurrenceFlags == 0 &&
           d.RecurrencePeriod == 0;
}

} // namespace

// --- Construction and destruction -----------------------------------------------------------

CTaskScheduler::CTaskScheduler(std::shared_ptr<const SchedulerEnvironment> environment)
    : serverLock_(Module()), environment_(std::move(environment)), processToken_(Platform::Security::Token::OfProcess())
{
    timers_ = environment_->clock ? std::make_unique<TimerQueue>(*environment_->clock) : std::make_unique<TimerQueue>();
    CAsProcess self(*this);
    ComPtr<IPropertyManager> manager;
    HRESULT hr = Platform::CoCreateInstance(CLSID_PropertiesManager, nullptr, Platform::CLSCTX_ALL,
                                            IID_IPropertyManager, manager.PutVoid());
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    ComPtr<IPropertyGroup> group;
    hr = manager->GetPropertyGroup(Bstr(kTasksGroup), group.Put());
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    store_.emplace(std::move(group));
    std::lock_guard lock(mutex_);
    LoadLocked();
}

CTaskScheduler::~CTaskScheduler()
{
    Factory().Forget(this);
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, task] : tasks_) DropTimerLocked(task);
    }
    timers_.reset(); // waits for a callback in progress, unless this is one
}

void CTaskScheduler::LoadLocked()
{
    CTaskStore::Loaded loaded = store_->LoadTasks();
    lastId_ = loaded.lastId;
    std::vector<std::int32_t> neverRun, notArmed;
    for (auto& [id, stored] : loaded.tasks) {
        Task& task = tasks_[id];
        task.stored = std::move(stored);
        try {
            if (!ArmTaskLocked(task)) neverRun.push_back(id);
        } catch (const ComError&) {
            notArmed.push_back(id); // kept in the store for the next scheduler
        }
    }
    for (const auto* dropped : {&neverRun, &notArmed})
        for (std::int32_t id : *dropped) {
            DropTimerLocked(tasks_[id]);
            tasks_.erase(id);
        }
    if (neverRun.empty()) return;
    // Tasks that will never run leave the store too, or their folders would stay for ever.
    try {
        store_->EraseTasks(neverRun, IdsLocked());
    } catch (const ComError&) {
        // Tried again at the next load.
    }
}

ComPtr<CTaskScheduler> CTaskScheduler::KeepWhilePendingLocked()
{
    if (!tasks_.empty() && !stopped_) {
        if (!self_) self_ = ComPtr<CTaskScheduler>(this);
        return nullptr;
    }
    return std::move(self_);
}

void CTaskScheduler::HoldWhilePending()
{
    ComPtr<CTaskScheduler> letGo; // released after the lock
    std::lock_guard lock(mutex_);
    letGo = KeepWhilePendingLocked();
}

void CTaskScheduler::LetGoForGood()
{
    ComPtr<CTaskScheduler> letGo; // released after the lock
    std::lock_guard lock(mutex_);
    stopped_ = true;
    letGo = KeepWhilePendingLocked();
}

// --- Timers -----------------------------------------------------------------------------------

DATE CTaskScheduler::Now() const
{
    return environment_->localTime ? environment_->localTime() : Platform::CurrentLocalDate();
}

bool CTaskScheduler::ArmTaskLocked(Task& task)
{
    task.longWait = false;
    const DATE now = Now();
    const ScheduleDescription& schedule = task.stored.schedule;
    const DATE next = AllZero(schedule) ? now : NextOccurrence(schedule, now, environment_->localTime);
    if (next == 0) return false;
    if (next <= now) {
        // Due now, or in the past (a yearly date on its day): at once, on the pool.
        QueueWork(&WakeTaskWork, std::make_unique<std::int32_t>(task.stored.id));
        return true;
    }
    const double delay = next - now;
    Platform::DWORD dueMs;
    if (std::trunc(delay) > 1) {
        task.longWait = true;
        dueMs = kDayMs;
    } else {
        dueMs = static_cast<Platform::DWORD>(delay * kDayMs);
    }
    const std::int32_t id = task.stored.id;
    HRESULT hr = task.timer == 0 ? timers_->CreateTimer([id] { WakeTask(id); }, dueMs, 0, task.timer)
                                 : timers_->ChangeTimer(task.timer, dueMs, 0);
    if (Platform::FAILED(hr)) ThrowComError(hr);
    return true;
}

void CTaskScheduler::DropTimerLocked(Task& task)
{
    if (task.timer == 0) return;
    timers_->DeleteTimer(task.timer, false); // a callback still running finds no task
    task.timer = 0;
}

HRESULT CTaskScheduler::OnTimer(std::int32_t taskId)
{
    // Only the scheduler's own timers wake a task; a client's call would run or erase it early.
    if (Security::CurrentPeerToken()) return Platform::E_ACCESSDENIED;
    CAsProcess self(*this);
    ComPtr<CTaskScheduler> letGo; // released after the lock
    std::lock_guard lock(mutex_);
    // After the stop nothing runs: a wake-up that reached the instance meanwhile leaves its
    // task to the next scheduler.
    if (stopped_) return Platform::S_OK;
    auto found = tasks_.find(taskId);
    if (found == tasks_.end()) return Platform::S_OK;
    Task& task = found->second;
    if (task.longWait) {
        // Only a wake-up on the way: armed again from now, and kept even when no
        // occurrence is left.
        try {
            ArmTaskLocked(task);
        } catch (const ComError&) {
        }
        return Platform::S_OK;
    }
    try {
        if (IsServerUp()) {
            auto work = std::make_unique<RunWork>();
            work->run = TaskRun{task.stored.configUrl, task.stored.serviceName, task.stored.parameters};
            work->runner = environment_->run;
            work->gate = CurrentRunGate();
            QueueWork(&RunTaskWork, std::move(work));
        }
        EraseTaskLocked(taskId); // the task is gone before its service runs
    } catch (const ComError&) {
    }
    letGo = KeepWhilePendingLocked();
    return Platform::S_OK;
}

// --- The task list and the store --------------------------------------------------------------

std::vector<std::int32_t> CTaskScheduler::IdsLocked() const
{
    std::vector<std::int32_t> ids;
    ids.reserve(tasks_.size());
    for (const auto& [id, task] : tasks_) ids.push_back(id);
    return ids;
}

void CTaskScheduler::EraseTaskLocked(std::int32_t id)
{
    auto found = tasks_.find(id);
    if (found == tasks_.end()) ThrowComError(Platform::E_INVALIDARG);
    DropTimerLocked(found->second);
    tasks_.erase(found);
    store_->EraseTasks({id}, IdsLocked());
}

std::int32_t CTaskScheduler::ResolveIdLocked(const Variant* value) const
{
    if (value->Type() == Platform::VT_BSTR && !value->Str().IsNull()) return LeadingNumber(value->Str().View());
    if (value->Type() == (Platform::VT_BSTR | Platform::VT_BYREF)) {
        Variant target;
        if (Platform::SUCCEEDED(value->Dereference(&target)) && !target.Str().IsNull())
            return LeadingNumber(target.Str().View());
    }
    Variant index;
    if (HRESULT hr = Platform::ChangeType(index, *value, Platform::VT_I4); Platform::FAILED(hr)) ThrowComError(hr);
    const std::int32_t idx = index.I4();
    if (idx < 0 || static_cast<std::size_t>(idx) >= tasks_.size())
        ThrowAssertionFailed(Platform::E_INVALIDARG, "idx<items.size()");
    return std::next(tasks_.begin(), idx)->first;
}

void CTaskScheduler::CheckCaller()
{
    Security::CCallerContext caller;
    if (!caller.IsInRole(Security::KELVO_ROLE_SERVER) && !caller.IsInRole(Security::KELVO_ROLE_ADMINS))
        ThrowComError(Platform::E_ACCESSDENIED);
}

// --- IScheduledTasks --------------------------------------------------------------------------

HRESULT CTaskScheduler::get_Item(const Variant* IdxOrValue, IScheduleItem** ppItem)
{
    return Platform::ComBoundary([&] {
        KELVO_ASSERT_ARG(ppItem != nullptr);
        *ppItem = nullptr;
        KELVO_ASSERT_ARG(IdxOrValue != nullptr);
        CheckCaller();
        std::lock_guard lock(mutex_);
        auto found = tasks_.find(ResolveIdLocked(IdxOrValue));
        if (found == tasks_.end())
            ThrowAssertionFailed(Platform::E_INVALIDARG, "m_Tasks.GetTaskByID(GetIDByVariant(IdxOrID),data)");
        *ppItem = MakeScheduleItem(found->second.stored).Detach();
        return Platform::S_OK;
    });
}

HRESULT CTaskScheduler::_NewEnum(Platform::IUnknown** ppEnum)
{
    return Platform::ComBoundary([&] {
        KELVO_ASSERT_ARG(ppEnum != nullptr);
        *ppEnum = nullptr;
        CheckCaller();
        std::vector<std::int32_t> ids;
        {
            std::lock_guard lock(mutex_);
            ids = IdsLocked();
        }
        ComPtr<Platform::IEnumVARIANT> made = MakeScheduleItemVariantEnum(ComPtr<IScheduledTasks>(this), std::move(ids));
        *ppEnum = ComPtr<Platform::IUnknown>(made).Detach();
        return Platform::S_OK;
    });
}

HRESULT CTaskScheduler::get_Count(std::int32_t* pVal)
{
    return Platform::ComBoundary([&] {
        KELVO_ASSERT_ARG(pVal != nullptr);
        CheckCaller();
        std::lock_guard lock(mutex_);
        *pVal = static_cast<std::int32_t>(tasks_.size());
        return Platform::S_OK;
    });
}

HRESULT CTaskScheduler::Add(const Bstr& ConfigObjectURL, const Bstr& ServiceName, const Bstr& Parameters,
                            DATE StartTime, DATE EndTime, std::int32_t RecurrenceType, std::int32_t RecurrenceFlags,
                            std::int32_t RecurrencePeriod, const Bstr& /*ACL*/, IScheduleItem** ppItem)
{
    return Platform::ComBoundary([&] {
        KELVO_ASSERT_ARG(ppItem != nullptr);
        *ppItem = nullptr;
        CheckCaller();
        CheckTaskUrl(ConfigObjectURL);
        CAsProcess self(*this);
        ComPtr<CTaskScheduler> letGo; // released after the lock
        std::lock_guard lock(mutex_);
        Task task;
        task.stored.id = lastId_ + 1;
        task.stored.schedule = ScheduleDescription{StartTime, EndTime, RecurrenceType, RecurrenceFlags, RecurrencePeriod};
        task.stored.configUrl = ConfigObjectURL;
        task.stored.serviceName = ServiceName;
        task.stored.parameters = Parameters;
        lastId_ = task.stored.id;
        store_->WriteTask(task.stored);
        const std::int32_t id = task.stored.id;
        ComPtr<IScheduleItem> item = MakeScheduleItem(task.stored);
        Task& entered = tasks_[id] = std::move(task);
        bool armed = false;
        try {
            armed = ArmTaskLocked(entered);
        } catch (...) {
            tasks_.erase(id);
            try {
                store_->EraseFolder(id);
            } catch (const ComError&) {
            }
            throw;
        }
        if (!armed) {
            tasks_.erase(id);
            // A task that will never run keeps no folder.
            try {
                store_->EraseFolder(id);
            } catch (const ComError&) {
            }
            *ppItem = item.Detach();
            return Platform::S_FALSE;
        }
        try {
            store_->WriteTaskIndex(IdsLocked(), lastId_);
        } catch (const ComError&) {
            // The task runs from memory; the index is written again with the next change.
        }
        letGo = KeepWhilePendingLocked();
        *ppItem = item.Detach();
        return Platform::S_OK;
    });
}

HRESULT CTaskScheduler::Remove(const Variant* idxOrId)
{
    return Platform::ComBoundary([&] {
        KELVO_ASSERT_ARG(idxOrId != nullptr);
        CheckCaller();
        CAsProcess self(*this);
        ComPtr<CTaskScheduler> letGo; // released after the lock
        std::lock_guard lock(mutex_);
        const std::int32_t id = ResolveIdLocked(idxOrId);
        try {
            EraseTaskLocked(id);
        } catch (const ComError&) {
            // Neither a missing task nor a store failure is reported.
        }
        letGo = KeepWhilePendingLocked();
        Platform::SetErrorInfo(0, nullptr);
        return Platform::S_OK;
    });
}

HRESULT CTaskScheduler::EnumerateScheduleItems(IEnumScheduleItem** ppEnum)
{
    return Platform::ComBoundary([&] {
        KELVO_ASSERT_ARG(ppEnum != nullptr);
        *ppEnum = nullptr;
        CheckCaller();
        std::vector<std::int32_t> ids;
        {
            std::lock_guard lock(mutex_);
            ids = IdsLocked();
        }
        *ppEnum = MakeScheduleItemEnum(ComPtr<IScheduledTasks>(this), std::move(ids)).Detach();
        return Platform::S_OK;
    });
}

// --- Entry points -----------------------------------------------------------------------------

void SetSchedulerEnvironment(std::shared_ptr<const SchedulerEnvironment> environment)
{
    std::lock_guard lock(g_environmentLock);
    g_environment = std::move(environment);
}

void StopTaskScheduler() noexcept
{
    Factory().LetGo();
    std::shared_ptr<CRunGate> closing;
    {
        std::lock_guard lock(g_runGateLock);
        closing = std::exchange(*g_runGate, std::make_shared<CRunGate>());
    }
    closing->Close();
}

HRESULT CreateTaskScheduler(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return Factory().CreateInstance(outer, riid, ppv);
}

} // namespace KELvo::Scheduler
