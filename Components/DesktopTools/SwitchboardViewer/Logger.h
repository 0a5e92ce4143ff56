// Logger: the companion of a line window. It receives the line's events (on the channel's
// threads, posted to the window's thread in order), writes them to the window's log, and
// keeps the window's call list and state controls current (Refresh). After the line's
// shutdown it holds no line: Refresh and the window's commands then do nothing.
#pragma once
#include "Components/DesktopTools/SwitchboardViewer/GuiPost.h"
#include "Components/DesktopTools/SwitchboardViewer/Subscription.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Object.h"

#include <QString>

namespace KELvo::SwitchboardViewer {

class CLineWindow;

class CLogger final
    : public Platform::ComObject<CLogger, ISwitchboardLinePrivateEventNotification,
                                 Platform::Via<ISwitchboardLineEventNotification, ISwitchboardLinePrivateEventNotification>> {
public:
    static constexpr bool aggregatable = false;
    using HRESULT = Platform::HRESULT;
    using VARIANT_BOOL = Platform::VARIANT_BOOL;

    CLogger(Platform::ComPtr<ISwitchboardPrivateLine> line, CLineWindow& window);
    ~CLogger() override;

    // Subscribes to the line's events; throws the engine's ComError.
    void Connect();
    // The window's end: the subscription ended, the line and the window released.
    void Close();

    // The call list, the two check boxes and the address's colour from the line; an engine
    // failure leaves what was read so far, without a message (events never show one).
    void Refresh();
    // A line and a line break at the end of the window's log.
    void AppendLog(const QString& text);
    // The line, null after its shutdown.
    ISwitchboardPrivateLine* Line() const { return m_line.Get(); }

    HRESULT OnShutdown() override;
    HRESULT OnRingModeChanged(std::int32_t lNewRingMode) override;
    HRESULT OnStateChanged(SwitchboardLineState NewState) override;
    HRESULT OnIsBusyChanged(VARIANT_BOOL vbNowIsBusy) override;
    HRESULT OnDoNotDisturbChanged(VARIANT_BOOL vbNowDoNotDisturb) override;
    HRESULT OnInitSwitchboardLine(std::int32_t, SwitchboardLineState, VARIANT_BOOL, VARIANT_BOOL) override;
    HRESULT OnInitSwitchboardLinePrivate(std::int32_t, SwitchboardLineState, VARIANT_BOOL, VARIANT_BOOL, VARIANT_BOOL) override;
    HRESULT OnConfigurationChanged(const Platform::Bstr& strName, const Platform::Bstr& strDialableAddress) override;
    HRESULT OnForwardInfoChanged(ISwitchboardForwardInfo* pNewForwardInfo) override;
    HRESULT OnMessageWaitingChanged(VARIANT_BOOL vbNowHaveMessageWaiting) override;
    HRESULT OnCallCreated(ISwitchboardCall* pCall, const SwitchboardCallInfo* pCallInfo) override;
    HRESULT OnCallDeleted(ISwitchboardCall* pCall, CCR_STATE NewCallState) override;
    HRESULT OnAppSpecificChanged(ISwitchboardCall* pCall, std::int32_t lNewAppSpecific) override;
    HRESULT OnConnectedIDChanged(ISwitchboardCall* pCall, const Platform::Bstr& strNewConnectedID,
                                 const Platform::Bstr& strNewConnectedIDName) override;
    HRESULT OnCallStateChanged(ISwitchboardCall* pCall, CCR_STATE NewCallState, std::int32_t lNewOperations) override;
    HRESULT OnCallHubChanged(ISwitchboardCall* pCall, ISwitchboardCallHub* pNewCallHub, std::int32_t lNewCallHubID,
                             const Platform::Bstr& strNewConnectedID, const Platform::Bstr& strNewConnectedIDName) override;
    HRESULT OnIsMuteChanged(ISwitchboardCall* pCall, VARIANT_BOOL vbNowMute) override;
    HRESULT OnTreatmentChanged(ISwitchboardCall* pCall, SwitchboardCallTreatment NewTreatment) override;
    HRESULT OnMonitorDigit(ISwitchboardCall* pCall, std::uint8_t btDigit, SDT_MODE Mode, std::int32_t lTickCount) override;
    HRESULT OnMonitorCustomTone(ISwitchboardCall* pCall, std::int32_t lToneCookie, std::int32_t lTickCount) override;
    HRESULT OnGenerateComplete(ISwitchboardCall* pCall, CE_REASON CompleteReason, std::int32_t lCookie,
                               std::int32_t lTickCount) override;
    HRESULT OnMonitorMedia(ISwitchboardCall* pCall, SwitchboardMediaType MediaType, std::int32_t lTickCount) override;

private:
    // The text appended on the window's thread, then a refresh when asked for.
    HRESULT Log(QString text, bool refresh = false);
    void LineShutDown();

    CGuiPost post_;
    Platform::ComPtr<ISwitchboardPrivateLine> m_line;
    CLineWindow* m_frm;
    CSubscription subscription_;
};

} // namespace KELvo::SwitchboardViewer
