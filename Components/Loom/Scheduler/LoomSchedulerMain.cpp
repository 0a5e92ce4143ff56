// LoomScheduler: the local server of TaskScheduler. A client's first request starts it; it
// serves while scheduler objects are held (the scheduler holds itself while it has tasks
// pending) and ends when the last goes (the module sets the process's stop event), when
// that event is set from outside, or on SIGTERM and SIGINT. At the stop, the runs under way
// end before the class and the object runtime go.
//
//   LoomScheduler -RegServer | /RegServer      writes the program's and the class's keys
//   LoomScheduler -UnregServer | /UnregServer  removes them
//   LoomScheduler                              runs the server
//   LoomScheduler --help | -h | --version      answers and ends
// A command line with words and no switch starts nothing: it is bad usage (status 2).
// Exit status: 0, the failing HRESULT of a registration or of the start, 1 when the object
// runtime cannot be started.
#include "Components/Loom/Loom.h"
#include "Components/Loom/Scheduler/SchedulerModule.h"
#include "Components/Loom/Scheduler/TaskScheduler.h"
#include "Platform/Base/CommandLine.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ServerProcessEnding.h"
#include "Platform/Ipc/Server.h"
#include "Platform/Sync/KernelObjects.h"

#include <csignal>
#include <cstdint>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Platform::HRESULT;
using namespace KELvo::Scheduler;

constexpr std::string_view kUsage =
    "usage: LoomScheduler [-RegServer | /RegServer | -UnregServer | /UnregServer]\n"
    "       LoomScheduler --help | -h | --version\n"
    "Without a switch it runs the task scheduler's server.\n";
constexpr Platform::CommandLine::Tool kTool("LoomScheduler", kUsage, KELVO_VERSION_TEXT);

int RunServer()
{
    Platform::Sync::Event stop;
    if (HRESULT hr = KELvo::CreateProcessStopEvent(static_cast<std::uint32_t>(getpid()), stop); Platform::FAILED(hr))
        return hr;
    KELvo::StopOnSignals(stop);

    // It ends with its last server reference: a client that comes then starts a new one.
    Platform::EndWithLastServerReference();
    Platform::ComPtr<Platform::IClassFactory> factory;
    if (HRESULT hr = Module().GetClassObject(KELvo::CLSID_TaskScheduler, Platform::IID_IClassFactory,
                                             factory.PutVoid());
        Platform::FAILED(hr))
        return hr;
    Platform::DWORD cookie = 0;
    if (HRESULT hr = Platform::CoRegisterClassObject(KELvo::CLSID_TaskScheduler, factory.Get(),
                                                     Platform::CLSCTX_LOCAL_SERVER, Platform::REGCLS_MULTIPLEUSE,
                                                     &cookie);
        Platform::FAILED(hr))
        return hr;
    // Clients reach the class through the program's socket, once the class object is there.
    std::optional<Platform::Ipc::Server> server;
    try {
        server.emplace(Platform::Ipc::Server::ProgramName());
    } catch (const Platform::ComError& e) {
        Platform::CoRevokeClassObject(cookie);
        return e.Error();
    }
    Platform::Sync::Wait(stop, Platform::Sync::INFINITE);
    server->Stop(); // the peers' references go before the class does
    StopTaskScheduler();
    Platform::CoRevokeClassObject(cookie);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto done = kTool.AnswerHelpAndVersion(argc, argv)) return *done;
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    const SchedulerSwitch found = FindSchedulerSwitch(commandLine);
    if (argc > 1 && !Platform::CommandLine::NamesASwitch(argc, argv, {"RegServer", "UnregServer"}))
        return kTool.UnknownArgument(argc, argv);
    if (Platform::FAILED(Platform::CoInitializeEx(nullptr, Platform::COINIT_MULTITHREADED))) return 1;
    Module().Init();
    int rc = 0;
    switch (found) {
    case SchedulerSwitch::RegServer: rc = RegisterScheduler(); break;
    case SchedulerSwitch::UnregServer: rc = UnregisterScheduler(); break;
    case SchedulerSwitch::None: rc = RunServer(); break;
    }
    Module().Term();
    Platform::CoUninitialize();
    return rc;
}
