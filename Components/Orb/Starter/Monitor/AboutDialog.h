// Dialog 210, the about box: the logo, the product name, the version line of this build with
// the installed service pack, the legal notice, and the maker's web and mail addresses as
// links opened with the desktop's handlers. OK closes it.
#pragma once
#include <QDialog>

#include <string>

class QLabel;

namespace KELvo::Starter::Monitor {

inline constexpr const char* kMakerWebAddress = "https://www.vorquen.example/";
inline constexpr const char* kMakerMailAddress = "mailto:support@vorquen.example";

// The service pack installed: SP_KELVO of the suite key, empty when it is missing.
std::string InstalledServicePack();

class CAboutDialog : public QDialog {
public:
    CAboutDialog(int language, QWidget* owner = nullptr);

    QLabel* version;
    QLabel* legal;
    QLabel* web;
    QLabel* mail;
    QPushButton* ok;
};

} // namespace KELvo::Starter::Monitor
