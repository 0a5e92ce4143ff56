#include "Components/Configuration/SettingsStore/EventSourceRegistration.h"

#include "Platform/Base/Win32Errors.h"
#include "Platform/Com/Bstr.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"

#include <dlfcn.h>

#include <mutex>
#include <vector>

namespace KELvo::SettingsStore {

namespace {

namespace Log = Platform::EventLog;

constexpr const char* kEventLogSettings = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\EventLog";
constexpr const char* kDefaultRegistrar = "EventRegistrar.dll";
// The registrar's name is read into a buffer of 260 characters with its terminator.
constexpr std::size_t kRegistrarNameLimit = 259;
constexpr std::uint32_t kDisplayNameId = 0x00040100u;
constexpr std::uint32_t kTypesSupported = 7; // error, warning, information
// The system's code for a library that lacks an export.
constexpr Platform::LONG kErrorProcNotFound = 127;

using RegisterSourceFn = Platform::HRESULT (*)(const char16_t* source, const char16_t* eventMessageFile,
                                               const char16_t* displayNameFile, const char16_t* categoryMessageFile,
                                               const char16_t* parameterMessageFile, std::uint32_t displayNameId,
                                               std::uint32_t typesSupported, std::uint32_t categoryCount);
using UnregisterSourceFn = Platform::HRESULT (*)(const char16_t* source);

// The registrar, loaded for one call and unloaded after it.
class Registrar {
public:
    Registrar() : handle_(dlopen(EventRegistrarFileName().c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~Registrar()
    {
        if (handle_) dlclose(handle_);
    }
    Registrar(const Registrar&) = delete;
    Registrar& operator=(const Registrar&) = delete;

    // The export, or the HRESULT of the Win32 error that stands for its absence.
    template <class Fn>
    Platform::HRESULT Find(const char* name, Fn* out) const
    {
        if (!handle_) return Platform::HRESULT_FROM_WIN32(Platform::ERROR_MOD_NOT_FOUND);
        *out = reinterpret_cast<Fn>(dlsym(handle_, name));
        return *out ? Platform::S_OK : Platform::HRESULT_FROM_WIN32(kErrorProcNotFound);
    }

private:
    void* handle_;
};

const std::u16string& SourceName16()
{
    static const std::u16string name = Platform::Utf8ToUtf16(kEventSourceName);
    return name;
}

std::mutex g_sourceMutex;
int g_sourceOpenings = 0; // guarded by g_sourceMutex
bool g_sourceOpen = false;

} // namespace

std::string EventRegistrarFileName()
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    std::string name;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kEventLogSettings, key, Reg::KEY_READ) != 0 ||
        key.QueryString("DllFileName", name) != 0 || name.empty() ||
        Platform::Utf8ToUtf16(name).size() > kRegistrarNameLimit)
        return kDefaultRegistrar;
    return name;
}

Platform::HRESULT RegisterEventSource(const std::string& messageModule)
{
    Registrar registrar;
    RegisterSourceFn fn = nullptr;
    if (Platform::HRESULT hr = registrar.Find("RegisterSource", &fn); Platform::FAILED(hr)) return hr;
    const std::u16string file = Platform::Utf8ToUtf16(messageModule);
    return fn(SourceName16().c_str(), file.c_str(), file.c_str(), nullptr, nullptr, kDisplayNameId, kTypesSupported,
              0);
}

Platform::HRESULT UnregisterEventSource()
{
    Registrar registrar;
    UnregisterSourceFn fn = nullptr;
    if (Platform::HRESULT hr = registrar.Find("UnregisterSource", &fn); Platform::FAILED(hr)) return hr;
    return fn(SourceName16().c_str());
}

void OpenEventSource()
{
    std::lock_guard lock(g_sourceMutex);
    if (g_sourceOpenings++ == 0)
        g_sourceOpen = Platform::SUCCEEDED(Log::RegisterSource(kEventSourceName, Log::ThisModule()));
}

void CloseEventSource()
{
    std::lock_guard lock(g_sourceMutex);
    if (--g_sourceOpenings == 0 && g_sourceOpen) {
        Log::UnregisterSource(kEventSourceName);
        g_sourceOpen = false;
    }
}

void WriteErrorEvent(std::uint32_t id, const std::vector<std::string>& inserts)
{
    {
        std::lock_guard lock(g_sourceMutex);
        if (!g_sourceOpen) return;
    }
    Log::ReportEvent(kEventSourceName, Log::EventType::Error, 0, id, inserts);
}

} // namespace KELvo::SettingsStore
