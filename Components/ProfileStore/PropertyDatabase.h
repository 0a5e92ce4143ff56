// The process-wide property database object: where its settings come from, the pool of
// database sessions (one connection each, with the catalogue procedures and the value
// statements prepared once), the holders and transactions through which every operation
// gets a session and its sequence number, and the storage operations on values and names.
//
// Lifetime: CPropertyDatabase exists from the first reference (CPropertyDatabaseRef, or
// AddRef) to the last release. Creation reads the settings, installs the schema, opens the
// first session and starts guarding the settings; when any of that fails the object still
// exists, with ConnectionError() set and the failure reported once, until its last
// reference goes; the next creation tries again.
//
// Sessions: at most SessionLimit() of them (0: no limit), reused last in, first out. A
// thread asking for one waits until one is returned, at most kSessionWait on the database
// clock; a thread that already holds as many as the limit allows could only wait for
// itself and is refused at once. Both refusals are kSessionWaitFailed with a description
// naming the limit.
//
// Errors are ComError: database failures as E_FAIL with the driver's description, the
// module's own codes with their texts (ValueCodec.h).
//
// Lock order: the global instance lock, then the pool lock. No callback runs under either.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Com/Variant.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Platform::Db {
class Connection;
}
namespace Platform::Sync {
class Clock;
}

namespace KELvo::ProfileStore {

using Platform::Bstr;
using Platform::HRESULT;
using Platform::Variant;

// A session wait that could not be served.
constexpr HRESULT kSessionWaitFailed = Platform::HRESULT_FROM_WIN32(1460); // ERROR_TIMEOUT
constexpr std::chrono::seconds kSessionWait{30};

// Where the database object finds its settings, and who guards and reports for it. The
// module supplies the one over the configuration store; tests supply their own. Every
// method but the last two raises ComError on failure; creation calls them in this order.
class IPropertyDatabaseSettings {
public:
    virtual ~IPropertyDatabaseSettings() = default;
    // Reaches the settings (the configuration store object and the settings object).
    virtual void Open() = 0;
    // The connection string of the database (the configuration store's own).
    virtual std::string ConnectString() = 0;
    // The session limit ("Connections"); negative numbers count as 0, no limit.
    virtual std::int32_t SessionLimit() = 0;
    // Starts refusing changes of the settings for as long as the object lives.
    virtual void StartGuard() = 0;
    // Stops that; called when the object goes (also after a failed creation).
    virtual void StopGuard() noexcept = 0;
    // A failed creation: its code and description, to be written to the event log.
    virtual void ReportConnectionError(HRESULT hr, const Bstr& description) noexcept = 0;
};
using PropertyDatabaseSettingsFactory = std::unique_ptr<IPropertyDatabaseSettings> (*)();
// The factory creation uses; null restores the default, which reads the connection string
// from the settings store (ReadConnectString), sets no limit, guards nothing and reports
// nowhere.
void SetPropertyDatabaseSettingsFactory(PropertyDatabaseSettingsFactory factory);
// The clock session waits are measured on; null restores the machine's steady clock. Read
// when the database object is made.
void SetPropertyDatabaseClock(Platform::Sync::Clock* clock);
// Told of every finished transaction after its session went back to the pool: its
// sequence number, and whether it was committed (else rolled back). Null: nobody.
using OperationCompletion = void (*)(std::uint64_t sequence, bool committed) noexcept;
void SetOperationCompletion(OperationCompletion completion);

// The setting that holds the connection string, below HKEY_LOCAL_MACHINE.
constexpr char kConnectStringKeyPath[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Configuration";
constexpr char kConnectStringValueName[] = "ConnectString";
constexpr std::size_t kMaxConnectStringLength = 1023;
// The value "ConnectString" (a string or expandable string, taken as it is, at most 1023
// characters before its terminator). When it cannot be read: E_FAIL "Assertion failed -
// m_regConnectStringReader.GetStringValue( CONNECT_STRING, connectString )".
std::string ReadConnectString();

// The schema (ProfileStore.sql) under the name and version the schema installer records.
constexpr char kSchemaComponent[] = "ProfileStore";
constexpr int kSchemaVersion = 1;
void InstallProfileStoreSchema(Platform::Db::Connection& db);

class CDbSession;
class CDbSessionHolder;
class CDbTransaction;

class CPropertyDatabase {
public:
    // Takes a reference, making the object on the first one. A failed connection is not an
    // error here (see ConnectionError); only running out of memory is.
    static void AddRef();
    // Drops a reference; the last one destroys the object.
    static void Release() noexcept;
    // The object; E_OUTOFMEMORY when no reference exists.
    static CPropertyDatabase& Instance();

    // 0 once creation succeeded, else the code it failed with.
    HRESULT ConnectionError() const { return connectionError_; }
    std::int32_t SessionLimit() const { return sessionLimit_; }
    std::int32_t SessionsCreated() const;

    // A session for the calling thread (rules above), and its return. Holders and
    // transactions call these; nothing else should.
    CDbSession* AcquireSession();
    void ReleaseSession(CDbSession* session) noexcept;

    // The storage operations. Names may be null (taken as empty), except where said.
    // The value, or VT_EMPTY when the property has none; arrays stored by earlier writers
    // come back as arrays from 0.
    void ReadProperty(CDbSessionHolder& holder, std::int32_t update, const Bstr& group, const Bstr& folder,
                      const Bstr& name, Variant* value);
    // Normalises the value in place (NormalizePropertyValue) and stores it. On a server the
    // writes go with the transaction's next round trip (its commit, or Flush), which raises
    // their failure.
    void WriteProperty(CDbTransaction& transaction, const Bstr& group, const Bstr& folder, const Bstr& name,
                       Variant& value);
    // A null folder or name erases the group's folder with the empty name; an empty name
    // erases the folder; else the one property.
    void EraseProperty(CDbSessionHolder& holder, const Bstr& group, const Bstr& folder, const Bstr& name);
    // E_INVALIDARG for a null group.
    void EraseGroup(CDbSessionHolder& holder, const Bstr& group);
    // Every group when account is null, else the groups open to that account.
    void ListGroups(CDbSessionHolder& holder, std::vector<Bstr>* names, const Bstr& account);
    void ListFolders(CDbSessionHolder& holder, const Bstr& group, std::vector<Bstr>* names);
    void ListProperties(CDbSessionHolder& holder, const Bstr& group, const Bstr& folder, std::vector<Bstr>* names);

    // The next operation number of the process, from 1.
    static std::uint64_t NextSequence() noexcept;

    ~CPropertyDatabase();
    CPropertyDatabase(const CPropertyDatabase&) = delete;
    CPropertyDatabase& operator=(const CPropertyDatabase&) = delete;

private:
    CPropertyDatabase();
    void Create();
    std::unique_ptr<CDbSession> NewSession();
    // An idle or a new session for the thread, under the pool lock; null at the limit.
    CDbSession* TakeSession(std::thread::id me);

    std::unique_ptr<IPropertyDatabaseSettings> settings_;
    Platform::Sync::Clock* clock_;
    std::string connectString_;
    HRESULT connectionError_ = Platform::E_FAIL;
    std::int32_t sessionLimit_ = 0;

    mutable std::mutex poolLock_;
    std::condition_variable sessionReturned_;
    std::vector<std::unique_ptr<CDbSession>> free_;
    std::int32_t created_ = 0;
    std::map<std::thread::id, std::int32_t> held_;
    // The connection creation opened to install the schema, kept for the first session.
    std::unique_ptr<Platform::Db::Connection> firstConnection_;
};

// One reference on the database object for the life of its owner.
class CPropertyDatabaseRef {
public:
    CPropertyDatabaseRef() { CPropertyDatabase::AddRef(); }
    ~CPropertyDatabaseRef() { CPropertyDatabase::Release(); }
    CPropertyDatabaseRef(const CPropertyDatabaseRef&) : CPropertyDatabaseRef() {}
    CPropertyDatabaseRef& operator=(const CPropertyDatabaseRef&) { return *this; }
    CPropertyDatabase* operator->() const { return &CPropertyDatabase::Instance(); }
    CPropertyDatabase& operator*() const { return CPropertyDatabase::Instance(); }
};

// An operation's session and sequence number. Made: takes a reference, draws the number
// and a session (raising what AcquireSession raises); destroyed: gives the session back.
class CDbSessionHolder {
public:
    CDbSessionHolder();
    ~CDbSessionHolder();
    CDbSessionHolder(const CDbSessionHolder&) = delete;
    CDbSessionHolder& operator=(const CDbSessionHolder&) = delete;

    std::uint64_t Sequence() const { return sequence_; }
    std::uint32_t SequenceLow() const { return static_cast<std::uint32_t>(sequence_); }
    std::uint32_t SequenceHigh() const { return static_cast<std::uint32_t>(sequence_ >> 32); }
    // The held session; E_FAIL "Assertion failed - m_pSession" once it was given back.
    CDbSession& Session();
    CPropertyDatabase& Database() const { return *db_; }

protected:
    void ReturnSession() noexcept;

private:
    CPropertyDatabaseRef database_;
    CPropertyDatabase* db_;
    std::uint64_t sequence_;
    CDbSession* session_ = nullptr;
};

// A read-committed transaction on a held session. Commit or Abort give the session back
// and report the operation as completed; destroying an unfinished one aborts it.
class CDbTransaction : public CDbSessionHolder {
public:
    CDbTransaction();
    ~CDbTransaction();

    // A failure is raised and leaves the transaction unfinished (the database has rolled it
    // back; Abort still finishes it).
    void Commit();
    // Finishes in any case; a failure of the rollback is raised afterwards.
    void Abort();
    // Sends the writes still held back (CPropertyDatabase::WriteProperty) now, raising their
    // failure here; a failure spoils the transaction.
    void Flush();
    bool Finished() const { return finished_; }

private:
    void Complete(bool committed) noexcept;

    bool finished_ = false;
};

} // namespace KELvo::ProfileStore
