#include "Components/Orb/SupportHelpers.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/EventRegistrar.h"
#include "Components/Orb/OrbHost.h"
#include "Platform/Com/Bstr.h"

namespace KELvo::Orb {

namespace {

constexpr std::uint32_t kManagerDisplayNameId = 0x100;
constexpr std::uint32_t kManagerTypesSupported = 7; // error, warning, information

// The manager reports a failed registration as an error of its own, with the message
// text, and a success as S_OK whatever the registrar answered.
HRESULT AsManagerResult(HRESULT hr)
{
    return Platform::ComBoundary([&] {
        if (Platform::FAILED(hr)) ThrowComError(hr);
        return Platform::S_OK;
    });
}

} // namespace

std::string RegistrarFileName()
{
    return EventRegistrarFileName();
}

HRESULT RegistrarUnregisterSource(const std::u16string& source)
{
    return AsManagerResult(UnregisterModuleEventSource(source));
}

HRESULT RegisterModuleEventSource(const std::string& modulePath, const std::u16string& source,
                                  std::uint32_t displayNameId, std::uint32_t typesSupported,
                                  std::uint32_t categoryCount, bool parameterFile)
{
    return AsManagerResult(KELvo::RegisterModuleEventSource(modulePath, source, displayNameId, typesSupported,
                                                            categoryCount, parameterFile));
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
