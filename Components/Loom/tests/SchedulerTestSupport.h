// What the scheduler's cases share: a machine as the set-up leaves it for the scheduler (a
// configuration store under the case's state root, the modules of the configuration store,
// the user properties database, the property set and Loom registered there, the database's
// settings object), the roles that make this process's user the server, and short forms of
// reading and writing the store's group "Tasks".
#pragma once
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Common/PropertyMap/ClientUtilities.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/Loom/Loom.h"
#include "Components/Loom/Recurrence/DescriptionText.h"
#include "Components/Loom/Scheduler/TaskScheduler.h"
#include "Components/Loom/Scheduler/TaskStore.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/PropertySet/PropertySet.h"
#include "Platform/Registry/Key.h"
#include "Platform/Sync/KernelObjects.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace KELvo::Scheduler::Tests {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::S_FALSE;
using Platform::S_OK;
using Platform::Variant;

// The identifier of the user properties database's settings object.
inline constexpr char16_t kDatabaseSettingsId[] = u"{AA77E403-199E-431e-897A-36C8D92B7CEC}";
// Accounts the roles name: a group of administrators and one of plain users.
inline constexpr char kAdminsSid[] = "S-1-22-2-5002";
inline constexpr char kUsersSid[] = "S-1-22-2-5001";

inline std::string ErrorDescription()
{
    ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    Bstr text;
    if (info) info->GetDescription(&text);
    return text.Utf8();
}

inline void WriteSuiteKey(std::string_view subKey, const std::vector<std::pair<std::string, std::string>>& values)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath(subKey), key), 0);
    for (const auto& [name, value] : values) ASSERT_EQ(key.SetString(name, value), 0);
}

class SchedulerMachineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_ = std::make_unique<Testing::ConfigStoreFixture>();
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_SCHEDULER_FAKE_EVENT_REGISTRAR));
        for (const char* module : {KELVO_SCHEDULER_SETTINGS_STORE_MODULE, KELVO_SCHEDULER_PROFILE_STORE_MODULE,
                                   KELVO_PROPERTY_SET_MODULE, KELVO_LOOM_MODULE})
            ASSERT_EQ(Platform::RegisterModule(module), S_OK) << module;
        ASSERT_NO_FATAL_FAILURE(StoreDatabaseSettings());
        // This process's user is the server, as the scheduler's own account is on a machine.
        const std::string self = "S-1-22-1-" + std::to_string(::getuid());
        ASSERT_NO_FATAL_FAILURE(WriteSuiteKey(
            "Identities", {{"KelvoUsers", kUsersSid}, {"KelvoAdmins", kAdminsSid}, {"LineBridge", self}}));
        ASSERT_NO_FATAL_FAILURE(WriteSuiteKey(
            "Roles", {{"KelvoUsers", "KelvoUsers"}, {"KelvoAdmins", "KelvoAdmins"}, {"LineBridge", "LineBridge"}}));
    }

    void TearDown() override
    {
        StopTaskScheduler(); // as the process does: a scheduler kept for its tasks goes
    }

    // The server is up while the manager's event exists.
    void ServerUp()
    {
        ASSERT_EQ(Platform::Sync::Event::Create(true, false, std::string(kServerUpEventName), serverUp_), S_OK);
    }
    void ServerDown() { serverUp_ = Platform::Sync::Event(); }

    // The group "Tasks" as the scheduler opens it.
    static ComPtr<IPropertyGroup> TasksGroup()
    {
        ComPtr<IPropertyManager> manager;
        EXPECT_EQ(Platform::CoCreateInstance(CLSID_PropertiesManager, nullptr, Platform::CLSCTX_ALL,
                                             IID_IPropertyManager, manager.PutVoid()),
                  S_OK);
        ComPtr<IPropertyGroup> group;
        if (manager) EXPECT_EQ(manager->GetPropertyGroup(Bstr(kTasksGroup), group.Put()), S_OK);
        return group;
    }
    // A value of the group; VT_EMPTY when it is not there.
    static Variant Stored(std::u16string_view folder, std::u16string_view name)
    {
        ComPtr<IPropertyGroup> group = TasksGroup();
        Variant value;
        if (group) EXPECT_EQ(group->GetPropertyValue(RM_READ, Bstr(folder), Bstr(name), &value), S_OK);
        return value;
    }
    static void Store(std::u16string_view folder, std::u16string_view name, std::u16string_view value)
    {
        ComPtr<IPropertyGroup> group = TasksGroup();
        ASSERT_TRUE(group);
        ASSERT_EQ(group->PutPropertyValue(Bstr(folder), Bstr(name), Variant(Bstr(value))), S_OK);
    }
    // A task's folder as the store writes it.
    static void StoreTask(std::int32_t id, const ScheduleDescription& schedule, std::u16string_view parameters)
    {
        ComPtr<Platform::PropertySet::IPersistentPropertySet> set;
        ASSERT_EQ(Platform::CoCreateInstance(Platform::PropertySet::CLSID_PersistentPropertySet, nullptr,
                                             Platform::CLSCTX_ALL, Platform::PropertySet::IPersistentPropertySet::iid,
                                             set.PutVoid()),
                  S_OK);
        const std::u16string folder = Bstr::FromUtf8(std::to_string(id)).Str();
        Store(folder, u"ConfigURL", u"KELvo.ORB:Services/Conference");
        Store(folder, u"ServiceName", u"Conference");
        Store(folder, u"Parameters", parameters);
        Store(folder, u"Time", WriteDescriptionText(schedule, set.Get()).View());
    }

private:
    void StoreDatabaseSettings()
    {
        ComPtr<IConfiguration> provider;
        ASSERT_EQ(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                             provider.PutVoid()),
                  S_OK);
        ComPtr<IConfigConnection> connection;
        ASSERT_EQ(provider->get_Connection(CFG_MODE_READWRITE, Bstr(u"Test"), connection.Put()), S_OK);
        ComPtr<IConfigObject> root, settings;
        ASSERT_EQ(connection->get_RootObject(root.Put()), S_OK);
        ASSERT_EQ(root->CreateObject(Bstr(u"User Properties Database"), Bstr(u"Settings"), Bstr(kDatabaseSettingsId),
                                     settings.Put()),
                  S_OK);
        ASSERT_EQ(settings->put_Property(Bstr(u"Connections"), Variant(std::int32_t{0})), S_OK);
        ASSERT_EQ(connection->CommitTransaction(), S_OK);
    }

    std::unique_ptr<Testing::ConfigStoreFixture> store_;
    Platform::Sync::Event serverUp_;
};

// The runs the scheduler asked for, in order.
class CRunRecorder {
public:
    void Record(const TaskRun& run)
    {
        {
            std::lock_guard lock(mutex_);
            runs_.push_back(run);
        }
        changed_.notify_all();
    }
    // The runs once at least n were asked for; fails the case after the time-out.
    std::vector<TaskRun> WaitFor(std::size_t n)
    {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, Testing::kPatience, [&] { return runs_.size() >= n; }))
            << runs_.size() << " runs";
        return runs_;
    }
    std::size_t Count()
    {
        std::lock_guard lock(mutex_);
        return runs_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TaskRun> runs_;
};

// Schedulers made in process on a virtual clock, whose local time starts on Monday
// 2 March 2026 at 10:00 and moves with the clock, and whose runs are recorded.
class SchedulerCoreTest : public SchedulerMachineTest {
protected:
    void SetUp() override
    {
        SchedulerMachineTest::SetUp();
        origin_ = clock_.now();
        auto environment = std::make_shared<SchedulerEnvironment>();
        environment->clock = &clock_;
        environment->localTime = [this] { return Now(); };
        environment->run = [runs = runs_](const TaskRun& run) { runs->Record(run); };
        SetSchedulerEnvironment(environment);
    }
    void TearDown() override
    {
        SetSchedulerEnvironment(nullptr);
        SchedulerMachineTest::TearDown();
    }

    static constexpr Platform::DATE kStart = 46083.0 + 10.0 / 24; // 2026-03-02 10:00

    Platform::DATE Now() const
    {
        return kStart + std::chrono::duration<double, std::ratio<86400>>(clock_.now() - origin_).count();
    }
    // Moves the clock on and waits until the scheduler's timers have done what fell due.
    void Advance(std::chrono::minutes by)
    {
        ASSERT_TRUE(clock_.waitForSleepers(1));
        const std::uint64_t sleeps = clock_.sleepsBegun();
        clock_.advance(by);
        ASSERT_TRUE(clock_.waitForSleepsBegun(sleeps + 1));
    }

    // The scheduler as its clients get it.
    static ComPtr<IScheduledTasks> MakeScheduler(HRESULT* result = nullptr)
    {
        ComPtr<IScheduledTasks> tasks;
        const HRESULT hr = CreateTaskScheduler(nullptr, IID_IScheduledTasks, tasks.PutVoid());
        if (result) *result = hr;
        else EXPECT_EQ(hr, S_OK) << ErrorDescription();
        return tasks;
    }
    // Adds a conference run with the schedule; the item's id, or "" when there is none.
    static std::string AddTask(IScheduledTasks* tasks, const ScheduleDescription& s, HRESULT expected = S_OK,
                               std::u16string_view url = u"KELvo.ORB:!{3361B80E-D28C-4438-8D28-6F100CB42FEF}",
                               std::u16string_view parameters = u"006")
    {
        ComPtr<IScheduleItem> item;
        EXPECT_EQ(tasks->Add(Bstr(url), Bstr(u"Conference"), Bstr(parameters), s.StartTime, s.EndTime, s.RecurrenceType,
                             s.RecurrenceFlags, s.RecurrencePeriod, Bstr(), item.Put()),
                  expected)
            << ErrorDescription();
        Bstr id;
        if (item) EXPECT_EQ(item->get_id(&id), S_OK);
        return id.Utf8();
    }
    static std::int32_t Count(IScheduledTasks* tasks)
    {
        std::int32_t count = -1;
        EXPECT_EQ(tasks->get_Count(&count), S_OK);
        return count;
    }
    // The ids the scheduler lists, in its order.
    static std::vector<std::string> Listed(IScheduledTasks* tasks)
    {
        ComPtr<IEnumScheduleItem> items;
        EXPECT_EQ(tasks->EnumerateScheduleItems(items.Put()), S_OK);
        std::vector<std::string> ids;
        for (;;) {
            ComPtr<IScheduleItem> item;
            std::uint32_t fetched = 0;
            if (!items || items->Next(1, item.Put(), &fetched) != S_OK) return ids;
            Bstr id;
            EXPECT_EQ(item->get_id(&id), S_OK);
            ids.push_back(id.Utf8());
        }
    }
    // A schedule that happens once, at the local time `days` from now.
    ScheduleDescription OnceIn(double days) const
    {
        return ScheduleDescription{Now() + days, 0, TSK_RECURRENCE_ONCE, kFixedStartFlag, 0};
    }

    std::shared_ptr<CRunRecorder> runs_ = std::make_shared<CRunRecorder>();
    mutable Testing::VirtualClock clock_;

private:
    Platform::Sync::Clock::TimePoint origin_;
};

} // namespace KELvo::Scheduler::Tests
