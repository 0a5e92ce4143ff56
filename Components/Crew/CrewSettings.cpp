#include "Components/Crew/CrewSettings.h"

#include "Platform/Registry/Key.h"

namespace KELvo::Crew {

namespace Registry = Platform::Registry;

namespace {

// The Crew key, created when it is missing.
bool OpenCrewKey(Registry::Key& key)
{
    return Registry::Key::Root(Registry::RootKey::LocalMachine)
               .Create(kCrewKeyPath, key, Registry::KEY_READ | Registry::KEY_WRITE) == Platform::ERROR_SUCCESS;
}

std::uint32_t Setting(const Registry::Key& key, std::string_view name, std::uint32_t def)
{
    std::uint32_t value = def;
    // A missing value, or one of another type, is replaced by the default.
    if (key.QueryOrCreateDword(name, def, value) != Platform::ERROR_SUCCESS)
        return def;
    return value;
}

} // namespace

std::uint32_t ReadCrewSetting(std::string_view name, std::uint32_t def)
{
    Registry::Key key;
    if (!OpenCrewKey(key))
        return def;
    return Setting(key, name, def);
}

CrewSettings ReadCrewSettings()
{
    CrewSettings s;
    // One opening of the key for all of them: each opening is a write transaction.
    Registry::Key key;
    if (!OpenCrewKey(key))
        return s;
    s.threadIdleTimeout = Setting(key, "ThreadIdleTimeout", kDefaultThreadIdleTimeout);
    s.analyzeTimeout = Setting(key, "AnalyzeTimeout", kDefaultAnalyzeTimeout);
    s.maxThreads = Setting(key, "MaxThreads", kDefaultMaxThreads);
    s.concurrency = Setting(key, "Concurrency", kDefaultConcurrency);
    s.threadStackSize = Setting(key, "ThreadStackSize", kDefaultThreadStackSize);
    return s;
}

std::uint32_t ReadPoolEnabled()
{
    return ReadCrewSetting("PoolEnabled", kDefaultPoolEnabled);
}

} // namespace KELvo::Crew
