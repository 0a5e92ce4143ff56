// DeskGate: the desktop gateway, the process that serves DeskGateControl.
//
//   DeskGate -RegServer | /RegServer      writes the class's and the program's keys and its event source
//   DeskGate -UnregServer | /UnregServer  removes them
//   DeskGate                              serves
//   DeskGate --help | -h | --version      answers and ends
// A command line with words and no switch starts nothing: it is bad usage (status 2).
//
// Started by a client as the local server of its class, it serves while the control object
// or any wrapper is held and ends when the last lock goes (the module sets the process's
// stop event), when that event is set from outside, or on SIGTERM and SIGINT. Started
// otherwise (by its unit, or by hand in the foreground) it is the service "KelvoDeskGate":
// it makes the control object itself, starts it, serves the class with that same instance,
// and on the stop control stops and releases it.
//
// Exit status: 0, the failing HRESULT of a registration or of the start, 1 when the object
// runtime cannot be started.
#include "Components/DeskGate/DeskGateControl.h"
#include "Components/DeskGate/DeskGateModule.h"
#include "Components/DeskGate/RemoteWrapper.h"
#include "Components/Orb/Starter/CommandWords.h"
#include "Platform/Base/CommandLine.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ServerProcessEnding.h"
#include "Platform/Ipc/Server.h"
#include "Platform/Service/ServiceHost.h"
#include "Platform/Sync/KernelObjects.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Platform::HRESULT;
using namespace KELvo::DeskGate;
namespace Svc = Platform::Service;

constexpr std::string_view kUsage =
    "usage: DeskGate [-RegServer | /RegServer | -UnregServer | /UnregServer]\n"
    "       DeskGate --help | -h | --version\n"
    "Without a switch it runs the desktop gateway: as the local server of its class when a\n"
    "client started it, else as the service KelvoDeskGate.\n";
constexpr Platform::CommandLine::Tool kTool("DeskGate", kUsage, KELVO_VERSION_TEXT);

// A client that starts a class's server program tells it where to report that it listens.
bool StartedByClient()
{
    return std::getenv("KELVO_IPC_READY_FD") != nullptr;
}

// The class object registered and the program's socket listening, for as long as it lives.
class ClassServing {
public:
    HRESULT Begin()
    {
        // A failure to register the class object is not fatal: the process still waits
        // for its stop event.
        Platform::CoRegisterClassObject(KELvo::CLSID_DeskGateControl, &CDeskGateControlFactory::Instance(),
                                        Platform::CLSCTX_LOCAL_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie_);
        try {
            server_.emplace(Platform::Ipc::Server::ProgramName());
        } catch (const Platform::ComError& e) {
            End();
            return e.Error();
        }
        return Platform::S_OK;
    }
    void End()
    {
        if (server_) server_->Stop(); // the peers' references go before the class does
        server_.reset();
        CDeskGateControlFactory::Instance().DisconnectInstance();
        if (cookie_) Platform::CoRevokeClassObject(cookie_);
        cookie_ = 0;
    }

private:
    Platform::DWORD cookie_ = 0;
    std::optional<Platform::Ipc::Server> server_;
};

int RunLocalServer()
{
    Platform::Sync::Event stop;
    if (HRESULT hr = KELvo::CreateProcessStopEvent(static_cast<std::uint32_t>(getpid()), stop); Platform::FAILED(hr))
        return hr;
    KELvo::StopOnSignals(stop);
    // It ends with its last server reference: a client that comes then starts a new one.
    Platform::EndWithLastServerReference();
    FreeIdleModulesOnRelease(true);
    ClassServing serving;
    if (HRESULT hr = serving.Begin(); Platform::FAILED(hr)) return hr;
    Platform::Sync::Wait(stop, Platform::Sync::INFINITE);
    serving.End();
    return 0;
}

int RunAsService()
{
    int rc = 0;
    HRESULT startFailure = Platform::S_OK;
    try {
        rc = static_cast<int>(Svc::RunService(kServiceName, [&](Svc::ServiceContext& service) {
            Platform::Sync::Event stop;
            if (HRESULT hr = KELvo::CreateProcessStopEvent(static_cast<std::uint32_t>(getpid()), stop);
                Platform::FAILED(hr)) {
                service.SetStatus({Svc::SERVICE_STOPPED, 0, Svc::ERROR_SERVICE_SPECIFIC_ERROR,
                                   static_cast<Platform::DWORD>(hr)});
                return;
            }
            service.SetControlHandler([&](Platform::DWORD control) {
                if (control != Svc::SERVICE_CONTROL_STOP && control != Svc::SERVICE_CONTROL_SHUTDOWN) return;
                service.SetStatus({Svc::SERVICE_STOP_PENDING, 0, 0, 0, 1, 30000});
                stop.Set();
            });
            service.SetStatus({Svc::SERVICE_START_PENDING, 0, 0, 0, 1, 30000});
            ClassServing serving;
            Platform::ComPtr<KELvo::IDeskGateControl> control;
            HRESULT hr = serving.Begin();
            if (Platform::SUCCEEDED(hr))
                hr = CDeskGateControlFactory::Instance().CreateInstance(
                    nullptr, Platform::IidOf<KELvo::IDeskGateControl>(), control.PutVoid());
            if (Platform::SUCCEEDED(hr)) hr = control->Start();
            if (Platform::FAILED(hr)) {
                startFailure = hr;
                control = nullptr;
                serving.End();
                service.SetStatus({Svc::SERVICE_STOPPED, 0, Svc::ERROR_SERVICE_SPECIFIC_ERROR,
                                   static_cast<Platform::DWORD>(hr)});
                return;
            }
            service.SetStatus({Svc::SERVICE_RUNNING, Svc::SERVICE_ACCEPT_STOP | Svc::SERVICE_ACCEPT_SHUTDOWN});
            Platform::Sync::Wait(stop, Platform::Sync::INFINITE);
            control->Stop();
            control = nullptr;
            serving.End();
            service.SetStatus({Svc::SERVICE_STOPPED});
        }));
    } catch (const std::exception& e) {
        return kTool.Failure(e.what());
    }
    return Platform::FAILED(startFailure) ? startFailure : rc;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto done = kTool.AnswerHelpAndVersion(argc, argv)) return *done;
    const DeskGateSwitch found = FindDeskGateSwitch(KELvo::Starter::JoinArguments(argc, argv));
    if (argc > 1 && !Platform::CommandLine::NamesASwitch(argc, argv, {"RegServer", "UnregServer"}))
        return kTool.UnknownArgument(argc, argv);
    if (Platform::FAILED(Platform::CoInitializeEx(nullptr, Platform::COINIT_MULTITHREADED))) return 1;
    Module().Init();
    int rc = 0;
    switch (found) {
    case DeskGateSwitch::RegServer: rc = RegisterDeskGate(); break;
    case DeskGateSwitch::UnregServer: rc = UnregisterDeskGate(); break;
    case DeskGateSwitch::None: rc = StartedByClient() ? RunLocalServer() : RunAsService(); break;
    }
    Module().Term();
    Platform::CoUninitialize();
    return rc;
}
