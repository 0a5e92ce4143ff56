#include "Components/DesktopTools/SwitchboardViewer/Logger.h"

#include "Components/DesktopTools/SwitchboardViewer/LineWindow.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerTexts.h"
#include "Platform/Com/Bstr.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTreeWidget>

namespace KELvo::SwitchboardViewer {

namespace {

// The colours a tester knows the states by.
const QColor kBusy(0xFF, 0x00, 0x00);
const QColor kRinging(0x00, 0xC0, 0x00);

} // namespace

CLogger::CLogger(Platform::ComPtr<ISwitchboardPrivateLine> line, CLineWindow& window)
    : m_line(std::move(line)), m_frm(&window)
{
}

CLogger::~CLogger() = default;

void CLogger::Refresh()
{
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
            if (Platform::FAILED(calls->get_Item(i, call.Put())) || !call || Platform::FAILED(call->get_Guid(&guid)) ||
                Platform::FAILED(call->get_State(&state)))
                return;
            auto* item = new QTreeWidgetItem(m_frm->lvCalls, {QString::fromStdU16String(std::u16string(guid.View())),
                                                              QString::fromStdU16String(CallStateText(static_cast<std::int32_t>(state)))});
            item->setData(0, Qt::UserRole, i);
        }
    }
    Platform::VARIANT_BOOL flag = Platform::VARIANT_FALSE;
    if (Platform::SUCCEEDED(line->get_DoNotDisturb(&flag))) m_frm->cbxDontDisturb->setChecked(flag != Platform::VARIANT_FALSE);
    if (Platform::SUCCEEDED(line->get_MessageWaiting(&flag)))
        m_frm->cbxMessageWaiting->setChecked(flag != Platform::VARIANT_FALSE);
    Platform::VARIANT_BOOL busy = Platform::VARIANT_FALSE;
    std::int32_t ringMode = 0;
    QColor colour = QApplication::palette().color(QPalette::Button);
    if (Platform::SUCCEEDED(line->get_IsBusy(&busy)) && busy != Platform::VARIANT_FALSE) colour = kBusy;
    if (Platform::SUCCEEDED(line->get_RingMode(&ringMode)) && ringMode != 0) colour = kRinging;
    QPalette palette = m_frm->tbxDialableAddress->palette();
    palette.setColor(QPalette::Base, colour);
    m_frm->tbxDialableAddress->setPalette(palette);
}

void CLogger::AppendLog(const QString& text)
{
    if (!m_frm) return;
    m_frm->tbxLog->moveCursor(QTextCursor::End);
    m_frm->tbxLog->insertPlainText(text + u'\n');
    m_frm->tbxLog->moveCursor(QTextCursor::End);
}

} // namespace KELvo::SwitchboardViewer
