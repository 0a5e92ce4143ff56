#include "Components/ClientServer/ConnectionManager/SelectServerDialog.h"

#include "Components/ClientServer/ConnectionManager/ConnectionManager.h"
#include "Components/ClientServer/ConnectionManager/SelectServerStrings.h"
#include "Platform/Ui/Prompter.h"
#include "Platform/Ui/UiTexts.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace KELvo::Connections {

namespace {

QString Text(unsigned id) { return Platform::Ui::ModuleText(Platform::EventLog::ThisModule(), id); }

} // namespace

CSelectServerDialog::CSelectServerDialog(const std::optional<ServerSettings>& current, std::uint16_t defaultPort,
                                         QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(Text(IDS_SELECT_SERVER));
    computer_ = new QLineEdit(this);
    computer_->setObjectName("computer");
    computer_->setPlaceholderText(Text(IDS_THIS_COMPUTER));
    port_ = new QSpinBox(this);
    port_->setObjectName("port");
    port_->setRange(1, 65535);
    principal_ = new QLineEdit(this);
    principal_->setObjectName("servicePrincipal");
    principal_->setPlaceholderText(Text(IDS_PRINCIPAL_HINT));
    port_->setValue(current ? current->port : defaultPort);
    if (current) {
        computer_->setText(QString::fromStdString(current->computer));
        principal_->setText(QString::fromStdString(current->servicePrincipal));
    }
    auto* form = new QFormLayout;
    form->addRow(Text(IDS_COMPUTER), computer_);
    form->addRow(Text(IDS_PORT), port_);
    form->addRow(Text(IDS_SERVICE_PRINCIPAL), principal_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(Text(IDS_OK));
    buttons->button(QDialogButtonBox::Cancel)->setText(Text(IDS_CANCEL));
    connect(buttons, &QDialogButtonBox::accepted, this, &CSelectServerDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSelectServerDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

ServerSettings CSelectServerDialog::Settings() const
{
    ServerSettings s;
    s.computer = computer_->text().trimmed().toStdString();
    s.port = static_cast<std::uint16_t>(port_->value());
    s.servicePrincipal = principal_->text().trimmed().toStdString();
    return s;
}

void CSelectServerDialog::accept()
{
    std::string error;
    if (Platform::FAILED(CheckServerSettings(Settings(), &error))) {
        Platform::Ui::Prompter().ShowMessage(this, QString::fromStdString(error), windowTitle(),
                                             Platform::Ui::MessageIcon::Exclamation);
        computer_->setFocus();
        computer_->selectAll();
        return;
    }
    QDialog::accept();
}

void InstallSelectServerDialog()
{
    SetServerChooser([](const std::optional<ServerSettings>& current, std::uint16_t defaultPort) -> std::optional<ServerSettings> {
        CSelectServerDialog dialog(current, defaultPort);
        if (Platform::Ui::Prompter().RunDialog(dialog) != QDialog::Accepted) return std::nullopt;
        return dialog.Settings();
    });
}

} // namespace KELvo::Connections
