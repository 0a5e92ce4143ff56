/*
 * Implements the register-agent and change-status actions: their display names, and how their
 * settings are written to and read from named values. Both constructors take their connection from
 * ConnectToDistributor. The names used in WriteValues and ReadValues must stay in step, or a saved
 * setting comes back as its default.
 */
#include "Components/ScenarioEditor/FlowStepQueue/AgentStates.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::Queue {

Platform::ComPtr<Acd::IACDConnection> ConnectToDistributor()
{
    Platform::ComPtr<Acd::IACDConnection> connection;
    // A failed creation leaves through CheckComResult, so the return below is reached only on
    // success.
    CheckComResult(Platform::CoCreateInstance(Acd::CLSID_ACDConnection, nullptr, Platform::CLSCTX_ALL,
                                              Acd::IID_IACDConnection, connection.PutVoid()));
    return connection;
}

// ---- register agent

CRegisterAgent::CRegisterAgent() : connection_(ConnectToDistributor()) {}

Bstr CRegisterAgent::GetHardDisplayName(std::int32_t n)
{
    // Ordered by slot: 0 is registered, 1 registered before, 2 not registered. A negative number
    // names the action itself, and 3 or more gives an empty name.
    static constexpr unsigned kNames[] = {IDS_Q_REGISTERED, IDS_Q_REGISTERED_BEFORE, IDS_Q_NOT_REGISTERED};
    if (n < 0) return QueueString(IDS_Q_REGISTER_AGENT);
    if (n < 3) return QueueString(kNames[n]);
    return Bstr();
}

void CRegisterAgent::WriteValues(CNamedValues& values) const
{
    values.PutBool(u"EnableRemoteAgent", EnableRemoteAgent);
    values.PutInt(u"DetectNumber", DetectNumber);
    values.PutBool(u"AddPrefix", AddPrefix);
    values.PutString(u"RemoteNumberPrefix", RemoteNumberPrefix);
    values.PutBool(u"RequestPIN", RequestPIN);
}

void CRegisterAgent::ReadValues(const CNamedValues& values)
{
    // The second arguments repeat the initial values in CDataRegisterAgent; change both together,
    // or a new action and one read without these values will differ.
    EnableRemoteAgent = values.GetBool(u"EnableRemoteAgent", true);
    DetectNumber = values.GetInt(u"DetectNumber", kUseCallerId);
    AddPrefix = values.GetBool(u"AddPrefix", true);
    RemoteNumberPrefix = values.GetString(u"RemoteNumberPrefix", Bstr(u"9"));
    RequestPIN = values.GetBool(u"RequestPIN", false);
}

// ---- change agent status

CChangeStatus::CChangeStatus() : connection_(ConnectToDistributor()) {}

Bstr CChangeStatus::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return QueueString(IDS_Q_CHANGE_STATUS);
    if (n == 0) return QueueString(IDS_Q_ON_DEFAULT);
    if (n == 1) return QueueString(IDS_Q_STATUS_NOT_CHANGED);
    return Bstr();
}

void CChangeStatus::WriteValues(CNamedValues& values) const
{
    values.PutInt(u"StatusType", StatusType);
    values.PutString(u"Status", Status);
}

void CChangeStatus::ReadValues(const CNamedValues& values)
{
    StatusType = values.GetInt(u"StatusType", 0);
    Status = values.GetString(u"Status", Bstr(u"Ready"));
}

} // namespace KELvo::Queue
