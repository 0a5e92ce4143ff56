#include "Components/Switchboard/Engine/EngineSettings.h"

#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Registry/Key.h"

#include <mutex>

namespace KELvo {

namespace Reg = Platform::Registry;

namespace {

// The process-wide key; a copy is taken for each read so that reopening never pulls a
// key from under a reader.
std::mutex g_keyLock;
Reg::Key g_key;     // guarded by g_keyLock
bool g_open = false; // guarded by g_keyLock

bool CurrentKey(Reg::Key& out)
{
    std::lock_guard<std::mutex> g(g_keyLock);
    if (!g_open) return false;
    out = g_key;
    return true;
}

} // namespace

void OpenEngineSettings()
{
    Reg::Key key;
    const std::string path = SuiteKeyPath(kEngineSettingsKey);
    Reg::LONG rc = Reg::Key::Root(Reg::RootKey::LocalMachine).Open(path, key, Reg::KEY_READ | Reg::KEY_WRITE);
    if (rc != Reg::ERROR_SUCCESS)
        rc = Reg::Key::Root(Reg::RootKey::LocalMachine).Create(path, key, Reg::KEY_READ | Reg::KEY_WRITE);
    std::lock_guard<std::mutex> g(g_keyLock);
    g_open = rc == Reg::ERROR_SUCCESS;
    g_key = g_open ? key : Reg::Key();
}

std::uint32_t ReadEngineSetting(std::string_view name, std::uint32_t def)
{
    Reg::Key key;
    if (!CurrentKey(key)) return def;
    std::uint32_t value = def;
    if (key.QueryOrCreateDword(name, def, value) != Reg::ERROR_SUCCESS) return def;
    return value;
}

std::string ReadEngineStringSetting(std::string_view name, std::string_view def)
{
    Reg::Key key;
    if (!CurrentKey(key)) return std::string(def);
    std::string value;
    if (key.QueryOrCreateString(name, def, value) != Reg::ERROR_SUCCESS) return std::string(def);
    return value;
}

std::u16string ReadCallerIdReplacement()
{
    constexpr std::size_t kBufferChars = 1000; // a value must leave room for its terminator
    Reg::Key key;
    if (!CurrentKey(key)) return {};
    std::string text;
    if (key.QueryString("CallerIdReplacement", text) != Reg::ERROR_SUCCESS) return {};
    std::u16string wide = Platform::Utf8ToUtf16(text);
    if (wide.empty() || wide.size() >= kBufferChars) return {};
    return wide;
}

} // namespace KELvo
