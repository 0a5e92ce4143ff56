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
constexpr int kReruns = 3;

class CRunOperation : public CTask {
public:
    CRunOperation(CACDDatabase& db, RCPtr::Ptr<CSqlOperation> op, bool prepare)
        : db_(db), op_(std::move(op)), prepare_(prepare)
    {
    }
    void Run() override
    {
        if (prepare_) {
            try {
                op_->Prepare();
            } catch (const Platform::ComError&) {
                // A failed preparatory step does not keep the operation from running.
            }
            return;
        }
        // An operation that failed because the connection was lost runs again on a new
        // one, so that a short outage loses no session end, history row or property; an
        // error of the statement itself is reported and the operation dropped.
        for (int attempt = 0;; ++attempt) {
            try {
                op_->Execute(db_);
                return;
            } catch (const Platform::ComError& e) {
                if (attempt < kReruns && CACDDatabase::LastFailureLostConnection()) continue;
                const Platform::Bstr d = e.Description();
                ReportOperationFailure(op_->GetText(), d.Utf8(), e.Error());
                return;
            }
        }
    }

private:
    CACDDatabase& db_;
    RCPtr::Ptr<CSqlOperation> op_;
    bool prepare_;
};

} // namespace

void SetSqlEventLogging(bool on)
{
    g_sqlEventLogging = on;
}

bool SqlEventLogging()
{
    return g_sqlEventLogging.load();
}

void ReportOperationFailure(const std::string& text, const std::string& description, Platform::HRESULT hr)
{
    char code[16];
    std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(hr));
    Platform::EventLog::ReportEvent("Kelvo ACD", 0, 0x80040274, {text, description, code});
}

CSqlOperationQueue::CSqlOperationQueue(CACDDatabase& db) : db_(db) {}

CSqlOperationQueue::~CSqlOperationQueue()
{
    worker_.Stop();
}

void CSqlOperationQueue::Post(RCPtr::Ptr<CSqlOperation> operation, bool prepare)
{
    if (prepare) worker_.PostToWorker(new CRunOperation(db_, operation, true));
    worker_.PostToWorker(new CRunOperation(db_, std::move(operation), false));
}

CStatementOperation::CStatementOperation(std::string sql, std::vector<Db::Value> values) : sql_(std::move(sql))
{
    for (Db::Value& v : values)
        if (v.GetType() == Db::Value::Type::Text || v.GetType() == Db::Value::Type::Int32) values_.push_back(std::move(v));
}

void CStatementOperation::Execute(CACDDatabase& db)
{
    db.Gated(sql_, [&](Db::Connection& c) { c.Execute(sql_, values_); });
}

void CSetQueueIdOperation::Execute(CACDDatabase& db)
{
    db.Gated(GetText(), [&](Db::Connection& c) { P::RunAcdProcedure(c, [&](Db::Connection& t) { P::SetQueueId(t, session_, queueId_); }); });
}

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
    P::EventRow row;
    row.eventTime = end_;
    row.state = ended_;
    row.customerSessionNumber = session_;
    CAddEventOperation ended(row);
    ended.Execute(db);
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
    if (activation_ == 0 && order_ > 0 && raiseHighest_) raiseHighest_(order_);
}

void CAddEventOperation::Prepare()
{
    if (count_) count_(row_);
}

void CAddEventOperation::Execute(CACDDatabase& db)
{
    if (!SqlEventLogging()) return;
    db.Gated(GetText(), [&](Db::Connection& c) { P::RunAcdProcedure(c, [&](Db::Connection& t) { P::AddEvent(t, row_); }); });
}

void CBarrierOperation::Prepare()
{
    for (auto& reset : resets_) reset();
    if (done_) done_();
}

} // namespace KELvo::Acd
