// The distributor's database: two connections behind the gate of two units, opened from
// the ACD settings' ConnectString when first needed and opened again after they are found
// broken; the schema is installed on the first connection. Statements take one unit and
// one connection; a transaction takes both units and runs alone on one connection. Every
// failure of a statement is raised as 0x8005090C with the driver's description and the
// statement. Also the session and host numbers of this process.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngineProcedures.h"
#include "Platform/Com/Variant.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::Acd {

class CSqlOperationQueue;

// Where the ACD settings live.
inline constexpr const char* kAcdSettingsKeyPath = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ACD";
inline constexpr std::size_t kMaxConnectStringLength = 1023;

class CACDDatabase {
public:
    CACDDatabase();
    ~CACDDatabase();
    CACDDatabase(const CACDDatabase&) = delete;
    CACDDatabase& operator=(const CACDDatabase&) = delete;

    // Runs `body` on a connection of its own while holding one unit of the gate. A
    // Platform::Db::Error from it is raised as 0x8005090C naming `text`; a COM error passes.
    void Gated(const std::string& text, const std::function<void(Platform::Db::Connection&)>& body);
    // Whether the last failure Gated raised on this thread was the loss of the connection
    // (the server went away), as opposed to an error of the statement.
    static bool LastFailureLostConnection();
    // The same, inside the transaction `transaction` holds (no unit of its own).
    void Ungated(Platform::Db::Connection& connection, const std::string& text,
                 const std::function<void(Platform::Db::Connection&)>& body);

    // Both units and one connection with a transaction open, for the life of the object;
    // destroyed without Commit it rolls back.
    class CDbTransaction {
    public:
        explicit CDbTransaction(CACDDatabase& db);
        ~CDbTransaction();
        CDbTransaction(const CDbTransaction&) = delete;
        CDbTransaction& operator=(const CDbTransaction&) = delete;
        Platform::Db::Connection& Connection();
        void Commit();
        void Rollback();

    private:
        CACDDatabase& db_;
        Platform::Db::Connection* connection_ = nullptr;
        bool open_ = false;
    };

    // Group commit of the deferred operations' worker: while a batch lives on a thread,
    // every Gated call of that thread runs on the batch's transaction (opened at the first
    // such call, holding both units as every transaction does), in a savepoint: the one of
    // the current operation (BeginOperation .. EndOperation) or, outside an operation, one
    // of its own. So a failing operation is undone alone and the others commit together.
    class CBatch {
    public:
        explicit CBatch(CACDDatabase& db);
        // Rolls back what was not committed.
        ~CBatch();
        CBatch(const CBatch&) = delete;
        CBatch& operator=(const CBatch&) = delete;

        void BeginOperation();
        // Keeps (keep) or undoes what the operation did since BeginOperation. A release that
        // fails is undone and raised (0x8005090C, LastFailureLostConnection telling a lost
        // connection). Gives false when the undoing failed: the transaction is lost with
        // every operation in it.
        bool EndOperation(bool keep);
        // Commits what the operations kept; a failure raises 0x8005090C and loses it all.
        void Commit();
        // Gives the transaction up with what it holds.
        void Rollback();
        bool HasTransaction() const { return transaction_.has_value(); }
        // Runs `work` with this thread's Gated calls outside the batch.
        static void Outside(const std::function<void()>& work);

    private:
        friend class CACDDatabase;
        Platform::Db::Connection& Connection();

        CACDDatabase& db_;
        std::optional<CDbTransaction> transaction_;
        bool inOperation_ = false;
        bool savepoint_ = false;
        CBatch* outer_;
    };

    // The deferred operations, run in posting order by the database's worker; destroying
    // the database runs every operation posted before.
    CSqlOperationQueue& Operations();

    // Drops both connections; the next statement opens new ones.
    void DropConnection();

    // Engine start: ends this host's sessions a stopped distributor left open and loads the
    // highest session numbers in use.
    void LoadSessionNumbers(double now);
    std::int32_t NextAgentSessionNumber() { return ++lastAgentSession_; }
    std::int32_t NextCustomerSessionNumber() { return ++lastCustomerSession_; }
    // This host's number (its row is added when missing).
    std::int32_t GetHostNumber();
    // The name this host is known by in ACD_Host.
    static std::string HostName();

    // Queue statements. AddQueue gives the new row (a new GUID in braces when `queueId` is
    // empty); an identifier in use raises 0x80050904. ReadQueue gives the queue's row with
    // its owner's LoginName as OwnerAgent; a missing or deleted queue raises 0x80050905
    // "Assertion failed - !rst->adoEOF". RenameQueue raises every failure as 0x80050904.
    Platform::Db::Row AddQueue(const std::string& displayName, const std::string& queueId);
    Platform::Db::Row ReadQueue(const std::string& queueId);
    void RenameQueue(const std::string& queueId, const std::string& displayName);

    // The other statements of queues, agents and workstations. Reads give rows; a missing
    // row where one is needed raises 0x80050905.
    Platform::Db::Recordset ReadAllQueues();
    void RemoveQueue(const std::string& queueId, double now);
    void SetPrioritizer(const std::string& queueId, const std::string& algorithm, const std::string& settings);
    enum class QueueSetting { AvailableStatus, Limit, Enabled };
    void SetQueueSetting(QueueSetting setting, std::int32_t value, const std::string& queueId);
    void SetQueueType(std::int32_t type, const std::string& queueId);
    void AddQueueMember(std::int32_t agentNumber, const std::string& queueId);
    void RemoveQueueMember(std::int32_t agentNumber, const std::string& queueId);
    Platform::Db::Row CreateAgent(const std::string& loginName, const std::string& displayName,
                                  const std::string& personalQueueId);
    Platform::Db::Row ReadAgent(const std::string& loginName);
    Platform::Db::Recordset ReadAllAgents();
    Platform::Db::Recordset ReadQueueAgents(const std::string& queueId);
    void DeleteAgent(std::int32_t agentNumber);
    void RenameAgent(std::int32_t agentNumber, const std::string& displayName);
    void SetAgentType(std::int32_t type, std::int32_t agentNumber);
    Platform::Db::Recordset ReadWorkstations();
    Platform::Db::Row GetWorkstation(const std::string& name);
    void SetWorkstationAddress(const std::string& name, const std::string& address);
    void SetWorkstationDisplayName(const std::string& name, const std::string& displayName);
    void DeleteWorkstation(const std::string& name, double now);
    // The open restorable sessions of a type (agent sessions with their agent's LoginName).
    Platform::Db::Recordset ReadRestorableCustomerSessions(const std::string& sessionType);
    Platform::Db::Recordset ReadRestorableAgentSessions(const std::string& sessionType);
    // The open request scheduled at `activationTime`, on the caller's connection; none when
    // there is no such row.
    static std::optional<Platform::Db::Row> ReadScheduledRequest(Platform::Db::Connection& connection,
                                                                 double activationTime, std::int32_t session);
    // This host's row (its number first, the row added when missing).
    Platform::Db::Row LoadHost();

    // The persisted waiting requests of a queue: the highest RestoreOrder among those not
    // scheduled (0 when none), their number (scheduled ones included), and at most `limit`
    // of those not scheduled, highest RestoreOrder first.
    double HighestRestoreOrder(const std::string& queueId);
    std::int32_t PersistedRequestCount(const std::string& queueId);
    Platform::Db::Recordset ReadUnloadedRequests(const std::string& queueId, int limit);
    // Ends the queue's persisted waiting requests: one history row each, with state
    // `endedState` at `now` (whatever SQLEventLogging says), then SessionEnd = `now` and
    // RestoreOrder NULL; both in one transaction.
    void ClearQueueRequests(const std::string& queueId, std::int32_t queueNumber, std::int32_t endedState, double now);

    // Adds waiting requests to a queue in one transaction: a customer session for each
    // address that is a string (others are skipped), with the customer identifier at the
    // same position when that is a string, and, when there are property names, a property
    // set holding for each name j that is a string the value at i × names + j. Its restore
    // order is priority × 365 + 100000 − start. Any failure leaves no row.
    struct BulkImportArguments {
        std::string sessionType;
        std::int32_t priority = 0;
        double start = 0;
        std::string queueId;
        std::vector<Platform::Variant> addresses, customerIds, propertyNames, propertyValues;
    };
    void BulkImport(const BulkImportArguments& arguments);

    // Sessions in the database. A session is kept there (inserted, and its address,
    // customer identifier and restorable flag updated at once) only when it was created
    // restorable or SQLEventLogging is set; `createdRestorable` is how it was created.
    static bool IsPersisted(bool createdRestorable);
    void AddCustomerSession(const Procedures::CustomerSessionRow& row);
    void AddAgentSession(const Procedures::AgentSessionRow& row);
    void SetCustomerSessionText(bool createdRestorable, std::int32_t session, bool customerId, const std::string& value);
    void SetAgentSessionAddress(bool createdRestorable, std::int32_t session, const std::string& address);
    void SetAgentSessionRestorable(bool createdRestorable, std::int32_t session, bool restorable);

    // Threads waiting for a unit of the gate (for tests of the gate).
    int GateWaiters() const { return gateWaiters_.load(); }
    // The number of connections opened so far (each one reported with 0x4005090E).
    int ConnectionsOpened() const { return connectionsOpened_.load(); }

private:
    struct Slot {
        std::optional<Platform::Db::Connection> connection;
        bool busy = false;
        // The description of the last statement that failed on the connection, kept until
        // the connection goes (as a connection keeps its errors), and when its errors were
        // last looked at (the module's tick count).
        std::optional<std::string> error;
        std::uint32_t checkedAt = 0;
    };
    // Notes a failure of a statement on the connection of whichever slot holds it.
    void NoteFailure(const Platform::Db::Connection& connection, const Platform::Db::Error& error);
    // Takes a unit and a free slot; gives them back.
    int TakeSlot();
    void GiveSlot(int slot);
    // The slot's connection, checked and opened as needed (under the connection lock): one
    // that lost its server is dropped at once; one that kept an error of any statement is
    // dropped at the first use more than 5 s (of the module's clock) after its last check.
    Platform::Db::Connection& SlotConnection(int slot);
    Platform::Db::Connection OpenConnection();

    std::mutex gateMutex_;
    std::condition_variable gateFree_;
    int freeUnits_ = 2;
    Slot slots_[2];
    std::mutex transactionMutex_; // makes the taking of a transaction's two units atomic
    std::mutex connectionMutex_;  // obtaining, checking and dropping connections
    bool schemaInstalled_ = false;
    std::atomic<int> connectionsOpened_{0};
    std::atomic<int> gateWaiters_{0};
    std::atomic<std::int32_t> lastAgentSession_{0};
    std::atomic<std::int32_t> lastCustomerSession_{0};
    std::atomic<std::int32_t> hostNumber_{0};
    std::unique_ptr<CSqlOperationQueue> operations_; // last: stopped first
};

// Raises a database failure as 0x8005090C: "%1" the description, "%2" the statement.
[[noreturn]] void RaiseCommandFailed(const Platform::Db::Error& error, const std::string& text);

} // namespace KELvo::Acd
