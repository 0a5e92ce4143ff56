// ORBHost: a local server of the single-use class _ORBHost. Every client that creates the
// class starts a process of its own, names it with Init and has its active objects created
// in it with CreateLocalInstance, each handed back inside an active proxy. The process ends
// when the last reference to what it served goes (the server lock count reaches zero and
// the module sets the process's stop event), or when someone else sets that event.
//
//   ORBHost ... -RegServer | /RegServer      writes the class's keys
//   ORBHost ... -UnregServer | /UnregServer  removes them
//   ORBHost                                  serves
//   ORBHost --help | -h | --version          answers and ends
// A switch counts only as the whole rest of the command line after a '-' or '/'. A command
// line with words and no switch starts nothing: it is bad usage.
#include "Components/Common/Module/Module.h"
#include "Components/Orb/CallTimeoutSetting.h"
#include "Components/Orb/OrbEvents.h"
#include "Components/Orb/OrbHost.h"
#include "Components/Orb/OrbMessages.h"
#include "Components/Orb/SupportHelpers.h"
#include "Platform/Base/CommandLine.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ServerProcessEnding.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Ipc/Server.h"
#include "Platform/Sync/KernelObjects.h"

#include <optional>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

using namespace KELvo::Orb;
using Platform::HRESULT;

HRESULT CreateHost(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    return Platform::ComBoundary([&] { return CreateLocalHost()->QueryInterface(riid, ppv); });
}

// The program's one class. Its objects hold their locks on the manager's module object,
// whose count is the process's: the last one going sets this process's stop event.
class COrbHostModule final : public KELvo::CModule {
public:
    using CModule::CModule;

protected:
    // The script names the program with the manager's fixed texts, whatever the version.
    std::vector<KELvo::RegistryReplacement> MakeRegistryReplacements(std::span<const unsigned>) override
    {
        return ManagerRegistryReplacements(Path());
    }
};

const KELvo::ObjectMapEntry kObjects[] = {
    {&KELvo::ClassInfo__ORBHost, &CreateHost, KELvo::RegistryScript<100>, Platform::FactoryKind::SingleUse},
};

constinit COrbHostModule g_module(kObjects);

constexpr std::string_view kUsage = "usage: ORBHost [-RegServer | /RegServer | -UnregServer | /UnregServer]\n"
                                    "       ORBHost --help | -h | --version\n"
                                    "Without a switch it serves one client's active objects.\n";
constexpr Platform::CommandLine::Tool kTool("ORBHost", kUsage, KELVO_VERSION_TEXT);

enum class Switch { None, RegServer, UnregServer };

// The first place after a '-' or '/' whose whole rest is a switch decides; the others are
// skipped, so a switch followed by anything else is no switch at all.
Switch FindSwitch(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (line[at] != '-' && line[at] != '/') continue;
        const char* rest = line.c_str() + at + 1;
        if (strcasecmp(rest, "UnregServer") == 0) return Switch::UnregServer;
        if (strcasecmp(rest, "RegServer") == 0) return Switch::RegServer;
    }
    return Switch::None;
}

int RunServer()
{
    // Any number of hosts run side by side; a stop event that is already there is reported
    // (someone may be waiting to end this process) but does not stop the host.
    const std::string stopName = KELvo::FormatProcessStopEventName(static_cast<std::uint32_t>(getpid()));
    Platform::Sync::Event stop;
    bool existed = false;
    if (HRESULT hr = Platform::Sync::Event::Create(true, false, stopName, stop, &existed); Platform::FAILED(hr))
        return hr;
    if (existed) ReportOrbEvent(Platform::EventLog::CategoryGeneral, MSG_ORB_E_OBJECT_EXISTS, {stopName});
    // It ends with its last server reference: a client that comes then starts a new one.
    Platform::EndWithLastServerReference();
    // The active objects served here tell subscribers in other processes as the manager's do.
    ApplyCallTimeoutSetting();

    Platform::ComPtr<Platform::IClassFactory> factory;
    if (HRESULT hr = g_module.GetClassObject(KELvo::CLSID__ORBHost, Platform::IID_IClassFactory, factory.PutVoid());
        Platform::FAILED(hr))
        return hr;
    // Single use: the first creation takes the class object out of the process's table.
    Platform::DWORD cookie = 0;
    if (HRESULT hr = Platform::CoRegisterClassObject(KELvo::CLSID__ORBHost, factory.Get(), Platform::CLSCTX_LOCAL_SERVER,
                                                     Platform::REGCLS_SINGLEUSE, &cookie);
        Platform::FAILED(hr))
        return hr;
    factory = nullptr;
    // Listening is what lets the waiting client in: the class object is registered first.
    // Each host listens under a name of its own, which it tells the client that started it:
    // the next client finds no host by the program's name and starts a process of its own.
    std::optional<Platform::Ipc::Server> server;
    try {
        server.emplace(Platform::Ipc::Server::ProgramName() + "." + std::to_string(getpid()));
    } catch (const Platform::ComError& e) {
        Platform::CoRevokeClassObject(cookie);
        return e.Error();
    }
    Platform::Sync::Wait(stop, Platform::Sync::INFINITE); // the stop paths: the last server lock, the tray monitor
    server->Stop();
    Platform::CoRevokeClassObject(cookie); // already gone when the class was used
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto done = kTool.AnswerHelpAndVersion(argc, argv)) return *done;
    if (argc > 1 && !Platform::CommandLine::NamesASwitch(argc, argv, {"RegServer", "UnregServer"}))
        return kTool.UnknownArgument(argc, argv);
    if (HRESULT hr = Platform::CoInitializeEx(nullptr, Platform::COINIT_MULTITHREADED); Platform::FAILED(hr)) return hr;
    g_module.Init();
    int rc = 0;
    {
        CEventSourceHold source; // the manager's source: the host writes the manager's events
        switch (FindSwitch(argc, argv)) {
        case Switch::RegServer: rc = g_module.RegisterServer(); break;
        case Switch::UnregServer: rc = g_module.UnregisterServer(); break;
        case Switch::None: rc = RunServer(); break;
        }
    }
    g_module.Term();
    Platform::CoUninitialize();
    return rc;
}
