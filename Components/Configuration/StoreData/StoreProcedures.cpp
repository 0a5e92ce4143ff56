#include "Components/Configuration/StoreData/StoreProcedures.h"

namespace KELvo::ConfigStore {

namespace Db = Platform::Db;

namespace {

[[noreturn]] void SequenceRowMissing()
{
    throw Db::Error(Db::ErrorKind::Other, "The configuration store's sequence row is missing from CFG_Sequence");
}

} // namespace

CStoreProcedures::CStoreProcedures(Db::Connection& db, bool withLocks)
    // The sequence row is updated as it is read, so the transaction holds it until it ends:
    // a session cannot begin while a commit that drew a stamp is still writing. One
    // statement, so drawing a value is one run.
    : bumpSequence_(db.Prepare("UPDATE CFG_Sequence SET LastValue = LastValue + 1 WHERE ID = 1 RETURNING LastValue")),
      bumpSequenceTwice_(db.Prepare("UPDATE CFG_Sequence SET LastValue = LastValue + 2 WHERE ID = 1 RETURNING LastValue")),
      readSequence_(db.Prepare("SELECT LastValue FROM CFG_Sequence WHERE ID = 1")),
      // The id is the value the transaction has just drawn, read back from the row it holds,
      // so the insert needs no answer from the draw before it is sent. Without the sequence
      // row it adds nothing, and Drawn reports the missing row.
      insertSession_(
          db.Prepare("INSERT INTO CFG_Sessions (ID, AppName) SELECT LastValue, ? FROM CFG_Sequence WHERE ID = 1")),
      deleteSessionLocks_(db.Prepare("DELETE FROM CFG_Editing WHERE Lock = ?")),
      deleteSession_(db.Prepare("DELETE FROM CFG_Sessions WHERE ID = ?")),
      renameSession_(db.Prepare("UPDATE CFG_Sessions SET ID = (SELECT LastValue FROM CFG_Sequence WHERE ID = 1) WHERE ID = ?"))
{
    if (!withLocks)
        return;
    // A lock taken at the same moment by another session makes the insert do nothing
    // (on PostgreSQL once that session's transaction has ended); the holder is then read.
    insertLock_.emplace(db.Prepare("INSERT INTO CFG_Editing (ID, Lock) VALUES (?, ?) ON CONFLICT (ID) DO NOTHING"));
    lockHolder_.emplace(db.Prepare("SELECT Lock FROM CFG_Editing WHERE ID = ?"));
    deleteLock_.emplace(db.Prepare("DELETE FROM CFG_Editing WHERE ID = ? AND Lock = ?"));
}

std::int32_t CStoreProcedures::Drawn(const Db::Recordset& rows)
{
    if (rows.Empty())
        SequenceRowMissing();
    return rows[0][0].AsInt32();
}

std::int32_t CStoreProcedures::LastValue()
{
    const Db::Recordset rs = readSequence_.Query();
    if (rs.Empty())
        SequenceRowMissing();
    return rs[0][0].AsInt32();
}

void CStoreProcedures::RegSession(const std::string& appName, Db::Recordset* id)
{
    bumpSequence_.Queue({}, id);
    insertSession_.Queue({appName});
}

void CStoreProcedures::UnregSession(std::int32_t sessionId, Db::Recordset* stamp, bool mayHoldLocks)
{
    if (mayHoldLocks)
        deleteSessionLocks_.Queue({sessionId});
    deleteSession_.Queue({sessionId});
    if (stamp)
        bumpSequence_.Queue({}, stamp);
}

void CStoreProcedures::DeleteSessionLocks(std::int32_t sessionId) { deleteSessionLocks_.Queue({sessionId}); }

void CStoreProcedures::UnregAndRegSession(std::int32_t sessionId, bool mayHoldLocks, Db::Recordset* id)
{
    if (mayHoldLocks)
        deleteSessionLocks_.Queue({sessionId});
    // Nothing else can draw between the two values: the row stays locked to the end.
    bumpSequenceTwice_.Queue({}, id);
    // The ended session's row becomes the new one's, under the same application name:
    // what the delete and the insert would leave, in one statement. (Where the row was
    // removed by hand, the new session goes without one, as the ended one did.)
    renameSession_.Queue({sessionId});
}

void CStoreProcedures::LockObject(const std::string& identity, std::int32_t sessionId, Db::Recordset* holder)
{
    insertLock_->Queue({identity, sessionId});
    lockHolder_->Queue({identity}, holder);
}

std::int32_t CStoreProcedures::LockResult(const Db::Recordset& holder, std::int32_t sessionId)
{
    return !holder.Empty() && holder[0][0].AsInt32() == sessionId ? 0 : 1;
}

void CStoreProcedures::UnlockObject(const std::string& identity, std::int32_t sessionId)
{
    deleteLock_->Queue({identity, sessionId});
}

} // namespace KELvo::ConfigStore
