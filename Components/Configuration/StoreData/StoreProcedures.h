// The store's four procedures, written over Platform/Db: CFG_RegSession,
// CFG_UnregSession, CFG_LockObject and CFG_UnlockObject. Each method is the procedure's
// body and runs inside the transaction its caller opened (CStoreDatabase runs each in a
// transaction of its own, and CFG_UnregSession of a commit in the commit's transaction).
// Their statements are prepared once, when the object is made.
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

    // Adds the session row (its id drawn from the sequence, the application name) and
    // returns the id.
    std::int32_t RegSession(const std::string& appName);
    // Removes the session row and every lock of the session; returns a stamp drawn from
    // the sequence when writeable, else 0.
    std::int32_t UnregSession(std::int32_t sessionId, bool writeable);
    // The value the sequence gave last, as committed; reads only.
    std::int32_t LastValue();
    // 0 when the lock is held by this session now (taken, or held already); 1 when another
    // session holds it.
    std::int32_t LockObject(const std::string& identity, std::int32_t sessionId);
    // Deletes the identity's lock when this session holds it.
    void UnlockObject(const std::string& identity, std::int32_t sessionId);

private:
    std::int32_t NextValue();

    Platform::Db::Command bumpSequence_;
    Platform::Db::Command readSequence_;
    Platform::Db::Command insertSession_;
    Platform::Db::Command deleteSessionLocks_;
    Platform::Db::Command deleteSession_;
    std::optional<Platform::Db::Command> insertLock_;
    std::optional<Platform::Db::Command> lockHolder_;
    std::optional<Platform::Db::Command> deleteLock_;
};

} // namespace KELvo::ConfigStore
