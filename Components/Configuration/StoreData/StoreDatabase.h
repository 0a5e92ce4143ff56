// The configuration store's database: where its connection string comes from, the one
// database connection of a store connection with its prepared commands, and how database
// failures become the store's errors and events.
//
// Tables (SettingsStore.sql): CFG_Objects2 (ID, CommitStamp, Props) holds every version
// of every object and is only ever appended to; CFG_Sessions (ID, AppName) the open
// sessions; CFG_Editing (ID, Lock) the object locks; CFG_Sequence the one increasing
// sequence that session ids and commit stamps are drawn from, so that every version
// committed before a session began has a stamp below that session's id and every later
// commit a stamp not below it.
//
// The four procedures of the store (CFG_RegSession, CFG_UnregSession, CFG_LockObject,
// CFG_UnlockObject) are written here in C++ over Platform/Db and each runs in a
// transaction of its own; on a server such a transaction, its BEGIN and COMMIT included,
// is one round trip.
//
// Errors: the raw operations below throw ComError with the driver's description (E_FAIL
// for what the driver reports; DISP_E_TYPEMISMATCH for a stored value of the wrong kind);
// the session layer turns those of its operations into the store's codes with
// RaiseDatabaseError. A CStoreDatabase is used by one thread at a time (the store
// connection's lock, StoreSession.h).
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Db {
class Connection;
}

namespace KELvo::ConfigStore {

using Platform::HRESULT;

// The setting that names the configuration database, below HKEY_LOCAL_MACHINE.
constexpr char kConfigurationKeyPath[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Configuration";
constexpr char kConnectStringValueName[] = "ConnectString";
// The value is read into 800 bytes: 399 characters and the terminating NUL.
constexpr std::size_t kMaxConnectStringLength = 399;

// The connection string, read from the settings store (REG_SZ, REG_EXPAND_SZ and
// REG_MULTI_SZ taken as they are, not expanded; a multi-string gives its first string).
// A missing key or value, a value of another type, one longer than 399 characters or one
// without its terminator: ComError E_CFG_NO_STORAGE_INFO with its message text.
std::string ReadConnectString();

// Where the store's events go: the configuration provider object, which writes them to
// its event source (and drops them when that could not be registered).
class IStoreEvents {
public:
    virtual ~IStoreEvents() = default;
    // An event of the store's source with type error and category 0. Must not throw.
    virtual void ReportEvent(std::uint32_t id, const std::vector<std::u16string>& inserts) noexcept = 0;
};

// The text of a database error of an operation: the message of `code` from the store's
// message table (the module's, else the system's) with the driver's description as %1,
// cut to 1023 characters, trailing CR, LF and blanks removed. When no table has the
// message, the description itself.
std::u16string DatabaseErrorText(HRESULT code, std::u16string_view description);

// Reports a database error of the operation ("OpenDBConnection", "BeginSession",
// "CommitSession", "RollbackSession" or "LoadObject"): builds the text, writes event
// 0xC0040101 with the operation's name and the text (when events is given), and throws
// ComError(code) with the text as its description.
[[noreturn]] void RaiseDatabaseError(std::string_view operation, HRESULT code, std::u16string_view description,
                                     IStoreEvents* events);

// The commands a store connection prepares when it opens, in this order; a read-only
// connection prepares the version read, the lock owner query, CFG_RegSession and
// CFG_UnregSession only.
enum class StoreCommand {
    VersionRead,
    VersionInsert,  // read-write only
    LockOwner,
    RegSession,
    UnregSession,
    LockObject,     // read-write only
    UnlockObject,   // read-write only
};

// One version to write at a commit.
struct VersionRow {
    std::u16string identity;
    std::u16string props;
};

// Called after each version insert of a commit with the number of versions inserted so
// far (once per row, also for rows inserted together in one statement); lets a test stop a
// writer in the middle of a commit. Process-wide; null by default.
using VersionInsertHook = void (*)(std::size_t inserted);
void SetVersionInsertHook(VersionInsertHook hook);

class CStoreDatabase {
public:
    // OpenDBConnection: opens the database named by the connection string and prepares the
    // commands. Any failure is reported through RaiseDatabaseError with operation
    // "OpenDBConnection" and E_CFG_CANT_CREATE_SESSION. `events` may be null and must
    // outlive the object.
    CStoreDatabase(const std::string& connectString, bool readWrite, IStoreEvents* events);
    ~CStoreDatabase();
    CStoreDatabase(const CStoreDatabase&) = delete;
    CStoreDatabase& operator=(const CStoreDatabase&) = delete;

    bool IsReadWrite() const { return readWrite_; }
    IStoreEvents* Events() const { return events_; }
    // The commands prepared at opening, in the order they were prepared.
    const std::vector<StoreCommand>& PreparedCommands() const { return prepared_; }

    // Version read: the Props text of the identity's newest version with a CommitStamp
    // below sessionId; nothing when there is none. A NULL Props fails the read
    // (DISP_E_TYPEMISMATCH). `identity` must be upper-cased already.
    std::optional<std::u16string> ReadVersion(std::u16string_view identity, std::int32_t sessionId);

    // CFG_RegSession: registers a session of the application (its name cut to 256
    // characters) and returns its id, drawn from the sequence.
    std::int32_t RegisterSession(std::u16string_view appName);

    // CFG_UnregSession: removes the session and every lock it holds; when writeable, draws
    // and returns a commit stamp above every session id issued so far, else returns 0.
    std::int32_t UnregisterSession(std::int32_t sessionId, bool writeable);

    // True when the sequence has given no value since `value` (a session id this connection
    // drew): no commit has drawn a stamp since, so a session under that id sees exactly
    // what a session registered now would see. One read, no transaction; a commit still
    // writing under a stamp it drew is not counted, as a session registered before it
    // would not see it either.
    bool NothingDrawnSince(std::int32_t value);

    // NothingDrawnSince(value) and, when it holds, the version read of `identity` for a
    // session under that id, in one statement (one round trip to a server): both see one
    // snapshot, so the read is the one a session that made the check first would make.
    struct CheckedRead {
        bool nothingDrawn = false;
        // A version was found; its Props when they are text (a NULL Props is left to
        // ReadVersion to report).
        bool found = false;
        std::optional<std::u16string> props;
    };
    CheckedRead ReadVersionIfNothingDrawnSince(std::u16string_view identity, std::int32_t value);

    // CFG_UnregSession of `oldSessionId` (not writeable) and CFG_RegSession of the
    // application, in one database transaction: the connection's kept registration is
    // swapped for a new one. Returns the new id. A failure leaves the old registration.
    std::int32_t ReplaceSession(std::int32_t oldSessionId, std::u16string_view appName);

    // The end of a commit, in one database transaction: CFG_UnregSession (writeable when
    // this connection is read-write), then the versions of the rows (16 to a statement,
    // the rest one by one), all under the stamp it drew. So no session registered meanwhile
    // can see part of the commit. Returns the stamp (0 on a read-only connection, which may
    // pass no rows). A failure leaves the database as it was, the session still registered.
    // With `nextSessionId` (read-write only), CFG_RegSession of the connection's next
    // session, under the application name of the ending one, runs in the same transaction:
    // its id, drawn together with the stamp and just above it, goes to *nextSessionId.
    // `mayHoldLocks` false says the session never called the lock procedures, so it holds
    // no lock for CFG_UnregSession to remove.
    // On a server the whole transaction is one round trip (Platform::Db::Command::Queue).
    std::int32_t CommitVersions(std::int32_t sessionId, std::span<const VersionRow> rows,
                                std::int32_t* nextSessionId = nullptr, bool mayHoldLocks = true);

    // CFG_LockObject: true when the lock is now held by this session (also when it already
    // was), false when another session holds it. Read-write only (else E_ACCESSDENIED).
    bool LockObject(std::u16string_view identity, std::int32_t sessionId);
    // CFG_UnlockObject: drops the identity's lock when this session holds it. Read-write only.
    void UnlockObject(std::u16string_view identity, std::int32_t sessionId);

    // GetLockOwner: the application name of the session holding the identity's lock;
    // nothing when no session holds it. The identity is bound as a parameter.
    std::optional<std::u16string> GetLockOwner(std::u16string_view identity);

    // FindParents: the identities of the objects whose versions (any, committed) hold a
    // reference to `identity` (Props.h ContainsReference), each once, in LocaleLess order.
    // Rows with a NULL Props are skipped.
    std::vector<std::u16string> FindParents(std::u16string_view identity);

    // The database connection, for the schema installer and for tests.
    Platform::Db::Connection& Connection();

    struct Commands;

private:
    bool readWrite_;
    IStoreEvents* events_;
    std::unique_ptr<Platform::Db::Connection> db_;
    std::unique_ptr<Commands> commands_;
    std::vector<StoreCommand> prepared_;
};

// The store's schema (SettingsStore.sql) under the component name and version the schema
// installer records; installing it again is a no-op.
constexpr char kSchemaComponent[] = "SettingsStore";
constexpr int kSchemaVersion = 1;
// Installs the schema into the database the connection string names. Throws
// Platform::Db::Error.
void InstallStoreSchema(const std::string& connectString);
void InstallStoreSchema(Platform::Db::Connection& db);

} // namespace KELvo::ConfigStore
