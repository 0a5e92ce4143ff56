/*
 * Freezes what statistics readers may ask about a session, an agent or a queue. The session
 * snapshots copy the whole data record in Take and answer from it under lock_; questions about the
 * agent or queue go on to the view given to Take, so those answers are only as fixed as that view
 * is. The agent and queue snapshots call each getter of the live object once in Take and keep the
 * value together with its HRESULT, and no reference to the live object. Every getter refuses a
 * null out pointer with E_INVALIDARG before anything else.
 */
#include "Components/Acd/QueueEngine/SessionSnapshots.h"

namespace KELvo::Acd {

namespace {
using Platform::Bstr;
using Platform::HRESULT;

// The members both snapshots answer from their copied record.
template <class Record>
HRESULT Number(const Record& r, std::int32_t* value)
{
    if (!value) return Platform::E_INVALIDARG;
    *value = r.sessionNumber;
    return Platform::S_OK;
}
// Records keep their text as UTF-8, and the conversion to a Bstr is made anew for each call, so
// the caller owns what it gets.
HRESULT Text(const std::string& text, Bstr* value)
{
    if (!value) return Platform::E_INVALIDARG;
    *value = Bstr::FromUtf8(text);
    return Platform::S_OK;
}
HRESULT Date(double date, Platform::DATE* value)
{
    if (!value) return Platform::E_INVALIDARG;
    *value = date;
    return Platform::S_OK;
}
// Takes the base type of both records, so one function serves agent and customer sessions. The
// lookup runs inside ComBoundary because this method has to answer with an HRESULT, not an
// exception.
HRESULT Property(const CACDObjectProperties& record, const Bstr& name, Platform::Variant* value)
{
    if (!value) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        *value = record.GetProperty(name.View());
        return Platform::S_OK;
    });
}
} // namespace

// Fills the snapshot without taking lock_: no other thread can have the object before the pointer
// is returned. The record is copied by value, so later changes to the session do not reach it.
// `agent` may be null.
Platform::ComPtr<CallStats::ICallStatsAgentSessionInfo> CAgentSessionSnapshot::Take(const CAgentSessionRecord& record,
                                                                                    CallStats::ICallStatsAgentInfo* agent)
{
    auto snapshot = Make();
    snapshot->record_ = record;
    snapshot->agent_ = Platform::ComPtr<CallStats::ICallStatsAgentInfo>(agent);
    return Platform::ComPtr<CallStats::ICallStatsAgentSessionInfo>(snapshot.Get());
}

// Like the other record getters, holds lock_ while the helper reads record_; the helpers take no
// lock themselves.
HRESULT CAgentSessionSnapshot::get_SessionNumber(std::int32_t* value)
{
    std::lock_guard lock(lock_);
    return Number(record_, value);
}
HRESULT CAgentSessionSnapshot::get_SessionGUID(Bstr* value)
{
    std::lock_guard lock(lock_);
    return Text(record_.sessionId, value);
}
HRESULT CAgentSessionSnapshot::get_SessionType(Bstr* value)
{
    std::lock_guard lock(lock_);
    return Text(record_.sessionType, value);
}
HRESULT CAgentSessionSnapshot::get_SessionStartTime(Platform::DATE* value)
{
    std::lock_guard lock(lock_);
    return Date(record_.sessionStart, value);
}
// Gives the end time the record had when Take ran; a session that closes afterwards does not
// change the answer.
HRESULT CAgentSessionSnapshot::get_SessionEndTime(Platform::DATE* value)
{
    std::lock_guard lock(lock_);
    return Date(record_.sessionEnd, value);
}
HRESULT CAgentSessionSnapshot::get_SessionAddress(Bstr* value)
{
    std::lock_guard lock(lock_);
    return Text(record_.address, value);
}
HRESULT CAgentSessionSnapshot::GetSessionProperty(const Bstr& name, Platform::Variant* value)
{
    std::lock_guard lock(lock_);
    return Property(record_, name, value);
}
// Needs no lock: agent_ is set in Take before the object is handed out and is only read after
// that.
HRESULT CAgentSessionSnapshot::get_StatisticsAgentInfo(CallStats::ICallStatsAgentInfo** value)
{
    if (!value) return Platform::E_INVALIDARG;
    *value = nullptr;
    // The out pointer has been cleared by now, so a caller that gets E_NOTIMPL also finds a null
    // there and has nothing to release.
    if (!agent_) return Platform::E_NOTIMPL;
    // A second reference is made for the caller and Detach gives it away without releasing it;
    // agent_ keeps its own, so the call can be repeated.
    Platform::ComPtr<CallStats::ICallStatsAgentInfo> copy = agent_;
    *value = copy.Detach();
    return Platform::S_OK;
}
// A null pointer is answered before a missing agent: with both, the result is E_INVALIDARG. When
// the agent is missing, *value is left untouched.
HRESULT CAgentSessionSnapshot::get_AgentNumber(std::int32_t* value)
{
    if (!value) return Platform::E_INVALIDARG;
    if (!agent_) return Platform::E_NOTIMPL;
    return agent_->get_AgentNumber(value);
}

// The customer counterpart of the agent Take, with the same rule that all fields are set before
// the pointer leaves. `queue` may be null, which only get_LastQueueID notices.
Platform::ComPtr<CallStats::ICallStatsCustomerSessionInfo> CCustomerSessionSnapshot::Take(const CCustomerSessionRecord& record,
                                                                                          CallStats::ICallStatsQueueInfo* queue)
{
    auto snapshot = Make();
    snapshot->record_ = record;
    snapshot->queue_ = Platform::ComPtr<CallStats::ICallStatsQueueInfo>(queue);
    return Platform::ComPtr<CallStats::ICallStatsCustomerSessionInfo>(snapshot.Get());
}

HRESULT CCustomerSessionSnapshot::get_SessionNumber(std::int32_t* value)
{
    std::lock_guard lock(lock_);
    return Number(record_, value);
}
HRESULT CCustomerSessionSnapshot::get_SessionGUID(Bstr* value)
{
    std::lock_guard lock(lock_);
    return Text(record_.sessionId, value);
}
HRESULT CCustomerSessionSnapshot::get_SessionType(Bstr* value)
{
    std::lock_guard lock(lock_);
    return Text(record_.sessionType, value);
}
HRESULT CCustomerSessionSnapshot::get_SessionStartTime(Platform::DATE* value)
{
    std::lock_guard lock(lock_);
    return Date(record_.sessionStart, value);
}
HRESULT CCustomerSessionSnapshot::get_SessionEndTime(Platform::DATE* value)
{
    std::lock_guard lock(lock_);
    return Date(record_.sessionEnd, value);
}
HRESULT CCustomerSessionSnapshot::get_SessionAddress(Bstr* value)
{
    std::lock_guard lock(lock_);
    return Text(record_.address, value);
}
HRESULT CCustomerSessionSnapshot::GetSessionProperty(const Bstr& name, Platform::Variant* value)
{
    std::lock_guard lock(lock_);
    return Property(record_, name, value);
}
HRESULT CCustomerSessionSnapshot::get_RequestCustomerID(Bstr* value)
{
    std::lock_guard lock(lock_);
    return Text(record_.customerId, value);
}
// The GUID is not part of the copied record but is asked of queue_ at each call, and its result,
// failures included, is passed on as it is.
HRESULT CCustomerSessionSnapshot::get_LastQueueID(Bstr* value)
{
    if (!value) return Platform::E_INVALIDARG;
    if (!queue_) return Platform::E_NOTIMPL;
    return queue_->get_QueueGUID(value);
}

namespace {
// A copied value: the getter's answer, and the value only where it succeeded.
template <class T>
HRESULT Copied(HRESULT result, const T& field, T* value)
{
    if (!value) return Platform::E_INVALIDARG;
    // A stored failure is repeated and *value stays unwritten. If get_AgentName failed on the live
    // agent with E_FAIL, the snapshot answers E_FAIL for the name while the number can still be
    // read.
    if (Platform::FAILED(result)) return result;
    *value = field;
    // Success codes are not told apart: a getter that gave S_FALSE is answered as S_OK with its
    // value.
    return Platform::S_OK;
}
} // namespace

Platform::ComPtr<CallStats::ICallStatsAgentInfo> CAgentInfoSnapshot::Take(CallStats::ICallStatsAgentInfo* live)
{
    if (!live) return {};
    auto snapshot = Make();
    // Each result is stored, not checked, so one failing getter does not stop the others from
    // being copied.
    snapshot->guidResult_ = live->get_AgentGUID(&snapshot->guid_);
    snapshot->nameResult_ = live->get_AgentName(&snapshot->name_);
    snapshot->numberResult_ = live->get_AgentNumber(&snapshot->number_);
    snapshot->loginResult_ = live->get_AgentLoginName(&snapshot->login_);
    snapshot->kindResult_ = live->get_AgentKind(&snapshot->kind_);
    return Platform::ComPtr<CallStats::ICallStatsAgentInfo>(snapshot.Get());
}

// These getters take no lock, since the fields are written only in Take, before any caller has the
// object.
HRESULT CAgentInfoSnapshot::get_AgentGUID(Bstr* value) { return Copied(guidResult_, guid_, value); }
HRESULT CAgentInfoSnapshot::get_AgentName(Bstr* value) { return Copied(nameResult_, name_, value); }
HRESULT CAgentInfoSnapshot::get_AgentNumber(std::int32_t* value) { return Copied(numberResult_, number_, value); }
HRESULT CAgentInfoSnapshot::get_AgentLoginName(Bstr* value) { return Copied(loginResult_, login_, value); }
HRESULT CAgentInfoSnapshot::get_AgentKind(CallStats::CallStatsAgentKind* value) { return Copied(kindResult_, kind_, value); }

// Works as the agent version does. A null queue gives a null snapshot, which
// CCustomerSessionSnapshot::Take accepts as a missing queue.
Platform::ComPtr<CallStats::ICallStatsQueueInfo> CQueueInfoSnapshot::Take(CallStats::ICallStatsQueueInfo* live)
{
    if (!live) return {};
    auto snapshot = Make();
    snapshot->guidResult_ = live->get_QueueGUID(&snapshot->guid_);
    snapshot->nameResult_ = live->get_QueueName(&snapshot->name_);
    snapshot->numberResult_ = live->get_QueueNumber(&snapshot->number_);
    // Copied as a VARIANT_BOOL, not turned into a C++ bool, so the reader sees exactly the value
    // the queue gave.
    snapshot->personalResult_ = live->IsPersonalQueue(&snapshot->personal_);
    return Platform::ComPtr<CallStats::ICallStatsQueueInfo>(snapshot.Get());
}

HRESULT CQueueInfoSnapshot::get_QueueGUID(Bstr* value) { return Copied(guidResult_, guid_, value); }
HRESULT CQueueInfoSnapshot::get_QueueName(Bstr* value) { return Copied(nameResult_, name_, value); }
HRESULT CQueueInfoSnapshot::get_QueueNumber(std::int32_t* value) { return Copied(numberResult_, number_, value); }
HRESULT CQueueInfoSnapshot::IsPersonalQueue(Platform::VARIANT_BOOL* value) { return Copied(personalResult_, personal_, value); }

} // namespace KELvo::Acd
