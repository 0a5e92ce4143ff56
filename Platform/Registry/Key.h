// The settings store: keys with subkeys and typed values, shared by every process of the
// machine (see README.md in this folder for where it lives and the rules it keeps).
//
//   Key settings;
//   LONG rc = Key::Root(RootKey::LocalMachine)
//                 .Create("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Outbound", settings);
//   std::uint32_t early = 0;
//   rc = settings.QueryOrCreateDword("EarlyDTMFDetection", 1, early);
//
// Names and string data are UTF-8 here; every result is a Win32 error code (Types.h).
// A Key is a handle: copies refer to the same key, and the key may be deleted under it by
// any process, after which its operations give ERROR_KEY_DELETED.
#pragma once
#include "Platform/Registry/Types.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Platform::Registry {

class Hive;
struct StoredValue;

// How the bytes of string values are given and taken by the raw value operations: as the
// wide-character registry functions see them (UTF-16LE, terminators as stored), or as the
// narrow ones do (UTF-8).
enum class StringBytes { Utf16, Utf8 };

struct ValueData {
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> bytes;
};

// One key of a tree read with Key::ReadTree: its path below the key read (names as stored;
// empty for that key itself) and its values in enumeration order.
struct TreeKey {
    std::vector<std::string> path;
    std::vector<std::pair<std::string, ValueData>> values;
};

class Key {
public:
    Key() = default; // not open
    // A root. The hive is opened here; a failure (no access to the file) is kept and given
    // by every operation of the key.
    static Key Root(RootKey root);

    bool IsOpen() const { return hive_ != nullptr || error_ != ERROR_SUCCESS; }
    void Close();
    REGSAM Access() const { return access_; }

    // Opens or creates the key at `path` below this one ("a\b\c"; empty: this key again).
    LONG Open(std::string_view path, Key& out, REGSAM access = KEY_ALL_ACCESS) const;
    LONG Create(std::string_view path, Key& out, REGSAM access = KEY_ALL_ACCESS, bool* created = nullptr) const;

    // Typed reads. A value of another type gives ERROR_INVALID_DATA; a missing one
    // ERROR_FILE_NOT_FOUND. Strings: REG_SZ or REG_EXPAND_SZ (not expanded), the text up to
    // the first terminator. Numbers: REG_DWORD of exactly 4 bytes, REG_QWORD of 8.
    LONG QueryString(std::string_view name, std::string& out) const;
    LONG QueryMultiString(std::string_view name, std::vector<std::string>& out) const;
    LONG QueryDword(std::string_view name, std::uint32_t& out) const;
    LONG QueryQword(std::string_view name, std::uint64_t& out) const;
    LONG QueryBinary(std::string_view name, std::vector<std::uint8_t>& out) const;
    // Any type, the bytes as stored.
    LONG QueryValue(std::string_view name, ValueData& out, StringBytes form = StringBytes::Utf16) const;

    // Typed writes; strings are stored with their terminator, as the platform's readers expect.
    LONG SetString(std::string_view name, std::string_view text) const;
    LONG SetExpandString(std::string_view name, std::string_view text) const;
    // An empty string cannot be an element (it ends the list): ERROR_INVALID_PARAMETER.
    LONG SetMultiString(std::string_view name, const std::vector<std::string>& items) const;
    LONG SetDword(std::string_view name, std::uint32_t value) const;
    LONG SetQword(std::string_view name, std::uint64_t value) const;
    LONG SetBinary(std::string_view name, std::span<const std::uint8_t> bytes) const;
    // Any type, the bytes stored as given (for strings, in the given form).
    LONG SetValue(std::string_view name, DWORD type, std::span<const std::uint8_t> bytes,
                  StringBytes form = StringBytes::Utf16) const;

    // Reads the value; when it is missing or not of the type asked for, stores the default in
    // its place (replacing a value of another type) and gives the default.
    LONG QueryOrCreateString(std::string_view name, std::string_view def, std::string& out) const;
    LONG QueryOrCreateDword(std::string_view name, std::uint32_t def, std::uint32_t& out) const;
    LONG QueryOrCreateQword(std::string_view name, std::uint64_t def, std::uint64_t& out) const;

    LONG DeleteValue(std::string_view name) const;
    // Deletes the key at `path` (this key itself when empty); a key with subkeys is refused
    // with ERROR_ACCESS_DENIED, as is the top of a hive.
    LONG DeleteSubKey(std::string_view path) const;
    // Deletes the key at `path` and everything below it; with an empty path, everything below
    // this key (its values and subkeys) while the key itself stays.
    LONG DeleteTree(std::string_view path = {}) const;

    // Enumeration by index: subkeys in alphabetical order without regard to case, values in
    // the order they were first created. ERROR_NO_MORE_ITEMS past the end.
    LONG EnumSubKey(DWORD index, std::string& name, std::uint64_t* lastWrite = nullptr) const;
    LONG EnumValue(DWORD index, std::string& name, ValueData* data = nullptr,
                   StringBytes form = StringBytes::Utf16) const;
    LONG SubKeyNames(std::vector<std::string>& names) const;
    LONG ValueNames(std::vector<std::string>& names) const;
    // This key and everything below it, read at once: one state of the store however other
    // processes change it meanwhile (an export never shows a tree half deleted). Keys come
    // parents first, subkeys in enumeration order.
    LONG ReadTree(std::vector<TreeKey>& tree, StringBytes form = StringBytes::Utf16) const;

    // Last-write time as a FILETIME count (100 ns since 1601-01-01 UTC). It changes with every
    // change of the key's values and every subkey created or deleted directly below it.
    LONG LastWriteTime(std::uint64_t& fileTime) const;
    LONG QueryInfo(KeyInfo& info) const;

    // A stamp of the key's whole store, read without reading the store: it moves with every
    // write to any key of it, by any process. False when it cannot be relied on now (a write
    // under way); a value read between two readings that give the same stamp stands while a
    // later reading still gives that stamp.
    bool ChangeStamp(std::uint64_t& stamp) const;

private:
    friend class WriteScope;
    LONG Check(REGSAM needed) const;
    // Checks the key and the name, then reads the value.
    LONG Get(std::string_view name, StoredValue& v) const;
    LONG Put(std::string_view name, DWORD type, std::string data, bool raw16, std::size_t givenSize) const;

    std::shared_ptr<Hive> hive_;
    std::int64_t id_ = 0;
    REGSAM access_ = 0;
    LONG error_ = ERROR_SUCCESS;
};

// Several operations as one: while a scope lives, every operation of the calling thread on
// the hive of the given key (any key of that hive, any number of values) runs inside one write
// transaction, which Commit makes visible to everyone at once. A scope that ends without
// Commit (an exception, an early return) leaves nothing of what was written in it.
//
//   WriteScope scope(directory);
//   directory.DeleteTree();
//   for (...) directory.Create(label, record), record.SetString(...);
//   LONG rc = scope.Commit();
//
// Other threads of the process wait for the hive while a scope is open, and other processes'
// writers wait for its commit, so keep scopes short: no waiting on anything else inside one.
// A scope opened inside another on the same thread joins it and commits with it; an inner
// scope left without Commit makes the outer one's Commit fail (ERROR_OPERATION_ABORTED) and
// roll everything back. Operations on another hive run on their own as before. When the
// scope cannot begin (the store busy beyond its time-out, or read-only), Status() says why and
// every operation of the thread on the hive fails with that result until the scope ends.
class WriteScope {
public:
    explicit WriteScope(const Key& key);
    ~WriteScope();
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

    LONG Status() const { return status_; }
    // Ends the scope; the outermost one commits. Gives the commit's result, or the reason
    // nothing was committed.
    LONG Commit();

private:
    std::shared_ptr<Hive> hive_;
    LONG status_ = ERROR_SUCCESS;
    bool ended_ = false;
};

} // namespace Platform::Registry
