/*
 * Walks the administrator through creating a user, with five pages that edit two records held by
 * the wizard, the account and the server user. A page fills its controls from the records in Enter
 * and stores them back when it is left in either direction; going forward may then be refused by a
 * check on the stored values. The completion page shows a summary and runs the finish step, which
 * is where the records are handed over for creation. If another user is wanted, the sheet
 * restarts, the records are prepared anew and the account page opens again.
 */
#include "Components/Configurator/FirstRunConsole/CreateUserWizard.h"

#include "Components/Configurator/FirstRunConsole/ConsoleText.h"
#include "Components/Configurator/FirstRunConsole/FirstRunConsoleStrings.h"  // generated

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace KELvo::FirstRun {

namespace {

class CWelcomePage final : public CConsoleWizardPage {
public:
    CWelcomePage(CCreateUserWizard& wizard) : m_wizard(wizard)
    {
        setTitle(WizardText(IDS_CREATE_WELCOME_TITLE));
        AddTextLabels(new QVBoxLayout(this), this, IDS_CREATE_WELCOME_TEXT);
    }
    int Mask() const override { return kMaskNext; }
    // The pending flag is tested first: while StartNextUser runs, the welcome page is passed
    // through and the directory mode page is skipped. Otherwise the operations decide, giving 244
    // to 309 to 297 or 244 straight to 297.
    int NextTemplate() const override
    {
        if (m_wizard.NextUserPending())
            return kAccountTemplate;
        return m_wizard.Operations().ShowsDirectoryModePage() ? kDirectoryModeTemplate : kAccountTemplate;
    }

private:
    CCreateUserWizard& m_wizard;
};

class CDirectoryModePage final : public CConsoleWizardPage {
public:
    CDirectoryModePage(CCreateUserWizard& wizard) : m_wizard(wizard)
    {
        setTitle(WizardText(IDS_ACCOUNT_PAGE_TITLE));
        setSubTitle(WizardText(IDS_ACCOUNT_PAGE_SUBTITLE));
        auto* layout = new QVBoxLayout(this);
        domain = new QRadioButton(WizardText(IDS_MODE_DOMAIN), this);
        local = new QRadioButton(WizardText(IDS_MODE_LOCAL), this);
        layout->addWidget(domain);
        layout->addWidget(local);
    }
    int Mask() const override { return kMaskBack | kMaskNext; }
    int NextTemplate() const override { return kAccountTemplate; }
    // Runs when the page is reached by going forward. Coming back to it from the account page does
    // not call it, and the buttons keep their state.
    void Enter() override { (m_wizard.Account().createLocal ? local : domain)->setChecked(true); }
    bool LeaveForward() override
    {
        Store();
        return true;
    }
    void LeaveBack() override { Store(); }

    QRadioButton* domain;
    QRadioButton* local;

private:
    // Reading one button is enough, as radio buttons with the same parent exclude each other and
    // Enter has checked one of them.
    void Store() { m_wizard.Account().createLocal = local->isChecked(); }
    CCreateUserWizard& m_wizard;
};

class CAccountPage final : public CConsoleWizardPage {
public:
    CAccountPage(CCreateUserWizard& wizard) : m_wizard(wizard)
    {
        setTitle(WizardText(IDS_ACCOUNT_PAGE_TITLE));
        setSubTitle(WizardText(IDS_ACCOUNT_PAGE_SUBTITLE));
        auto* form = new QFormLayout(this);
        // The ids run without a gap from 201, so id - 201 is the index into edits: 201 is stored
        // at 0 and 205 at 4. Enter, Store and Field rely on this order, and a new field has to be
        // added to each of them and to the array size.
        const std::pair<int, unsigned> fields[] = {{201, IDS_LABEL_USER_NAME},
                                                   {202, IDS_LABEL_FULL_NAME},
                                                   {203, IDS_LABEL_DESCRIPTION},
                                                   {204, IDS_LABEL_PASSWORD},
                                                   {205, IDS_LABEL_CONFIRM_PASSWORD}};
        for (const auto& [id, label] : fields) {
            auto* edit = new QLineEdit(this);
            edit->setObjectName(QString::number(id));
            // Covers the password and its confirmation, 204 and 205.
            if (id >= 204)
                edit->setEchoMode(QLineEdit::Password);
            form->addRow(WizardText(label), edit);
            edits[id - 201] = edit;
        }
        form->addRow(new QLabel(WizardText(IDS_ACCOUNT_IMPORT_NOTE), this));
    }
    int Mask() const override { return kMaskBack | kMaskNext; }
    int NextTemplate() const override { return kRolesTemplate; }
    void Enter() override
    {
        const auto& a = m_wizard.Account();
        const std::u16string* values[] = {&a.userName, &a.fullName, &a.description, &a.password, &a.confirmation};
        for (int i = 0; i < 5; ++i)
            edits[i]->setText(QString::fromStdU16String(*values[i]));
    }
    bool LeaveForward() override
    {
        // Stored before the check, because the check reads the record and not the edits. When it
        // fails the page stays with the text as typed, since Enter does not run again.
        Store();
        return m_wizard.Operations().ValidateWindowsAccountParams(m_wizard.Account());
    }
    // Keeps even unchecked input: the sheet calls Enter again when the user returns by Next, and
    // without this the edits would be refilled from older values.
    void LeaveBack() override { Store(); }

    QLineEdit* edits[5];

private:
    void Store()
    {
        auto& a = m_wizard.Account();
        a.userName = FieldText(edits[0]);
        a.fullName = FieldText(edits[1]);
        a.description = FieldText(edits[2]);
        a.password = FieldText(edits[3]);
        a.confirmation = FieldText(edits[4]);
    }
    CCreateUserWizard& m_wizard;
};

class CRolesPage final : public CConsoleWizardPage {
public:
    CRolesPage(CCreateUserWizard& wizard) : m_wizard(wizard)
    {
        setTitle(WizardText(IDS_ROLES_PAGE_TITLE));
        setSubTitle(WizardText(IDS_ROLES_PAGE_SUBTITLE));
        auto* form = new QFormLayout(this);
        controls = std::make_unique<CRoleControls>(form, this);
    }
    int Mask() const override { return kMaskBack | kMaskNext; }
    int NextTemplate() const override { return kCompletionTemplate; }
    void Enter() override { controls->Show(m_wizard.User()); }
    // Same order as on the account page: the number is checked in the record, so the controls are
    // read first.
    bool LeaveForward() override
    {
        Store();
        return m_wizard.Operations().CheckExtensionNumber(m_wizard.User());
    }
    void LeaveBack() override { Store(); }

    std::unique_ptr<CRoleControls> controls;

private:
    void Store() { controls->Read(m_wizard.User()); }
    CCreateUserWizard& m_wizard;
};

class CCompletionPage final : public CConsoleWizardPage {
public:
    CCompletionPage(CCreateUserWizard& owner) : m_wizard(owner)
    {
        setTitle(WizardText(IDS_CREATE_DONE_TITLE));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(WizardText(IDS_CREATE_DONE_TEXT), this));
        summary = new QPlainTextEdit(this);
        summary->setReadOnly(true);
        summary->setEnabled(false);
        layout->addWidget(summary);
        additional = new QCheckBox(WizardText(IDS_CREATE_ADDITIONAL), this);
        layout->addWidget(additional);
        hint = new QLabel(this);
        layout->addWidget(hint);
        // The order matters: completeChanged makes the sheet work out its buttons by its own rule,
        // and ApplyMask then puts the page's mask over the result. With the box checked the mask
        // goes from 5 to 3, so Finish gives way to Next.
        connect(additional, &QCheckBox::clicked, this, [this] {
            ShowHint();
            emit completeChanged();  // the sheet asks again which page follows
            static_cast<CConsoleWizard*>(QWizardPage::wizard())->ApplyMask();
        });
    }
    int Mask() const override { return additional->isChecked() ? kMaskBack | kMaskNext : kMaskBack | kMaskFinish; }
    // With the box checked this names a page the sheet has already shown. It keeps Next enabled,
    // but the step itself is never taken from here, because LeaveForward returns false in that
    // case.
    int NextTemplate() const override { return additional->isChecked() ? kAccountTemplate : -1; }
    void Enter() override
    {
        summary->setPlainText(QString::fromStdU16String(CreateUserSummary(m_wizard.Account(), m_wizard.User())));
        ShowHint();
    }
    // Returns true only when the finish succeeded and no further user is wanted, which lets the
    // sheet close. False has two meanings: the finish failed and the page stays for another try,
    // or the user was finished and a restart is queued. The queued call is bound to the wizard and
    // is dropped if the wizard is destroyed first.
    bool LeaveForward() override
    {
        if (!m_wizard.FinishStep())
            return false;
        if (!additional->isChecked())
            return true;
        // The sheet never goes forward to a page it has shown: the next user starts afresh
        // from the account page, after the sheet has left this one.
        QMetaObject::invokeMethod(&m_wizard, [wizard = &m_wizard] { wizard->StartNextUser(); }, Qt::QueuedConnection);
        return false;
    }

    QPlainTextEdit* summary;
    QCheckBox* additional;
    QLabel* hint;

private:
    // Nothing here unchecks the box after a finish, so for the next user the page opens with it
    // still checked; Enter therefore sets the hint from the box and not to a fixed text.
    void ShowHint() { hint->setText(WizardText(additional->isChecked() ? IDS_HINT_NEXT : IDS_HINT_FINISH)); }
    CCreateUserWizard& m_wizard;
};

} // namespace

// Plain pointers for the control accessors; the pages themselves belong to the sheet once AddPage
// has handed them over.
struct CCreateUserWizard::Pages {
    CWelcomePage* welcome;
    CDirectoryModePage* mode;
    CAccountPage* account;
    CRolesPage* roles;
    CCompletionPage* completion;
};

// The finish step uses the operations and the operations use the messages, so these members must
// stay declared in that order. The pages are made in the body, when the records and operations
// they reach through the wizard exist.
CCreateUserWizard::CCreateUserWizard(IAccountServices& services, QWidget* parent)
    : CConsoleWizard(WizardText(IDS_CREATE_USER_CAPTION), parent),
      m_messages(this),
      m_operations(services, m_messages),
      m_finish(m_operations),
      m_pages(std::make_unique<Pages>())
{
    m_pages->welcome = new CWelcomePage(*this);
    m_pages->mode = new CDirectoryModePage(*this);
    m_pages->account = new CAccountPage(*this);
    m_pages->roles = new CRolesPage(*this);
    m_pages->completion = new CCompletionPage(*this);
    AddPage(kWelcomeTemplate, m_pages->welcome);
    AddPage(kDirectoryModeTemplate, m_pages->mode);
    AddPage(kAccountTemplate, m_pages->account);
    AddPage(kRolesTemplate, m_pages->roles);
    AddPage(kCompletionTemplate, m_pages->completion);
    // Needed because a QWizard starts at its lowest page id by default, which would be 242, the
    // completion page.
    setStartId(kWelcomeTemplate);
}

// Defined here, where Pages is a complete type, as the unique_ptr needs to delete it.
CCreateUserWizard::~CCreateUserWizard() = default;

bool CCreateUserWizard::FinishStep()
{
    // After a failure m_finish is not reset, so the next press of the button goes on with the same
    // object and whatever it has kept; the reset after a success readies it for another user.
    if (!m_finish.Finish(m_account, m_user))
        return false;
    m_finish.Reset();
    return true;
}

// The flag has to be set before next(), which asks the welcome page for its successor, and is
// cleared afterwards. If the user then goes Back to the welcome page, Next follows the usual
// choice and may show the directory mode page.
void CCreateUserWizard::StartNextUser()
{
    m_nextUserPending = true;
    restart();  // the pages hand their values back first
    // Must follow restart(): that calls LeaveBack on the pages visited, which writes the previous
    // user's values into the records. Prepared earlier, the records would be overwritten. It must
    // also precede next(), whose Enter fills the account page from them.
    PrepareNextUser(m_account, m_user);
    next();
    m_nextUserPending = false;
}

QRadioButton* CCreateUserWizard::DomainButton() const { return m_pages->mode->domain; }
// Takes 201 to 205 or 207; the index is not checked, so other numbers must not be passed.
QLineEdit* CCreateUserWizard::Field(int control) const
{
    return control == 207 ? m_pages->roles->controls->extension : m_pages->account->edits[control - 201];
}
// Any id other than 323 and 208 to 212 makes at() throw.
QCheckBox* CCreateUserWizard::Role(int control) const
{
    return control == 323 ? m_pages->completion->additional : m_pages->roles->controls->roles.at(control);
}
QPlainTextEdit* CCreateUserWizard::Summary() const { return m_pages->completion->summary; }
QLabel* CCreateUserWizard::Hint() const { return m_pages->completion->hint; }

} // namespace KELvo::FirstRun
