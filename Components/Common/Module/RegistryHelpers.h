// The suite's settings in the local machine hive.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Registry/Key.h"

#include <string>
#include <string_view>

namespace KELvo {

// Every setting of the suite lives below this key of the local machine hive.
inline constexpr std::string_view kSuiteKeyPath = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion";

// The suite key's subkey path ("Identities" gives "Software\...\CurrentVersion\Identities").
std::string SuiteKeyPath(std::string_view subKey);

// Opens a key below the suite key; the result is the store's Win32 code.
Platform::Registry::LONG OpenSuiteKey(std::string_view subKey, Platform::Registry::REGSAM access,
                                      Platform::Registry::Key& out);

// The string value of that name under the suite's Hosts key (the machine that runs a
// service); the empty string when the key or the value is missing or is not a string.
Platform::Bstr ReadMachineHostName(std::u16string_view valueName);

} // namespace KELvo
