/*
 * Offers the store through handle-based registry functions, each in a wide and a narrow form. A
 * public function passes its arguments to a template on the character type, which turns the handle
 * into a Key, converts the name to UTF-8, runs the Key operation and copies the result into the
 * caller's buffers. Open handles live in one process-wide table guarded by g_handlesMutex. The
 * lock covers just the table access, so the Key operation itself runs on a private copy without
 * it.
 */
#include "Platform/Registry/RegApi.h"

#include "Platform/Registry/Text.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>
#include <mutex>
#include <span>
#include <unordered_map>

namespace Platform::Registry {

namespace {

// Open handles. A handle is the address of its entry, looked up before every use so a stale
// or made-up one is refused instead of followed.
std::mutex g_handlesMutex;
// Call with g_handlesMutex held. The map is never deleted, so it still exists for code that closes
// or uses handles while static objects are being destroyed at exit.
std::unordered_map<HKEY, std::unique_ptr<Key>>& Handles()
{
    static auto* handles = new std::unordered_map<HKEY, std::unique_ptr<Key>>();
    return *handles;
}

// Sets root only when it returns true. Any other value, a predefined handle not listed here
// included, is then looked up in the table like an ordinary handle.
bool IsPredefined(HKEY h, RootKey& root)
{
    if (h == HKEY_CLASSES_ROOT)
        root = RootKey::ClassesRoot;
    else if (h == HKEY_CURRENT_USER)
        root = RootKey::CurrentUser;
    else if (h == HKEY_LOCAL_MACHINE)
        root = RootKey::LocalMachine;
    else
        return false;
    return true;
}

HKEY NewHandle(Key key)
{
    auto owned = std::make_unique<Key>(std::move(key));
    // Take the address before the move below empties owned. The Key stays where it is when the
    // unique_ptr moves or the map rehashes, so the handle remains valid until it is closed.
    HKEY h = reinterpret_cast<HKEY>(owned.get());
    std::lock_guard lock(g_handlesMutex);
    Handles().emplace(h, std::move(owned));
    return h;
}

// Holds what differs between the wide and narrow functions: the byte form of string data and the
// conversion of names in and out. The general template has no definition, so another character
// type fails to compile.
template <class Ch>
struct Form;

template <>
struct Form<char16_t> {
    static constexpr StringBytes kBytes = StringBytes::Utf16;
    // A null pointer counts as an empty name, which stands for the key itself in a path. Callers
    // for which null is an error must test for it first.
    static LONG Name(const char16_t* p, std::string& out)
    {
        out.clear();
        if (!p)
            return ERROR_SUCCESS;
        return Text::Utf16ToUtf8(std::u16string_view(p), out) ? ERROR_SUCCESS : ERROR_NO_UNICODE_TRANSLATION;
    }
    static std::u16string Out(const std::string& utf8) { return Text::Utf8ToUtf16Lossy(utf8); }
};

template <>
struct Form<char> {
    static constexpr StringBytes kBytes = StringBytes::Utf8;
    // Takes the bytes as UTF-8 without checking them, so unlike the wide form this never fails.
    static LONG Name(const char* p, std::string& out)
    {
        out = p ? std::string(p) : std::string();
        return ERROR_SUCCESS;
    }
    static std::string Out(const std::string& utf8) { return utf8; }
};

// Splits the 64-bit count into its halves: 0x0000000100000002 gives a low part of 2 and a high
// part of 1.
FILETIME ToFileTime(std::uint64_t t)
{
    return FILETIME{static_cast<DWORD>(t & 0xFFFFFFFFu), static_cast<DWORD>(t >> 32)};
}

// Copies a name with its terminator into a caller's buffer of `*length` characters.
template <class Ch>
LONG PutName(const std::string& utf8, Ch* buffer, DWORD* length)
{
    // Convert first, since the length is counted in the caller's characters: "é" is one char16_t
    // but two chars.
    auto name = Form<Ch>::Out(utf8);
    if (!buffer || !length)
        return ERROR_INVALID_PARAMETER;
    // The capacity includes the terminator, the length given back does not. "Run" needs *length to
    // be at least 4 and sets it to 3; with 3 the call fails and leaves both the buffer and *length
    // as they were.
    if (name.size() + 1 > *length)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size() * sizeof(Ch));
    buffer[name.size()] = 0;
    *length = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Hands out a value with its size in bytes. Null data with a size asks for the size alone. An
// 8-byte value and a 4-byte buffer give ERROR_MORE_DATA with *size set to 8 and nothing copied, so
// the caller can allocate and retry; the type has been written by then too.
LONG PutData(const ValueData& v, DWORD* type, BYTE* data, DWORD* size)
{
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    if (type)
        *type = v.type;
    if (!size)
        return ERROR_SUCCESS;
    auto needed = static_cast<DWORD>(v.bytes.size());
    if (data && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (data && needed)
        std::memcpy(data, v.bytes.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

// Shared by the open and create functions. Writes *result and *disposition only on success; the
// caller then owns the new handle and ends it with RegCloseKey.
template <class Ch>
LONG OpenOrCreate(HKEY parent, const Ch* subKey, REGSAM access, PHKEY result, bool create, DWORD* disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    Key base;
    if (LONG rc = KeyFromHandle(parent, base); rc != ERROR_SUCCESS)
        return rc;
    std::string path;
    if (LONG rc = Form<Ch>::Name(subKey, path); rc != ERROR_SUCCESS)
        return rc;
    Key key;
    bool created = false;
    LONG rc = create ? base.Create(path, key, access, &created) : base.Open(path, key, access);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewHandle(std::move(key));
    return ERROR_SUCCESS;
}

template <class Ch>
LONG QueryValue(HKEY handle, const Ch* name, DWORD* type, BYTE* data, DWORD* size)
{
    // PutData tests this as well, but testing here reports the bad argument ahead of a bad handle
    // or a missing value.
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    Key key;
    if (LONG rc = KeyFromHandle(handle, key); rc != ERROR_SUCCESS)
        return rc;
    std::string n;
    if (LONG rc = Form<Ch>::Name(name, n); rc != ERROR_SUCCESS)
        return rc;
    ValueData v;
    if (LONG rc = key.QueryValue(n, v, Form<Ch>::kBytes); rc != ERROR_SUCCESS)
        return rc;
    return PutData(v, type, data, size);
}

template <class Ch>
LONG SetValue(HKEY handle, const Ch* name, DWORD type, const BYTE* data, DWORD size)
{
    if (!data && size)
        return ERROR_INVALID_PARAMETER;
    Key key;
    if (LONG rc = KeyFromHandle(handle, key); rc != ERROR_SUCCESS)
        return rc;
    std::string n;
    if (LONG rc = Form<Ch>::Name(name, n); rc != ERROR_SUCCESS)
        return rc;
    // Null data gets this far only with size 0 and stores an empty value.
    return key.SetValue(n, type, std::span<const std::uint8_t>(data, data ? size : 0), Form<Ch>::kBytes);
}

template <class Ch>
LONG DeleteValue(HKEY handle, const Ch* name)
{
    Key key;
    if (LONG rc = KeyFromHandle(handle, key); rc != ERROR_SUCCESS)
        return rc;
    std::string n;
    if (LONG rc = Form<Ch>::Name(name, n); rc != ERROR_SUCCESS)
        return rc;
    return key.DeleteValue(n);
}

// With tree set, a null or empty subKey clears everything below the key and keeps the key. Without
// it null is refused, but an empty string passes and deletes the key itself.
template <class Ch>
LONG DeleteKey(HKEY handle, const Ch* subKey, bool tree)
{
    Key key;
    if (LONG rc = KeyFromHandle(handle, key); rc != ERROR_SUCCESS)
        return rc;
    if (!subKey && !tree)
        return ERROR_INVALID_PARAMETER;
    std::string path;
    if (LONG rc = Form<Ch>::Name(subKey, path); rc != ERROR_SUCCESS)
        return rc;
    if (tree)
        return key.DeleteTree(path);
    return key.DeleteSubKey(path);
}

// Callers count index up from 0 until ERROR_NO_MORE_ITEMS and must set *nameLength back to the
// buffer's capacity before each call: after "Run" it holds 3, too small even for "Run" again.
template <class Ch>
LONG EnumKey(HKEY handle, DWORD index, Ch* name, DWORD* nameLength, Ch* keyClass, DWORD* classLength,
             FILETIME* lastWrite)
{
    if (!name || !nameLength)
        return ERROR_INVALID_PARAMETER;
    Key key;
    if (LONG rc = KeyFromHandle(handle, key); rc != ERROR_SUCCESS)
        return rc;
    std::string n;
    std::uint64_t t = 0;
    if (LONG rc = key.EnumSubKey(index, n, &t); rc != ERROR_SUCCESS)
        return rc;
    // A name that does not fit ends the call here, before the class and time outputs are touched;
    // the same index can be retried with a larger buffer.
    if (LONG rc = PutName(n, name, nameLength); rc != ERROR_SUCCESS)
        return rc;
    // Keys have no class.
    if (keyClass && classLength && *classLength)
        keyClass[0] = 0;
    if (classLength)
        *classLength = 0;
    if (lastWrite)
        *lastWrite = ToFileTime(t);
    return ERROR_SUCCESS;
}

// The name goes out before the data. If the data does not fit, the name is already written and
// *nameLength holds its length, so a retry must restore the capacity as well as enlarge the data
// buffer.
template <class Ch>
LONG EnumValue(HKEY handle, DWORD index, Ch* name, DWORD* nameLength, DWORD* type, BYTE* data, DWORD* size)
{
    if (!name || !nameLength || (data && !size))
        return ERROR_INVALID_PARAMETER;
    Key key;
    if (LONG rc = KeyFromHandle(handle, key); rc != ERROR_SUCCESS)
        return rc;
    std::string n;
    ValueData v;
    if (LONG rc = key.EnumValue(index, n, &v, Form<Ch>::kBytes); rc != ERROR_SUCCESS)
        return rc;
    if (LONG rc = PutName(n, name, nameLength); rc != ERROR_SUCCESS)
        return rc;
    return PutData(v, type, data, size);
}

template <class Ch>
LONG QueryInfo(HKEY handle, Ch* keyClass, DWORD* classLength, DWORD* subKeys, DWORD* maxSubKeyLength,
               DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength, DWORD* maxValueLength,
               DWORD* securityDescriptorSize, FILETIME* lastWrite)
{
    Key key;
    if (LONG rc = KeyFromHandle(handle, key); rc != ERROR_SUCCESS)
        return rc;
    KeyInfo info;
    if (LONG rc = key.QueryInfo(info); rc != ERROR_SUCCESS)
        return rc;
    // The counts and the time from info are kept; just the three maximum lengths are worked out
    // again. A subkey named "é" counts 2 here. Name lengths leave out the terminator, so a buffer
    // for the enumeration functions needs one more.
    if constexpr (std::is_same_v<Ch, char>) {
        // The narrow forms count UTF-8 bytes.
        std::vector<std::string> names;
        if (LONG rc = key.SubKeyNames(names); rc != ERROR_SUCCESS)
            return rc;
        info.maxSubKeyLen = 0;
        for (const auto& n : names)
            info.maxSubKeyLen = std::max(info.maxSubKeyLen, static_cast<DWORD>(n.size()));
        info.maxValueNameLen = info.maxValueLen = 0;
        std::string n;
        ValueData v;
        for (DWORD i = 0; key.EnumValue(i, n, &v, StringBytes::Utf8) == ERROR_SUCCESS; ++i) {
            info.maxValueNameLen = std::max(info.maxValueNameLen, static_cast<DWORD>(n.size()));
            info.maxValueLen = std::max(info.maxValueLen, static_cast<DWORD>(v.bytes.size()));
        }
    }
    if (keyClass && classLength && *classLength)
        keyClass[0] = 0;
    if (classLength)
        *classLength = 0;
    if (subKeys)
        *subKeys = info.subKeys;
    if (maxSubKeyLength)
        *maxSubKeyLength = info.maxSubKeyLen;
    if (maxClassLength)
        *maxClassLength = 0;
    if (values)
        *values = info.values;
    if (maxValueNameLength)
        *maxValueNameLength = info.maxValueNameLen;
    if (maxValueLength)
        *maxValueLength = info.maxValueLen;
    if (securityDescriptorSize)
        *securityDescriptorSize = 0;
    if (lastWrite)
        *lastWrite = ToFileTime(info.lastWrite);
    return ERROR_SUCCESS;
}

} // namespace

// Puts a copy of the key in the table. Closing the handle destroys that copy and leaves the
// caller's Key usable.
HKEY HandleFromKey(const Key& key) { return NewHandle(key); }

// Success means the handle is known, not that the key is usable: a root whose hive could not be
// opened is still returned, and its error appears at the first operation on it.
LONG KeyFromHandle(HKEY handle, Key& key)
{
    RootKey root;
    if (IsPredefined(handle, root)) {
        key = Key::Root(root);
        return ERROR_SUCCESS;
    }
    std::lock_guard lock(g_handlesMutex);
    auto it = Handles().find(handle);
    if (it == Handles().end())
        return ERROR_INVALID_HANDLE;
    // Copied while the lock is held, so another thread closing the handle cannot destroy the entry
    // during the copy, nor affect the caller's Key afterwards.
    key = *it->second;
    return ERROR_SUCCESS;
}

// The unnamed options argument is ignored. A null or empty subKey opens the same key again under a
// new handle with the access asked for.
LONG RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD, REGSAM access, PHKEY result)
{
    return OpenOrCreate(key, subKey, access, result, false, nullptr);
}
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD, REGSAM access, PHKEY result)
{
    return OpenOrCreate(key, subKey, access, result, false, nullptr);
}
LONG RegOpenKeyW(HKEY key, const char16_t* subKey, PHKEY result)
{
    return OpenOrCreate(key, subKey, KEY_ALL_ACCESS, result, false, nullptr);
}
LONG RegOpenKeyA(HKEY key, const char* subKey, PHKEY result)
{
    return OpenOrCreate(key, subKey, KEY_ALL_ACCESS, result, false, nullptr);
}

// The reserved, class, options and security arguments are ignored. Null for subKey is refused,
// while an empty string gives the key itself.
LONG RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD, char16_t*, DWORD, REGSAM access, const void*,
                     PHKEY result, DWORD* disposition)
{
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    return OpenOrCreate(key, subKey, access, result, true, disposition);
}
LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD, char*, DWORD, REGSAM access, const void*, PHKEY result,
                     DWORD* disposition)
{
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    return OpenOrCreate(key, subKey, access, result, true, disposition);
}
// Unlike the Ex form, accepts a null subKey and gives a new handle to the key itself.
LONG RegCreateKeyW(HKEY key, const char16_t* subKey, PHKEY result)
{
    return OpenOrCreate(key, subKey, KEY_ALL_ACCESS, result, true, nullptr);
}
LONG RegCreateKeyA(HKEY key, const char* subKey, PHKEY result)
{
    return OpenOrCreate(key, subKey, KEY_ALL_ACCESS, result, true, nullptr);
}

// Predefined handles have no table entry, so closing one succeeds and changes nothing. Closing any
// other handle a second time finds no entry and gives ERROR_INVALID_HANDLE, unless its address has
// been taken by a newer handle.
LONG RegCloseKey(HKEY key)
{
    RootKey root;
    if (IsPredefined(key, root))
        return ERROR_SUCCESS;
    // Declared outside the locked block so that the Key is destroyed after the mutex is released.
    // It may hold the last reference to its hive, and that teardown should not hold up other
    // threads' handle lookups.
    std::unique_ptr<Key> closing;
    {
        std::lock_guard lock(g_handlesMutex);
        auto it = Handles().find(key);
        if (it == Handles().end())
            return ERROR_INVALID_HANDLE;
        closing = std::move(it->second);
        Handles().erase(it);
    }
    return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, const char16_t* name, DWORD*, DWORD* type, BYTE* data, DWORD* size)
{
    return QueryValue(key, name, type, data, size);
}
LONG RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data, DWORD* size)
{
    return QueryValue(key, name, type, data, size);
}
// The size counts bytes in both forms and should include the terminator of a string: "ab" takes 6
// bytes here and 3 in the narrow function.
LONG RegSetValueExW(HKEY key, const char16_t* name, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    return SetValue(key, name, type, data, size);
}
LONG RegSetValueExA(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    return SetValue(key, name, type, data, size);
}
LONG RegDeleteValueW(HKEY key, const char16_t* name) { return DeleteValue(key, name); }
LONG RegDeleteValueA(HKEY key, const char* name) { return DeleteValue(key, name); }

LONG RegDeleteKeyW(HKEY key, const char16_t* subKey) { return DeleteKey(key, subKey, false); }
LONG RegDeleteKeyA(HKEY key, const char* subKey) { return DeleteKey(key, subKey, false); }
LONG RegDeleteTreeW(HKEY key, const char16_t* subKey) { return DeleteKey(key, subKey, true); }
LONG RegDeleteTreeA(HKEY key, const char* subKey) { return DeleteKey(key, subKey, true); }

LONG RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD*, char16_t* keyClass,
                   DWORD* classLength, FILETIME* lastWrite)
{
    return EnumKey(key, index, name, nameLength, keyClass, classLength, lastWrite);
}
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD*, char* keyClass, DWORD* classLength,
                   FILETIME* lastWrite)
{
    return EnumKey(key, index, name, nameLength, keyClass, classLength, lastWrite);
}
// nameLength is a by-value copy, so the resulting length is lost and callers rely on the
// terminator. The template argument is spelled out because Ch cannot be deduced from the nullptr
// passed for the class.
LONG RegEnumKeyW(HKEY key, DWORD index, char16_t* name, DWORD nameLength)
{
    return EnumKey<char16_t>(key, index, name, &nameLength, nullptr, nullptr, nullptr);
}
LONG RegEnumKeyA(HKEY key, DWORD index, char* name, DWORD nameLength)
{
    return EnumKey<char>(key, index, name, &nameLength, nullptr, nullptr, nullptr);
}
LONG RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD*, DWORD* type, BYTE* data,
                   DWORD* size)
{
    return EnumValue(key, index, name, nameLength, type, data, size);
}
LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD*, DWORD* type, BYTE* data, DWORD* size)
{
    return EnumValue(key, index, name, nameLength, type, data, size);
}

LONG RegQueryInfoKeyW(HKEY key, char16_t* keyClass, DWORD* classLength, DWORD*, DWORD* subKeys,
                      DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                      DWORD* maxValueLength, DWORD* securityDescriptorSize, FILETIME* lastWrite)
{
    return QueryInfo(key, keyClass, classLength, subKeys, maxSubKeyLength, maxClassLength, values, maxValueNameLength,
                     maxValueLength, securityDescriptorSize, lastWrite);
}
// Costs more than the wide form, since QueryInfo reads every subkey name and the values with their
// data to measure them in UTF-8.
LONG RegQueryInfoKeyA(HKEY key, char* keyClass, DWORD* classLength, DWORD*, DWORD* subKeys, DWORD* maxSubKeyLength,
                      DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength, DWORD* maxValueLength,
                      DWORD* securityDescriptorSize, FILETIME* lastWrite)
{
    return QueryInfo(key, keyClass, classLength, subKeys, maxSubKeyLength, maxClassLength, values, maxValueNameLength,
                     maxValueLength, securityDescriptorSize, lastWrite);
}

} // namespace Platform::Registry
