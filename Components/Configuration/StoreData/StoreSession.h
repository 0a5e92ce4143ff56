// The session state of one store connection: the session registered in the database, the
// snapshot it reads, the cache of the objects it read or changed, the created and changed
// sets reported at commit, and the object locks.
//
// A session with id S sees of each object the version with the highest CommitStamp below
// S. Sessions begin by themselves (EnsureSession) at the first access that needs data and
// end with CommitSession or RollbackSession; the next access begins a new session with a
// new snapshot.
//
// A session that ends without a trace in the database (a read-only one, or a read-write
// one rolled back that changed nothing and never locked or unlocked) leaves its
// registration in place: the connection keeps its CFG_Sessions row. The next session
// reuses that id when the sequence has given no value since (no commit drew a stamp, so
// its snapshot is the one a new id would give), which writes nothing; otherwise it swaps
// the kept row for a new registration in one transaction. The row goes with the connection.
// A read-only connection thus registers once for as long as nothing is committed. A
// read-write connection that has committed before registers its next session in the
// transaction of each later commit (CFG_RegSession after the versions, so its id lies
// above the stamp) and keeps that registration the same way: the next session reuses it
// when nothing was drawn since, and a loop of commits costs one write transaction each. An
// object is read from the database at most once per session; its cache
// entry then holds the session's view of it, changes included, until the session ends.
//
// Locking: every operation of a connection and of the configuration objects made from it
// holds the connection lock (Lock()) for its whole run; the methods here take it too, so
// a single call is safe on its own, and the object layer takes it around sequences of
// calls. It is recursive, so a call back into the connection from inside an operation
// works. A commit view shares the lock, the database and the cache of the connection that
// is committing (the committer does not hold the lock while its listeners run).
//
// Errors are ComError exceptions: the store's codes (ConfigurationErrors.h) with their
// texts, database failures as RaiseDatabaseError describes (StoreDatabase.h).
#pragma once
#include "Components/Configuration/StoreData/Props.h"
#include "Components/Configuration/StoreData/StoreDatabase.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::ConfigStore {

// One object as this session sees it.
struct CacheEntry {
    PropsText props;
    bool dirty = false; // must be written at commit
    bool touched = false; // handed out in a session that took its last commit's cache back
};

// Identity sets ordered as LocaleLess orders them, each identity once.
using IdentitySet = std::set<std::u16string, LocaleOrder>;

class CStoreSession {
public:
    // A connection of the given mode: bit 0 of `mode` set means read-write; the other bits
    // have no effect. Reads the connection string from the settings store
    // (E_CFG_NO_STORAGE_INFO) and opens the database (E_CFG_CANT_CREATE_SESSION).
    // `events` may be null and must outlive the session.
    CStoreSession(std::int32_t mode, std::u16string appName, IStoreEvents* events);
    // The same on a database named by the caller (tests, tools).
    CStoreSession(const std::string& connectString, std::int32_t mode, std::u16string appName, IStoreEvents* events);
    // Ends an open session with RollbackSession, errors ignored; a commit view leaves the
    // session and the cache it shows alone.
    ~CStoreSession();
    CStoreSession(const CStoreSession&) = delete;
    CStoreSession& operator=(const CStoreSession&) = delete;

    // The view listeners read a pending commit through: it shares this connection's lock,
    // database and cache, carries its session id, and is read-only; it keeps the shared
    // state alive when held longer than the commit (it then shows an emptied cache).
    std::unique_ptr<CStoreSession> MakeCommitView();

    std::recursive_mutex& Lock() const { return shared_->lock; }
    bool IsReadWrite() const { return readWrite_; }
    bool IsCommitView() const { return commitView_; }
    const std::u16string& AppName() const { return appName_; }
    // 0 when no session is open.
    std::int32_t SessionId() const;
    CStoreDatabase& Database() const { return *shared_->database; }

    // BeginSession when no session is open.
    void EnsureSession();
    // CFG_RegSession with the application name; the id becomes the session id. When the
    // connection kept the registration of its last session, that id is reused if no value
    // was drawn since, else the kept row is swapped for a new one (one transaction). A
    // failure is reported as "BeginSession" with E_CFG_CANT_CREATE_SESSION; the id stays 0.
    void BeginSession();
    // BeginSession when no session is open, for a first access that reads `identity`: a
    // kept registration's check and that read go in one statement, and the version found
    // is cached as LoadObject would cache it.
    void BeginSessionReading(std::u16string_view identity);

    // Puts the object's visible version into the cache: found when the cache holds the
    // identity as given or upper-cased, or when the database has a version visible to the
    // session (cached under the upper-cased identity, not dirty, as the last hit).
    // Not found leaves the cache unchanged. A database failure (a NULL Props included) is
    // reported as "LoadObject" with E_CFG_READ_ERROR (0xC0040512).
    bool LoadObject(std::u16string_view identity);

    // The cache entry of the identity (ordinal comparison): the last hit when it matches,
    // else the map's entry, which becomes the last hit. Absent: E_CFG_OBJECT_NOT_FOUND.
    CacheEntry& FindCachedObject(std::u16string_view identity);

    // Adds an entry marked dirty, which becomes the last hit; an existing entry of the
    // identity is left as it is (and returned).
    CacheEntry& AddCachedObject(std::u16string_view identity, std::u16string props);

    // What a configuration object does before it reads or writes its properties:
    // EnsureSession; when `loadedSession` differs from the session id, LoadObject
    // (not found: E_CFG_OBJECT_NOT_FOUND) and set `loadedSession` to it; then the entry of
    // the identity. `loadedSession` is the object's own memory of the session it loaded in.
    CacheEntry& LoadForUse(std::u16string_view identity, std::int32_t& loadedSession);

    void AddCreated(std::u16string_view identity);
    void AddChanged(std::u16string_view identity);
    const IdentitySet& Created() const { return created_; }
    const IdentitySet& Changed() const { return changed_; }
    // Reported at commit; nothing adds to it, as the store never deletes an object.
    const IdentitySet& Deleted() const { return deleted_; }

    // Empties the cache, drops the last hit and empties the three sets; a new change epoch
    // begins.
    void ClearSession();

    // The log of the writes, for callers that keep what they read of many objects. The
    // epoch changes whenever what the session reads may change other than by its own writes:
    // a rollback, a failed commit, a commit when another stamp or session id was drawn
    // between this session's id, its commit stamp and the next session's id, and a log grown
    // long; a caller then reads afresh. Within one epoch, ChangedSince gives the identities
    // written or created (AddChanged, AddCreated) from a position on, in order and as often
    // as written, and the position after them. The log records from the first call of an
    // epoch on. After a commit, ChangeEpoch opens the next session to tell.
    std::uint64_t ChangeEpoch();
    std::uint64_t ChangedSince(std::uint64_t position, std::vector<std::u16string>& identities);

    // CFG_UnregSession (the stamp ignored), then ClearSession; a session that leaves no
    // trace keeps its registration instead (see above) and only clears. A database failure
    // still clears the session and is reported as "RollbackSession" with
    // E_CFG_CANT_ROLLBACK_SESSION; the session id is 0 only when the procedure succeeded.
    // Without an open session only the cache and sets are emptied. Refused on a commit
    // view (E_ACCESSDENIED).
    void RollbackSession();

    // Ends the session and writes its dirty entries, in identity order, under one stamp, in
    // one database transaction (CStoreDatabase::CommitVersions); then ClearSession. On a
    // failure nothing is written, the session is still ended in the database (its locks
    // released), the cache and sets are emptied, and the failure is reported as
    // "CommitSession" with E_CFG_CANT_COMMIT_SESSION. Returns the stamp (0 when the
    // connection is read-only, or when no session is open, which does nothing). A read-only
    // session that leaves no trace keeps its registration and touches no database. A
    // read-write connection's commits after its first also register its next session
    // (see above). Refused on a commit view (E_ACCESSDENIED).
    std::int32_t CommitSession();

    // Object locks, for this session. Lock, unlock and lock-several are refused on a
    // read-only connection or a commit view (E_ACCESSDENIED) and begin a session when none
    // is open, since a lock taken under session 0 would never be released. Database
    // failures come back as the driver's error (E_FAIL with its description), not through
    // RaiseDatabaseError.
    // Lock: E_CFG_OBJECT_ALREADY_LOCKED when another session holds the lock.
    void LockObject(std::u16string_view identity);
    void UnlockObject(std::u16string_view identity);
    // The application name of the session holding the lock (empty when it gave none);
    // nothing when no session holds it. Needs no session. Refused on a commit view
    // (E_ACCESSDENIED), which has no database connection of its own.
    std::optional<std::u16string> LockOwner(std::u16string_view identity);
    // Locks the identities in order; the first failure is thrown at once and the locks
    // taken before it stay.
    void LockObjects(std::span<const std::u16string> identities);

    // The reference search over every committed version (CStoreDatabase::FindParents);
    // needs no session. Refused on a commit view (E_ACCESSDENIED).
    std::vector<std::u16string> FindParents(std::u16string_view identity);

private:
    // BeginSession, with the kept registration's check made already when `nothingDrawn`
    // holds a value.
    void BeginSession(std::optional<bool> nothingDrawn);

    using Cache = std::map<std::u16string, CacheEntry, std::less<>>;
    // What a commit view shares with its connection.
    struct Shared {
        std::recursive_mutex lock;
        std::unique_ptr<CStoreDatabase> database;
        Cache cache;
        Cache::iterator lastHit;
        bool lastHitValid = false;
        // The session took the last commit's cache back: only the entries handed out since
        // (each once in `touched`) can be dirty, and a commit looks at those alone.
        bool kept = false;
        std::vector<Cache::iterator> touched;
    };
    // The entries that may be dirty, in identity order.
    std::vector<Cache::iterator> MaybeDirty() const;

    CStoreSession(std::shared_ptr<Shared> shared, std::int32_t sessionId, std::u16string appName);
    void CheckWritable() const;
    void CheckOwnConnection() const;
    CacheEntry& Remember(Cache::iterator it);
    // The open session changed nothing, used no lock procedure and was not rolled back
    // in vain before.
    bool EndsWithoutTrace() const;
    // Ends the open session in the connection only; its row stays registered.
    void EndKeepingRegistration();

    std::shared_ptr<Shared> shared_;
    bool readWrite_ = false;
    bool commitView_ = false;
    std::u16string appName_;
    std::int32_t sessionId_ = 0;
    // The id whose CFG_Sessions row this connection holds: the open session's, or the last
    // session's when it ended keeping its registration; 0 for none (and for a commit view).
    std::int32_t registeredId_ = 0;
    // The open session reuses the id of the one before it.
    bool reopened_ = false;
    // The kept registration was drawn by the last commit for the next session, and no
    // session has used it yet.
    bool nextDrawn_ = false;
    // A read-write commit of this connection has succeeded.
    bool committedBefore_ = false;
    // The open session must end through CFG_UnregSession: it called the lock procedures,
    // or an earlier try to end it failed (its changes were dropped with the cache then).
    bool mustUnregister_ = false;
    IdentitySet created_;
    IdentitySet changed_;
    IdentitySet deleted_;
    void NewChangeEpoch();

    // The cache of the last commit, when the ids drawn in it (its stamp right after the
    // session's id, the next session's right after the stamp) leave room for nothing else:
    // the next session, begun on that id with nothing drawn since, reads the same versions
    // and takes the cache back instead of reading and indexing every object again. Any
    // other beginning, and every end, drops it.
    Cache parked_;

    std::uint64_t changeEpoch_ = 0;
    // The stamp of the last commit when the next session may still see what it saw: the
    // next session id tells.
    std::int32_t epochCheckStamp_ = 0;
    bool commitKeepsEpoch_ = false;
    bool logChanges_ = false;
    std::uint64_t changeLogStart_ = 0; // the position of changeLog_[0]
    std::vector<std::u16string> changeLog_;
};

} // namespace KELvo::ConfigStore
