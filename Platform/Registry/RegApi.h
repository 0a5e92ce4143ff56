// Registry-style functions over the settings store, for code that reads and writes settings
// through key handles: open, create, query, set, enumerate, delete, close.
//
// The wide forms (…W) take NUL-terminated UTF-16 names and give string data as UTF-16LE bytes;
// the narrow forms (…A) take UTF-8 names and give string data as UTF-8 bytes. Sizes follow the
// usual rules: data sizes in bytes including whatever terminators were stored; name buffer
// sizes in characters (UTF-16 units, or bytes for the narrow forms) including the terminator
// on input and without it on output; a buffer too small gives ERROR_MORE_DATA with the size
// needed. Results are the Win32 codes of Types.h. Handles are checked: a closed or made-up
// handle gives ERROR_INVALID_HANDLE.
#pragma once
#include "Platform/Registry/Key.h"
#include "Platform/Registry/Types.h"

#include <cstdint>

namespace Platform::Registry {

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using BYTE = std::uint8_t;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// The predefined root handles; they need not be opened and closing them does nothing.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t(0x80000002u));

// Moving between handles and Key objects, for code that mixes both.
HKEY HandleFromKey(const Key& key); // a new handle; close it with RegCloseKey
LONG KeyFromHandle(HKEY handle, Key& key);

LONG RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegOpenKeyW(HKEY key, const char16_t* subKey, PHKEY result);
LONG RegOpenKeyA(HKEY key, const char* subKey, PHKEY result);

LONG RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD reserved, char16_t* keyClass, DWORD options,
                     REGSAM access, const void* securityAttributes, PHKEY result, DWORD* disposition);
LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options, REGSAM access,
                     const void* securityAttributes, PHKEY result, DWORD* disposition);
LONG RegCreateKeyW(HKEY key, const char16_t* subKey, PHKEY result);
LONG RegCreateKeyA(HKEY key, const char* subKey, PHKEY result);

LONG RegCloseKey(HKEY key);

LONG RegQueryValueExW(HKEY key, const char16_t* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegSetValueExW(HKEY key, const char16_t* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValueW(HKEY key, const char16_t* name);
LONG RegDeleteValueA(HKEY key, const char* name);

// Deletes a key without subkeys.
LONG RegDeleteKeyW(HKEY key, const char16_t* subKey);
LONG RegDeleteKeyA(HKEY key, const char* subKey);
// Deletes a key and everything below it; with a null subkey, everything below `key`.
LONG RegDeleteTreeW(HKEY key, const char16_t* subKey);
LONG RegDeleteTreeA(HKEY key, const char* subKey);

LONG RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* reserved, char16_t* keyClass,
                   DWORD* classLength, FILETIME* lastWrite);
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved, char* keyClass,
                   DWORD* classLength, FILETIME* lastWrite);
LONG RegEnumKeyW(HKEY key, DWORD index, char16_t* name, DWORD nameLength);
LONG RegEnumKeyA(HKEY key, DWORD index, char* name, DWORD nameLength);
LONG RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* reserved, DWORD* type,
                   BYTE* data, DWORD* size);
LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved, DWORD* type, BYTE* data,
                   DWORD* size);

LONG RegQueryInfoKeyW(HKEY key, char16_t* keyClass, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                      DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                      DWORD* maxValueLength, DWORD* securityDescriptorSize, FILETIME* lastWrite);
LONG RegQueryInfoKeyA(HKEY key, char* keyClass, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                      DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                      DWORD* maxValueLength, DWORD* securityDescriptorSize, FILETIME* lastWrite);

} // namespace Platform::Registry
