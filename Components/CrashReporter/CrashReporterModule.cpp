/*
 * Holds the reporter's class table in one constant-initialised module object and turns a command
 * line into an action. The process initialises the module first, then registers, unregisters or
 * serves through it, and terminates it last.
 */
#include "Components/CrashReporter/CrashReporterModule.h"

#include "Components/Common/Module/ModuleLock.h"
#include "Components/CrashReporter/CrashReporter.h"
#include "Components/CrashReporter/CrashReporterObject.h"
#include "Components/CrashReporter/HardErrorHandler.h"
#include "Components/Orb/Starter/CommandWords.h"

namespace KELvo::Report {

namespace {

constexpr unsigned kAppIdScript = 201;

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_CrashReporter, Platform::CreatorOf<CCrashReporter>, RegistryScript<101>},
    {&ClassInfo_HardErrorHandler, Platform::CreatorOf<CHardErrorHandler>, RegistryScript<102>},
};

// Every object holds a lock on this module while it lives, so the process serves while a
// client holds any of them.
class CReporterModule final : public CModule {
public:
    constexpr explicit CReporterModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}
    void Init() override
    {
        CModule::Init();
        // Set once the base is initialised and cleared before the base terminates, so objects are
        // given this module to lock only between those two points.
        SetLockingModule(this);
    }
    void Term() override
    {
        SetLockingModule(nullptr);
        CModule::Term();
    }
};

constinit CReporterModule g_module(kObjects);

} // namespace

CModule& Module()
{
    return g_module;
}

ReporterSwitch FindReporterSwitch(std::string_view commandLine)
{
    constexpr std::string_view kSwitches[] = {"UnregServer", "RegServer"};
    const auto found = Starter::FindCommandWord(commandLine, kSwitches);
    if (!found) return ReporterSwitch::None;
    // The test relies on the order of kSwitches: position 0 is UnregServer, 1 is RegServer.
    // Reordering the array means changing this line too.
    return found->word == 0 ? ReporterSwitch::UnregServer : ReporterSwitch::RegServer;
}

HRESULT RegisterReporter()
{
    // The result is dropped on purpose; only the classes' registration decides the returned
    // status.
    g_module.UpdateRegistryFromResourceD(kAppIdScript, true);
    return g_module.RegisterServer();
}

HRESULT UnregisterReporter()
{
    g_module.UpdateRegistryFromResourceD(kAppIdScript, false);
    return g_module.UnregisterServer();
}

} // namespace KELvo::Report
