#include "Components/Configuration/StoreData/StoreProcedures.h"

namespace KELvo::ConfigStore {

namespace Db = Platform::Db;

CStoreProcedures::CStoreProcedures(Db::Connection& db, bool withLocks)
    // The sequence row is updated as it is read, so the transaction holds it until it ends:
    // a session cannot begin while a commit that drew a stamp is still writing. One
    // statement, so drawing a value is one round trip to a server.
    : bumpSequence_(db.Prepare("UPDATE CFG_Sequence SET LastValue = LastValue + 1 WHERE ID = 1 RETURNING LastValue")),
      readSequence_(db.Prepare("SELECT LastValue FROM CFG_Sequence WHERE ID = 1")),
      insertSession_(db.Prepare("INSERT INTO CFG_Sessions (ID, AppName) VALUES (?, ?)")),
      deleteSessionLocks_(db.Prepare("DELETE FROM CFG_Editing WHERE Lock = ?")),
      deleteSession_(db.Prepare("DELETE FROM CFG_Sessions WHERE ID = ?"))
{
    if (!withLocks)
        return;
    // A lock taken at the same moment by another session makes the insert do nothing
    // (on PostgreSQL once that session's transaction has ended); the holder is then read.
    insertLock_.emplace(db.Prepare("INSERT INTO CFG_Editing (ID, Lock) VALUES (?, ?) ON CONFLICT (ID) DO NOTHING"));
    lockHolder_.emplace(db.Prepare("SELECT Lock FROM CFG_Editing WHERE ID = ?"));
    deleteLock_.emplace(db.Prepare("DELETE FROM CFG_Editing WHERE ID = ? AND Lock = ?"));
}

std::int32_t CStoreProcedures::NextValue()
{
    const Db::Recordset rs = bumpSequence_.Query();
    if (rs.Empty())
        throw Db::Error(Db::ErrorKind::Other, "The configuration store's sequence row is missing from CFG_Sequence");
    return rs[0][0].AsInt32();
}

std::int32_t CStoreProcedures::LastValue()
{
    const Db::Recordset rs = readSequence_.Query();
    if (rs.Empty())
        throw Db::Error(Db::ErrorKind::Other, "The configuration store's sequence row is missing from CFG_Sequence");
    return rs[0][0].AsInt32();
}

std::int32_t CStoreProcedures::RegSession(const std::string& appName)
{
    const std::int32_t id = NextValue();
    insertSession_.Execute({id, appName});
    return id;
}

std::int32_t CStoreProcedures::UnregSession(std::int32_t sessionId, bool writeable)
{
    deleteSessionLocks_.Execute({sessionId});
    deleteSession_.Execute({sessionId});
    return writeable ? NextValue() : 0;
}

std::int32_t CStoreProcedures::LockObject(const std::string& identity, std::int32_t sessionId)
{
    insertLock_->Execute({identity, sessionId});
    const Db::Recordset rs = lockHolder_->Query({identity});
    return !rs.Empty() && rs[0][0].AsInt32() == sessionId ? 0 : 1;
}

void CStoreProcedures::UnlockObject(const std::string& identity, std::int32_t sessionId)
{
    deleteLock_->Execute({identity, sessionId});
}

} // namespace KELvo::ConfigStore
