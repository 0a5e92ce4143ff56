// frmCapabilities: a line's capability record, one row per field.
#pragma once
#include "Components/DesktopTools/SwitchboardViewer/ViewerTables.h"

#include <QWidget>

class QTreeWidget;

namespace KELvo::SwitchboardViewer {

class CCapabilitiesWindow : public QWidget {
public:
    CCapabilitiesWindow(const QString& lineName, const Rows& rows);

    QTreeWidget* lvCapabilities;
};

} // namespace KELvo::SwitchboardViewer
