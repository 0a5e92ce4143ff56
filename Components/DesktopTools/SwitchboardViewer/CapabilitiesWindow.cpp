#include "Components/DesktopTools/SwitchboardViewer/CapabilitiesWindow.h"

#include "Components/DesktopTools/SwitchboardViewer/ViewerStrings.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerText.h"

#include <QTreeWidget>
#include <QVBoxLayout>

namespace KELvo::SwitchboardViewer {

CCapabilitiesWindow::CCapabilitiesWindow(const QString& lineName, const Rows& rows)
{
    setObjectName(QStringLiteral("frmCapabilities"));
    setWindowTitle(lineName + Text(IDS_CAPABILITIES_SUFFIX));
    lvCapabilities = new QTreeWidget(this);
    lvCapabilities->setObjectName(QStringLiteral("lvCapabilities"));
    lvCapabilities->setRootIsDecorated(false);
    lvCapabilities->setHeaderLabels({Text(IDS_COLUMN_CAPABILITY), Text(IDS_COLUMN_VALUE)});
    for (const auto& [key, value] : rows)
        new QTreeWidgetItem(lvCapabilities, {QString::fromStdU16String(key), QString::fromStdU16String(value)});
    lvCapabilities->resizeColumnToContents(0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lvCapabilities);
}

} // namespace KELvo::SwitchboardViewer
