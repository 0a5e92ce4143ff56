// The list of installed telephony service providers, kept in the settings store in the
// shape every provider's set-up code reads: under the providers key, "NumProviders",
// "NextProviderID" and, for each index i from 0, "ProviderFilename<i>" and "ProviderID<i>".
//
// A provider is a module (shared library) exporting
//   CServiceProvider* TSPI_providerObject();                          the provider object
//   LONG TUISPI_providerInstall(void* callback, void* owner, DWORD id); optional
//   LONG TUISPI_providerRemove(void* callback, void* owner, DWORD id);  optional
// A file name without a folder names a module of the folder the telephony library is in
// (the program folder).
#pragma once
#include "Platform/Telephony/Structs.h"

#include <string>
#include <string_view>
#include <vector>

namespace Platform::Telephony {

class CServiceProvider;

inline constexpr std::string_view kProvidersKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Providers";
inline constexpr std::string_view kTelephonyKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony";

using ProviderObjectFn = CServiceProvider* (*)();
using ProviderInstallFn = LONG (*)(void* callback, void* owner, DWORD providerId);

struct LINEPROVIDERLIST : VarStruct {
    DWORD dwNumProviders;
    DWORD dwProviderListSize;
    DWORD dwProviderListOffset;
};

struct LINEPROVIDERENTRY {
    DWORD dwPermanentProviderID;
    DWORD dwProviderFilenameSize;   // the file name's UTF-8 bytes and terminator
    DWORD dwProviderFilenameOffset;
};

struct ProviderEntry {
    DWORD id = 0;
    std::string fileName;
    bool operator==(const ProviderEntry&) const = default;
};

// The module's install entry runs first; its failure is the result and nothing is added.
LONG lineAddProvider(std::string_view fileName, DWORD* providerId);
// The module's remove entry runs first (a module that cannot be loaded is removed all the
// same); LINEERR_INVALPARAM for an identifier not in the list.
LONG lineRemoveProvider(DWORD providerId);
LONG lineGetProviderList(DWORD apiVersion, LINEPROVIDERLIST* list);

std::vector<ProviderEntry> ReadProviderList();
// Where a provider's module is loaded from.
std::string ProviderModulePath(std::string_view fileName);

} // namespace Platform::Telephony
