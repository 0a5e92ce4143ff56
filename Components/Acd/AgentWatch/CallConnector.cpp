#include "Components/Acd/AgentWatch/CallConnector.h"

#include "Components/Acd/AgentWatch/LineHandler.h"

namespace KELvo::Acd {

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

HRESULT CCallConnector::GetTypeInfoCount(Platform::UINT* count)
{
    if (!count)
        return Platform::E_POINTER;
    *count = 0;
    return Platform::S_OK;
}

HRESULT CCallConnector::GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo** info)
{
    if (info)
        *info = nullptr;
    return Platform::E_NOTIMPL;
}

HRESULT CCallConnector::GetIDsOfNames(Platform::REFIID, const char16_t* const*, Platform::UINT count, Platform::LCID,
                                      Platform::DISPID* ids)
{
    for (Platform::UINT i = 0; ids && i < count; ++i)
        ids[i] = Platform::DISPID_UNKNOWN;
    return Platform::DISP_E_UNKNOWNNAME;
}

HRESULT CCallConnector::Invoke(Platform::DISPID, Platform::REFIID, Platform::LCID, Platform::WORD,
                               Platform::DISPPARAMS*, Platform::Variant*, Platform::EXCEPINFO*, Platform::UINT*)
{
    return Platform::DISP_E_MEMBERNOTFOUND;
}

} // namespace KELvo::Acd
