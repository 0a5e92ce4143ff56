// The LoomScheduler program: its switches, and its life as its clients see it. The first
// request starts it; it stays while tasks are pending, releasing the last scheduler with no
// task left ends it, and the next request starts it again with the tasks reloaded from the
// store; its stop event set from outside ends it while clients still hold schedulers.
#include "Components/Loom/tests/SchedulerTestSupport.h"

#include "Components/Loom/Scheduler/SchedulerModule.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/RegistrationStore.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Connection.h"
#include "Testing/ChildProcess.h"
#include "Testing/RunProgram.h"

#include <unistd.h>

namespace KELvo::Scheduler::Tests {
namespace {

constexpr char kClassKey[] = "CLSID\\{7F3CA4C7-78DD-4E80-8955-5597C16E823B}";
constexpr char kAppIdKey[] = "AppID\\{C84E641A-5339-41E7-8A7C-4D2BE674C5CE}";

TEST(SchedulerSwitches, TheRestOfTheLineFromADashOrSlashNamesTheSwitch)
{
    const std::pair<const char*, SchedulerSwitch> cases[] = {
        {"-RegServer", SchedulerSwitch::RegServer},
        {"-regserver", SchedulerSwitch::RegServer},
        {"/RegServer", SchedulerSwitch::RegServer},
        {"/UNREGSERVER", SchedulerSwitch::UnregServer},
        {"-UnregServer", SchedulerSwitch::UnregServer},
        {"-Embedding -RegServer", SchedulerSwitch::RegServer}, // the search goes on
        {"a-b /RegServer", SchedulerSwitch::RegServer},
        {"-RegServer now", SchedulerSwitch::None}, // text after the name spoils it
        {"/RegServer2", SchedulerSwitch::None},
        {"RegServer", SchedulerSwitch::None},
        {"--RegServer", SchedulerSwitch::RegServer},
        {"", SchedulerSwitch::None},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(FindSchedulerSwitch(line), expected) << line;
}

class SchedulerProcess : public SchedulerMachineTest {
protected:
    void SetUp() override
    {
        SchedulerMachineTest::SetUp();
        Testing::ProgramRun run = Testing::RunProgram(KELVO_LOOM_SCHEDULER_PROGRAM, {"-RegServer"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    void TearDown() override
    {
        if (server_ > 0 && !Testing::StopProcess(server_)) ADD_FAILURE() << "the scheduler did not stop";
        SchedulerMachineTest::TearDown();
    }

    // A scheduler as clients make it, by its ProgID; the process that serves it in *pid.
    static ComPtr<IScheduledTasks> Connect(pid_t* pid)
    {
        Platform::CLSID clsid;
        EXPECT_EQ(Platform::CLSIDFromProgID(u"KELvo.Loom.TaskScheduler", &clsid), S_OK);
        ComPtr<IScheduledTasks> tasks;
        EXPECT_EQ(Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL, IID_IScheduledTasks,
                                             tasks.PutVoid()),
                  S_OK)
            << ErrorDescription();
        std::shared_ptr<Platform::Ipc::Connection> connection;
        EXPECT_EQ(Platform::Ipc::Connect("LoomScheduler", &connection), S_OK);
        *pid = connection ? connection->Peer().Pid() : -1;
        return tasks;
    }
    // Waits for the process's end and for this process to see its connection go.
    static void Ended(pid_t pid)
    {
        ASSERT_TRUE(Testing::WaitForProcessExit(pid));
        std::shared_ptr<Platform::Ipc::Connection> connection;
        if (Platform::Ipc::Connect("LoomScheduler", &connection) == S_OK) connection->Join();
    }

    pid_t server_ = -1;
};

TEST_F(SchedulerProcess, RegistrationWritesTheProgramAndTheClassAndUnregistrationRemovesThem)
{
    auto store = Platform::GetRegistrationStore();
    EXPECT_EQ(store->GetValue(std::string(kClassKey) + "\\LocalServer32", ""),
              std::optional<std::string>(KELVO_LOOM_SCHEDULER_PROGRAM));
    EXPECT_EQ(store->GetValue(kClassKey, "AppID"), std::optional<std::string>("{C84E641A-5339-41e7-8A7C-4D2BE674C5CE}"));
    EXPECT_EQ(store->GetValue(kAppIdKey, ""), std::optional<std::string>("KELvo Loom Task Scheduler"));
    EXPECT_EQ(store->GetValue("AppID\\LoomScheduler", "AppID"),
              std::optional<std::string>("{C84E641A-5339-41e7-8A7C-4D2BE674C5CE}"));
    EXPECT_EQ(store->GetValue("KELvo.Loom.TaskScheduler\\CurVer", ""),
              std::optional<std::string>("KELvo.Loom.TaskScheduler.1"));

    Testing::ProgramRun run = Testing::RunProgram(KELVO_LOOM_SCHEDULER_PROGRAM, {"/unregserver"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(store->KeyExists(kClassKey));
    EXPECT_FALSE(store->KeyExists(kAppIdKey));
    EXPECT_FALSE(store->KeyExists("KELvo.Loom.TaskScheduler"));
    EXPECT_EQ(store->GetValue("Component Categories\\{EE3623B0-02CE-11d3-9602-00000101371B}", "409"),
              std::optional<std::string>("KELvo Components"))
        << "the category stays for the other classes in it";
}

// With a task pending the process outlives its clients, as it is what fires the task: a
// client adds a task due two seconds later and lets go; the process stays until the task comes
// due (the server is down, so it is erased unrun) and ends with no task left. A stop from
// outside ends it with tasks pending, and the next request starts a new one with the tasks
// reloaded from the store.
TEST_F(SchedulerProcess, ItLivesWhileTasksArePendingAndTheNextStartReloadsThem)
{
    pid_t first = -1;
    ComPtr<IScheduledTasks> tasks = Connect(&first);
    ASSERT_TRUE(tasks);
    server_ = first;
    ASSERT_NE(first, ::getpid());
    ComPtr<IScheduleItem> item;
    const auto add = [&](Platform::DATE when, const char16_t* parameters) {
        return tasks->Add(Bstr(u"KELvo.ORB:Services/Conference"), Bstr(u"Conference"), Bstr(parameters), when, 0,
                          TSK_RECURRENCE_ONCE, kFixedStartFlag, 0, Bstr(), item.Put());
    };
    ASSERT_EQ(add(Platform::CurrentLocalDate() + 2.0 / 86400, u"005"), S_OK) << ErrorDescription();
    // A second client holds the same scheduler.
    pid_t same = -1;
    ComPtr<IScheduledTasks> again = Connect(&same);
    ASSERT_TRUE(again);
    EXPECT_EQ(same, first);
    std::int32_t count = 0;
    EXPECT_EQ(again->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);

    item = nullptr;
    tasks = nullptr;
    again = nullptr;
    ASSERT_NO_FATAL_FAILURE(Ended(first));
    server_ = -1;
    EXPECT_TRUE(Stored(u"1", u"ConfigURL").IsEmpty()) << "the process ended before its task came due";
    EXPECT_EQ(Stored(kIndexFolder, u"IDs"), Variant(Bstr(u"")));

    pid_t second = -1;
    tasks = Connect(&second);
    ASSERT_TRUE(tasks);
    server_ = second;
    EXPECT_NE(second, first);
    ASSERT_EQ(add(Platform::CurrentLocalDate() + 10, u"006"), S_OK) << ErrorDescription();
    item = nullptr;
    tasks = nullptr;
    Platform::Sync::Event stop;
    ASSERT_EQ(OpenProcessStopEvent(static_cast<std::uint32_t>(second), stop), S_OK);
    stop.Set();
    ASSERT_NO_FATAL_FAILURE(Ended(second));
    server_ = -1;

    pid_t third = -1;
    tasks = Connect(&third);
    ASSERT_TRUE(tasks);
    server_ = third;
    EXPECT_NE(third, second);
    const Variant id(Bstr(u"2"));
    ASSERT_EQ(tasks->get_Item(&id, item.Put()), S_OK) << "reloaded from the store";
    Bstr parameters;
    EXPECT_EQ(item->get_Parameters(&parameters), S_OK);
    EXPECT_EQ(parameters.Utf8(), "006");
    // The items' enumerator works across the processes too.
    ComPtr<IEnumScheduleItem> items;
    ASSERT_EQ(tasks->EnumerateScheduleItems(items.Put()), S_OK);
    ComPtr<IScheduleItem> listed;
    std::uint32_t fetched = 0;
    ASSERT_EQ(items->Next(1, listed.Put(), &fetched), S_OK);
    EXPECT_EQ(fetched, 1u);
    Bstr listedId;
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->get_id(&listedId), S_OK);
    EXPECT_EQ(listedId.Utf8(), "2");
}

// A client walks the tasks as a script's For Each does: _NewEnum, early or late-bound, gives an
// enumerator of the scheduler's process whose items are the tasks.
TEST_F(SchedulerProcess, ItsTaskListIsEnumeratedFromAnotherProcess)
{
    pid_t pid = -1;
    ComPtr<IScheduledTasks> tasks = Connect(&pid);
    ASSERT_TRUE(tasks);
    server_ = pid;
    for (const char16_t* parameters : {u"first", u"second", u"third"}) {
        ComPtr<IScheduleItem> item;
        ASSERT_EQ(tasks->Add(Bstr(u"KELvo.ORB:Services/Conference"), Bstr(u"Conference"), Bstr(parameters),
                             Platform::CurrentLocalDate() + 10, 0, TSK_RECURRENCE_ONCE, kFixedStartFlag, 0, Bstr(),
                             item.Put()),
                  S_OK)
            << ErrorDescription();
    }
    // The parameters of the items an enumerator gives, at most `count` of them.
    const auto walk = [](Platform::IEnumVARIANT* items, Platform::ULONG count) {
        std::vector<Variant> got(count);
        Platform::ULONG fetched = 0;
        EXPECT_TRUE(Platform::SUCCEEDED(items->Next(count, got.data(), &fetched)));
        std::vector<std::string> parameters;
        for (Platform::ULONG i = 0; i < fetched; ++i) {
            ComPtr<IScheduleItem> item;
            Bstr text;
            if (got[i].Type() != Platform::VT_DISPATCH || !got[i].Dispatch() ||
                Platform::FAILED(got[i].Dispatch()->QueryInterface(IID_IScheduleItem, item.PutVoid())) ||
                Platform::FAILED(item->get_Parameters(&text)))
                parameters.push_back("?");
            else
                parameters.push_back(text.Utf8());
        }
        return parameters;
    };
    const std::vector<std::string> all{"first", "second", "third"};

    ComPtr<Platform::IUnknown> early;
    ASSERT_EQ(tasks->_NewEnum(early.Put()), S_OK);
    ComPtr<Platform::IEnumVARIANT> items;
    ASSERT_EQ(early->QueryInterface(Platform::IID_IEnumVARIANT, items.PutVoid()), S_OK);
    EXPECT_EQ(walk(items.Get(), 5), all);
    EXPECT_EQ(items->Reset(), S_OK);
    EXPECT_EQ(items->Skip(1), S_OK);
    EXPECT_EQ(walk(items.Get(), 1), std::vector<std::string>{"second"});

    ComPtr<Platform::IDispatch> late;
    ASSERT_EQ(tasks->QueryInterface(Platform::IID_IDispatch, late.PutVoid()), S_OK);
    Variant made;
    ASSERT_EQ(Platform::DispatchCall(late.Get(), Platform::DISPID_NEWENUM,
                                     Platform::DISPATCH_METHOD | Platform::DISPATCH_PROPERTYGET, nullptr, 0, &made),
              S_OK);
    ASSERT_EQ(made.Type(), Platform::VT_UNKNOWN);
    ComPtr<Platform::IEnumVARIANT> lateItems;
    ASSERT_EQ(made.Unknown()->QueryInterface(Platform::IID_IEnumVARIANT, lateItems.PutVoid()), S_OK);
    EXPECT_EQ(walk(lateItems.Get(), 3), all);

    // The typed enumerator gives several items in one call as well.
    ComPtr<IEnumScheduleItem> typed;
    ASSERT_EQ(tasks->EnumerateScheduleItems(typed.Put()), S_OK);
    std::vector<ComPtr<IScheduleItem>> slots(5);
    std::vector<IScheduleItem*> raw(5, nullptr);
    std::uint32_t fetched = 0;
    EXPECT_EQ(typed->Next(5, raw.data(), &fetched), Platform::S_FALSE);
    ASSERT_EQ(fetched, 3u);
    std::vector<std::string> parameters;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        slots[i] = ComPtr<IScheduleItem>::Attach(raw[i]);
        Bstr text;
        if (slots[i] && Platform::SUCCEEDED(slots[i]->get_Parameters(&text))) parameters.push_back(text.Utf8());
    }
    EXPECT_EQ(parameters, all);
    EXPECT_EQ(typed->Next(70000, raw.data(), &fetched), Platform::E_INVALIDARG) << "more than a call asks for";
}

TEST_F(SchedulerProcess, ItsStopEventSetFromOutsideEndsItWhileClientsHoldSchedulers)
{
    pid_t pid = -1;
    ComPtr<IScheduledTasks> tasks = Connect(&pid);
    ASSERT_TRUE(tasks);
    server_ = pid;
    Platform::Sync::Event stop;
    ASSERT_EQ(OpenProcessStopEvent(static_cast<std::uint32_t>(pid), stop), S_OK);
    stop.Set();
    ASSERT_NO_FATAL_FAILURE(Ended(pid));
    server_ = -1;
    std::int32_t count = 0;
    EXPECT_TRUE(Platform::FAILED(tasks->get_Count(&count)));
}

} // namespace
} // namespace KELvo::Scheduler::Tests
