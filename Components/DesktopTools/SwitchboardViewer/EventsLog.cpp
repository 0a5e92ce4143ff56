#include "Components/DesktopTools/SwitchboardViewer/EventsLog.h"

#include "Components/DesktopTools/SwitchboardViewer/MainFrame.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerStrings.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerText.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace KELvo::SwitchboardViewer {

CEventsLog::CEventsLog(CMainFrame& frame) : frame_(frame)
{
    setObjectName(QStringLiteral("frmSwitchboard"));
    setWindowTitle(Text(IDS_LOG_CAPTION));
    tbxLog = MakeLogText(this, "tbxLog");
    cmdClear = new QPushButton(Text(IDS_CLEAR_LOG), this);
    cmdClear->setObjectName(QStringLiteral("cmdClear"));
    connect(cmdClear, &QPushButton::clicked, tbxLog, &QPlainTextEdit::clear);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tbxLog, 1);
    layout->addWidget(cmdClear, 0, Qt::AlignLeft);
}

void CEventsLog::Append(const QString& text)
{
    tbxLog->moveCursor(QTextCursor::End);
    tbxLog->insertPlainText(text + u'\n');
    tbxLog->moveCursor(QTextCursor::End);
    tbxLog->ensureCursorVisible();
}

void CEventsLog::closeEvent(QCloseEvent* event)
{
    frame_.SaveChildPlace(this);
    event->accept();
}

} // namespace KELvo::SwitchboardViewer
