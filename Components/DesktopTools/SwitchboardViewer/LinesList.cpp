#include "Components/DesktopTools/SwitchboardViewer/LinesList.h"

#include "Components/DesktopTools/SwitchboardViewer/LineWindow.h"
#include "Components/DesktopTools/SwitchboardViewer/Logger.h"
#include "Components/DesktopTools/SwitchboardViewer/MainFrame.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerStrings.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerText.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerTexts.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Ui/Prompter.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace KELvo::SwitchboardViewer {

namespace {

QString Read(Platform::HRESULT (ISwitchboardLine::*get)(Platform::Bstr*), ISwitchboardLine* line)
{
    Platform::Bstr text;
    const Platform::HRESULT hr = (line->*get)(&text);
    if (Platform::FAILED(hr)) throw CallFailure(hr);
    return QString::fromStdU16String(std::u16string(text.View()));
}

void Check(Platform::HRESULT hr)
{
    if (Platform::FAILED(hr)) throw CallFailure(hr);
}

} // namespace

CLinesList::CLinesList(CMainFrame& frame) : frame_(frame)
{
    setObjectName(QStringLiteral("frmList"));
    setWindowTitle(Text(IDS_LIST_CAPTION));
    lvLines = new QTreeWidget(this);
    lvLines->setObjectName(QStringLiteral("lvLines"));
    lvLines->setRootIsDecorated(false);
    lvLines->setHeaderLabels({Text(IDS_COLUMN_EXT), Text(IDS_COLUMN_NAME), Text(IDS_COLUMN_TYPE), Text(IDS_COLUMN_GUID)});
    cmdRefresh = new QPushButton(Text(IDS_REFRESH), this);
    cmdRefresh->setObjectName(QStringLiteral("cmdRefresh"));
    connect(cmdRefresh, &QPushButton::clicked, this, &CLinesList::RefreshList);
    connect(lvLines, &QTreeWidget::itemChanged, this, &CLinesList::OnItemChanged);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lvLines, 1);
    layout->addWidget(cmdRefresh, 0, Qt::AlignLeft);
}

void CLinesList::RefreshList()
{
    filling_ = true;
    lvLines->clear();
    try {
        Platform::ComPtr<ISwitchboardLines> lines;
        Check(frame_.Pbx()->get_Lines(lines.Put()));
        std::int32_t count = 0;
        Check(lines->get_Count(&count));
        for (std::int32_t i = 0; i < count; ++i) {
            Platform::ComPtr<ISwitchboardLine> line;
            Check(lines->get_Item(i, line.Put()));
            Platform::ComPtr<ISwitchboardPrivateLine> privateLine;
            Check(line->QueryInterface(ISwitchboardPrivateLine::iid, privateLine.PutVoid()));
            SwitchboardLineKind kind{};
            Check(line->get_Kind(&kind));
            const QString address = Read(&ISwitchboardLine::get_DialableAddress, line.Get());
            const QString name = Read(&ISwitchboardLine::get_Name, line.Get());
            auto* item = new QTreeWidgetItem(lvLines, {address, name, QString::fromStdU16String(LineKindText(kind)),
                                                       Read(&ISwitchboardLine::get_Guid, line.Get())});
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            const bool shown = SettingIsTrue(frame_.Settings().Get(name, QStringLiteral("0")).toStdU16String());
            item->setCheckState(0, shown ? Qt::Checked : Qt::Unchecked);
            auto* window = new CLineWindow(frame_, name, address);
            frame_.AddChild(window, true, false);
            window->InitSize();
            Platform::ComPtr<CLogger> logger = CLogger::Make(privateLine, *window);
            window->SetLogger(logger);
            logger->Connect();
            if (shown) {
                window->parentWidget()->show();
                window->Logger()->Refresh();
            }
        }
    } catch (const Platform::ComError& error) {
        Platform::Ui::Prompter().ShowMessage(this, ErrorText(error), AppTitle(), Platform::Ui::MessageIcon::Exclamation);
    }
    filling_ = false;
}

void CLinesList::OnItemChanged(QTreeWidgetItem* item, int column)
{
    if (filling_ || column != 0) return;
    const bool shown = item->checkState(0) == Qt::Checked;
    for (QWidget* form : frame_.FormsCaptioned(item->text(1))) form->parentWidget()->setVisible(shown);
}

void CLinesList::SaveState()
{
    frame_.SaveChildPlace(this, QStringLiteral("List"));
    const auto& settings = frame_.Settings();
    for (int i = 0; i < lvLines->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = lvLines->topLevelItem(i);
        settings.Save(item->text(1), item->checkState(0) == Qt::Checked ? QStringLiteral("1") : QStringLiteral("0"));
    }
}

void CLinesList::closeEvent(QCloseEvent* event) { event->ignore(); }

} // namespace KELvo::SwitchboardViewer
