// CrashReporter: the local server of CrashReporter and HardErrorHandler.
//
//   CrashReporter -RegServer | /RegServer      writes the classes' and the program's keys
//   CrashReporter -UnregServer | /UnregServer  removes them
//   CrashReporter                              serves
//   CrashReporter --help | -h | --version      answers and ends
// A command line with words and no switch starts nothing: it is bad usage (status 2).
//
// It serves while objects of its classes are held and ends when the last lock goes (the
// module sets the process's stop event), when that event is set from outside, or on SIGTERM
// and SIGINT. Exit status: 0, the failing HRESULT of a registration or of the start, 1 when
// the object runtime cannot be started.
#include "Components/CrashReporter/CrashReporter.h"
#include "Components/CrashReporter/CrashReporterModule.h"
#include "Components/Orb/Starter/CommandWords.h"
#include "Platform/Base/CommandLine.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ServerProcessEnding.h"
#include "Platform/Ipc/Server.h"
#include "Platform/Sync/KernelObjects.h"

#include <csignal>
#include <cstdint>
#include <optional>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Platform::HRESULT;
using namespace KELvo::Report;

constexpr std::string_view kUsage =
    "usage: CrashReporter [-RegServer | /RegServer | -UnregServer | /UnregServer]\n"
    "       CrashReporter --help | -h | --version\n"
    "Without a switch it runs the crash reporter's server.\n";
constexpr Platform::CommandLine::Tool kTool("CrashReporter", kUsage, KELVO_VERSION_TEXT);

int RunServer()
{
    Platform::Sync::Event stop;
    if (HRESULT hr = KELvo::CreateProcessStopEvent(static_cast<std::uint32_t>(getpid()), stop); Platform::FAILED(hr))
        return hr;
    KELvo::StopOnSignals(stop);
    // It ends with its last server reference: a client that comes then starts a new one.
    Platform::EndWithLastServerReference();
    std::vector<Platform::DWORD> cookies;
    auto revoke = [&] {
        for (Platform::DWORD cookie : cookies) Platform::CoRevokeClassObject(cookie);
        cookies.clear();
    };
    for (const Platform::GUID* clsid : {&KELvo::CLSID_CrashReporter, &KELvo::CLSID_HardErrorHandler}) {
        Platform::ComPtr<Platform::IClassFactory> factory;
        Platform::DWORD cookie = 0;
        HRESULT hr = Module().GetClassObject(*clsid, Platform::IID_IClassFactory, factory.PutVoid());
        if (Platform::SUCCEEDED(hr))
            hr = Platform::CoRegisterClassObject(*clsid, factory.Get(), Platform::CLSCTX_LOCAL_SERVER,
                                                 Platform::REGCLS_MULTIPLEUSE, &cookie);
        if (Platform::FAILED(hr)) {
            revoke();
            return hr;
        }
        cookies.push_back(cookie);
    }
    // Clients reach the classes through the program's socket, once the class objects are there.
    std::optional<Platform::Ipc::Server> server;
    try {
        server.emplace(Platform::Ipc::Server::ProgramName());
    } catch (const Platform::ComError& e) {
        revoke();
        return e.Error();
    }
    Platform::Sync::Wait(stop, Platform::Sync::INFINITE);
    server->Stop(); // the peers' references go before the classes do
    revoke();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto done = kTool.AnswerHelpAndVersion(argc, argv)) return *done;
    const ReporterSwitch found = FindReporterSwitch(KELvo::Starter::JoinArguments(argc, argv));
    if (argc > 1 && !Platform::CommandLine::NamesASwitch(argc, argv, {"RegServer", "UnregServer"}))
        return kTool.UnknownArgument(argc, argv);
    if (Platform::FAILED(Platform::CoInitializeEx(nullptr, Platform::COINIT_MULTITHREADED))) return 1;
    Module().Init();
    int rc = 0;
    switch (found) {
    case ReporterSwitch::RegServer: rc = RegisterReporter(); break;
    case ReporterSwitch::UnregServer: rc = UnregisterReporter(); break;
    case ReporterSwitch::None: rc = RunServer(); break;
    }
    Module().Term();
    Platform::CoUninitialize();
    return rc;
}
