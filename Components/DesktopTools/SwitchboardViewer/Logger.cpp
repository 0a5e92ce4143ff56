/*
 * Turns the events of one line into text in its window's log and reloads the window's controls
 * from the engine. An event method that logs builds its whole text on the calling thread; Log
 * hands it to post_, and the window is touched in the posted part. Events that pass true to Log
 * also run Refresh, which reads the line anew and does not use the event's values. LineShutDown
 * clears m_line, and Close clears both m_line and m_frm, so methods test these before use. Connect
 * starts the events; Close must run before the window is destroyed, because m_frm is a plain
 * pointer.
 */
#include "Components/DesktopTools/SwitchboardViewer/Logger.h"

#include "Components/DesktopTools/SwitchboardViewer/LineWindow.h"
#include "Components/DesktopTools/SwitchboardViewer/MainFrame.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerTexts.h"
#include "Platform/Com/Bstr.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTreeWidget>

namespace KELvo::SwitchboardViewer {

using Platform::S_OK;

namespace {

// The colours a tester knows the states by.
const QColor kBusy(0xFF, 0x00, 0x00);
const QColor kRinging(0x00, 0xC0, 0x00);

QString Q(const Platform::Bstr& text) { return QString::fromStdU16String(std::u16string(text.View())); }
QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }
// Only VARIANT_FALSE (0) counts as false, so 1 is true just as VARIANT_TRUE (-1) is.
QString Flag(Platform::VARIANT_BOOL value) { return Q(TrueFalse(value != Platform::VARIANT_FALSE)); }

// Called while the event is still being handled, so the posted text needs no reference to the
// call. With a null call or a failed read the log line is still written, with whatever guid holds
// then.
QString GuidOf(ISwitchboardCall* call)
{
    Platform::Bstr guid;
    if (call) (void)call->get_Guid(&guid);
    return Q(guid);
}

} // namespace

// Nothing is subscribed here: until Connect runs, the logger only holds the line and the window.
CLogger::CLogger(Platform::ComPtr<ISwitchboardPrivateLine> line, CLineWindow& window)
    : post_(&window), m_line(std::move(line)), m_frm(&window)
{
}

CLogger::~CLogger() = default;

void CLogger::Connect()
{
    // The pointer handed over must be of the very interface the iid names, hence the cast to the
    // private notification interface.
    subscription_.Start(m_line.Get(), ISwitchboardLinePrivateEventNotification::iid,
                        static_cast<ISwitchboardLinePrivateEventNotification*>(this));
}

void CLogger::Close()
{
    // The window goes first: with m_frm null, AppendLog, Refresh and LineShutDown return at once
    // should one still run while the subscription ends. The line is released last, so it is still
    // held during End.
    post_.Detach();
    m_frm = nullptr;
    subscription_.End();
    m_line = nullptr;
}

void CLogger::Refresh()
{
    // Nothing is cleared without a line, so after a shutdown the window keeps showing the last
    // calls and states.
    if (!m_frm || !m_line) return;
    const Platform::ComPtr<ISwitchboardPrivateLine> line = m_line; // kept should the line shut down meanwhile
    m_frm->lvCalls->clear();
    Platform::ComPtr<ISwitchboardCalls> calls;
    std::int32_t count = 0;
    if (Platform::SUCCEEDED(line->get_Calls(calls.Put())) && calls && Platform::SUCCEEDED(calls->get_Count(&count))) {
        for (std::int32_t i = 0; i < count; ++i) {
            Platform::ComPtr<ISwitchboardCall> call;
            Platform::Bstr guid;
            CCR_STATE state{};
            // One unreadable call ends the whole refresh: the rows added so far stay, and the
            // check boxes and the colour keep their earlier values.
            if (Platform::FAILED(calls->get_Item(i, call.Put())) || !call || Platform::FAILED(call->get_Guid(&guid)) ||
                Platform::FAILED(call->get_State(&state)))
                return;
            auto* item = new QTreeWidgetItem(m_frm->lvCalls, {Q(guid), Q(CallStateText(static_cast<std::int32_t>(state)))});
            // The row carries the call's index in the engine's collection as it was at this
            // reading; the index is not updated until the next Refresh.
            item->setData(0, Qt::UserRole, i);
        }
    }
    Platform::VARIANT_BOOL flag = Platform::VARIANT_FALSE;
    if (Platform::SUCCEEDED(line->get_DoNotDisturb(&flag))) m_frm->cbxDontDisturb->setChecked(flag != Platform::VARIANT_FALSE);
    // Tested again because a Close that ran during the engine call or the check box change has set
    // m_frm to null.
    if (!m_frm) return;
    if (Platform::SUCCEEDED(line->get_MessageWaiting(&flag)))
        m_frm->cbxMessageWaiting->setChecked(flag != Platform::VARIANT_FALSE);
    if (!m_frm) return;
    Platform::VARIANT_BOOL busy = Platform::VARIANT_FALSE;
    std::int32_t ringMode = 0;
    // Starts from the normal button colour, so a line neither busy nor ringing loses an earlier
    // red or green.
    QColor colour = QApplication::palette().color(QPalette::Button);
    if (Platform::SUCCEEDED(line->get_IsBusy(&busy)) && busy != Platform::VARIANT_FALSE) colour = kBusy;
    // Tested after busy, so ringing wins: a busy line with ring mode 1 is shown in kRinging. A
    // failed read counts as not ringing.
    if (Platform::SUCCEEDED(line->get_RingMode(&ringMode)) && ringMode != 0) colour = kRinging;
    QPalette palette = m_frm->tbxDialableAddress->palette();
    palette.setColor(QPalette::Base, colour);
    m_frm->tbxDialableAddress->setPalette(palette);
}

void CLogger::AppendLog(const QString& text)
{
    if (!m_frm) return;
    // insertPlainText writes at the cursor and replaces a selection, so the cursor is first moved
    // to the end, wherever the user had clicked. The second move scrolls the new line into view.
    m_frm->tbxLog->moveCursor(QTextCursor::End);
    m_frm->tbxLog->insertPlainText(text + u'\n');
    m_frm->tbxLog->moveCursor(QTextCursor::End);
}

Platform::HRESULT CLogger::Log(QString text, bool refresh)
{
    // The self reference keeps the logger alive until the posted work has run or is dropped. The
    // line is appended before the refresh, so the event is logged even when Refresh stops early.
    post_.Post([this, self = Platform::ComPtr<CLogger>(this), text = std::move(text), refresh] {
        AppendLog(text);
        if (refresh) Refresh();
    });
    return S_OK;
}

// Runs on the window's thread. From here on Line returns null and Refresh does nothing, but m_frm
// stays set, so events still queued are logged. The subscription itself is left for Close to end.
void CLogger::LineShutDown()
{
    // After Close there is no window to write to, and the line has already been released.
    if (!m_frm) return;
    AppendLog(QStringLiteral("Shutdown"));
    m_frm->Frame().WriteToLog(m_frm->windowTitle() + QStringLiteral(" shuts down"));
    m_line = nullptr;
}

Platform::HRESULT CLogger::OnShutdown()
{
    // Posted like the log texts, so m_line is not released on the event's thread while the
    // window's thread may be using it.
    post_.Post([this, self = Platform::ComPtr<CLogger>(this)] { LineShutDown(); });
    return S_OK;
}

Platform::HRESULT CLogger::OnRingModeChanged(std::int32_t lNewRingMode)
{
    return Log(QStringLiteral("Ring mode = ") + QString::number(lNewRingMode));
}

Platform::HRESULT CLogger::OnStateChanged(SwitchboardLineState NewState)
{
    return Log(QStringLiteral("State changed = ") + QString::number(static_cast<std::int32_t>(NewState)));
}

Platform::HRESULT CLogger::OnIsBusyChanged(VARIANT_BOOL vbNowIsBusy)
{
    return Log(QStringLiteral("Busy = ") + Flag(vbNowIsBusy), true);
}

Platform::HRESULT CLogger::OnDoNotDisturbChanged(VARIANT_BOOL vbNowDoNotDisturb)
{
    return Log(QStringLiteral("DoNotDisturb = ") + Flag(vbNowDoNotDisturb), true);
}

// The state the line reports on subscribing: Refresh reads the same from the line.
Platform::HRESULT CLogger::OnInitSwitchboardLine(std::int32_t, SwitchboardLineState, VARIANT_BOOL, VARIANT_BOOL) { return S_OK; }
Platform::HRESULT CLogger::OnInitSwitchboardLinePrivate(std::int32_t, SwitchboardLineState, VARIANT_BOOL, VARIANT_BOOL,
                                                        VARIANT_BOOL)
{
    return S_OK;
}

Platform::HRESULT CLogger::OnConfigurationChanged(const Platform::Bstr& strName, const Platform::Bstr& strDialableAddress)
{
    return Log(QStringLiteral("Line info changed (name=") + Q(strName) + QStringLiteral(", addr=") + Q(strDialableAddress) +
               QStringLiteral(")"));
}

Platform::HRESULT CLogger::OnForwardInfoChanged(ISwitchboardForwardInfo*) { return Log(QStringLiteral("Forward changed")); }

Platform::HRESULT CLogger::OnMessageWaitingChanged(VARIANT_BOOL vbNowHaveMessageWaiting)
{
    return Log(QStringLiteral("MessageWaiting = ") + Flag(vbNowHaveMessageWaiting), true);
}

Platform::HRESULT CLogger::OnCallCreated(ISwitchboardCall*, const SwitchboardCallInfo* pCallInfo)
{
    // The GUID comes from the info record, not from the call; without a record the text ends after
    // "created ".
    return Log(QStringLiteral("Call created ") + (pCallInfo ? Q(pCallInfo->strGuid) : QString()), true);
}

Platform::HRESULT CLogger::OnCallDeleted(ISwitchboardCall* pCall, CCR_STATE)
{
    return Log(QStringLiteral("Call deleted ") + GuidOf(pCall), true);
}

Platform::HRESULT CLogger::OnAppSpecificChanged(ISwitchboardCall*, std::int32_t lNewAppSpecific)
{
    return Log(QStringLiteral("AppSpecific = ") + QString::number(lNewAppSpecific));
}

Platform::HRESULT CLogger::OnConnectedIDChanged(ISwitchboardCall* pCall, const Platform::Bstr& strNewConnectedID,
                                                const Platform::Bstr&)
{
    return Log(QStringLiteral("ConnectedID = ") + Q(strNewConnectedID) + u' ' + GuidOf(pCall));
}

Platform::HRESULT CLogger::OnCallStateChanged(ISwitchboardCall* pCall, CCR_STATE NewCallState, std::int32_t)
{
    return Log(QStringLiteral("Call state = ") + Q(CallStateText(static_cast<std::int32_t>(NewCallState))) + u' ' + GuidOf(pCall),
               true);
}

Platform::HRESULT CLogger::OnCallHubChanged(ISwitchboardCall* pCall, ISwitchboardCallHub*, std::int32_t lNewCallHubID,
                                            const Platform::Bstr&, const Platform::Bstr&)
{
    return Log(QStringLiteral("Call hub changed ") + QString::number(lNewCallHubID) + u' ' + GuidOf(pCall));
}

Platform::HRESULT CLogger::OnIsMuteChanged(ISwitchboardCall* pCall, VARIANT_BOOL vbNowMute)
{
    return Log(QStringLiteral("Mute = ") + Flag(vbNowMute) + QStringLiteral("  ") + GuidOf(pCall));
}

Platform::HRESULT CLogger::OnTreatmentChanged(ISwitchboardCall*, SwitchboardCallTreatment NewTreatment)
{
    return Log(QStringLiteral("Treatment = ") + QString::number(static_cast<std::int32_t>(NewTreatment)) + u' ');
}

Platform::HRESULT CLogger::OnMonitorDigit(ISwitchboardCall*, std::uint8_t btDigit, SDT_MODE Mode, std::int32_t)
{
    // The digit arrives as a byte and is widened to one UTF-16 character. When there is no text
    // for the mode, nothing is logged and the event still succeeds.
    const auto text = MonitorDigitText(static_cast<std::int32_t>(Mode), static_cast<char16_t>(btDigit));
    return text ? Log(Q(*text)) : S_OK;
}

Platform::HRESULT CLogger::OnMonitorCustomTone(ISwitchboardCall*, std::int32_t, std::int32_t)
{
    return Log(QStringLiteral("Monitor custom tone"));
}

Platform::HRESULT CLogger::OnGenerateComplete(ISwitchboardCall*, CE_REASON CompleteReason, std::int32_t lCookie, std::int32_t)
{
    // As with digits, an empty result means the event leaves no trace in the log.
    const auto text = GenerateCompleteText(static_cast<std::int32_t>(CompleteReason), lCookie);
    return text ? Log(Q(*text)) : S_OK;
}

Platform::HRESULT CLogger::OnMonitorMedia(ISwitchboardCall*, SwitchboardMediaType, std::int32_t)
{
    return Log(QStringLiteral("OnMonitorMedia"));
}

} // namespace KELvo::SwitchboardViewer
