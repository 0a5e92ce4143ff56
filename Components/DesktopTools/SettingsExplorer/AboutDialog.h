// frmAbout: the program's picture, name and a line on what it does; Close or Esc hides it.
#pragma once
#include "Components/DesktopTools/SettingsExplorer/FixedDialog.h"

class QPushButton;

namespace KELvo::SettingsExplorer {

class CAboutDialog : public CFixedDialog {
public:
    explicit CAboutDialog(QWidget* owner);

    QPushButton* cmdClose;
};

} // namespace KELvo::SettingsExplorer
