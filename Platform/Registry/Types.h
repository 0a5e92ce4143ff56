// Value types, access rights, result codes and roots of the settings store.
//
// Results are Win32 error codes (a LONG, ERROR_SUCCESS = 0) throughout, in the C++ interface
// and in the registry-style functions alike, because the code that reads settings compares
// them with these values; turn one into an HRESULT with HRESULT_FROM_WIN32 when it has to
// leave a method as one.
#pragma once
#include "Platform/Base/Win32Errors.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Platform::Registry {

using namespace Platform::Win32Errors;

using Platform::DWORD;
using Platform::LONG;
using REGSAM = std::uint32_t;

// Value types. Any other number is stored and returned unchanged as the type of raw bytes.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_RESOURCE_LIST = 8;
inline constexpr DWORD REG_FULL_RESOURCE_DESCRIPTOR = 9;
inline constexpr DWORD REG_RESOURCE_REQUIREMENTS_LIST = 10;
inline constexpr DWORD REG_QWORD = 11;

// Access rights of an open key. Only the write rights are checked: a key opened without
// KEY_SET_VALUE cannot change values, one without KEY_CREATE_SUB_KEY cannot create subkeys.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Dispositions reported by key creation.
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Options of key creation (accepted; every key is kept).
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;


// Limits. Names are counted in UTF-16 units, as the interfaces that read them count them.
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;
inline constexpr std::size_t kMaxValueDataSize = 1024 * 1024;
inline constexpr std::size_t kMaxKeyDepth = 512;

// What RegQueryInfoKey-style callers ask of a key.
struct KeyInfo {
    DWORD subKeys = 0;
    DWORD maxSubKeyLen = 0;    // UTF-16 units, without terminator
    DWORD values = 0;
    DWORD maxValueNameLen = 0; // UTF-16 units, without terminator
    DWORD maxValueLen = 0;     // bytes, strings counted in UTF-16
    std::uint64_t lastWrite = 0;
};

// The three roots. The classes root is the machine's key SOFTWARE\Classes: what a module
// registers there is seen by every process on the machine.
enum class RootKey { ClassesRoot, CurrentUser, LocalMachine };

// "HKEY_LOCAL_MACHINE" and so on.
const char* RootName(RootKey root);
// Accepts the full names and the short forms HKLM, HKCR, HKCU, any case.
bool ParseRootName(std::string_view name, RootKey& root);

// A short English text for a result, for tools and logs.
std::string ErrorText(LONG error);

// The name of a value type ("REG_SZ"), or "REG_0x<hex>" style text for others.
std::string TypeName(DWORD type);
bool ParseTypeName(std::string_view name, DWORD& type);

} // namespace Platform::Registry
