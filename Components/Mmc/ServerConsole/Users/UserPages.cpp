#include "Components/Mmc/ServerConsole/Users/UserPages.h"

#include "Components/Mmc/ServerConsole/ItemFramework.h"
#include "Components/Mmc/ServerConsole/MultiDelete.h"
#include "Components/Mmc/ServerConsole/ServerConsoleSnapin.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Mmc/ServerConsole/Users/UserAdvanced.h"
#include "Platform/Ui/PropertySheet.h"
#include "Platform/Ui/Prompter.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

QString Q(unsigned id) { return QString::fromStdU16String(Text(id)); }

QLineEdit* Edit(QWidget* parent, int id)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::number(id));
    return edit;
}

// The user's icon and its name beside it, at the top of both General pages.
void AddHeader(QWidget* page, QVBoxLayout* layout, QLineEdit* name)
{
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(page);
    icon->setObjectName(QStringLiteral("294"));
    icon->setPixmap(page->style()->standardIcon(QStyle::SP_DirHomeIcon).pixmap(32, 32));
    row->addWidget(icon);
    row->addWidget(name, 1);
    layout->addLayout(row);
}

void Warn(QWidget* owner, const std::u16string& text, Ui::MessageIcon icon)
{
    Ui::Prompter().ShowMessage(owner, QString::fromStdU16String(text), SnapinTitle(), icon, Ui::MessageButtons::Ok);
}

} // namespace

CUserGeneralPage::CUserGeneralPage(ComPtr<ICtkUser> user, QWidget* parent)
    : CSnapinPageBase(parent), user_(std::move(user)), name_(Edit(this, kNameId)),
      description_(Edit(this, kDescriptionId)), extension_(Edit(this, kExtensionId)), voiceMail_(new QCheckBox(this)),
      mailbox_(Edit(this, kMailboxId))
{
    setWindowTitle(Q(IDS_USER_GENERAL_TITLE));
    voiceMail_->setObjectName(QString::number(kVoiceMailId));
    voiceMail_->setText(Q(IDS_USE_VOICE_MAIL));
    auto* layout = new QVBoxLayout(this);
    AddHeader(this, layout, name_);
    auto* form = new QFormLayout;
    form->addRow(Q(IDS_DESCRIPTION_LABEL), description_);
    form->addRow(Q(IDS_EXTENSION_LABEL), extension_);
    form->addRow(voiceMail_, mailbox_);
    layout->addLayout(form);
    layout->addStretch(1);
    for (QLineEdit* edit : {name_, description_, extension_, mailbox_})
        connect(edit, &QLineEdit::textChanged, this, [this] {
            if (initialised_) SetModified(true);
        });
    connect(voiceMail_, &QCheckBox::clicked, this, [this] {
        FollowVoiceMail();
        if (initialised_) SetModified(true);
    });
}

void CUserGeneralPage::Initialise()
{
    try {
        exchange_ = UsingExchangeServer();
        const UserGeneralValues values = ReadUserGeneral(user_.Get());
        name_->setText(QString::fromStdU16String(values.name));
        description_->setText(QString::fromStdU16String(values.description));
        description_->setEnabled(values.descriptionReadable);
        voiceMail_->setChecked(values.voiceMail);
        mailbox_->setText(QString::fromStdU16String(values.mailbox));
        extension_->setText(QString::fromStdU16String(values.extensions));
        initialised_ = true;
        FollowVoiceMail();
    } catch (const ComError& e) {
        ReportError(this, e);
        if (Sheet()) Sheet()->CloseAsCancelled();
    }
}

void CUserGeneralPage::FollowVoiceMail() { mailbox_->setEnabled(voiceMail_->isChecked()); }

std::u16string CUserGeneralPage::Extensions() const { return extension_->text().toStdU16String(); }

UserGeneralValues CUserGeneralPage::Edited() const
{
    UserGeneralValues values;
    values.name = name_->text().toStdU16String();
    values.description = description_->text().toStdU16String();
    values.descriptionReadable = description_->isEnabled();
    values.extensions = Extensions();
    values.voiceMail = voiceMail_->isChecked();
    values.mailbox = mailbox_->text().toStdU16String();
    return values;
}

bool CUserGeneralPage::ValidateInput()
{
    if (!initialised_) return true;
    try {
        const std::optional<GeneralFault> fault = CheckUserGeneral(user_.Get(), Edited(), exchange_);
        if (!fault) return true;
        QLineEdit* field = fault->field == GeneralField::Extensions ? extension_ : mailbox_;
        Warn(this, fault->fault.message, Ui::MessageIcon::Exclamation);
        field->setFocus();
        if (fault->fault.select)
            field->setSelection(static_cast<int>(fault->fault.selectStart),
                                static_cast<int>(fault->fault.selectEnd - fault->fault.selectStart));
        return false;
    } catch (const ComError& e) {
        ReportError(this, e);
        return false;
    }
}

bool CUserGeneralPage::SaveChanges()
{
    if (!initialised_) return true;
    if (SendPropertyRequest(kRequestApplying) == 0) return false;
    try {
        SaveUserGeneral(user_.Get(), Edited(), KeyState().ShiftDown());
    } catch (const ComError& e) {
        ReportError(this, e);
        return false;
    }
    return CSnapinPageBase::SaveChanges();
}

namespace {

QCheckBox* Box(QWidget* parent, int id, unsigned text)
{
    auto* box = new QCheckBox(Q(text), parent);
    box->setObjectName(QString::number(id));
    return box;
}

void Show(QCheckBox* box, TriState state)
{
    box->setTristate(state == TriState::Indeterminate);
    box->setCheckState(state == TriState::Checked         ? Qt::Checked
                       : state == TriState::Unchecked     ? Qt::Unchecked
                                                          : Qt::PartiallyChecked);
}

TriState StateOf(const QCheckBox* box)
{
    switch (box->checkState()) {
    case Qt::Checked: return TriState::Checked;
    case Qt::Unchecked: return TriState::Unchecked;
    default: return TriState::Indeterminate;
    }
}

} // namespace

CUserAdvancedPage::CUserAdvancedPage(std::vector<ComPtr<ICtkUser>> users, QWidget* parent)
    : CSnapinPageBase(parent), users_(std::move(users)), intervene_(Box(this, kInterveneId, IDS_INTERVENE_LABEL)),
      forward_(Box(this, kForwardId, IDS_FORWARD_LABEL)), address_(Edit(this, kAddressId)),
      noNotification_(Box(this, kNoNotificationId, IDS_NO_NOTIFICATION_LABEL))
{
    setWindowTitle(Q(IDS_USER_ADVANCED_TITLE));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intervene_);
    layout->addWidget(forward_);
    layout->addWidget(address_);
    layout->addWidget(noNotification_);
    layout->addStretch(1);
    for (QCheckBox* box : {intervene_, forward_, noNotification_})
        connect(box, &QCheckBox::clicked, this, [this] {
            FollowForward();
            if (initialised_) SetModified(true);
        });
    connect(address_, &QLineEdit::textChanged, this, [this] {
        FollowForward();
        if (initialised_) SetModified(true);
    });
}

void CUserAdvancedPage::Initialise()
{
    try {
        std::vector<UserForwarding> values;
        for (const ComPtr<ICtkUser>& user : users_) values.push_back(ReadUserForwarding(user.Get()));
        const AdvancedValues merged = MergeForwarding(values);
        Show(intervene_, merged.intervene);
        Show(forward_, merged.forward);
        Show(noNotification_, merged.noNotification);
        address_->setText(QString::fromStdU16String(merged.address));
    } catch (const ComError& e) {
        ReportError(this, e);
    }
    FollowForward();
    initialised_ = true;
}

void CUserAdvancedPage::FollowForward()
{
    const bool on = ForwardDetailsEnabled(StateOf(forward_));
    address_->setEnabled(on);
    noNotification_->setEnabled(on);
}

bool CUserAdvancedPage::SaveChanges()
{
    if (SendPropertyRequest(kRequestApplying) == 0) return false;
    const AdvancedValues page{StateOf(intervene_), StateOf(forward_), StateOf(noNotification_),
                              address_->text().toStdU16String()};
    try {
        SaveUserForwarding(users_, page);
    } catch (const ComError& e) {
        ReportError(this, e);
        return false;
    }
    return true;
}

CUsersGeneralPage::CUsersGeneralPage(QWidget* parent) : CSnapinPageBase(parent)
{
    setWindowTitle(Q(IDS_USERS_GENERAL_TITLE));
    auto* layout = new QVBoxLayout(this);
    QLineEdit* name = Edit(this, CUserGeneralPage::kNameId);
    QLineEdit* description = Edit(this, CUserGeneralPage::kDescriptionId);
    for (QLineEdit* edit : {name, description}) {
        edit->setReadOnly(true);
        edit->setText(Q(IDS_MULTIPLE_SELECTION));
    }
    AddHeader(this, layout, name);
    auto* form = new QFormLayout;
    form->addRow(Q(IDS_DESCRIPTION_LABEL), description);
    layout->addLayout(form);
    layout->addStretch(1);
}

} // namespace KELvo::ServerConsole
