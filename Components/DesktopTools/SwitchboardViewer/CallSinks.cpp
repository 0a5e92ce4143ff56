#include "Components/DesktopTools/SwitchboardViewer/CallSinks.h"

#include "Components/DesktopTools/SwitchboardViewer/CallHubWindow.h"

namespace KELvo::SwitchboardViewer {

void CCallEventSink::Connect(ISwitchboardCall* call)
{
    subscription_.Start(call, ISwitchboardCallResourceEventNotification::iid,
                        static_cast<ISwitchboardCallResourceEventNotification*>(this));
}

CCallHubEventSink::CCallHubEventSink(CCallHubWindow& window, Platform::ComPtr<ISwitchboardCallHub> hub)
    : post_(&window), m_frmCallHub(&window), m_pCallHub(std::move(hub))
{
}

void CCallHubEventSink::Connect()
{
    subscription_.Start(m_pCallHub.Get(), ISwitchboardCallHubEventNotification::iid,
                        static_cast<ISwitchboardCallHubEventNotification*>(this));
}

void CCallHubEventSink::Close()
{
    post_.Detach();
    m_frmCallHub = nullptr;
    subscription_.End();
    m_pCallHub = nullptr;
}

Platform::HRESULT CCallHubEventSink::Refresh()
{
    post_.Post([this, self = Platform::ComPtr<CCallHubEventSink>(this)] {
        if (m_frmCallHub && m_pCallHub) m_frmCallHub->RefreshData();
    });
    return Platform::S_OK;
}

Platform::HRESULT CCallHubEventSink::OnIdle(ISwitchboardCallHub*)
{
    post_.Post([this, self = Platform::ComPtr<CCallHubEventSink>(this)] {
        if (!m_frmCallHub) return;
        m_frmCallHub->ShowIdle();
        subscription_.End();
        m_pCallHub = nullptr;
    });
    return Platform::S_OK;
}

} // namespace KELvo::SwitchboardViewer
