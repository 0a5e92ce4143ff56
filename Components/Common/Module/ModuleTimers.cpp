#include "Components/Common/Module/ModuleTimers.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Crew/Crew.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <new>

namespace KELvo {

namespace {

struct Entry {
    std::unique_ptr<CTask> work;
    bool runInPlace = false;
    ModuleQueueTimer timer;
};

struct Timers {
    std::mutex lock;
    std::map<std::uint32_t, Entry> entries; // guarded by lock
    std::uint32_t lastNumber = 0;           // guarded by lock
};

// Never destroyed: pool threads may still set or kill timers while the process exits. It is
// built in the library's own storage rather than on the heap: a module is unloaded when no
// timer of it is left, and then nothing of the state stays behind on the heap (a heap block
// would be lost with the library at every unload).
Timers& State()
{
    alignas(Timers) static unsigned char storage[sizeof(Timers)];
    static Timers* const state = ::new (storage) Timers;
    return *state;
}

void RunAndDelete(CTask* work) noexcept
{
    try {
        work->Run();
    } catch (const ComError&) {
    }
    try {
        delete work;
    } catch (const ComError&) {
    }
}

std::uint32_t RunQueued(void* work)
{
    RunAndDelete(static_cast<CTask*>(work));
    return 0;
}

void Expire(std::uint32_t number)
{
    Entry entry;
    {
        Timers& timers = State();
        std::lock_guard<std::mutex> g(timers.lock);
        auto it = timers.entries.find(number);
        if (it == timers.entries.end()) return; // killed meanwhile
        entry = std::move(it->second);
        timers.entries.erase(it);
    }
    CTask* work = entry.work.release();
    if (entry.runInPlace || !Kelvo_QueueWorkItem(&RunQueued, work)) {
        if (entry.runInPlace)
            RunAndDelete(work);
        else
            delete work; // the pool refused it: dropped like a killed timer's work
    }
    DeleteModuleQueueTimer(entry.timer);
}

} // namespace

std::uint32_t ReadTimerCreationFlags()
{
    Platform::Registry::Key key;
    std::uint32_t flags = kDefaultTimerCreationFlags;
    if (Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
            .Create(SuiteKeyPath("TimerQueue"), key) != Platform::Registry::ERROR_SUCCESS ||
        key.QueryOrCreateDword("TimerCreationFlags", kDefaultTimerCreationFlags, flags) != Platform::Registry::ERROR_SUCCESS)
        return kDefaultTimerCreationFlags;
    return flags;
}

std::uint32_t SetModuleTimer(std::uint32_t dueMs, std::unique_ptr<CTask> work, bool runInPlace)
{
    KELVO_ASSERT(work);
    ReadTimerCreationFlags();
    Timers& timers = State();
    std::lock_guard<std::mutex> g(timers.lock);
    std::uint32_t number = timers.lastNumber;
    do {
        ++number;
    } while (number == 0 || timers.entries.count(number));
    timers.lastNumber = number;
    ModuleQueueTimer timer;
    HRESULT hr = CreateModuleQueueTimer([number] { Expire(number); }, dueMs, timer);
    if (Platform::FAILED(hr)) ThrowComError(hr);
    timers.entries[number] = Entry{std::move(work), runInPlace, timer};
    return number;
}

void KillModuleTimer(std::uint32_t number)
{
    if (number == 0) return;
    Entry entry;
    {
        Timers& timers = State();
        std::lock_guard<std::mutex> g(timers.lock);
        auto it = timers.entries.find(number);
        if (it == timers.entries.end()) return;
        entry = std::move(it->second);
        timers.entries.erase(it);
    }
    DeleteModuleQueueTimer(entry.timer);
    try {
        entry.work.reset();
    } catch (const ComError&) {
    }
}

} // namespace KELvo
