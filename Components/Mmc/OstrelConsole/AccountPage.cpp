/*
 * Builds the Account page and moves its values between the widgets and the facade's security
 * manager. LoadPage fills the widgets from ReadAccount, ApplyPage hands them to ApplyAccount, and
 * Follow enables the three fields only while the box is checked. The password field starts with
 * the placeholder when an account is set; as long as that text is unchanged, ApplyAccount leaves
 * the stored password alone.
 */
#include "Components/Mmc/OstrelConsole/AccountPage.h"

#include "Components/Mmc/OstrelConsole/OstrelConsoleSnapin.h"
#include "Components/Mmc/OstrelConsole/OstrelNodes.h"
#include "Components/Mmc/OstrelConsole/OstrelConsoleStrings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace KELvo::OstrelConsole {

namespace {

QString Q(unsigned id) { return QString::fromStdU16String(Text(id)); }

} // namespace

CAccountPage::CAccountPage(COstrelConsole* snapin, QWidget* parent)
    : CBasePageEx(kDialogId, Q(IDS_ACCOUNT_CAPTION), QString::fromStdU16String(kHelpTopic), parent), snapin_(snapin)
{
    auto* layout = new QVBoxLayout(this);
    use_ = new QCheckBox(Q(IDS_ACCOUNT_USE), this);
    use_->setObjectName(QString::number(kUseId));
    layout->addWidget(use_);
    auto* group = new QGroupBox(this);
    auto* form = new QFormLayout(group);
    user_ = new QLineEdit(group);
    user_->setObjectName(QString::number(kUserId));
    domain_ = new QLineEdit(group);
    domain_->setObjectName(QString::number(kDomainId));
    password_ = new QLineEdit(group);
    password_->setObjectName(QString::number(kPasswordId));
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(Q(IDS_ACCOUNT_USER), user_);
    form->addRow(Q(IDS_ACCOUNT_DOMAIN), domain_);
    form->addRow(Q(IDS_ACCOUNT_PASSWORD), password_);
    layout->addWidget(group);
    layout->addStretch(1);
    SetMessageTexts(Q(IDS_PROJNAME), QString());
    SetHelpReference(kHelpReference);
    // Qt emits clicked for the user's action but not for setChecked, so LoadPage can set the box
    // without marking the page modified. For the same reason LoadPage has to call Follow itself.
    connect(use_, &QCheckBox::clicked, this, [this] {
        MarkModified();
        Follow();
    });
}

void CAccountPage::SetupControls()
{
    for (QLineEdit* edit : {user_, domain_, password_}) edit->setMaxLength(kAccountFieldLimit);
    TrackEdits();
}

void CAccountPage::Follow()
{
    for (QLineEdit* edit : {user_, domain_, password_}) edit->setEnabled(use_->isChecked());
}

void CAccountPage::LoadPage()
{
    // Without a connection the manager is null, which ReadAccount answers with an unchecked box
    // and empty fields.
    const AccountValues values = ReadAccount(snapin_->GetSecurityManager().Get());
    use_->setChecked(values.use);
    user_->setText(QString::fromStdU16String(values.user));
    domain_->setText(QString::fromStdU16String(values.domain));
    password_->setText(QString::fromStdU16String(values.password));
    Follow();
}

// A write the facade refuses is shown and the sheet stays open: the account must not look
// stored when it is not.
bool CAccountPage::ApplyPage()
{
    Platform::ComPtr<IOstrelDBSecurityManager> manager;
    try {
        // Fetched inside the try because GetSecurityManager raises the facade's refusal too; that
        // and a failed write both end in the same message with the sheet kept open.
        manager = snapin_->GetSecurityManager();
        if (!manager) return true;
        ApplyAccount(*manager, {use_->isChecked(), user_->text().left(kAccountFieldLimit).toStdU16String(),
                                domain_->text().left(kAccountFieldLimit).toStdU16String(),
                                password_->text().left(kAccountFieldLimit).toStdU16String()});
    } catch (const Platform::ComError& e) {
        ShowError(QString::fromStdU16String(std::u16string(e.Description().View())));
        return false;
    }
    // A stored password shows as the placeholder again.
    if (use_->isChecked()) password_->setText(QString::fromStdU16String(std::u16string(kPasswordPlaceholder)));
    return true;
}

} // namespace KELvo::OstrelConsole
