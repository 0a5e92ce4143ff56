#include "Components/Crew/CrewSettings.h"

#include "Platform/Base/StateRoot.h"
#include "Platform/Registry/Key.h"

#include <mutex>
#include <string>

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

// The key opened for reading only; false when it is missing.
bool OpenCrewKeyToRead(Registry::Key& key)
{
    return Registry::Key::Root(Registry::RootKey::LocalMachine).Open(kCrewKeyPath, key, Registry::KEY_READ) ==
           Platform::ERROR_SUCCESS;
}

} // namespace

std::uint32_t ReadCrewSetting(std::string_view name, std::uint32_t def)
{
    // Settings are read far more often than they are missing: a value already stored as a DWORD
    // is read without the write transaction that creating the key and the value takes.
    Registry::Key key;
    std::uint32_t value = 0;
    if (OpenCrewKeyToRead(key) && key.QueryDword(name, value) == Platform::ERROR_SUCCESS)
        return value;
    if (!OpenCrewKey(key))
        return def;
    return Setting(key, name, def);
}

CrewSettings ReadCrewSettings()
{
    CrewSettings s;
    Registry::Key key;
    // All of them stored as DWORDs: read without writing.
    if (OpenCrewKeyToRead(key) && key.QueryDword("ThreadIdleTimeout", s.threadIdleTimeout) == Platform::ERROR_SUCCESS &&
        key.QueryDword("AnalyzeTimeout", s.analyzeTimeout) == Platform::ERROR_SUCCESS &&
        key.QueryDword("MaxThreads", s.maxThreads) == Platform::ERROR_SUCCESS &&
        key.QueryDword("Concurrency", s.concurrency) == Platform::ERROR_SUCCESS &&
        key.QueryDword("ThreadStackSize", s.threadStackSize) == Platform::ERROR_SUCCESS)
        return s;
    s = CrewSettings{};
    // One opening of the key for the rest: each opening is a write transaction.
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

struct PoolEnabledReader::OpenKey {
    std::mutex lock;
    std::string root; // the state root the key was opened in
    Registry::Key key;
    // The last value read and the store's stamp it was read under; `known` when the stamp was
    // the same before and after the reading.
    bool known = false;
    std::uint64_t stamp = 0;
    std::uint32_t value = 0;
};

PoolEnabledReader::PoolEnabledReader() : open_(std::make_shared<OpenKey>()) {}

std::uint32_t PoolEnabledReader::operator()() const
{
    // The lock covers the copy of the open key, not the reading: the hive orders the readings.
    const std::string root = Platform::StateRoot().string();
    Registry::Key key;
    bool open = false;
    std::uint64_t before = 0;
    bool stamped = false;
    {
        std::lock_guard g(open_->lock);
        if (open_->root == root) {
            key = open_->key;
            open = true;
            // The store unchanged since the last value was read: that value stands.
            stamped = key.ChangeStamp(before);
            if (stamped && open_->known && open_->stamp == before)
                return open_->value;
        }
    }
    std::uint32_t value = 0;
    if (open && key.QueryDword("PoolEnabled", value) == Platform::ERROR_SUCCESS) {
        std::uint64_t after = 0;
        std::lock_guard g(open_->lock);
        if (open_->root == root) {
            open_->known = stamped && key.ChangeStamp(after) && after == before;
            open_->stamp = before;
            open_->value = value;
        }
        return value;
    }
    if (OpenCrewKeyToRead(key) && key.QueryDword("PoolEnabled", value) == Platform::ERROR_SUCCESS) {
        std::lock_guard g(open_->lock);
        open_->key = std::move(key);
        open_->root = root;
        open_->known = false;
        return value;
    }
    return ReadPoolEnabled();
}

} // namespace KELvo::Crew
