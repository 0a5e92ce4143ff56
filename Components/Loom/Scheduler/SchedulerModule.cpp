#include "Components/Loom/Scheduler/SchedulerModule.h"

#include "Components/Loom/Loom.h"
#include "Components/Loom/Scheduler/TaskScheduler.h"

#include <strings.h>

namespace KELvo::Scheduler {

namespace {

constexpr unsigned kProgramScript = 100;
// The suite's component category is a script of its own, never run to unregister: that would
// take its name away, and the category stays, as other programs' classes belong to it too.
constexpr unsigned kCategoryScript = 102;

const ObjectMapEntry kObjects[] = {
    {&ClassInfo_TaskScheduler, &CreateTaskScheduler, RegistryScript<101>},
};

constinit CModule g_module(kObjects);

bool SameNoCase(std::string_view text, std::string_view name)
{
    return text.size() == name.size() && strncasecmp(text.data(), name.data(), name.size()) == 0;
}

} // namespace

CModule& Module()
{
    return g_module;
}

SchedulerSwitch FindSchedulerSwitch(std::string_view commandLine)
{
    for (std::size_t at = commandLine.find_first_of("-/"); at != std::string_view::npos;
         at = commandLine.find_first_of("-/", at + 1)) {
        const std::string_view rest = commandLine.substr(at + 1);
        if (SameNoCase(rest, "RegServer")) return SchedulerSwitch::RegServer;
        if (SameNoCase(rest, "UnregServer")) return SchedulerSwitch::UnregServer;
    }
    return SchedulerSwitch::None;
}

HRESULT RegisterScheduler()
{
    if (HRESULT hr = g_module.UpdateRegistryFromResourceD(kCategoryScript, true); Platform::FAILED(hr)) return hr;
    if (HRESULT hr = g_module.UpdateRegistryFromResourceD(kProgramScript, true); Platform::FAILED(hr)) return hr;
    return g_module.RegisterServer();
}

HRESULT UnregisterScheduler()
{
    if (HRESULT hr = g_module.UpdateRegistryFromResourceD(kProgramScript, false); Platform::FAILED(hr)) return hr;
    return g_module.UnregisterServer();
}

} // namespace KELvo::Scheduler
