/*
 * Collects the redundancy data page by page and hands it to CRedundancySetup at the end. The pages
 * that take input hold a reference to the wizard's one RedundancyData and write to it in Store,
 * which runs when the page is left forward and again through the finish page's m_store.
 * NextTemplate gives the path from page to page, and a false from LeaveForward refuses the step.
 * The finish page shows the summary of the refreshed data and then calls Finish with it. Folder
 * names come from CAddFolderDialog, which checks them before they reach the list.
 */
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

class CIntroPage final : public CConsoleWizardPage {
public:
    CIntroPage()
    {
        setTitle(WizardText(IDS_REDUNDANCY_WELCOME_TITLE));
        AddTextLabels(new QVBoxLayout(this), this, IDS_REDUNDANCY_WELCOME_TEXT);
    }
    int Mask() const override { return kMaskNext; }
    int NextTemplate() const override { return kRedundancyServers; }
};

// Asks for the three servers, all of them required. Store is public because the finish page calls
// it as well, through m_store.
class CPeersPage final : public CConsoleWizardPage {
public:
    CPeersPage(RedundancyData& data) : m_data(data)
    {
        setTitle(WizardText(IDS_PEERS_TITLE));
        setSubTitle(WizardText(IDS_PEERS_SUBTITLE));
        auto* form = new QFormLayout(this);
        // The order of the labels fixes the indexes in edits: 0 primary, 1 reserve, 2 data server.
        // Store and CRedundancyWizard::Server rely on it, so a new field belongs at the end or
        // needs both changed.
        for (unsigned label : {IDS_LABEL_PRIMARY_SERVER, IDS_LABEL_RESERVE_SERVER, IDS_LABEL_DATA_SERVER}) {
            auto* edit = new QLineEdit(this);
            form->addRow(WizardText(label), edit);
            edits.push_back(edit);
        }
        auto* note = new QLabel(WizardText(IDS_PEERS_NOTE), this);
        note->setWordWrap(true);
        form->addRow(note);
    }
    int Mask() const override { return kMaskBack | kMaskNext; }
    int NextTemplate() const override { return kRedundancyNotify; }
    bool LeaveForward() override
    {
        // Stored before the check, which reads the data and not the controls. A refused page
        // therefore leaves its incomplete values in the data until the next Store.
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

// Holds the switch for e-mail notification and the five texts that go with it; the texts can be
// edited only while the box is checked.
class CNotifyPage final : public CConsoleWizardPage {
public:
    CNotifyPage(RedundancyData& data) : m_data(data)
    {
        setTitle(WizardText(IDS_NOTIFY_TITLE));
        setSubTitle(WizardText(IDS_NOTIFY_SUBTITLE));
        auto* form = new QFormLayout(this);
        notify = new QCheckBox(WizardText(IDS_NOTIFY_BOX), this);
        form->addRow(notify);
        for (unsigned label : {IDS_LABEL_NOTIFY_TO, IDS_LABEL_NOTIFY_FROM, IDS_LABEL_SMTP_SERVER, IDS_LABEL_ERROR_SUBJECT,
                               IDS_LABEL_SUCCESS_SUBJECT}) {
            auto* edit = new QLineEdit(this);
            form->addRow(WizardText(label), edit);
            edits.push_back(edit);
        }
        // The box is set before the signal is connected, and toggled is sent only on a change, so
        // the call to Enable below is what gives the fields their first state.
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
        // Runs parallel to edits, in the order of the labels in the constructor. The loop is
        // bounded by edits.size(), so a label added there needs its pointer here, or the index
        // runs past this array.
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

// The list widget holds the folders while the wizard is open; m_data.folders is only the joined
// text that Store makes from it.
class CFoldersPage final : public CConsoleWizardPage {
public:
    CFoldersPage(RedundancyData& data) : m_data(data)
    {
        setTitle(WizardText(IDS_FOLDERS_TITLE));
        setSubTitle(WizardText(IDS_FOLDERS_SUBTITLE));
        auto* layout = new QVBoxLayout(this);
        AddTextLabels(layout, this, IDS_FOLDERS_TEXT);
        list = new QListWidget(this);
        layout->addWidget(list);
        auto* buttons = new QHBoxLayout;
        add = new QPushButton(WizardText(IDS_FOLDERS_ADD), this);
        remove = new QPushButton(WizardText(IDS_FOLDERS_REMOVE), this);
        remove->setEnabled(false);
        buttons->addWidget(add);
        buttons->addWidget(remove);
        buttons->addStretch();
        layout->addLayout(buttons);
        // The dialog lives on the stack for one click, and its folder is read after it was
        // accepted. Selecting the new last row gives Remove a current row to work on.
        connect(add, &QPushButton::clicked, this, [this] {
            CAddFolderDialog dialog(this);
            if (Platform::Ui::Prompter().RunDialog(dialog) != QDialog::Accepted)
                return;
            list->addItem(dialog.Folder());
            list->setCurrentRow(list->count() - 1);
            remove->setEnabled(list->count() > 0);
        });
        connect(remove, &QPushButton::clicked, this, [this] {
            // takeItem passes ownership of the item to the caller, so it must be deleted here.
            // Without a current row it returns null, and the delete does nothing.
            delete list->takeItem(list->currentRow());
            remove->setEnabled(list->count() > 0);
            // Removing the last of three folders leaves two with the first selected; removing the
            // only one leaves Remove disabled.
            if (list->count() > 0)
                list->setCurrentRow(0);
        });
    }
    int Mask() const override { return kMaskBack | kMaskNext; }
    int NextTemplate() const override { return kRedundancySchedule; }
    // Clears just the joined text. The list keeps its rows, and Store builds the text from them
    // again when the page is left or the finish page asks for it.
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

// Takes the task's name and its start. The name must not be empty for the page to be left forward.
class CSchedulePage final : public CConsoleWizardPage {
public:
    CSchedulePage(RedundancyData& data) : m_data(data)
    {
        setTitle(WizardText(IDS_SCHEDULE_TITLE));
        setSubTitle(WizardText(IDS_SCHEDULE_SUBTITLE));
        auto* form = new QFormLayout(this);
        task = new QLineEdit(QStringLiteral("Redundancy Solution"), this);
        // Only hours and minutes are displayed, yet the control carries a full date: the day the
        // page was built. Store passes that date on as the first day, next to the time shown.
        start = new QDateTimeEdit(QDateTime::currentDateTime(), this);
        start->setDisplayFormat(QStringLiteral("H:mm"));
        form->addRow(WizardText(IDS_LABEL_TASK_NAME), task);
        form->addRow(WizardText(IDS_LABEL_START_TIME), start);
        form->addRow(new QLabel(WizardText(IDS_SCHEDULE_NOTE), this));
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
    // Called through m_store this runs without the check for an empty name made in LeaveForward;
    // CRedundancySetup::AddTask tests the name again.
    void Store()
    {
        m_data.taskName = FieldText(task);
        // One copy is read for all five numbers, so date and time belong to the same value. Their
        // order follows the members of RedundancyStart: 2024, 3, 5, 22, 30 is 5 March 2024, 22:30.
        const QDateTime when = start->dateTime();
        m_data.start = {when.date().year(), when.date().month(), when.date().day(), when.time().hour(),
                        when.time().minute()};
    }
    QLineEdit* task;
    QDateTimeEdit* start;

private:
    RedundancyData& m_data;
};

// Shows what will be set up and starts it. The constructor merely keeps the references, since the
// wizard is still being constructed at that point; its data is first read in Enter.
class CFinishPage final : public CConsoleWizardPage {
public:
    CFinishPage(CRedundancyWizard& wizard, CRedundancySetup& setup) : m_wizard(wizard), m_setup(setup)
    {
        setTitle(WizardText(IDS_REDUNDANCY_DONE_TITLE));
        auto* layout = new QVBoxLayout(this);
        AddTextLabels(layout, this, IDS_REDUNDANCY_DONE_TEXT);
        summary = new QPlainTextEdit(this);
        summary->setReadOnly(true);
        layout->addWidget(summary);
        AddTextLabels(layout, this, IDS_REDUNDANCY_DONE_NOTES);
    }
    int Mask() const override { return kMaskBack | kMaskFinish; }
    int NextTemplate() const override { return -1; }
    void Enter() override
    {
        // Refreshing first makes the summary show the controls' present contents after the user
        // went back and changed something.
        m_store();
        summary->setPlainText(QString::fromStdU16String(RedundancySummary(m_wizard.Data())));
        summary->moveCursor(QTextCursor::End);
    }
    bool LeaveForward() override
    {
        m_store();
        return m_setup.Finish(m_wizard.Data());
    }
    // Set by the wizard's constructor and required before the page is shown: calling an empty
    // std::function throws std::bad_function_call.
    std::function<void()> m_store;
    QPlainTextEdit* summary;

private:
    CRedundancyWizard& m_wizard;
    CRedundancySetup& m_setup;
};

} // namespace

CAddFolderDialog::CAddFolderDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(WizardText(IDS_ADD_FOLDER_CAPTION));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    m_name = new QLineEdit(this);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    row->addWidget(new QLabel(WizardText(IDS_LABEL_FOLDER_NAME), this));
    row->addWidget(m_name);
    row->addWidget(browse);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    // The name starts empty and textChanged has not been sent yet, so OK has to be disabled by
    // hand.
    m_ok->setEnabled(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAddFolderDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_name, &QLineEdit::textChanged, this, [this] {
        // Judged on the trimmed text: blanks alone or "/a|b" keep OK off, " /a " turns it on. "|"
        // is excluded because JoinFolders uses it as the separator.
        const QString folder = Folder();
        m_ok->setEnabled(!folder.isEmpty() && !folder.contains(u'|'));
    });
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen = Platform::Ui::Prompter().ChooseFolder(this, windowTitle(), Folder());
        // An empty answer leaves the typed name alone. setText sends textChanged, so a chosen
        // folder goes through the same OK rule as a typed one.
        if (!chosen.isEmpty() && chosen != Folder())
            m_name->setText(chosen);
    });
}

QString CAddFolderDialog::Folder() const
{
    return m_name->text().trimmed();
}

// Runs in place of QDialog::accept when OK is pressed; returning early leaves the dialog open for
// a correction.
void CAddFolderDialog::accept()
{
    QString folder = Folder();
    // One trailing separator is cut for the test below, so "/data/" is looked up as "/data". The
    // length condition keeps the root "/" from becoming empty. Only the local copy changes;
    // Folder() still gives the text as entered.
    if (folder.size() > 1 && (folder.endsWith(u'/') || folder.endsWith(u'\\')))
        folder.chop(1);
    if (!QFileInfo(folder).isDir()) {
        Platform::Ui::Prompter().ShowMessage(this, WizardText(IDS_FOLDER_MISSING), WizardText(IDS_REDUNDANCY_CAPTION),
                                             Platform::Ui::MessageIcon::Exclamation);
        return;
    }
    QDialog::accept();
}

// Plain pointers for reaching the pages by their own types, which the header cannot name; this
// struct does not delete them.
struct CRedundancyWizard::Pages {
    CPeersPage* peers;
    CNotifyPage* notify;
    CFoldersPage* folders;
    CSchedulePage* schedule;
    CFinishPage* finish;
};

// The message sink is initialized before m_setup, which keeps a reference to it, so the
// declaration order in the header matters. The pages are made in the body, when m_data already
// exists for them to refer to.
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

// Defined here because unique_ptr needs the complete Pages type to delete it, and the header only
// declares that type.
CRedundancyWizard::~CRedundancyWizard() = default;

// at() throws std::out_of_range for an index without a field, a negative one included, since it
// converts to a huge unsigned value.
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
