// Deferred database operations: changes of sessions and requests, and history events, made
// on the threads that handle calls and written later, in posting order, by one worker
// thread, so that those threads never wait for the database.
#pragma once
#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/QueueEngine/CompletionPortWorker.h"
#include "Components/Acd/QueueEngine/StatisticsRecord.h"
#include "Components/Common/Security/RCPtr.h"
#include "Platform/Base/Hresult.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace KELvo::Acd {

// One operation, shared between its creator and the work items that carry it.
class CSqlOperation : public RCPtr::RCObjectBase {
public:
    // Runs the operation's statement on the worker thread; failures are raised.
    virtual void Execute(CACDDatabase& db) = 0;
    // An optional step run on the worker before Execute when posted with it.
    virtual void Prepare() {}
    // The statement text or procedure name of error reports.
    virtual std::string GetText() const = 0;
    // Whether the preparatory step must find every operation before it committed. Such a
    // step runs once the batch that holds them is committed, before the next batch begins
    // (so after its own Execute and those of the batch's operations behind it); the steps
    // posted behind it wait with it, in order.
    virtual bool WaitsForCommit() const { return false; }
};

class CSqlOperationQueue {
public:
    explicit CSqlOperationQueue(CACDDatabase& db);
    // Runs every operation posted before, then stops the worker.
    ~CSqlOperationQueue();
    CSqlOperationQueue(const CSqlOperationQueue&) = delete;
    CSqlOperationQueue& operator=(const CSqlOperationQueue&) = delete;

    // Queues the operation (its preparatory step first when `prepare`). A failure of its
    // Execute is reported as warning 0x80040274 and the operation dropped; the operations
    // behind it still run. A failure of Prepare is ignored.
    //
    // The worker commits the operations it finds waiting together: at most kBatchSize, or
    // what it ran in kBatchTime, in one transaction, each in a savepoint of its own, so a
    // failing one is undone alone. One commit per operation would hold history to the rate
    // at which the disk flushes. An operation that fails because the connection was lost
    // takes the batch's transaction with it: each operation of the batch is then run again
    // alone on a new connection.
    void Post(RCPtr::Ptr<CSqlOperation> operation, bool prepare = false);

    static constexpr std::size_t kBatchSize = 100;
    static constexpr std::chrono::milliseconds kBatchTime{20};
    // Another time limit of a batch (tests, whose batches must not end by the clock).
    void SetBatchTime(std::chrono::milliseconds time) { batchTime_ = time.count(); }

private:
    struct Item {
        RCPtr::Ptr<CSqlOperation> operation;
        bool prepare;
    };
    class CDrain;
    // On the worker: runs what is waiting, in batches, until nothing is.
    void Drain();
    // Runs the operation in its own transaction; a lost connection runs it again on a new
    // one, up to kReruns times; a failure is reported.
    void RunAlone(CSqlOperation& operation);

    CACDDatabase& db_;
    std::mutex mutex_;
    std::vector<Item> waiting_;
    bool drainPosted_ = false;
    std::atomic<std::int64_t> batchTime_{kBatchTime.count()}; // milliseconds
    CCompletionPortWorker worker_; // last: stopped first
};

// Writes warning 0x80040274 for a failed operation: its text, the description and the
// code in lower-case hexadecimal.
void ReportOperationFailure(const std::string& text, const std::string& description, Platform::HRESULT hr);

// A text statement with string (or null string) and 32-bit integer values (values of other
// types are skipped, as the statement's parameters are built from the list).
class CStatementOperation : public CSqlOperation {
public:
    CStatementOperation(std::string sql, std::vector<Platform::Db::Value> values);
    void Execute(CACDDatabase& db) override;
    std::string GetText() const override { return sql_; }

private:
    std::string sql_;
    std::vector<Platform::Db::Value> values_;
};

// ACD_SetQueueID.
class CSetQueueIdOperation : public CSqlOperation {
public:
    CSetQueueIdOperation(std::int32_t session, std::string queueId) : session_(session), queueId_(std::move(queueId)) {}
    void Execute(CACDDatabase& db) override;
    std::string GetText() const override { return "ACD_SetQueueID"; }

private:
    std::int32_t session_;
    std::string queueId_;
};

// ACD_CloseAgentSession (kind 1) or ACD_CloseCustomerSession.
class CCloseSessionOperation : public CSqlOperation {
public:
    CCloseSessionOperation(std::int32_t session, int kind, double endTime) : session_(session), kind_(kind), end_(endTime) {}
    void Execute(CACDDatabase& db) override;
    std::string GetText() const override
    {
        return kind_ == 1 ? "ACD_CloseAgentSession" : "ACD_CloseCustomerSession";
    }

protected:
    std::int32_t session_;
    int kind_;
    double end_;
};

// TerminateRequest, then the "Ended" history row of the customer session (written when
// SQLEventLogging is set).
class CTerminateRequestOperation : public CCloseSessionOperation {
public:
    CTerminateRequestOperation(std::int32_t session, double endTime, std::int32_t endedState)
        : CCloseSessionOperation(session, 2, endTime), ended_(endedState)
    {
    }
    void Execute(CACDDatabase& db) override;
    std::string GetText() const override { return "TerminateRequest"; }

private:
    std::int32_t ended_;
};

// The four session text procedures.
class CSessionTextOperation : public CSqlOperation {
public:
    enum class Kind { AgentSessionProperties, CustomerSessionProperties, AgentSessionAddress, CustomerSessionAddress };
    CSessionTextOperation(Kind kind, std::int32_t session, std::optional<std::string> text)
        : kind_(kind), session_(session), text_(std::move(text))
    {
    }
    void Execute(CACDDatabase& db) override;
    std::string GetText() const override { return GetProcedureName(); }
    std::string GetProcedureName() const;

private:
    Kind kind_;
    std::int32_t session_;
    std::optional<std::string> text_;
};

// ACD_SetRestorableAS (agent sessions) or ACD_SetRestorableCS.
class CSetRestorableOperation : public CSqlOperation {
public:
    CSetRestorableOperation(bool agentSession, std::int32_t session, bool restorable)
        : agent_(agentSession), session_(session), restorable_(restorable)
    {
    }
    void Execute(CACDDatabase& db) override;
    std::string GetText() const override { return agent_ ? "ACD_SetRestorableAS" : "ACD_SetRestorableCS"; }

private:
    bool agent_;
    std::int32_t session_;
    bool restorable_;
};

// A request that leaves the persisted waiting state.
class CResetRestoreOperation : public CStatementOperation {
public:
    explicit CResetRestoreOperation(std::int32_t session);
};

// A changed relative priority.
class CSetPriorityOperation : public CStatementOperation {
public:
    CSetPriorityOperation(std::int32_t priority, std::int32_t session);
};

// A request that becomes or stays persisted. Without an activation time (0) and with a
// restore order above 0, `raiseHighest` is called with the restore order after the
// statement ran (the queue raises its highest known restore order under its own lock).
class CSetRestoreOrderOperation : public CSqlOperation {
public:
    CSetRestoreOrderOperation(double restoreOrder, std::int32_t session, std::int32_t priority, double activationTime,
                              std::function<void(double)> raiseHighest);
    void Execute(CACDDatabase& db) override;
    std::string GetText() const override;

private:
    double order_;
    std::int32_t session_;
    std::int32_t priority_;
    double activation_;
    std::function<void(double)> raiseHighest_;
};

// One history event: handed to the statistics (the preparatory step) and, when
// SQLEventLogging is set, written to ACD_Events through ACD_AddEvent.
class CAddEventOperation : public CSqlOperation {
public:
    CAddEventOperation(Procedures::EventRow row, std::function<void(const Procedures::EventRow&)> count = {})
        : row_(row), count_(std::move(count))
    {
    }
    // The event of a statistics record: the record is what the statistics count, its
    // numbers the row. The record is held until the operation has run.
    CAddEventOperation(Platform::ComPtr<CStatisticsRecord> record, std::function<void(CStatisticsRecord&)> count);
    // The short form: the numbers of the two sessions only.
    static RCPtr::Ptr<CSqlOperation> Short(double eventTime, std::int32_t eventId, std::int32_t customerSessionNumber,
                                           std::int32_t agentSessionNumber);
    void Prepare() override;
    void Execute(CACDDatabase& db) override;
    std::string GetText() const override { return "ACD_AddEvent"; }
    // A counter may read or write the distributor's database through a connection of its own
    // (the personal-agent history does): it must find what was written before the event, and
    // on SQLite a write of its own would wait for the worker's open transaction until it fails.
    bool WaitsForCommit() const override { return count_ || countRecord_; }

private:
    Procedures::EventRow row_;
    std::function<void(const Procedures::EventRow&)> count_;
    Platform::ComPtr<CStatisticsRecord> record_;
    std::function<void(CStatisticsRecord&)> countRecord_;
};

// Nothing to execute: its preparatory step calls each reset in order, then `done`; posted
// with the step, it runs after everything posted before it.
class CBarrierOperation : public CSqlOperation {
public:
    CBarrierOperation(std::vector<std::function<void()>> resets, std::function<void()> done)
        : resets_(std::move(resets)), done_(std::move(done))
    {
    }
    void Prepare() override;
    void Execute(CACDDatabase&) override {}
    std::string GetText() const override { return "ResetCounters"; }
    bool WaitsForCommit() const override { return true; }

private:
    std::vector<std::function<void()>> resets_;
    std::function<void()> done_;
};

// Whether history rows are written and every session is kept in the database (the
// SQLEventLogging setting, read at engine start).
void SetSqlEventLogging(bool on);
bool SqlEventLogging();

} // namespace KELvo::Acd
