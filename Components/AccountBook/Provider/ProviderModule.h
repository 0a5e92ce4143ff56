// The AccountBookProvider module object: the skeleton's module with the provider class,
// which also registers and removes the event source "Kelvo User Directory" through the
// event-log registrar (a failure there fails neither).
#pragma once
#include "Components/Common/Module/Module.h"

namespace KELvo::AccountBook {

class CProviderModule final : public CModule {
public:
    constexpr explicit CProviderModule(std::span<const ObjectMapEntry> objects) : CModule(objects) {}

    // The module's choice of language, then the machine's resource library suffix (below).
    void Init() override;
    HRESULT RegisterServer() override;
    HRESULT UnregisterServer() override;
};

// The language of the resource library that the Localization key's
// "DefaultResourceLibrarySuffix" names for this module (the module's file name followed by
// the suffix, beside it: "RUS" names AccountBookProviderRUS). The module carries every
// language's texts itself, so the suffix stands for the language such a library holds:
// "ENU" English, "RUS" Russian, in any case. 0 for no library: the value missing,
// unreadable or longer than 19 characters, or a suffix naming no language of the suite.
Platform::EventLog::LANGID ResourceLibraryLanguage();

// The one module object: objects hold their Platform::ServerLock on it.
CProviderModule& Module();

// Through the registrar named by the EventLog key's DllFileName (else "EventRegistrar.dll"):
// the module file as message and display-name file, display name 0x40040001, 7 categories,
// no parameter file. The registrar's result, or the Win32 error of a registrar that cannot
// be loaded or lacks the export.
HRESULT RegisterDirectoryEventSource(const std::string& modulePath);
HRESULT UnregisterDirectoryEventSource();

} // namespace KELvo::AccountBook
