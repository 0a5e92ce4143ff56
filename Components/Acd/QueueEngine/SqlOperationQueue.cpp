/*
 * Runs database operations one after another on a single worker, gathered into shared
 * transactions. Post appends to waiting_ and makes sure one CDrain task is on its way; Drain takes
 * the whole list, runs it inside a CBatch and commits by size, by age or when nothing more waits.
 * If the transaction is lost, the operations it held are run again one by one. mutex_ guards
 * waiting_ and drainPosted_ and is not held while operations run. Failures end up in the event
 * log, since Post has returned long before. The operation classes supply the Execute and Prepare
 * steps that the queue calls.
 */
#include "Components/Acd/QueueEngine/SqlOperationQueue.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/EventLog/EventLog.h"

#include <atomic>
#include <cstdio>

namespace KELvo::Acd {

namespace {

namespace Db = Platform::Db;
namespace P = Procedures;

std::atomic<bool> g_sqlEventLogging{false};
// Reruns after the first attempt, so RunAlone executes an operation at most four times.
constexpr int kReruns = 3;

// Swallows ComError only and reports nothing; other exceptions pass through to Drain.
void RunPrepare(CSqlOperation& operation)
{
    try {
        operation.Prepare();
    } catch (const Platform::ComError&) {
        // A failed preparatory step does not keep the operation from running.
    }
}

void Report(CSqlOperation& operation, const Platform::ComError& e)
{
    const Platform::Bstr d = e.Description();
    ReportOperationFailure(operation.GetText(), d.Utf8(), e.Error());
}

} // namespace

void SetSqlEventLogging(bool on)
{
    g_sqlEventLogging = on;
}

bool SqlEventLogging()
{
    return g_sqlEventLogging.load();
}

// The code is written as lower-case hex without a prefix: E_FAIL becomes "80004005". Eight digits
// and the terminator fit easily in the 16 characters.
void ReportOperationFailure(const std::string& text, const std::string& description, Platform::HRESULT hr)
{
    char code[16];
    std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(hr));
    Platform::EventLog::ReportEvent("Kelvo ACD", 0, 0x80040274, {text, description, code});
}

class CSqlOperationQueue::CDrain : public CTask {
public:
    explicit CDrain(CSqlOperationQueue& queue) : queue_(queue) {}
    void Run() override { queue_.Drain(); }

private:
    CSqlOperationQueue& queue_;
};

CSqlOperationQueue::CSqlOperationQueue(CACDDatabase& db) : db_(db) {}

// The destructor body runs before the members are destroyed, so the worker is stopped while the
// queue a CDrain refers to is still whole.
CSqlOperationQueue::~CSqlOperationQueue()
{
    worker_.Stop();
}

// With `prepare`, the same operation is queued twice, its preparatory step directly ahead of its
// execution: Post(A, true) and then Post(B, false) give A's Prepare, A, B. Both entries go in
// under one lock, so no other post can come between them. A null operation is ignored.
void CSqlOperationQueue::Post(RCPtr::Ptr<CSqlOperation> operation, bool prepare)
{
    if (!operation) return;
    std::lock_guard lock(mutex_);
    if (prepare) waiting_.push_back({operation, true});
    waiting_.push_back({std::move(operation), false});
    // One pending drain is enough, because Drain goes on until it finds waiting_ empty.
    if (drainPosted_) return;
    worker_.PostToWorker(new CDrain(*this));
    // Set only after the task was accepted: if PostToWorker throws, the next Post tries again.
    drainPosted_ = true;
}

// Runs one operation outside the batch. Only a lost connection leads to another attempt; any other
// error is reported at once, since repeating the operation would not help it. An operation that
// succeeds on a rerun leaves no report.
void CSqlOperationQueue::RunAlone(CSqlOperation& operation)
{
    CACDDatabase::CBatch::Outside([&] {
        for (int attempt = 0;; ++attempt) {
            try {
                operation.Execute(db_);
                return;
            } catch (const Platform::ComError& e) {
                if (attempt < kReruns && CACDDatabase::LastFailureLostConnection()) continue;
                Report(operation, e);
                return;
            }
        }
    });
}

void CSqlOperationQueue::Drain()
{
    using Clock = std::chrono::steady_clock;
    CACDDatabase::CBatch batch(db_);
    // The operations the batch's transaction holds: run again alone when it is lost.
    std::vector<RCPtr::Ptr<CSqlOperation>> held;
    // Preparatory steps that wait for the batch's commit, in posting order: run as soon as
    // what the batch holds is committed, before the next batch begins.
    std::vector<RCPtr::Ptr<CSqlOperation>> afterCommit;
    // When the first operation of the current batch began; set again whenever held is empty.
    Clock::time_point started;
    auto runAfterCommit = [&] {
        std::vector<RCPtr::Ptr<CSqlOperation>> steps;
        // Emptying the list before the steps run lets the prepare items that follow run directly
        // again.
        steps.swap(afterCommit);
        for (auto& op : steps) RunPrepare(*op);
    };
    auto runHeldAlone = [&] {
        // The rollback comes first, so that nothing the transaction still holds is applied a
        // second time by the reruns. The waiting steps come last, when the operations they waited
        // for have had their own run.
        batch.Rollback();
        for (auto& op : held) RunAlone(*op);
        held.clear();
        runAfterCommit();
    };
    // Commits the batch, or falls back to single runs when that fails. With three operations held
    // and a failed commit, all three are executed again alone, so an error in one costs only that
    // one. Either way the waiting steps run once.
    auto commit = [&] {
        try {
            batch.Commit();
            held.clear();
        } catch (const Platform::ComError&) {
            runHeldAlone();
            return;
        }
        runAfterCommit();
    };
    for (;;) {
        std::vector<Item> items;
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) {
                // Reset under the same lock as the empty check. A Post that comes later then sees
                // false and sends a new task; with a gap between the two, its operation could stay
                // in waiting_ with no drain to fetch it.
                drainPosted_ = false;
                break;
            }
            // Taking the whole list at once keeps the lock short, and posts go on while these
            // items run.
            items.swap(waiting_);
        }
        for (Item& item : items) {
            CSqlOperation& op = *item.operation;
            if (item.prepare) {
                // A step that waits for the commit no longer ends the batch (a counted
                // history event each would make one transaction per row): it waits for the
                // batch's commit, and every step behind it waits too, so their order holds.
                if (op.WaitsForCommit() || !afterCommit.empty()) {
                    afterCommit.push_back(item.operation);
                    // With nothing held there is no commit to wait for, so the step runs now.
                    // Otherwise it stays back: with X held, a waiting step P1 and then an ordinary
                    // step P2 are run as P1, P2 after X is committed.
                    if (held.empty()) commit();
                } else {
                    RunPrepare(op);
                }
                continue;
            }
            if (held.empty()) started = Clock::now();
            // Marks where this operation starts, so that EndOperation(false) can undo it alone and
            // keep the earlier ones.
            batch.BeginOperation();
            try {
                op.Execute(db_);
                batch.EndOperation(true);
                // Kept only after success: a failed operation that was undone is reported and not
                // run again with the batch.
                held.push_back(item.operation);
            } catch (const Platform::ComError& e) {
                // Asked before EndOperation, so that nothing done there can change the answer
                // about this failure.
                const bool lost = CACDDatabase::LastFailureLostConnection();
                const bool undone = batch.EndOperation(false);
                if (lost || !undone) {
                    // The transaction went with the connection: everything it held runs
                    // again, this operation too when the connection was what failed.
                    runHeldAlone();
                    if (lost)
                        RunAlone(op);
                    else
                        Report(op, e);
                } else {
                    Report(op, e);
                }
            }
            // The age is looked at only after an operation, there is no timer; a batch that stays
            // open is closed here by the next operation or below when the queue is empty.
            if (held.size() >= kBatchSize || (!held.empty() && Clock::now() - started >= std::chrono::milliseconds(batchTime_.load()))) commit();
        }
        // Nothing waits behind what ran: commit now rather than hold the rows back.
        bool more;
        {
            std::lock_guard lock(mutex_);
            more = !waiting_.empty();
        }
        // If more is waiting, the transaction stays open and the next list joins it, so batches
        // are not cut at list borders. A post that arrives just after the check is picked up by
        // the next round.
        if (!more) commit();
    }
    commit();
}

// Keeps text, 32-bit integers and nulls, in the given order, which must match the ? placeholders.
// Statements with doubles bind their values themselves, as CSetRestoreOrderOperation does.
CStatementOperation::CStatementOperation(std::string sql, std::vector<Db::Value> values) : sql_(std::move(sql))
{
    // A null stands for a null string (a Properties text of an empty set).
    for (Db::Value& v : values)
        if (v.GetType() == Db::Value::Type::Text || v.GetType() == Db::Value::Type::Int32 || v.IsNull())
            values_.push_back(std::move(v));
}

// The text and values are passed without being moved, because a lost transaction makes the queue
// call Execute again on the same object.
void CStatementOperation::Execute(CACDDatabase& db)
{
    db.Gated(sql_, [&](Db::Connection& c) { c.Execute(sql_, values_); });
}

void CSetQueueIdOperation::Execute(CACDDatabase& db)
{
    db.Gated(GetText(), [&](Db::Connection& c) { P::RunAcdProcedure(c, [&](Db::Connection& t) { P::SetQueueId(t, session_, queueId_); }); });
}

// A kind_ of 1 closes an agent session; every other value is taken as a customer session.
void CCloseSessionOperation::Execute(CACDDatabase& db)
{
    db.Gated(GetText(), [&](Db::Connection& c) {
        P::RunAcdProcedure(c, [&](Db::Connection& t) {
            if (kind_ == 1)
                P::CloseAgentSession(t, session_, end_);
            else
                P::CloseCustomerSession(t, session_, end_);
        });
    });
}

void CTerminateRequestOperation::Execute(CACDDatabase& db)
{
    db.Gated(GetText(), [&](Db::Connection& c) {
        P::RunAcdProcedure(c, [&](Db::Connection& t) { P::TerminateRequest(t, session_, end_); });
    });
    // The event row is executed here directly, not posted, so it belongs to the same operation and
    // is undone with it. It is not reached when TerminateRequest throws, and it is written only
    // while event logging is on. The 0 stands in the agent session's place.
    CAddEventOperation::Short(end_, ended_, session_, 0)->Execute(db);
}

std::string CSessionTextOperation::GetProcedureName() const
{
    switch (kind_) {
    case Kind::AgentSessionProperties: return "ACD_SetAgentSessionProperties";
    case Kind::CustomerSessionProperties: return "ACD_SetCustomerSessionProperties";
    case Kind::AgentSessionAddress: return "ACD_SetAgentSessionAddress";
    case Kind::CustomerSessionAddress: return "ACD_SetCustomerSessionAddress";
    }
    return {};
}

void CSessionTextOperation::Execute(CACDDatabase& db)
{
    db.Gated(GetText(), [&](Db::Connection& c) {
        P::RunAcdProcedure(c, [&](Db::Connection& t) {
            // The properties procedures take a pointer, so a missing text arrives as null. The
            // address procedures take a reference, so there a missing text becomes an empty
            // string.
            const std::string* text = text_ ? &*text_ : nullptr;
            const std::string empty;
            switch (kind_) {
            case Kind::AgentSessionProperties: P::SetAgentSessionProperties(t, session_, text); break;
            case Kind::CustomerSessionProperties: P::SetCustomerSessionProperties(t, session_, text); break;
            case Kind::AgentSessionAddress: P::SetAgentSessionAddress(t, session_, text ? *text : empty); break;
            case Kind::CustomerSessionAddress: P::SetCustomerSessionAddress(t, session_, text ? *text : empty); break;
            }
        });
    });
}

void CSetRestorableOperation::Execute(CACDDatabase& db)
{
    db.Gated(GetText(), [&](Db::Connection& c) {
        P::RunAcdProcedure(c, [&](Db::Connection& t) {
            if (agent_)
                P::SetRestorableAgentSession(t, session_, restorable_);
            else
                P::SetRestorableCustomerSession(t, session_, restorable_);
        });
    });
}

CResetRestoreOperation::CResetRestoreOperation(std::int32_t session)
    : CStatementOperation("UPDATE ACD_CustomerSession SET RestoreOrder = 0, ActivationTime = NULL WHERE SessionNumber = ?",
                          {Db::Value(session)})
{
}

CSetPriorityOperation::CSetPriorityOperation(std::int32_t priority, std::int32_t session)
    : CStatementOperation("UPDATE ACD_CustomerSession SET Priority = ? WHERE SessionNumber = ?",
                          {Db::Value(priority), Db::Value(session)})
{
}

CSetRestoreOrderOperation::CSetRestoreOrderOperation(double restoreOrder, std::int32_t session, std::int32_t priority,
                                                     double activationTime, std::function<void(double)> raiseHighest)
    : order_(restoreOrder), session_(session), priority_(priority), activation_(activationTime),
      raiseHighest_(std::move(raiseHighest))
{
}

// An activation time of 0 means none and is written as NULL, which leaves three placeholders
// instead of four. Execute branches on the same test, so both must change together.
std::string CSetRestoreOrderOperation::GetText() const
{
    return activation_ == 0
               ? "UPDATE ACD_CustomerSession SET RestoreOrder = ?, ActivationTime = NULL, Priority = ? WHERE SessionNumber = ?"
               : "UPDATE ACD_CustomerSession SET RestoreOrder = ?, ActivationTime = ?, Priority = ? WHERE SessionNumber = ?";
}

void CSetRestoreOrderOperation::Execute(CACDDatabase& db)
{
    const std::string sql = GetText();
    db.Gated(sql, [&](Db::Connection& c) {
        if (activation_ == 0)
            c.Execute(sql, {order_, priority_, session_});
        else
            c.Execute(sql, {order_, activation_, priority_, session_});
    });
    // Reached only when the update did not throw, for a session without an activation time and
    // with a positive order. A rerun after a lost transaction calls it again with the same value.
    if (activation_ == 0 && order_ > 0 && raiseHighest_) raiseHighest_(order_);
}

// Members are initialised in their order of declaration, so row_ must be declared before record_:
// it reads the record through the pointer that the next initialiser moves away.
CAddEventOperation::CAddEventOperation(Platform::ComPtr<CStatisticsRecord> record,
                                       std::function<void(CStatisticsRecord&)> count)
    : row_(record->Row()), record_(std::move(record)), countRecord_(std::move(count))
{
}

// Made without a counting function, so this record is not counted through countRecord_. FillShort
// takes the arguments in a different order from this function.
RCPtr::Ptr<CSqlOperation> CAddEventOperation::Short(double eventTime, std::int32_t eventId,
                                                    std::int32_t customerSessionNumber, std::int32_t agentSessionNumber)
{
    auto record = CStatisticsRecord::Make();
    record->FillShort(customerSessionNumber, eventTime, agentSessionNumber, eventId);
    return RCPtr::Ptr<CSqlOperation>(new CAddEventOperation(std::move(record), {}));
}

// Counting is separate from writing: it happens here even while event logging is off and Execute
// writes no row.
void CAddEventOperation::Prepare()
{
    if (count_) count_(row_);
    if (countRecord_) countRecord_(*record_);
}

void CAddEventOperation::Execute(CACDDatabase& db)
{
    // Looked up when the operation runs, not when it is posted, so a switch also affects events
    // already waiting. Returning here counts as success, and the operation still takes a place in
    // the batch.
    if (!SqlEventLogging()) return;
    db.Gated(GetText(), [&](Db::Connection& c) { P::RunAcdProcedure(c, [&](Db::Connection& t) { P::AddEvent(t, row_); }); });
}

// done_ comes after the resets, so whoever it notifies can rely on all of them having returned.
void CBarrierOperation::Prepare()
{
    for (auto& reset : resets_) reset();
    if (done_) done_();
}

} // namespace KELvo::Acd
