// The suite's event-log registrar as the modules use it: the library named by the
// EventLog\DllFileName setting, loaded for one call to register or remove an event
// source of the suite's log and unloaded after it.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace KELvo {

// The registrar library: HKLM Software\VORQUEN\Kelvo Communications Suite\CurrentVersion\
// EventLog value DllFileName when it is a non-empty string of at most 259 characters,
// else "EventRegistrar.dll". A relative name is looked up by the loader's search path, an
// absolute one is taken as is.
std::string EventRegistrarFileName();

// Registers the module file as the message file of the event source: the path as event
// message file and display-name file, as category message file when categoryCount is not
// 0, as parameter message file when parameterFile is set.
// A registrar that cannot be loaded gives HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), one
// without the export HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND); otherwise the registrar's
// own result is returned as it is. The thread's error information is left alone: a caller
// that reports the failure as an error of its own does so itself.
Platform::HRESULT RegisterModuleEventSource(const std::string& modulePath, std::u16string_view source,
                                            std::uint32_t displayNameId, std::uint32_t typesSupported,
                                            std::uint32_t categoryCount, bool parameterFile);

// Removes the event source through the registrar; results as above.
Platform::HRESULT UnregisterModuleEventSource(std::u16string_view source);

} // namespace KELvo
