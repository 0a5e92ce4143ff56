// The store's four procedures, written over Platform/Db: CFG_RegSession,
// CFG_UnregSession, CFG_LockObject and CFG_UnlockObject. Each method queues the procedure's
// body (Platform::Db::Command::Queue) in the transaction its caller opened (CStoreDatabase
// runs each in a transaction of its own, and CFG_UnregSession of a commit in the commit's
// transaction): on a server the statements of a whole transaction then go in one round
// trip, its commit included. What a procedure returns is in the rows given, to be read
// once the transaction has committed. Their statements are prepared once, when the object
// is made.
#pragma once
#include "Platform/Db/Db.h"

#include <cstdint>
#include <optional>
#include <string>

namespace KELvo::ConfigStore {

class CStoreProcedures {
public:
    // Prepares the statements of CFG_RegSession and CFG_UnregSession, and those of the
    // lock procedures when `withLocks` (read-write connections).
    CStoreProcedures(Platform::Db::Connection& db, bool withLocks);

    bool HasLocks() const { return insertLock_.has_value(); }

    // Adds the session row (its id drawn from the sequence, the application name); the id
    // goes to *id (read it with Drawn).
    void RegSession(const std::string& appName, Platform::Db::Recordset* id);
    // Removes the session row and every lock of the session (none is looked for when the
    // session never called the lock procedures: `mayHoldLocks` false); when `stamp` is
    // given (writeable), draws a stamp from the sequence into it (read it with Drawn).
    void UnregSession(std::int32_t sessionId, Platform::Db::Recordset* stamp, bool mayHoldLocks = true);
    // The end of a writeable session and the registration of the connection's next one
    // under the same application name, with fewer statements than UnregSession and
    // RegSession one after the other: the stamp and the new id are drawn together, the id
    // the higher (read it with Drawn from *id) and the stamp one below it, and the ended
    // session's row takes the new id. Statements queued after it that read the stamp from
    // the sequence row take LastValue minus 1.
    void UnregAndRegSession(std::int32_t sessionId, bool mayHoldLocks, Platform::Db::Recordset* id);
    // Removes every lock of the session: the part of UnregSession a commit that does the
    // rest in a statement of its own (on PostgreSQL) still needs when the session may hold
    // locks.
    void DeleteSessionLocks(std::int32_t sessionId);
    // The value RegSession or UnregSession drew.
    static std::int32_t Drawn(const Platform::Db::Recordset& rows);
    // The value the sequence gave last, as committed; reads only, at once.
    std::int32_t LastValue();
    // Takes the lock unless another session holds it; the holder goes to *holder (read it
    // with LockResult).
    void LockObject(const std::string& identity, std::int32_t sessionId, Platform::Db::Recordset* holder);
    // 0 when the lock is held by this session now (taken, or held already); 1 when another
    // session holds it.
    static std::int32_t LockResult(const Platform::Db::Recordset& holder, std::int32_t sessionId);
    // Deletes the identity's lock when this session holds it.
    void UnlockObject(const std::string& identity, std::int32_t sessionId);

private:
    Platform::Db::Command bumpSequence_;
    Platform::Db::Command bumpSequenceTwice_;
    Platform::Db::Command readSequence_;
    Platform::Db::Command insertSession_;
    Platform::Db::Command deleteSessionLocks_;
    Platform::Db::Command deleteSession_;
    Platform::Db::Command renameSession_;
    std::optional<Platform::Db::Command> insertLock_;
    std::optional<Platform::Db::Command> lockHolder_;
    std::optional<Platform::Db::Command> deleteLock_;
};

} // namespace KELvo::ConfigStore
