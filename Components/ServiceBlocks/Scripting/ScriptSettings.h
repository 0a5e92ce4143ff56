// The script settings store: small persistent settings that scripts keep machine-wide
// through ReadSetting and WriteSetting, below HKLM Software\VORQUEN\Kelvo Communications
// Suite\CurrentVersion\Applications. A setting name is a path: what comes before its last
// backslash names a key below that root, the rest the value. Strings are stored as REG_SZ,
// numbers as REG_DWORD (read back as signed 32-bit integers).
//
// Failures are raised as ComError with the texts scripts see.
#pragma once
#include "Platform/Com/Variant.h"

namespace KELvo::Scripting {

// The stored value, or a copy of the default (VT_EMPTY without one) when the key or the value
// does not exist.
Platform::Variant ReadScriptSetting(const Platform::Bstr& name, const Platform::Variant* byDefault);
void WriteScriptSetting(const Platform::Bstr& name, const Platform::Variant& value);

} // namespace KELvo::Scripting
