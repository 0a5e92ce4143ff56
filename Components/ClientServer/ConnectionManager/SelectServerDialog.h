// "Select Server": the computer of the call-center server (empty for this one), the facade
// engine's port and, for a server whose service is registered under another name, the
// service principal. OK checks the choice as the manager does (a name that does not resolve
// is refused with its text, through the prompter) and keeps the dialog open until it holds.
#pragma once
#include "Components/ClientServer/ConnectionManager/ServerSettings.h"

#include <QDialog>

#include <optional>

class QLineEdit;
class QSpinBox;

namespace KELvo::Connections {

class CSelectServerDialog final : public QDialog {
    Q_OBJECT
public:
    CSelectServerDialog(const std::optional<ServerSettings>& current, std::uint16_t defaultPort,
                        QWidget* parent = nullptr);
    ServerSettings Settings() const;
    void accept() override;

private:
    QLineEdit* computer_;
    QSpinBox* port_;
    QLineEdit* principal_;
};

// Makes the manager's SelectServer run this dialog through the process's prompter.
void InstallSelectServerDialog();

} // namespace KELvo::Connections
