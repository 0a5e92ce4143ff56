// The module's one class, the daily run's block "KELvo.Redundancy.DailyRun.1": its
// configuration object (Server\Redundancy, written by the redundancy wizard) names the task
// ("TaskName") and its time of day ("StartTime", "H:MM"); a load adds the next task when none
// is pending, a run is the daily run of DailyRun.h with the scheduler's parameter text.
#include "Components/Configurator/FirstRunConsole/RedundancyRun/ServerDailyRun.h"
#include "Components/ServiceBlocks/ServiceBlock.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Guid.h"

#include <memory>
#include <mutex>
#include <thread>

namespace KELvo::Redundancy {

using namespace KELvo::ServiceBlocks;

namespace {

class CDailyRunBlock;

class CDailyRunWork final : public CWorkingObject<CDailyRunWork, CDailyRunBlock> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};

class CDailyRunBlock final : public CBlock<CDailyRunBlock, CDailyRunWork> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader)
    {
        ReadString(reader, u"TaskName", kOptional, m_taskName);
        ReadString(reader, u"StartTime", kOptional, m_startTime);
        // The scheduler's process serves while a client holds it: the block holds it while it
        // is loaded, so that its task runs at its time. Its failure is no failure of the load:
        // the next task is then added by a later load.
        ComPtr<IScheduledTasks> scheduler;
        if (Platform::FAILED(Platform::CoCreateInstance(CLSID_TaskScheduler, nullptr, Platform::CLSCTX_ALL,
                                                        IID_IScheduledTasks, scheduler.PutVoid())))
            CServerDailyRun().Log("The task scheduler could not be reached: no redundancy task is added", true);
        {
            std::lock_guard lock(m_mutex);
            m_scheduler = scheduler;
        }
        // Apart from the load, which the manager may hold while other objects load.
        // The thread keeps the module loaded until it ends.
        auto keep = std::make_shared<Platform::ServerLock>(BlockModule());
        std::thread([keep, name = std::u16string(m_taskName.View()), time = std::u16string(m_startTime.View())] {
            const bool initialised = Platform::SUCCEEDED(Platform::CoInitializeEx(nullptr, Platform::COINIT_MULTITHREADED));
            CServerDailyRun services;
            EnsureNextTask(services, name, time);
            if (initialised)
                Platform::CoUninitialize();
        }).detach();
        return 0;
    }
    HRESULT Unload() override
    {
        ComPtr<IScheduledTasks> released;
        std::lock_guard lock(m_mutex);
        released = std::move(m_scheduler);
        return Platform::S_OK;
    }
    std::u16string TaskName() const { return std::u16string(m_taskName.View()); }

private:
    Bstr m_taskName;
    Bstr m_startTime;
    std::mutex m_mutex;
    ComPtr<IScheduledTasks> m_scheduler;
};

std::int32_t CDailyRunWork::Execute(IDispatchEx*, IDispatchEx*, IDispatchEx* params, IEventObject* stop)
{
    const Variant data = params ? GetByName(params, Bstr(u"Data")) : Variant();
    const std::u16string parameters = data.Type() == Platform::VT_BSTR ? std::u16string(data.Str().View()) : u"";
    CServerDailyRun services;
    RunDaily(services, TheBlock().TaskName(), parameters,
             [stop](int milliseconds) { return stop && stop->Wait(milliseconds) == Platform::S_OK; });
    return 0;
}

const Platform::CategoryInfo* const kBlock[] = {&CategoryInfo_CATID_KelvoActiveObjects,
                                                &CategoryInfo_CATID_KelvoWorkingObjectPools,
                                                &CategoryInfo_CATID_KelvoServiceBlocks};

constexpr Platform::CoClassInfo kDailyRun{Platform::MakeGuid("{5B0C7E3A-9D41-4F6B-A2C8-3E17D0B94F25}"),
                                          u"KELvo.Redundancy.DailyRun.1", u"KELvo.Redundancy.DailyRun",
                                          u"Kelvo Redundancy Daily Run", kBlock, 3};

const ObjectMapEntry kObjects[] = {
    {&kDailyRun, BlockCreator<CDailyRunBlock>, RegistryScript<100>},
};

constinit CModule g_module(kObjects);

} // namespace

} // namespace KELvo::Redundancy

namespace KELvo::ServiceBlocks {

CModule& BlockModule() { return KELvo::Redundancy::g_module; }

} // namespace KELvo::ServiceBlocks

KELVO_MODULE(KELvo::ServiceBlocks::BlockModule())
