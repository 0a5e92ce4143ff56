/*
 * Holds the numbers of one event and hands them out through COM getters. The bits of eventId_
 * steer the rest: they choose which number becomes sessionNumber_, which kind is reported and
 * which state register names the event. FillShort therefore stores the identifier before the
 * session number is derived, and SetNumbers derives it again once the agent and queue numbers are
 * known. The information objects are optional, and Row reduces the record to the time and numbers
 * of a history row.
 */
#include "Components/Acd/QueueEngine/StatisticsRecord.h"
#include "Components/Common/Module/ComErrors.h"

namespace KELvo::Acd {

namespace {

using Platform::E_NOTIMPL;
using Platform::E_POINTER;
using Platform::HRESULT;
using Platform::S_OK;

// The kind bits in the order they decide.
constexpr std::int32_t kKinds[] = {CallStatsKind_AgentSession, CallStatsKind_Agent, CallStatsKind_CustomerSession,
                                   CallStatsKind_Queue};

// T is deduced from both arguments, so the field and the out value must have exactly the same
// type.
template <class T>
HRESULT Give(const T& field, T* out)
{
    if (!out) return E_POINTER;
    *out = field;
    return S_OK;
}

// An information object that was never set, or set to null, answers E_NOTIMPL with *out null.
// Otherwise the caller receives a reference of its own and must release it.
template <class I>
HRESULT GiveInfo(const Platform::ComPtr<I>& info, I** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!info) return E_NOTIMPL;
    *out = info.Get();
    (*out)->AddRef();
    return S_OK;
}

} // namespace

void CStatisticsRecord::FillShort(std::int32_t customerSessionNumber, double eventTime, std::int32_t agentSessionNumber,
                                  std::int32_t eventId)
{
    customerSessionNumber_ = customerSessionNumber;
    eventTime_ = eventTime;
    agentSessionNumber_ = agentSessionNumber;
    eventId_ = eventId;
    // For an agent or queue event this takes whatever agentNumber_ or queueNumber_ holds now;
    // SetNumbers repeats the step with the numbers it is given.
    SetSessionNumberByKind();
}

void CStatisticsRecord::SetNumbers(std::int32_t agentNumber, std::int32_t queueNumber)
{
    agentNumber_ = agentNumber;
    queueNumber_ = queueNumber;
    SetSessionNumberByKind();
}

void CStatisticsRecord::SetInformation(Platform::IUnknown* agent, Platform::IUnknown* queue,
                                       ICallStatsAgentSessionInfo* agentSession, ICallStatsCustomerSessionInfo* customerSession)
{
    // Both queries fill locals first, so a failure raised by either leaves all four members as
    // they were. A null agent or queue clears the object held before.
    Platform::ComPtr<ICallStatsAgentInfo> agentInfo;
    Platform::ComPtr<ICallStatsQueueInfo> queueInfo;
    if (agent) CheckComResult(agent->QueryInterface(CallStats::IID_ICallStatsAgentInfo, agentInfo.PutVoid()));
    if (queue) CheckComResult(queue->QueryInterface(CallStats::IID_ICallStatsQueueInfo, queueInfo.PutVoid()));
    agentInfo_ = std::move(agentInfo);
    queueInfo_ = std::move(queueInfo);
    agentSessionInfo_ = Platform::ComPtr<ICallStatsAgentSessionInfo>(agentSession);
    customerSessionInfo_ = Platform::ComPtr<ICallStatsCustomerSessionInfo>(customerSession);
}

// The first matching bit wins, in the same order as in kKinds and Name, which must stay alike. An
// identifier with both the agent session and the agent bit takes agentSessionNumber_; one without
// a kind bit leaves sessionNumber_ unchanged.
void CStatisticsRecord::SetSessionNumberByKind()
{
    if (eventId_ & CallStatsKind_AgentSession)
        sessionNumber_ = agentSessionNumber_;
    else if (eventId_ & CallStatsKind_Agent)
        sessionNumber_ = agentNumber_;
    else if (eventId_ & CallStatsKind_CustomerSession)
        sessionNumber_ = customerSessionNumber_;
    else if (eventId_ & CallStatsKind_Queue)
        sessionNumber_ = queueNumber_;
}

Procedures::EventRow CStatisticsRecord::Row() const
{
    Procedures::EventRow row;
    row.agentNumber = agentNumber_;
    row.agentSessionNumber = agentSessionNumber_;
    row.customerSessionNumber = customerSessionNumber_;
    row.queueNumber = queueNumber_;
    row.state = eventId_;
    row.eventTime = eventTime_;
    return row;
}

HRESULT CStatisticsRecord::get_EventTime(Platform::DATE* value) { return Give(eventTime_, value); }
HRESULT CStatisticsRecord::get_EventID(std::int32_t* value) { return Give(eventId_, value); }
HRESULT CStatisticsRecord::get_AgentNumber(std::int32_t* value) { return Give(agentNumber_, value); }
HRESULT CStatisticsRecord::get_AgentSessionNumber(std::int32_t* value) { return Give(agentSessionNumber_, value); }
HRESULT CStatisticsRecord::get_CustomerSessionNumber(std::int32_t* value) { return Give(customerSessionNumber_, value); }
HRESULT CStatisticsRecord::get_QueueNumber(std::int32_t* value) { return Give(queueNumber_, value); }

HRESULT CStatisticsRecord::get_EventKind(CallStatsKind* value)
{
    if (!value) return E_POINTER;
    // An identifier without a kind bit leaves the out value as it was.
    for (std::int32_t kind : kKinds)
        if (eventId_ & kind) {
            *value = static_cast<CallStatsKind>(kind);
            break;
        }
    // Success is returned without a kind too, so a caller that needs to notice this must set the
    // value beforehand.
    return S_OK;
}

HRESULT CStatisticsRecord::get_AgentSessionInfo(ICallStatsAgentSessionInfo** value) { return GiveInfo(agentSessionInfo_, value); }
HRESULT CStatisticsRecord::get_CustomerSessionInfo(ICallStatsCustomerSessionInfo** value) { return GiveInfo(customerSessionInfo_, value); }
HRESULT CStatisticsRecord::get_AgentInfo(ICallStatsAgentInfo** value) { return GiveInfo(agentInfo_, value); }
HRESULT CStatisticsRecord::get_QueueInfo(ICallStatsQueueInfo** value) { return GiveInfo(queueInfo_, value); }

HRESULT CStatisticsRecord::Name(Platform::Bstr* value, bool display)
{
    if (!value) return E_POINTER;
    *value = Platform::Bstr();
    return Platform::ComBoundary([&] {
        if (!registers_) return S_OK;
        CStateRegister* r = nullptr;
        if (eventId_ & CallStatsKind_AgentSession)
            r = registers_->agentSession;
        else if (eventId_ & CallStatsKind_Agent)
            r = registers_->agent;
        else if (eventId_ & CallStatsKind_CustomerSession)
            r = registers_->customerSession;
        if (!r) return S_OK; // a queue event has no register
        // The whole identifier is looked up, kind bits included, as the registers store it. The
        // lookup's result is ignored: an identifier the register lacks gives S_OK and the value
        // assigned at the start.
        if (display)
            r->GetDisplayName(eventId_, value);
        else
            r->GetName(eventId_, value);
        return S_OK;
    });
}

HRESULT CStatisticsRecord::get_EventName(Platform::Bstr* value) { return Name(value, false); }
HRESULT CStatisticsRecord::get_EventDescription(Platform::Bstr* value) { return Name(value, true); }

} // namespace KELvo::Acd
