// The four exports of the library EventRegistrar, which the set-up loads for its
// self-registration and every module for its event source, by path, one call at a time.
#include "Components/Logging/EventLog/Registrar.h"

#include "Platform/Sync/Clock.h"

#include <cstdint>

// Gives four functions C linkage and default visibility, so a loader can find them by their plain
// names, and passes each call on to KELvo::EventRegistrar, whose HRESULT goes back unchanged.
#define KELVO_REGISTRAR_EXPORT extern "C" __attribute__((visibility("default")))

KELVO_REGISTRAR_EXPORT Platform::HRESULT RegisterSource(const char16_t* source, const char16_t* eventMessageFile,
                                                        const char16_t* displayNameFile,
                                                        const char16_t* categoryMessageFile,
                                                        const char16_t* parameterMessageFile,
                                                        std::uint32_t displayNameId, std::uint32_t typesSupported,
                                                        std::uint32_t categoryCount)
{
    // The neighbouring parameters share their types, so a swapped pair would still compile; keep
    // the order equal to the declaration's.
    return KELvo::EventRegistrar::RegisterSource(source, eventMessageFile, displayNameFile, categoryMessageFile,
                                                 parameterMessageFile, displayNameId, typesSupported, categoryCount);
}

KELVO_REGISTRAR_EXPORT Platform::HRESULT UnregisterSource(const char16_t* source)
{
    return KELvo::EventRegistrar::UnregisterSource(source);
}

KELVO_REGISTRAR_EXPORT Platform::HRESULT DllRegisterServer()
{
    // The clock times the bounded waits for the registration mutex.
    return KELvo::EventRegistrar::RegisterLog(Platform::Sync::SteadyClock::instance());
}

// Needs no clock, since removing the log takes no mutex.
KELVO_REGISTRAR_EXPORT Platform::HRESULT DllUnregisterServer() { return KELvo::EventRegistrar::UnregisterLog(); }
