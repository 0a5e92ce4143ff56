#include "Components/Crew/CrewSettings.h"

#include "Platform/Registry/Key.h"

namespace KELvo::Crew {

namespace Registry = Platform::Registry;

std::uint32_t ReadCrewSetting(std::string_view name, std::uint32_t def)
{
    Registry::Key key;
    if (Registry::Key::Root(Registry::RootKey::LocalMachine)
            .Create(kCrewKeyPath, key, Registry::KEY_READ | Registry::KEY_WRITE) != Registry::ERROR_SUCCESS)
        return def;
    std::uint32_t value = def;
    // A missing value, or one of another type, is replaced by the default.
    if (key.QueryOrCreateDword(name, def, value) != Registry::ERROR_SUCCESS)
        return def;
    return value;
}

CrewSettings ReadCrewSettings()
{
    CrewSettings s;
    s.threadIdleTimeout = ReadCrewSetting("ThreadIdleTimeout", kDefaultThreadIdleTimeout);
    s.analyzeTimeout = ReadCrewSetting("AnalyzeTimeout", kDefaultAnalyzeTimeout);
    s.maxThreads = ReadCrewSetting("MaxThreads", kDefaultMaxThreads);
    s.concurrency = ReadCrewSetting("Concurrency", kDefaultConcurrency);
    s.threadStackSize = ReadCrewSetting("ThreadStackSize", kDefaultThreadStackSize);
    return s;
}

std::uint32_t ReadPoolEnabled()
{
    return ReadCrewSetting("PoolEnabled", kDefaultPoolEnabled);
}

} // namespace KELvo::Crew
