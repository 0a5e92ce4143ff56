#include "Components/Acd/QueueEngine/AcdDatabase.h"

#include "Components/Acd/QueueEngine/SqlOperationQueue.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Com/Guid.h"
#include "Platform/Db/Schema.h"
#include "Platform/PropertySet/PropertySetText.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"

#include <unistd.h>

namespace KELvo::Acd {

extern const char kQueueEngineSchemaSql[];

namespace {

namespace Db = Platform::Db;
namespace Reg = Platform::Registry;

constexpr const char* kEventSource = "Kelvo ACD";
constexpr const char* kSchemaComponent = "QueueEngine";
constexpr int kSchemaVersion = 3;
constexpr std::uint32_t kConnectionEstablished = 0x4005090E;
constexpr std::uint32_t kConnectionDropped = 0x8005090F;
constexpr std::uint32_t kConnectionCheckMs = 5000;
constexpr HRESULT kCommandFailed = static_cast<HRESULT>(0x8005090C);
constexpr HRESULT kObjectExists = static_cast<HRESULT>(0x80050904);
constexpr HRESULT kObjectNotFound = static_cast<HRESULT>(0x80050905);

// The ConnectString of the ACD settings; a missing key or value, or one too long, raises
// the system error as an HRESULT.
std::string ReadConnectString()
{
    Reg::Key key;
    Platform::LONG rc = Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kAcdSettingsKeyPath, key, Reg::KEY_READ);
    std::string text;
    if (rc == Reg::ERROR_SUCCESS) rc = key.QueryString("ConnectString", text);
    if (rc != Reg::ERROR_SUCCESS) ThrowComError(Platform::HRESULT_FROM_WIN32(rc));
    if (text.size() > kMaxConnectStringLength) ThrowComError(Platform::HRESULT_FROM_WIN32(Platform::ERROR_MORE_DATA));
    return text;
}

// The server of a "postgresql://user:password@host:port/db" string, without the user and
// the password (which are never written anywhere).
std::string ServerOf(const std::string& connectString)
{
    const std::string prefix = "postgresql://";
    if (connectString.rfind(prefix, 0) != 0) return {};
    std::string rest = connectString.substr(prefix.size());
    rest = rest.substr(0, rest.find_first_of("/?"));
    const auto at = rest.rfind('@');
    return at == std::string::npos ? rest : rest.substr(at + 1);
}

// The connection as the event 0x4005090E lists it: backend, database, server and server
// version, never the connection string (it may carry a password).
std::string DescribeConnection(Db::Connection& c, const std::string& connectString)
{
    std::string text;
    if (c.GetBackend() == Db::Backend::Sqlite) {
        const Db::Recordset rs = c.Query("SELECT sqlite_version()");
        text = "Backend = SQLite\nDatabase = " + connectString.substr(std::string("sqlite:").size()) +
               "\nServer = \nServer Version = " + rs[0][0].AsText() + "\n";
    } else {
        const Db::Recordset rs = c.Query("SELECT current_database(), current_setting('server_version')");
        text = "Backend = PostgreSQL\nDatabase = " + rs[0][0].AsText() + "\nServer = " + ServerOf(connectString) +
               "\nServer Version = " + rs[0][1].AsText() + "\n";
    }
    return text;
}

} // namespace

void RaiseCommandFailed(const Db::Error& error, const std::string& text)
{
    ThrowComErrorMessage(kCommandFailed, std::string_view(error.what()), std::string_view(text));
}

CACDDatabase::CACDDatabase() : operations_(std::make_unique<CSqlOperationQueue>(*this)) {}

CACDDatabase::~CACDDatabase()
{
    operations_.reset();
}

CSqlOperationQueue& CACDDatabase::Operations()
{
    return *operations_;
}

Db::Connection CACDDatabase::OpenConnection()
{
    const std::string connectString = ReadConnectString();
    try {
        Db::Connection c(connectString);
        if (!schemaInstalled_) {
            Db::InstallSchema(c, kSchemaComponent, kSchemaVersion, kQueueEngineSchemaSql);
            schemaInstalled_ = true;
        }
        Platform::EventLog::ReportEvent(kEventSource, Platform::EventLog::CategoryStartup, kConnectionEstablished,
                                        {DescribeConnection(c, connectString)});
        ++connectionsOpened_;
        return c;
    } catch (const Db::Error& e) {
        RaiseCommandFailed(e, "open the connection");
    }
}

Db::Connection& CACDDatabase::SlotConnection(int slot)
{
    std::lock_guard lock(connectionMutex_);
    Slot& s = slots_[slot];
    std::optional<Db::Connection>& c = s.connection;
    if (c && !c->InTransaction()) {
        const std::uint32_t now = ModuleTickCount();
        if (const Db::Error* failure = c->LastFailure(); failure && failure->Kind() == Db::ErrorKind::ConnectionFailed) {
            // The server is gone: nothing more can run on this connection.
            Platform::EventLog::ReportEvent(kEventSource, 0, kConnectionDropped, {failure->what()});
            c.reset();
        } else if (now - s.checkedAt > kConnectionCheckMs) {
            // Errors are looked at now and then, not at every use; a wrapped tick count
            // counts as time gone by.
            s.checkedAt = now;
            if (s.error) {
                Platform::EventLog::ReportEvent(kEventSource, 0, kConnectionDropped, {*s.error});
                c.reset();
            }
        }
    }
    if (!c) {
        c.emplace(OpenConnection());
        s.error.reset();
        s.checkedAt = ModuleTickCount();
    }
    return *c;
}

void CACDDatabase::NoteFailure(const Db::Connection& connection, const Db::Error& error)
{
    std::lock_guard lock(connectionMutex_);
    for (Slot& s : slots_)
        if (s.connection && &*s.connection == &connection) s.error = error.what();
}

int CACDDatabase::TakeSlot()
{
    std::unique_lock lock(gateMutex_);
    ++gateWaiters_;
    gateFree_.wait(lock, [&] { return freeUnits_ > 0; });
    --gateWaiters_;
    --freeUnits_;
    const int slot = slots_[0].busy ? 1 : 0;
    slots_[slot].busy = true;
    return slot;
}

void CACDDatabase::GiveSlot(int slot)
{
    {
        std::lock_guard lock(gateMutex_);
        slots_[slot].busy = false;
        ++freeUnits_;
    }
    gateFree_.notify_all();
}

namespace {
thread_local bool t_lostConnection = false;
thread_local CACDDatabase::CBatch* t_batch = nullptr;
}

bool CACDDatabase::LastFailureLostConnection()
{
    return t_lostConnection;
}

CACDDatabase::CBatch::CBatch(CACDDatabase& db) : db_(db), outer_(t_batch)
{
    t_batch = this;
}

CACDDatabase::CBatch::~CBatch()
{
    if (transaction_) transaction_->Rollback();
    t_batch = outer_;
}

Db::Connection& CACDDatabase::CBatch::Connection()
{
    if (!transaction_) transaction_.emplace(db_);
    return transaction_->Connection();
}

void CACDDatabase::CBatch::BeginOperation()
{
    inOperation_ = true;
    savepoint_ = false;
}

bool CACDDatabase::CBatch::EndOperation(bool keep)
{
    inOperation_ = false;
    if (!savepoint_) return true;
    savepoint_ = false;
    Db::Connection& c = transaction_->Connection();
    if (keep) {
        try {
            c.ReleaseSavepoint();
            return true;
        } catch (const Db::Error& e) {
            t_lostConnection = e.Kind() == Db::ErrorKind::ConnectionFailed;
            try {
                c.RollbackToSavepoint();
            } catch (const Db::Error&) {
                t_lostConnection = true; // the transaction is gone either way
            }
            RaiseCommandFailed(e, "RELEASE SAVEPOINT");
        }
    }
    try {
        c.RollbackToSavepoint();
        return true;
    } catch (const Db::Error&) {
        return false;
    }
}

void CACDDatabase::CBatch::Commit()
{
    if (!transaction_) return;
    struct Reset {
        std::optional<CDbTransaction>& t;
        ~Reset() { t.reset(); }
    } reset{transaction_};
    transaction_->Commit();
}

void CACDDatabase::CBatch::Rollback()
{
    if (transaction_) transaction_->Rollback();
    transaction_.reset();
    inOperation_ = savepoint_ = false;
}

void CACDDatabase::CBatch::Outside(const std::function<void()>& work)
{
    CBatch* const batch = t_batch;
    t_batch = nullptr;
    struct Restore {
        CBatch* batch;
        ~Restore() { t_batch = batch; }
    } restore{batch};
    work();
}

void CACDDatabase::Gated(const std::string& text, const std::function<void(Db::Connection&)>& body)
{
    if (t_batch && &t_batch->db_ == this) {
        t_lostConnection = false;
        Db::Connection& c = t_batch->Connection();
        try {
            if (t_batch->inOperation_) {
                if (!t_batch->savepoint_) {
                    c.Savepoint();
                    t_batch->savepoint_ = true;
                }
                body(c);
            } else {
                Db::RunInSavepoint(c, body);
            }
        } catch (const Db::Error& e) {
            t_lostConnection = e.Kind() == Db::ErrorKind::ConnectionFailed;
            NoteFailure(c, e);
            RaiseCommandFailed(e, text);
        }
        return;
    }
    const int slot = TakeSlot();
    struct Give {
        CACDDatabase* db;
        int slot;
        ~Give() { db->GiveSlot(slot); }
    } give{this, slot};
    t_lostConnection = false;
    Db::Connection& c = SlotConnection(slot);
    try {
        body(c);
    } catch (const Db::Error& e) {
        t_lostConnection = e.Kind() == Db::ErrorKind::ConnectionFailed;
        NoteFailure(c, e);
        RaiseCommandFailed(e, text);
    }
}

void CACDDatabase::Ungated(Db::Connection& connection, const std::string& text,
                           const std::function<void(Db::Connection&)>& body)
{
    try {
        body(connection);
    } catch (const Db::Error& e) {
        NoteFailure(connection, e);
        RaiseCommandFailed(e, text);
    }
}

void CACDDatabase::DropConnection()
{
    std::lock_guard lock(connectionMutex_);
    for (Slot& s : slots_)
        if (!s.busy) s.connection.reset();
}

CACDDatabase::CDbTransaction::CDbTransaction(CACDDatabase& db) : db_(db)
{
    {
        // Both units, one after the other; the transaction lock keeps a second transaction
        // from holding one unit while this one holds the other.
        std::lock_guard tx(db_.transactionMutex_);
        std::unique_lock lock(db_.gateMutex_);
        ++db_.gateWaiters_;
        for (int i = 0; i < 2; ++i) {
            db_.gateFree_.wait(lock, [&] { return db_.freeUnits_ > 0; });
            --db_.freeUnits_;
        }
        --db_.gateWaiters_;
        db_.slots_[0].busy = db_.slots_[1].busy = true;
    }
    try {
        connection_ = &db_.SlotConnection(0);
        connection_->Begin();
        open_ = true;
    } catch (const Db::Error& e) {
        db_.GiveSlot(0);
        db_.GiveSlot(1);
        RaiseCommandFailed(e, "BEGIN");
    } catch (...) {
        db_.GiveSlot(0);
        db_.GiveSlot(1);
        throw;
    }
}

CACDDatabase::CDbTransaction::~CDbTransaction()
{
    if (open_) Rollback();
}

Db::Connection& CACDDatabase::CDbTransaction::Connection()
{
    return *connection_;
}

void CACDDatabase::CDbTransaction::Commit()
{
    open_ = false;
    t_lostConnection = false;
    try {
        connection_->Commit();
    } catch (const Db::Error& e) {
        t_lostConnection = e.Kind() == Db::ErrorKind::ConnectionFailed;
        db_.GiveSlot(0);
        db_.GiveSlot(1);
        RaiseCommandFailed(e, "COMMIT");
    }
    db_.GiveSlot(0);
    db_.GiveSlot(1);
}

void CACDDatabase::CDbTransaction::Rollback()
{
    open_ = false;
    try {
        connection_->Rollback();
    } catch (const Db::Error&) {
        // The connection's own failure check deals with a connection that went away.
    }
    db_.GiveSlot(0);
    db_.GiveSlot(1);
}

Db::Row CACDDatabase::AddQueue(const std::string& displayName, const std::string& queueId)
{
    const std::string id = queueId.empty() ? Platform::GuidToString(Platform::NewGuid()) : queueId;
    Db::Recordset rs;
    Gated("ACD_AddQueue", [&](Db::Connection& c) {
        rs = Procedures::RunAcdProcedure(
            c, [&](Db::Connection& t) { return Procedures::AddQueue(t, displayName, Procedures::kDefaultPrioritizer, id); });
    });
    if (rs.Empty()) ThrowComError(kObjectExists);
    return rs[0];
}

Db::Row CACDDatabase::ReadQueue(const std::string& queueId)
{
    static const std::string sql =
        "SELECT q.QueueID, q.QueueNumber, q.DisplayName, q.Prioritizer, q.PrioritizerData, q.AvailableStatus, "
        "q.\"Limit\", q.Enabled, q.QueueType, q.Properties, a.LoginName AS OwnerAgent FROM ACD_Queue q "
        "LEFT OUTER JOIN ACD_Agent a ON a.PersonalQueueID = q.QueueID WHERE q.QueueID = ? AND q.Deleted IS NULL";
    Db::Recordset rs;
    Gated(sql, [&](Db::Connection& c) { rs = c.Query(sql, {queueId}); });
    if (rs.Empty()) ThrowComErrorDescription(kObjectNotFound, std::string_view("Assertion failed - !rst->adoEOF"));
    return rs[0];
}

void CACDDatabase::RenameQueue(const std::string& queueId, const std::string& displayName)
{
    std::int64_t changed = 0;
    try {
        Gated("ACD_SetQueueDisplayName", [&](Db::Connection& c) {
            changed = Procedures::RunAcdProcedure(
                c, [&](Db::Connection& t) { return Procedures::SetQueueDisplayName(t, queueId, displayName); });
        });
    } catch (const Platform::ComError&) {
        ThrowComError(kObjectExists);
    }
    if (changed == 0) ThrowComError(kObjectExists);
}

namespace {

// The first row, or 0x80050905.
Db::Row FirstRow(const Db::Recordset& rs)
{
    if (rs.Empty()) ThrowComErrorDescription(kObjectNotFound, std::string_view("Assertion failed - !rst->adoEOF"));
    return rs[0];
}

} // namespace

Db::Recordset CACDDatabase::ReadAllQueues()
{
    static const std::string sql =
        "SELECT q.QueueID, q.QueueNumber, q.DisplayName, q.Prioritizer, q.PrioritizerData, q.AvailableStatus, "
        "q.\"Limit\", q.Enabled, q.QueueType, q.Properties, a.LoginName AS OwnerAgent FROM ACD_Queue q "
        "LEFT OUTER JOIN ACD_Agent a ON a.PersonalQueueID = q.QueueID WHERE q.Deleted IS NULL ORDER BY q.QueueNumber";
    Db::Recordset rs;
    Gated(sql, [&](Db::Connection& c) { rs = c.Query(sql); });
    return rs;
}

void CACDDatabase::RemoveQueue(const std::string& queueId, double now)
{
    Gated("ACD_RemoveQueue", [&](Db::Connection& c) {
        Procedures::RunAcdProcedure(c, [&](Db::Connection& t) { Procedures::RemoveQueue(t, queueId, now); });
    });
}

void CACDDatabase::SetPrioritizer(const std::string& queueId, const std::string& algorithm, const std::string& settings)
{
    Gated("ACD_SetPrioritizer", [&](Db::Connection& c) {
        Procedures::RunAcdProcedure(c, [&](Db::Connection& t) { Procedures::SetPrioritizer(t, queueId, algorithm, settings); });
    });
}

void CACDDatabase::SetQueueSetting(QueueSetting setting, std::int32_t value, const std::string& queueId)
{
    const char* column = setting == QueueSetting::AvailableStatus ? "AvailableStatus"
                         : setting == QueueSetting::Limit         ? "\"Limit\""
                                                                  : "Enabled";
    const std::string sql = std::string("UPDATE ACD_Queue SET ") + column + " = ? WHERE QueueID = ?";
    Gated(sql, [&](Db::Connection& c) { c.Execute(sql, {value, queueId}); });
}

void CACDDatabase::SetQueueType(std::int32_t type, const std::string& queueId)
{
    static const std::string sql = "UPDATE ACD_Queue SET QueueType = ? WHERE QueueID = ?";
    Gated(sql, [&](Db::Connection& c) { c.Execute(sql, {type, queueId}); });
}

void CACDDatabase::AddQueueMember(std::int32_t agentNumber, const std::string& queueId)
{
    Gated("ACD_AddAgent", [&](Db::Connection& c) {
        Procedures::RunAcdProcedure(c, [&](Db::Connection& t) { Procedures::AddAgent(t, agentNumber, queueId); });
    });
}

void CACDDatabase::RemoveQueueMember(std::int32_t agentNumber, const std::string& queueId)
{
    Gated("ACD_RemoveAgent", [&](Db::Connection& c) {
        Procedures::RunAcdProcedure(c, [&](Db::Connection& t) { Procedures::RemoveAgent(t, agentNumber, queueId); });
    });
}

Db::Row CACDDatabase::CreateAgent(const std::string& loginName, const std::string& displayName,
                                  const std::string& personalQueueId)
{
    Db::Recordset rs;
    Gated("ACD_CreateAgent", [&](Db::Connection& c) {
        rs = Procedures::RunAcdProcedure(
            c, [&](Db::Connection& t) { return Procedures::CreateAgent(t, loginName, displayName, personalQueueId); });
    });
    return FirstRow(rs);
}

Db::Row CACDDatabase::ReadAgent(const std::string& loginName)
{
    static const std::string sql = "SELECT AgentNumber, LoginName, DisplayName, PersonalQueueID, AgentType, Properties "
                                   "FROM ACD_Agent WHERE LoginName = ?";
    Db::Recordset rs;
    Gated(sql, [&](Db::Connection& c) { rs = c.Query(sql, {loginName}); });
    return FirstRow(rs);
}

Db::Recordset CACDDatabase::ReadAllAgents()
{
    Db::Recordset rs;
    Gated("ACD_SelectAllAgents", [&](Db::Connection& c) { rs = Procedures::SelectAllAgents(c); });
    return rs;
}

Db::Recordset CACDDatabase::ReadQueueAgents(const std::string& queueId)
{
    Db::Recordset rs;
    Gated("ACD_SelectQueueAgents", [&](Db::Connection& c) { rs = Procedures::SelectQueueAgents(c, queueId); });
    return rs;
}

void CACDDatabase::DeleteAgent(std::int32_t agentNumber)
{
    Gated("ACD_DeleteAgent", [&](Db::Connection& c) {
        Procedures::RunAcdProcedure(c, [&](Db::Connection& t) { Procedures::DeleteAgent(t, agentNumber); });
    });
}

void CACDDatabase::RenameAgent(std::int32_t agentNumber, const std::string& displayName)
{
    Gated("ACD_SetAgentDisplayName", [&](Db::Connection& c) {
        Procedures::RunAcdProcedure(c, [&](Db::Connection& t) { Procedures::SetAgentDisplayName(t, agentNumber, displayName); });
    });
}

void CACDDatabase::SetAgentType(std::int32_t type, std::int32_t agentNumber)
{
    static const std::string sql = "UPDATE ACD_Agent SET AgentType = ? WHERE AgentNumber = ?";
    Gated(sql, [&](Db::Connection& c) { c.Execute(sql, {type, agentNumber}); });
}

Db::Recordset CACDDatabase::ReadWorkstations()
{
    static const std::string sql =
        "SELECT Name, Address, DisplayName, Properties FROM ACD_Workstation WHERE Deleted IS NULL ORDER BY Name";
    Db::Recordset rs;
    Gated(sql, [&](Db::Connection& c) { rs = c.Query(sql); });
    return rs;
}

Db::Row CACDDatabase::GetWorkstation(const std::string& name)
{
    Db::Recordset rs;
    Gated("ACD_GetWorkstation", [&](Db::Connection& c) {
        rs = Procedures::RunAcdProcedure(c, [&](Db::Connection& t) { return Procedures::GetWorkstation(t, name); });
    });
    return FirstRow(rs);
}

void CACDDatabase::SetWorkstationAddress(const std::string& name, const std::string& address)
{
    static const std::string sql = "UPDATE ACD_Workstation SET Address = ? WHERE Name = ?";
    Gated(sql, [&](Db::Connection& c) { c.Execute(sql, {address, name}); });
}

void CACDDatabase::SetWorkstationDisplayName(const std::string& name, const std::string& displayName)
{
    static const std::string sql = "UPDATE ACD_Workstation SET DisplayName = ? WHERE Name = ?";
    Gated(sql, [&](Db::Connection& c) { c.Execute(sql, {displayName, name}); });
}

void CACDDatabase::DeleteWorkstation(const std::string& name, double now)
{
    static const std::string sql = "UPDATE ACD_Workstation SET Deleted = ? WHERE Name = ?";
    Gated(sql, [&](Db::Connection& c) { c.Execute(sql, {now, name}); });
}

Db::Recordset CACDDatabase::ReadRestorableCustomerSessions(const std::string& sessionType)
{
    static const std::string sql =
        "SELECT * FROM ACD_CustomerSessionsForRestore WHERE SessionType = ? ORDER BY SessionNumber";
    Db::Recordset rs;
    Gated(sql, [&](Db::Connection& c) { rs = c.Query(sql, {sessionType}); });
    return rs;
}

Db::Recordset CACDDatabase::ReadRestorableAgentSessions(const std::string& sessionType)
{
    static const std::string sql =
        "SELECT s.SessionNumber, s.SessionID, s.SessionType, s.SessionStart, s.Address, s.WorkstationName, "
        "s.AgentNumber, s.HostNumber, s.Properties, a.LoginName FROM ACD_AgentSessionsForRestore s "
        "JOIN ACD_Agent a ON a.AgentNumber = s.AgentNumber WHERE s.SessionType = ? ORDER BY s.SessionNumber";
    Db::Recordset rs;
    Gated(sql, [&](Db::Connection& c) { rs = c.Query(sql, {sessionType}); });
    return rs;
}

std::optional<Db::Row> CACDDatabase::ReadScheduledRequest(Db::Connection& connection, double activationTime,
                                                          std::int32_t session)
{
    static const std::string sql =
        "SELECT SessionNumber, SessionID, CustomerID, Address, Properties, SessionType, SessionStart, QueueID, "
        "HostNumber, Priority, RestoreOrder, ActivationTime FROM ACD_CustomerSession "
        "WHERE SessionEnd IS NULL AND ActivationTime = ? AND SessionNumber = ?";
    try {
        const Db::Recordset rs = connection.Query(sql, {activationTime, session});
        if (rs.Empty()) return std::nullopt;
        return rs[0];
    } catch (const Db::Error& e) {
        RaiseCommandFailed(e, sql);
    }
}

Db::Row CACDDatabase::LoadHost()
{
    static const std::string sql = "SELECT HostNumber, HostName, Properties FROM ACD_Host WHERE HostNumber = ?";
    const std::int32_t host = GetHostNumber();
    Db::Recordset rs;
    Gated(sql, [&](Db::Connection& c) { rs = c.Query(sql, {host}); });
    return FirstRow(rs);
}

double CACDDatabase::HighestRestoreOrder(const std::string& queueId)
{
    static const std::string sql = "SELECT MAX(RestoreOrder) AS Priority FROM ACD_CustomerSession WHERE QueueID = ? "
                                   "AND SessionEnd IS NULL AND RestoreOrder > 0 AND ActivationTime IS NULL";
    Db::Recordset rs;
    Gated(sql, [&](Db::Connection& c) { rs = c.Query(sql, {queueId}); });
    return rs.Empty() || rs[0][0].IsNull() ? 0 : rs[0][0].AsDouble();
}

std::int32_t CACDDatabase::PersistedRequestCount(const std::string& queueId)
{
    static const std::string sql = "SELECT COUNT(*) AS RequestCount FROM ACD_CustomerSession WHERE QueueID = ? "
                                   "AND SessionEnd IS NULL AND RestoreOrder > 0";
    Db::Recordset rs;
    Gated(sql, [&](Db::Connection& c) { rs = c.Query(sql, {queueId}); });
    return rs.Empty() || rs[0][0].IsNull() ? 0 : static_cast<std::int32_t>(rs[0][0].AsInt64());
}

Db::Recordset CACDDatabase::ReadUnloadedRequests(const std::string& queueId, int limit)
{
    const std::string sql =
        "SELECT SessionNumber, SessionID, CustomerID, Address, Properties, SessionType, SessionStart, QueueID, "
        "HostNumber, Priority, RestoreOrder, ActivationTime FROM ACD_CustomerSession WHERE QueueID = ? "
        "AND SessionEnd IS NULL AND RestoreOrder > 0 AND ActivationTime IS NULL "
        "ORDER BY RestoreOrder DESC, SessionNumber LIMIT " +
        std::to_string(limit < 0 ? 0 : limit);
    Db::Recordset rs;
    // In a savepoint of its own: the reload reports a failed read itself and goes on, and
    // the operations after it in the worker's transaction must still run.
    const bool inBatch = t_batch && &t_batch->db_ == this;
    Gated(sql, [&](Db::Connection& c) {
        if (inBatch)
            Db::RunInSavepoint(c, [&](Db::Connection& inner) { rs = inner.Query(sql, {queueId}); });
        else
            rs = c.Query(sql, {queueId});
    });
    return rs;
}

void CACDDatabase::ClearQueueRequests(const std::string& queueId, std::int32_t queueNumber, std::int32_t endedState,
                                      double now)
{
    // The values are typed here: in a SELECT list nothing else gives them a type.
    static const std::string insert =
        "INSERT INTO ACD_Events (EventTime, QueueNumber, State, CustomerSessionNumber) "
        "SELECT DISTINCT CAST(? AS DOUBLE PRECISION), CAST(? AS INTEGER), CAST(? AS INTEGER), "
        "SessionNumber FROM ACD_CustomerSession WHERE QueueID = ? AND SessionEnd IS NULL AND RestoreOrder > 0";
    static const std::string update = "UPDATE ACD_CustomerSession SET SessionEnd = ?, RestoreOrder = NULL "
                                      "WHERE QueueID = ? AND SessionEnd IS NULL AND RestoreOrder > 0";
    CDbTransaction t(*this);
    Ungated(t.Connection(), insert, [&](Db::Connection& c) { c.Execute(insert, {now, queueNumber, endedState, queueId}); });
    Ungated(t.Connection(), update, [&](Db::Connection& c) { c.Execute(update, {now, queueId}); });
    t.Commit();
}

void CACDDatabase::BulkImport(const BulkImportArguments& a)
{
    static const std::string sql =
        "INSERT INTO ACD_CustomerSession (SessionNumber, SessionID, CustomerID, Address, Properties, SessionType, "
        "SessionStart, QueueID, HostNumber, Priority, RestoreOrder, Restorable) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, -1)";
    const double restoreOrder = a.priority * 365.0 + 100000.0 - a.start;
    const std::int32_t host = GetHostNumber();
    const std::size_t names = a.propertyNames.size();
    CDbTransaction t(*this);
    for (std::size_t i = 0; i < a.addresses.size(); ++i) {
        if (a.addresses[i].Type() != Platform::VT_BSTR) continue;
        Db::Value customer;
        if (i < a.customerIds.size() && a.customerIds[i].Type() == Platform::VT_BSTR)
            customer = Db::Value(a.customerIds[i].Str().Utf8());
        Db::Value properties;
        if (names) {
            Platform::PropertySet::Properties set;
            for (std::size_t j = 0; j < names; ++j) {
                if (a.propertyNames[j].Type() != Platform::VT_BSTR) continue;
                const std::size_t at = i * names + j;
                if (at >= a.propertyValues.size()) ThrowComError(Platform::DISP_E_BADINDEX);
                Platform::PropertySet::CheckStorable(a.propertyValues[at]);
                set.push_back({std::u16string(a.propertyNames[j].Str().View()), a.propertyValues[at], {}});
            }
            if (!set.empty()) properties = Db::Value(Platform::Utf16ToUtf8(Platform::PropertySet::SaveText(set)));
        }
        const std::int32_t number = NextCustomerSessionNumber();
        Ungated(t.Connection(), sql, [&](Db::Connection& c) {
            c.Execute(sql, {number, Platform::GuidToString(Platform::NewGuid()), customer, a.addresses[i].Str().Utf8(),
                            properties, a.sessionType, a.start, a.queueId, host, a.priority, restoreOrder});
        });
    }
    t.Commit();
}

bool CACDDatabase::IsPersisted(bool createdRestorable)
{
    return createdRestorable || SqlEventLogging();
}

void CACDDatabase::AddCustomerSession(const Procedures::CustomerSessionRow& row)
{
    if (!IsPersisted(row.restorable)) return;
    Gated("ACD_AddCustomerSessionEx", [&](Db::Connection& c) {
        Procedures::RunAcdProcedure(c, [&](Db::Connection& t) { Procedures::AddCustomerSessionEx(t, row); });
    });
}

void CACDDatabase::AddAgentSession(const Procedures::AgentSessionRow& row)
{
    if (!IsPersisted(row.restorable)) return;
    Gated("ACD_AddAgentSessionEx", [&](Db::Connection& c) {
        Procedures::RunAcdProcedure(c, [&](Db::Connection& t) { Procedures::AddAgentSessionEx(t, row); });
    });
}

void CACDDatabase::SetCustomerSessionText(bool createdRestorable, std::int32_t session, bool customerId,
                                          const std::string& value)
{
    if (!IsPersisted(createdRestorable)) return;
    const std::string sql = customerId ? "UPDATE ACD_CustomerSession SET CustomerID = ? WHERE SessionNumber = ?"
                                       : "UPDATE ACD_CustomerSession SET Address = ? WHERE SessionNumber = ?";
    Gated(sql, [&](Db::Connection& c) { c.Execute(sql, {value, session}); });
}

void CACDDatabase::SetAgentSessionAddress(bool createdRestorable, std::int32_t session, const std::string& address)
{
    if (!IsPersisted(createdRestorable)) return;
    static const std::string sql = "UPDATE ACD_AgentSession SET Address = ? WHERE SessionNumber = ?";
    Gated(sql, [&](Db::Connection& c) { c.Execute(sql, {address, session}); });
}

void CACDDatabase::SetAgentSessionRestorable(bool createdRestorable, std::int32_t session, bool restorable)
{
    if (!IsPersisted(createdRestorable)) return;
    Gated("ACD_SetRestorableAS", [&](Db::Connection& c) {
        Procedures::RunAcdProcedure(
            c, [&](Db::Connection& t) { Procedures::SetRestorableAgentSession(t, session, restorable); });
    });
}

std::string CACDDatabase::HostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

std::int32_t CACDDatabase::GetHostNumber()
{
    if (std::int32_t n = hostNumber_.load()) return n;
    std::int32_t n = 0;
    Gated("ACD_GetHostNumber", [&](Db::Connection& c) {
        n = Procedures::RunAcdProcedure(c, [&](Db::Connection& t) { return Procedures::GetHostNumber(t, HostName()); });
    });
    hostNumber_ = n;
    return n;
}

void CACDDatabase::LoadSessionNumbers(double now)
{
    const std::int32_t host = GetHostNumber();
    Gated("ACD_CloseSessions", [&](Db::Connection& c) {
        Procedures::RunAcdProcedure(c, [&](Db::Connection& t) { Procedures::CloseSessions(t, host, now); });
    });
    Procedures::LastSessionIds ids;
    Gated("ACD_GetLastSessionIDs", [&](Db::Connection& c) {
        ids = Procedures::RunAcdProcedure(c, [](Db::Connection& t) { return Procedures::GetLastSessionIds(t); });
    });
    lastAgentSession_ = ids.agentSession;
    lastCustomerSession_ = ids.customerSession;
}

} // namespace KELvo::Acd
