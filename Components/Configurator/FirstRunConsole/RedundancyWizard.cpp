#include "Components/Configurator/FirstRunConsole/RedundancyWizard.h"

#include "Components/Configurator/FirstRunConsole/ConsoleText.h"
#include "Components/Configurator/FirstRunConsole/FirstRunConsoleStrings.h"  // generated
#include "Platform/Ui/Prompter.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace KELvo::FirstRun {

namespace {

void AddLabels(QVBoxLayout* layout, QWidget* page, std::initializer_list<const char*> lines)
{
    for (const char* line : lines) {
        auto* label = new QLabel(QString::fromUtf8(line), page);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
}

class CIntroPage final : public CConsoleWizardPage {
public:
    CIntroPage()
    {
        setTitle(QStringLiteral("Welcome to configuring Kelvo Call Center Redundancy solution wizard."));
        AddLabels(new QVBoxLayout(this), this,
                  {"Kelvo Call Center Redundancy solution is used to synchronize configuration and application data on "
                   "primary and reserve telephony servers. You can switch to the reserve server quickly if any problems "
                   "occurs with the primary one.",
                   "This wizard helps you:", "\u2022 Specify Kelvo Redundancy servers.", "\u2022 Configure e-mail notification.",
                   "\u2022 Define data synchronization frequency.", "To continue, click \"Next\""});
    }
    int Mask() const override { return kMaskNext; }
    int NextTemplate() const override { return kRedundancyServers; }
};

class CPeersPage final : public CConsoleWizardPage {
public:
    CPeersPage(RedundancyData& data) : m_data(data)
    {
        setTitle(QStringLiteral("Participants of redundancy system"));
        setSubTitle(QStringLiteral("Specify DNS names and IP addresses of servers that are the members of Kelvo Call "
                                   "Center Redundancy solution."));
        auto* form = new QFormLayout(this);
        for (const char* label : {"Primary server name:", "Reserve server name:", "Data server:"}) {
            auto* edit = new QLineEdit(this);
            form->addRow(QString::fromUtf8(label), edit);
            edits.push_back(edit);
        }
        auto* note = new QLabel(QStringLiteral("All servers are included in Kelvo Redundancy fail-safety system must be "
                                               "the members of one Windows domain. Kelvo Call Center software must be "
                                               "installed in Active Directory integration mode."),
                                this);
        note->setWordWrap(true);
        form->addRow(note);
    }
    int Mask() const override { return kMaskBack | kMaskNext; }
    int NextTemplate() const override { return kRedundancyNotify; }
    bool LeaveForward() override
    {
        Store();
        if (!m_data.primaryServer.empty() && !m_data.reserveServer.empty() && !m_data.dataServer.empty())
            return true;
        Platform::Ui::Prompter().ShowMessage(nullptr, WizardText(IDS_ALL_FIELDS_REQUIRED), WizardText(IDS_REDUNDANCY_CAPTION),
                                             Platform::Ui::MessageIcon::Stop);
        return false;
    }
    void Store()
    {
        m_data.primaryServer = FieldText(edits[0]);
        m_data.reserveServer = FieldText(edits[1]);
        m_data.dataServer = FieldText(edits[2]);
    }
    std::vector<QLineEdit*> edits;

private:
    RedundancyData& m_data;
};

class CNotifyPage final : public CConsoleWizardPage {
public:
    CNotifyPage(RedundancyData& data) : m_data(data)
    {
        setTitle(QStringLiteral("E-mail notification configuring"));
        setSubTitle(QStringLiteral("Specify e-mail notification parameters"));
        auto* form = new QFormLayout(this);
        notify = new QCheckBox(QStringLiteral("Send notify events by e-mail"), this);
        form->addRow(notify);
        for (const char* label :
             {"Notify to:", "Notify from:", "SMTP server:", "Error notify subject:", "Success notify subject:"}) {
            auto* edit = new QLineEdit(this);
            form->addRow(QString::fromUtf8(label), edit);
            edits.push_back(edit);
        }
        notify->setChecked(m_data.notify);
        connect(notify, &QCheckBox::toggled, this, [this] { Enable(); });
        Enable();
    }
    int Mask() const override { return kMaskBack | kMaskNext; }
    int NextTemplate() const override { return kRedundancyFolders; }
    bool LeaveForward() override
    {
        Store();
        return true;
    }
    // Unchecked, the texts stored before stay in the data.
    void Store()
    {
        m_data.notify = notify->isChecked();
        if (!m_data.notify)
            return;
        std::u16string* fields[] = {&m_data.notifyTo, &m_data.notifyFrom, &m_data.smtpServer, &m_data.errorSubject,
                                    &m_data.successSubject};
        for (std::size_t i = 0; i < edits.size(); ++i)
            *fields[i] = FieldText(edits[i]);
    }
    QCheckBox* notify;
    std::vector<QLineEdit*> edits;

private:
    void Enable()
    {
        for (auto* edit : edits)
            edit->setEnabled(notify->isChecked());
    }
    RedundancyData& m_data;
};

class CFoldersPage final : public CConsoleWizardPage {
public:
    CFoldersPage(RedundancyData& data) : m_data(data)
    {
        setTitle(QStringLiteral("Folder name list"));
        setSubTitle(QStringLiteral("Specify folders which will be synchronized"));
        auto* layout = new QVBoxLayout(this);
        AddLabels(layout, this,
                  {"Folder synchronization is used to replicate application data of Kelvo Call Center integration "
                   "solutions (if exists)."});
        list = new QListWidget(this);
        layout->addWidget(list);
        auto* buttons = new QHBoxLayout;
        add = new QPushButton(QStringLiteral("Add"), this);
        remove = new QPushButton(QStringLiteral("Remove"), this);
        remove->setEnabled(false);
        buttons->addWidget(add);
        buttons->addWidget(remove);
        buttons->addStretch();
        layout->addLayout(buttons);
        connect(add, &QPushButton::clicked, this, [this] {
            CAddFolderDialog dialog(this);
            if (Platform::Ui::Prompter().RunDialog(dialog) != QDialog::Accepted)
                return;
            list->addItem(dialog.Folder());
            list->setCurrentRow(list->count() - 1);
            remove->setEnabled(list->count() > 0);
        });
        connect(remove, &QPushButton::clicked, this, [this] {
            delete list->takeItem(list->currentRow());
            remove->setEnabled(list->count() > 0);
            if (list->count() > 0)
                list->setCurrentRow(0);
        });
    }
    int Mask() const override { return kMaskBack | kMaskNext; }
    int NextTemplate() const override { return kRedundancySchedule; }
    void Enter() override { m_data.folders.clear(); }
    bool LeaveForward() override
    {
        Store();
        return true;
    }
    void Store()
    {
        std::vector<std::u16string> folders;
        for (int i = 0; i < list->count(); ++i)
            folders.push_back(list->item(i)->text().toStdU16String());
        m_data.folders = JoinFolders(folders);
    }
    QListWidget* list;
    QPushButton* add;
    QPushButton* remove;

private:
    RedundancyData& m_data;
};

class CSchedulePage final : public CConsoleWizardPage {
public:
    CSchedulePage(RedundancyData& data) : m_data(data)
    {
        setTitle(QStringLiteral("Configuring synhronization parameters"));
        setSubTitle(QStringLiteral("Specify parameters for everyday synhronization"));
        auto* form = new QFormLayout(this);
        task = new QLineEdit(QStringLiteral("Redundancy Solution"), this);
        start = new QDateTimeEdit(QDateTime::currentDateTime(), this);
        start->setDisplayFormat(QStringLiteral("H:mm"));
        form->addRow(QStringLiteral("Task name:"), task);
        form->addRow(QStringLiteral("Start time:"), start);
        form->addRow(new QLabel(QStringLiteral("The task will be added to the suite's task scheduler."), this));
    }
    int Mask() const override { return kMaskBack | kMaskNext; }
    int NextTemplate() const override { return kRedundancyFinish; }
    bool LeaveForward() override
    {
        m_data.taskName = FieldText(task);
        if (m_data.taskName.empty()) {
            Platform::Ui::Prompter().ShowMessage(this, WizardText(IDS_TASK_NAME_INCORRECT), WizardText(IDS_TASK_CAPTION),
                                                 Platform::Ui::MessageIcon::Exclamation);
            return false;
        }
        Store();
        return true;
    }
    void Store()
    {
        m_data.taskName = FieldText(task);
        const QDateTime when = start->dateTime();
        m_data.start = {when.date().year(), when.date().month(), when.date().day(), when.time().hour(),
                        when.time().minute()};
    }
    QLineEdit* task;
    QDateTimeEdit* start;

private:
    RedundancyData& m_data;
};

class CFinishPage final : public CConsoleWizardPage {
public:
    CFinishPage(CRedundancyWizard& wizard, CRedundancySetup& setup) : m_wizard(wizard), m_setup(setup)
    {
        setTitle(QStringLiteral("Completing Kelvo Call Center Redundancy solution wizard."));
        auto* layout = new QVBoxLayout(this);
        AddLabels(layout, this, {"You have successfully configured Kelvo Call Center Redundancy solution"});
        summary = new QPlainTextEdit(this);
        summary->setReadOnly(true);
        layout->addWidget(summary);
        AddLabels(layout, this,
                  {"For automatical switching of SIP phones and client applications to alternative telephony server "
                   "SRV-records must be configured on your DNS server.",
                   "To setup Kelvo Call Center Redundancy and close this wizard, click \"Finish\""});
    }
    int Mask() const override { return kMaskBack | kMaskFinish; }
    int NextTemplate() const override { return -1; }
    void Enter() override
    {
        m_store();
        summary->setPlainText(QString::fromStdU16String(RedundancySummary(m_wizard.Data())));
        summary->moveCursor(QTextCursor::End);
    }
    bool LeaveForward() override
    {
        m_store();
        return m_setup.Finish(m_wizard.Data());
    }
    std::function<void()> m_store;
    QPlainTextEdit* summary;

private:
    CRedundancyWizard& m_wizard;
    CRedundancySetup& m_setup;
};

} // namespace

CAddFolderDialog::CAddFolderDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Add folder name"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    m_name = new QLineEdit(this);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    row->addWidget(new QLabel(QStringLiteral("Name:"), this));
    row->addWidget(m_name);
    row->addWidget(browse);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setEnabled(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAddFolderDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_name, &QLineEdit::textChanged, this, [this] {
        const QString folder = Folder();
        m_ok->setEnabled(!folder.isEmpty() && !folder.contains(u'|'));
    });
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen = Platform::Ui::Prompter().ChooseFolder(this, windowTitle(), Folder());
        if (!chosen.isEmpty() && chosen != Folder())
            m_name->setText(chosen);
    });
}

QString CAddFolderDialog::Folder() const
{
    return m_name->text().trimmed();
}

void CAddFolderDialog::accept()
{
    QString folder = Folder();
    if (folder.size() > 1 && (folder.endsWith(u'/') || folder.endsWith(u'\\')))
        folder.chop(1);
    if (!QFileInfo(folder).isDir()) {
        Platform::Ui::Prompter().ShowMessage(this, WizardText(IDS_FOLDER_MISSING), WizardText(IDS_REDUNDANCY_CAPTION),
                                             Platform::Ui::MessageIcon::Exclamation);
        return;
    }
    QDialog::accept();
}

struct CRedundancyWizard::Pages {
    CPeersPage* peers;
    CNotifyPage* notify;
    CFoldersPage* folders;
    CSchedulePage* schedule;
    CFinishPage* finish;
};

CRedundancyWizard::CRedundancyWizard(IRedundancyServices& services, QWidget* parent)
    : CConsoleWizard(WizardText(IDS_REDUNDANCY_CAPTION), parent),
      m_messages(this),
      m_setup(services, m_messages),
      m_pages(std::make_unique<Pages>())
{
    m_pages->peers = new CPeersPage(m_data);
    m_pages->notify = new CNotifyPage(m_data);
    m_pages->folders = new CFoldersPage(m_data);
    m_pages->schedule = new CSchedulePage(m_data);
    m_pages->finish = new CFinishPage(*this, m_setup);
    // The finish page takes every page's fields into the data, each time it is shown and at
    // Finish.
    m_pages->finish->m_store = [pages = m_pages.get()] {
        pages->peers->Store();
        pages->notify->Store();
        pages->folders->Store();
        pages->schedule->Store();
    };
    AddPage(kRedundancyWelcome, new CIntroPage);
    AddPage(kRedundancyServers, m_pages->peers);
    AddPage(kRedundancyNotify, m_pages->notify);
    AddPage(kRedundancyFolders, m_pages->folders);
    AddPage(kRedundancySchedule, m_pages->schedule);
    AddPage(kRedundancyFinish, m_pages->finish);
    setStartId(kRedundancyWelcome);
}

CRedundancyWizard::~CRedundancyWizard() = default;

QLineEdit* CRedundancyWizard::Server(int index) const { return m_pages->peers->edits.at(index); }
QCheckBox* CRedundancyWizard::Notify() const { return m_pages->notify->notify; }
QLineEdit* CRedundancyWizard::NotifyField(int index) const { return m_pages->notify->edits.at(index); }
QListWidget* CRedundancyWizard::Folders() const { return m_pages->folders->list; }
QPushButton* CRedundancyWizard::AddFolder() const { return m_pages->folders->add; }
QPushButton* CRedundancyWizard::RemoveFolder() const { return m_pages->folders->remove; }
QLineEdit* CRedundancyWizard::TaskName() const { return m_pages->schedule->task; }
QDateTimeEdit* CRedundancyWizard::Start() const { return m_pages->schedule->start; }
QPlainTextEdit* CRedundancyWizard::Summary() const { return m_pages->finish->summary; }

} // namespace KELvo::FirstRun
