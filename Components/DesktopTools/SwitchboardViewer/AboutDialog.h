// frmAbout: the program's icon and name over a Close button, shown modally over the frame.
#pragma once
#include <QDialog>

namespace KELvo::SwitchboardViewer {

class CAboutDialog : public QDialog {
public:
    explicit CAboutDialog(QWidget* owner);
};

} // namespace KELvo::SwitchboardViewer
