#include "Components/Acd/AgentWatch/CallConnector.h"

#include "Components/Acd/AgentWatch/CallHelpers.h"
#include "Components/Acd/AgentWatch/LineHandler.h"
#include "Components/Acd/AgentWatch/MonitorSettings.h"
#include "Components/Acd/AgentWatch/SessionHandler.h"

namespace KELvo::Acd {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

CCallConnector::CCallConnector(CConnectorSetup setup, CAgentSessionHandler* owner)
    : setup_(std::move(setup)), owner_(owner)
{
}

CCallConnector::~CCallConnector() = default;

void CCallConnector::SetLineHandler(Platform::ComPtr<CAgentLineHandler> handler) { lineHandler_ = std::move(handler); }

HRESULT CCallConnector::OnShutdown() { return lineHandler_ ? lineHandler_->OnShutdown() : Platform::S_OK; }

HRESULT CCallConnector::OnRingModeChanged(std::int32_t mode)
{
    return lineHandler_ ? lineHandler_->OnRingModeChanged(mode) : Platform::S_OK;
}

HRESULT CCallConnector::OnIsBusyChanged(Platform::VARIANT_BOOL busy)
{
    return lineHandler_ ? lineHandler_->OnIsBusyChanged(busy) : Platform::S_OK;
}

HRESULT CCallConnector::OnInitSwitchboardLine(std::int32_t mode, SwitchboardLineState state, Platform::VARIANT_BOOL busy,
                                              Platform::VARIANT_BOOL dnd)
{
    return lineHandler_ ? lineHandler_->OnInitSwitchboardLine(mode, state, busy, dnd) : Platform::S_OK;
}

HRESULT CCallConnector::OnCallCreated(ISwitchboardCall* call, const SwitchboardCallInfo* info)
{
    return lineHandler_ ? lineHandler_->OnCallCreated(call, info) : Platform::S_OK;
}

HRESULT CCallConnector::OnCallStateChanged(ISwitchboardCall* call, CCR_STATE state, std::int32_t operations)
{
    return lineHandler_ ? lineHandler_->OnCallStateChanged(call, state, operations) : Platform::S_OK;
}

namespace {

// The call's peer as the connector sees it: the first other call of its hub on a line that
// is not virtual, else the first other one; none when the call is alone.
ComPtr<ISwitchboardCall> ConnectorPeerOf(ISwitchboardCall* call)
{
    ComPtr<ISwitchboardCall> firstVirtual;
    for (auto& peer : PeersOf(call)) {
        ComPtr<ISwitchboardLine> line = ParentOf(peer.Get());
        SwitchboardLineKind kind = SwitchboardLineKind_Internal;
        if (line)
            CheckComResult(line->get_Kind(&kind));
        if (kind != SwitchboardLineKind_Virtual)
            return std::move(peer);
        if (!firstVirtual)
            firstVirtual = std::move(peer);
    }
    return firstVirtual;
}

ComPtr<ISwitchboardCall> SwitchboardCallOf(Platform::IDispatch* call)
{
    return Query<ISwitchboardCall>(static_cast<Platform::IUnknown*>(call));
}

} // namespace

ISwitchboardPrivateLine& CCallConnector::AgentLine()
{
    ISwitchboardPrivateLine* line = owner_ ? owner_->Line() : nullptr;
    if (!line)
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - pLine");
    return *line;
}

bool CCallConnector::AgentFree() { return !lineHandler_ || lineHandler_->CallCount() == 0; }

ComPtr<ISwitchboardCall> CCallConnector::Take(ISwitchboardCall* call)
{
    ComPtr<ISwitchboardCall> taken;
    CheckComResult(AgentLine().TakeCall(call, Bstr(u""), taken.Put()));
    return taken;
}

ComPtr<ISwitchboardCall> CCallConnector::TakeIntoHeadset(ISwitchboardCall* call)
{
    Platform::VARIANT_BOOL busy = Platform::VARIANT_FALSE;
    CheckComResult(AgentLine().get_IsBusy(&busy));
    if (busy != Platform::VARIANT_TRUE)
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - vbBusy==VARIANT_TRUE");
    ComPtr<ISwitchboardCall> taken = Take(call);
    if (!taken)
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - *ppCall");
    return taken;
}

void CCallConnector::Beep(ISwitchboardCall* taken, std::uint32_t ms)
{
    if (ms == 0)
        return;
    if (ComPtr<ISwitchboardCall> peer = ConnectorPeerOf(taken))
        CheckComResult(peer->GenerateStandardTone(0, SGN_STDTONE_BEEP, static_cast<std::int32_t>(ms)));
}

// Connect: a phone agent takes the call while her line is free; a headset agent while her
// headset call holds the line, with a beep unless the caller came through the connector.
ConnectionResult CCallConnector::ConnectNow(ISwitchboardCall* call)
{
    Platform::VARIANT_BOOL busy = Platform::VARIANT_FALSE;
    CheckComResult(AgentLine().get_IsBusy(&busy));
    const bool lineBusy = busy != Platform::VARIANT_FALSE;
    if (!AgentFree())
        return ConnectionResult_NotConnectedBusy;
    if (setup_.kind == HandlerKind::Phone) {
        if (lineBusy)
            return ConnectionResult_NotConnectedBusy;
        Take(call);
        return ConnectionResult_Connected;
    }
    if (!lineBusy)
        return ConnectionResult_NotConnectedBusy;
    ComPtr<ISwitchboardLine> peerLine;
    if (ComPtr<ISwitchboardCall> peer = ConnectorPeerOf(call))
        peerLine = ParentOf(peer.Get());
    ComPtr<ISwitchboardCall> taken = TakeIntoHeadset(call);
    if (!Platform::IsSameObject(peerLine.Get(), setup_.connectorLine.Get()))
        Beep(taken.Get(), MonitorSettings().beepToneDurationConsultative);
    return ConnectionResult_Connected;
}

// A call for an agent who already has calls: waiting at her line as a further call, or
// joined to it at once.
void CCallConnector::ApplyBusyScenario(ISwitchboardCall* call, BusyProcessingScenario scenario)
{
    if (scenario == BusyProcessingScenario_PutOnHold) {
        Bstr address;
        CheckComResult(AgentLine().get_DialableAddress(&address));
        CheckComResult(call->BlindTransfer(address, 0));
    } else {
        Take(call);
    }
}

std::unique_lock<std::recursive_mutex> CCallConnector::LineLock()
{
    return lineHandler_ ? std::unique_lock(lineHandler_->Lock()) : std::unique_lock<std::recursive_mutex>();
}

HRESULT CCallConnector::OnLine(Platform::IDispatch* call, const void* result,
                               const std::function<void(ISwitchboardCall*)>& body)
{
    if (!call || !result)
        return Platform::E_INVALIDARG;
    return Guarded([&] {
        ComPtr<ISwitchboardCall> customer = SwitchboardCallOf(call);
        auto g = LineLock();
        body(customer.Get());
    });
}

HRESULT CCallConnector::Connect(Platform::IDispatch* call, ConnectionResult* result)
{
    return OnLine(call, result, [&](ISwitchboardCall* customer) { *result = ConnectNow(customer); });
}

HRESULT CCallConnector::Connect2(Platform::IDispatch* call, BusyProcessingScenario scenario, ConnectionResult* result)
{
    return OnLine(call, result, [&](ISwitchboardCall* customer) {
        if (AgentFree()) {
            Take(customer);
            *result = ConnectionResult_Connected;
        } else if (scenario == BusyProcessingScenario_DoNotConnect) {
            *result = ConnectionResult_NotConnectedBusy;
        } else {
            ApplyBusyScenario(customer, scenario);
            *result = ConnectionResult_Connected;
        }
    });
}

HRESULT CCallConnector::ConnectDistribution(Platform::IDispatch* call, Platform::IDispatch* distribution,
                                            const Platform::Bstr&, ConnectionResult* result)
{
    if (!call || !result || !distribution)
        return Platform::E_INVALIDARG;
    if (setup_.kind == HandlerKind::Phone || !autoAnswer_) {
        // The offer to the agent is followed by the offer watcher, which is not built yet.
        *result = ConnectionResult_InProgress;
        return SetErrorInfoFromComError(
            ComError(Platform::E_NOTIMPL, u"The offer of a distributed call is not available"));
    }
    // A headset agent in auto-answer mode gets the call at once; her calls are tied to the
    // distribution for a second.
    return Guarded([&] {
        ComPtr<IACDDistribution> assigned = Query<IACDDistribution>(static_cast<Platform::IUnknown*>(distribution));
        ComPtr<ISwitchboardCall> customer = SwitchboardCallOf(call);
        {
            auto g = LineLock();
            *result = ConnectNow(customer.Get());
        }
        if (lineHandler_)
            lineHandler_->ConnectedDistribution(assigned.Get());
    });
}

HRESULT CCallConnector::ConnectDistribution2(Platform::IDispatch* call, Platform::IDispatch* distribution,
                                             const Platform::Bstr& callData, BusyProcessingScenario scenario,
                                             ConnectionResult* result)
{
    if (!distribution)
        return Platform::E_INVALIDARG;
    const HRESULT hr = OnLine(call, result, [&](ISwitchboardCall* customer) {
        if (scenario == BusyProcessingScenario_DoNotConnect) {
            *result = ConnectionResult_NotConnectedBusy;
        } else if (!AgentFree()) {
            ApplyBusyScenario(customer, scenario);
            *result = ConnectionResult_Connected;
        }
    });
    if (Platform::FAILED(hr))
        return hr;
    // What the distribution's connection writes is what the caller sees.
    return ConnectDistribution(call, distribution, callData, result);
}

} // namespace KELvo::Acd
