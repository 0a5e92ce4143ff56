// One settings database (a hive) and the operations on its keys and values. Internal to the
// store: components use Key.h.
//
// Every operation runs in one SQLite transaction under the hive's lock: a write (and a write
// scope) alone, reads beside one another, each on a connection of its own that is not inside
// a transaction between reads. So within a process a read comes before or after each write
// and scope, never inside one, and sees what the last of them committed; across processes
// WAL lets readers see every committed write at once, and a writer that dies before its
// commit leaves nothing of it.
// Operations that create what is missing look first in a read transaction, so that they
// need no write when nothing is missing and work on a store that can only be read.
#pragma once
#include "Platform/Registry/Sqlite.h"
#include "Platform/Registry/Types.h"
#include "Platform/Registry/ValueEncoding.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Platform::Registry {

// 100-ns units since 1601-01-01 UTC, the time form of key last-write times.
std::uint64_t FileTimeNow();

// A key of a tree read at once: its path below the key read (names as stored; empty for that
// key itself) and its values.
struct StoredTreeKey {
    std::vector<std::string> path;
    std::vector<std::pair<std::string, StoredValue>> values;
};

class Hive {
public:
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;

    // The hive of a root, opened once per process and kept open.
    static LONG Get(RootKey root, std::shared_ptr<Hive>& out);

    // The key id of a root: 1 for a hive's top, the id of SOFTWARE\Classes for the classes root.
    LONG RootId(RootKey root, std::int64_t& id);

    LONG OpenPath(std::int64_t from, const std::vector<std::string>& parts, std::int64_t& id);
    LONG CreatePath(std::int64_t from, const std::vector<std::string>& parts, std::int64_t& id, bool& created);
    // Deletes the key at `parts` below `from` (`from` itself when parts is empty); without
    // `recursive` a key that has subkeys is refused with ERROR_ACCESS_DENIED.
    LONG DeleteKey(std::int64_t from, const std::vector<std::string>& parts, bool recursive);
    // Deletes every subkey and value of the key; the key stays.
    LONG DeleteContents(std::int64_t key);

    LONG GetValue(std::int64_t key, std::string_view name, StoredValue& out);
    LONG SetValue(std::int64_t key, std::string_view name, const StoredValue& value);
    // Reads a value; when it is missing or `accept` refuses it, writes `def` in its place and
    // gives that. The write looks again in its own transaction, so two processes asking at
    // once agree on the outcome.
    LONG QueryOrCreate(std::int64_t key, std::string_view name, const std::function<bool(const StoredValue&)>& accept,
                       const StoredValue& def, StoredValue& out);
    LONG DeleteValue(std::int64_t key, std::string_view name);

    LONG EnumKey(std::int64_t key, DWORD index, std::string& name, std::uint64_t* lastWrite);
    LONG EnumValue(std::int64_t key, DWORD index, std::string& name, StoredValue* value);
    LONG SubKeyNames(std::int64_t key, std::vector<std::string>& names);
    LONG ValueNames(std::int64_t key, std::vector<std::string>& names);
    LONG Info(std::int64_t key, KeyInfo& info);
    // The key and every key below it, read in one transaction: one state of the store, whatever
    // other writers do meanwhile. Parents come before their subkeys, subkeys in enumeration
    // order, values in theirs.
    LONG ReadTree(std::int64_t key, std::vector<StoredTreeKey>& tree);

    const std::filesystem::path& Path() const { return path_; }

    // A count of the writes that ended on this hive's file, in any process, read without
    // touching the database: every write and write scope of a hive counts itself in a small
    // shared file beside the database before it begins and again once its commit or rollback
    // has returned. False when the count cannot be relied on: a write is under way (or a writer
    // died during one), or the file could not be opened, or it is not owned and permitted as the
    // database is (a writer of the database might not count). A reader that finds the same
    // stamp before and after reading a value may keep that value while the stamp stays the same.
    bool ChangeStamp(std::uint64_t& stamp);

    // A write scope of the calling thread on this hive (Key.h, WriteScope): from BeginScope to
    // its EndScope, every operation of the thread on this hive runs inside one write
    // transaction and other threads wait for the hive. A scope begun inside another on the
    // same thread joins it: only the outermost commits. BeginScope's result is also what the
    // thread's operations give when the scope could not begin.
    LONG BeginScope();
    // Ends the innermost scope: with `commit`, the outermost one commits (after the
    // before-commit hook) unless an inner one ended without commit or the transaction was
    // lost, in which case it rolls back and gives the reason; an inner one gives its state.
    // Without `commit` an inner scope dooms the whole and the outermost rolls back.
    LONG EndScope(bool commit);

private:
    class Tx;
    Hive(std::filesystem::path path, bool machine);
    LONG Connect();
    void CreateSchema();
    LONG Read(const std::function<LONG(Tx&)>& body);
    LONG Write(const std::function<LONG(Tx&)>& body);
    // A read whose body runs a single statement: it needs no transaction of its own.
    LONG ReadOne(const std::function<LONG(Tx&)>& body);
    enum class Mode { ReadOne, Read, Write };
    LONG Run(Mode mode, const std::function<LONG(Tx&)>& body);

    // A readers-writer lock that lets a waiting writer in before readers that come after it,
    // so steady reading never holds a write off.
    class Lock {
    public:
        Lock();
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        void lock();
        void unlock();
        void lock_shared();
        void unlock_shared();

    private:
        pthread_rwlock_t rw_;
    };
    // A read without a scope on a connection of the reader pool; false when it must go the
    // writers' way instead (the main connection is not open yet, or no reader could open).
    bool ReadBeside(Mode mode, const std::function<LONG(Tx&)>& body, LONG& rc);

    // The shared count ChangeStamp reads: [0] writes begun, [1] writes ended. Null when the
    // file could not be opened; `writable` asks for a mapping a writer can count in.
    std::uint64_t* Stamp(bool writable);
    class StampedWrite;

    std::filesystem::path path_;
    bool machine_;
    std::mutex stampLock_;
    std::atomic<std::uint64_t*> stamp_{nullptr};
    bool stampWritable_ = false; // under stampLock_
    std::atomic<bool> stampTrusted_{false}; // its owner and mode let every writer of the database count
    Lock lock_;
    Sqlite::Connection db_; // changed under lock_ held alone; read under it shared
    // Reader connections not in use. The pool keeps a few; a reader beyond them is closed.
    std::mutex readersLock_;
    std::vector<std::unique_ptr<Sqlite::Connection>> readers_;
};

namespace TestHooks {
// Called inside every write transaction just before it commits; tests use it to kill a
// writer at the worst moment. Not for production use.
void SetBeforeCommit(std::function<void()> hook);
} // namespace TestHooks

} // namespace Platform::Registry
