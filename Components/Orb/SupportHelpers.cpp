#include "Components/Orb/SupportHelpers.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Orb/OrbHost.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Registry/Key.h"

#include <dlfcn.h>

namespace KELvo::Orb {

namespace {

namespace Reg = Platform::Registry;

constexpr const char* kEventLogSettings = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\EventLog";
constexpr const char* kDefaultRegistrar = "EventRegistrar.dll";
// The name is read into a buffer of 260 characters with its terminator.
constexpr std::size_t kRegistrarNameLimit = 259;
constexpr Platform::LONG kErrorProcNotFound = 127;
constexpr std::uint32_t kManagerDisplayNameId = 0x100;
constexpr std::uint32_t kManagerTypesSupported = 7; // error, warning, information

using RegisterSourceFn = HRESULT (*)(const char16_t* source, const char16_t* eventMessageFile,
                                     const char16_t* displayNameFile, const char16_t* categoryMessageFile,
                                     const char16_t* parameterMessageFile, std::uint32_t displayNameId,
                                     std::uint32_t typesSupported, std::uint32_t categoryCount);
using UnregisterSourceFn = HRESULT (*)(const char16_t* source);

// The registrar, loaded for one call and freed after it on every way out.
class CRegistrar {
public:
    CRegistrar() : handle_(dlopen(RegistrarFileName().c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (!handle_) ThrowComError(Platform::HRESULT_FROM_WIN32(Platform::ERROR_MOD_NOT_FOUND));
    }
    ~CRegistrar() { dlclose(handle_); }
    CRegistrar(const CRegistrar&) = delete;
    CRegistrar& operator=(const CRegistrar&) = delete;

    template <class Fn>
    Fn Find(const char* name) const
    {
        auto fn = reinterpret_cast<Fn>(dlsym(handle_, name));
        if (!fn) ThrowComError(Platform::HRESULT_FROM_WIN32(kErrorProcNotFound));
        return fn;
    }

private:
    void* handle_;
};

void RaiseFailure(HRESULT hr)
{
    if (Platform::FAILED(hr)) ThrowComError(hr);
}

} // namespace

std::string RegistrarFileName()
{
    Reg::Key key;
    std::string name;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kEventLogSettings, key, Reg::KEY_READ) != 0 ||
        key.QueryString("DllFileName", name) != 0 || Platform::Utf8ToUtf16(name).size() > kRegistrarNameLimit)
        return kDefaultRegistrar;
    return name;
}

HRESULT RegistrarRegisterSource(const std::u16string& source, const char16_t* eventMessageFile,
                                const char16_t* displayNameFile, const char16_t* categoryMessageFile,
                                const char16_t* parameterMessageFile, std::uint32_t displayNameId,
                                std::uint32_t typesSupported, std::uint32_t categoryCount)
{
    return Platform::ComBoundary([&] {
        HRESULT hr;
        {
            CRegistrar registrar;
            hr = registrar.Find<RegisterSourceFn>("RegisterSource")(source.c_str(), eventMessageFile, displayNameFile,
                                                                    categoryMessageFile, parameterMessageFile,
                                                                    displayNameId, typesSupported, categoryCount);
        }
        RaiseFailure(hr);
        return Platform::S_OK;
    });
}

HRESULT RegistrarUnregisterSource(const std::u16string& source)
{
    return Platform::ComBoundary([&] {
        HRESULT hr;
        {
            CRegistrar registrar;
            hr = registrar.Find<UnregisterSourceFn>("UnregisterSource")(source.c_str());
        }
        RaiseFailure(hr);
        return Platform::S_OK;
    });
}

HRESULT RegisterModuleEventSource(const std::string& modulePath, const std::u16string& source,
                                  std::uint32_t displayNameId, std::uint32_t typesSupported,
                                  std::uint32_t categoryCount, bool parameterFile)
{
    const std::u16string path = Platform::Utf8ToUtf16(modulePath);
    return RegistrarRegisterSource(source, path.c_str(), path.c_str(), categoryCount ? path.c_str() : nullptr,
                                   parameterFile ? path.c_str() : nullptr, displayNameId, typesSupported,
                                   categoryCount);
}

HRESULT RegisterManagerEventSource(const std::string& programPath)
{
    return RegisterModuleEventSource(programPath, Platform::Utf8ToUtf16(kManagerEventSource), kManagerDisplayNameId,
                                     kManagerTypesSupported, 0, false);
}

HRESULT UnregisterManagerEventSource()
{
    return RegistrarUnregisterSource(Platform::Utf8ToUtf16(kManagerEventSource));
}

std::vector<RegistryReplacement> ManagerRegistryReplacements(const std::string& programPath)
{
    const std::size_t slash = programPath.rfind('/');
    return {
        {"MODULE_FULL", programPath},
        {"MODULE_NAME", slash == std::string::npos ? programPath : programPath.substr(slash + 1)},
        {"COMPANY_NAME", "VORQUEN"},
        {"PRODUCT_NAME", "Kelvo Communications Suite"},
        {"PRODUCT_VERSION", "CurrentVersion"},
    };
}

CTimerQueueHolder::CTimerQueueHolder(Platform::Sync::Clock& clock)
    : queue_(std::make_unique<Platform::Sync::TimerQueue>(clock))
{
}

CTimerHolder::CTimerHolder(CTimerQueueHolder& queue, std::function<void()> callback, std::uint32_t dueMs,
                           std::uint32_t periodMs)
    : queue_(queue)
{
    if (HRESULT hr = queue_.Get().CreateTimer(std::move(callback), dueMs, periodMs, timer_); Platform::FAILED(hr))
        ThrowComError(hr);
}

CTimerHolder::~CTimerHolder()
{
    queue_.Get().DeleteTimer(timer_, false); // a callback still running ends by itself
}

} // namespace KELvo::Orb
