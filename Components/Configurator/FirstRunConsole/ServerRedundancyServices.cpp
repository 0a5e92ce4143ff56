#include "Components/Configurator/FirstRunConsole/ServerRedundancyServices.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/Configuration/StoreData/StoreDatabase.h"
#include "Components/Loom/Loom.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"

#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace KELvo::FirstRun {

namespace fs = std::filesystem;
using Platform::Bstr;
using Platform::ComPtr;

bool StartProgramApart(const std::vector<std::string>& argv, const fs::path& output)
{
    if (argv.empty())
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0640);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Apart from the console: closing its window or a Ctrl+C in its terminal leaves it running.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return false;
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

std::u16string RedundancyTaskParameters(const RedundancyStart& start)
{
    const std::string minute = (start.minute < 10 ? "0" : "") + std::to_string(start.minute);
    return Platform::Utf8ToUtf16(std::to_string(start.hour) + ":" + minute);
}

namespace {

// The object a property of the parent refers to; null when the property holds none.
ComPtr<IConfigObject> ChildObject(IConfigObject* parent, const char16_t* name)
{
    Platform::Variant value;
    if (Platform::FAILED(parent->get_Property(Bstr(name), &value)) || value.Type() != Platform::VT_DISPATCH ||
        !value.Dispatch())
        return nullptr;
    ComPtr<IConfigObject> child;
    if (Platform::FAILED(value.Dispatch()->QueryInterface(IID_IConfigObject, child.PutVoid())))
        return nullptr;
    return child;
}

} // namespace

void StoreDailyRunObject(const std::u16string& name, const std::u16string& parameters)
{
    // An object whose class is not registered would fail its load in the running server.
    Platform::CLSID runClass;
    if (Platform::FAILED(Platform::CLSIDFromProgID(kRedundancyRunProgId, &runClass)))
        ThrowComErrorDescription(Platform::REGDB_E_CLASSNOTREG, "The redundancy's daily run is not installed on this server");
    ComPtr<IConfiguration> provider;
    CheckComResult(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                              provider.PutVoid()));
    ComPtr<IConfigConnection> connection;
    CheckComResult(provider->get_Connection(CFG_MODE_READWRITE, Bstr(u"FirstRunConsole"), connection.Put()));
    ComPtr<IConfigObject> root;
    CheckComResult(connection->get_RootObject(root.Put()));
    ComPtr<IConfigObject> server = ChildObject(root.Get(), u"Server");
    if (!server)
        ThrowComErrorDescription(Platform::E_FAIL, "The configuration store has no server tree");
    ComPtr<IConfigObject> run = ChildObject(server.Get(), u"Redundancy");
    if (!run) {
        CheckComResult(server->CreateObject(Bstr(u"Redundancy"), Bstr(u"Item"), Bstr(), run.Put()));
        CheckComResult(run->put_Property(Bstr(u"__ProgID"), Platform::Variant(kRedundancyRunProgId)));
    }
    CheckComResult(run->put_Property(Bstr(u"TaskName"), Platform::Variant(name)));
    CheckComResult(run->put_Property(Bstr(u"StartTime"), Platform::Variant(parameters)));
    // Loaded with the server from its next start, as an item of the default start-up tree (an
    // administrator's own tree is left alone): the load adds the next task when none is
    // pending, and the block keeps the scheduler serving while the server runs.
    ComPtr<IConfigObject> start = ChildObject(server.Get(), u"Start");
    Platform::Variant startClass, count;
    if (start && Platform::SUCCEEDED(start->get_Property(Bstr(u"__ProgID"), &startClass)) &&
        startClass.Type() == Platform::VT_BSTR && startClass.Str().View() == u"KELvo.ORB.Value.Array.1" &&
        Platform::SUCCEEDED(start->get_Property(Bstr(u"Count"), &count)) && count.Type() == Platform::VT_I4 &&
        count.I4() >= 0) {
        Bstr wanted;
        CheckComResult(run->get_ID(&wanted));
        bool listed = false;
        for (std::int32_t i = 0; i < count.I4() && !listed; ++i) {
            ComPtr<IConfigObject> item = ChildObject(start.Get(), Platform::Utf8ToUtf16(std::to_string(i)).c_str());
            Bstr id;
            listed = item && Platform::SUCCEEDED(item->get_ID(&id)) && id == wanted;
        }
        if (!listed) {
            CheckComResult(start->put_Property(Bstr(Platform::Utf8ToUtf16(std::to_string(count.I4()))),
                                               Platform::Variant(static_cast<Platform::IDispatch*>(run.Get()))));
            CheckComResult(start->put_Property(Bstr(u"Count"), Platform::Variant(count.I4() + 1)));
        }
    }
    CheckComResult(connection->CommitTransaction());
}

std::string CServerRedundancyServices::StoreConnectString()
{
    return ConfigStore::ReadConnectString();
}

fs::path CServerRedundancyServices::SuiteFolder()
{
    if (const char* dir = std::getenv("KELVODIR"); dir && *dir)
        return fs::path(dir);
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : self.parent_path().parent_path();
}

bool CServerRedundancyServices::StartProgram(const std::vector<std::string>& argv, const fs::path& output)
{
    return StartProgramApart(argv, output);
}

void CServerRedundancyServices::Log(const std::string& text)
{
    std::cerr << "FirstRunConsole: " << text << '\n';
}

void CServerRedundancyServices::AddDailyTask(const std::u16string& name, const RedundancyStart& start)
{
    ComPtr<IScheduledTasks> tasks;
    CheckComResult(Platform::CoCreateInstance(CLSID_TaskScheduler, nullptr, Platform::CLSCTX_ALL, IID_IScheduledTasks,
                                              tasks.PutVoid()));
    std::int32_t count = 0;
    CheckComResult(tasks->get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        Platform::Variant index(i);
        ComPtr<IScheduleItem> item;
        if (Platform::FAILED(tasks->get_Item(&index, item.Put())) || !item)
            continue;  // run and erased meanwhile
        Bstr service;
        if (Platform::SUCCEEDED(item->get_ServiceName(&service)) && service.View() == name)
            ThrowComErrorDescription(kTaskExistsError, "A scheduled task of that name exists");
    }
    Platform::CalendarTime when;
    when.year = start.year;
    when.month = start.month;
    when.day = start.day;
    when.hour = start.hour;
    when.minute = start.minute;
    const auto date = Platform::DateFromCalendar(when);
    if (!date)
        ThrowComErrorDescription(Platform::E_INVALIDARG, "The start time is not a time of the calendar");
    ComPtr<IScheduleItem> added;
    CheckComResult(tasks->Add(Bstr(kRedundancyTaskUrl), Bstr(name), Bstr(RedundancyTaskParameters(start)), *date, 0,
                              TSK_RECURRENCE_DAILY, 0, 1, Bstr(), added.Put()));
    // Then the block the task runs, naming the task (a block loaded meanwhile finds the task
    // pending and adds none). Without the block the task could not run: it goes again, so
    // that a finish after the failure does not meet its name taken.
    try {
        StoreDailyRunObject(name, RedundancyTaskParameters(start));
    } catch (const Platform::ComError&) {
        Bstr id;
        if (Platform::SUCCEEDED(added->get_id(&id))) {
            Platform::Variant which(id);
            tasks->Remove(&which);
        }
        throw;
    }
}

} // namespace KELvo::FirstRun
