/*
 * Runs the import of directory accounts as a wizard: pick the accounts, set each one's extension
 * and roles, review the list, then import it on a worker thread. The pages share one CUserImport,
 * owned by the wizard, whose entry list they address by index; the wizard itself carries moves
 * between pages such as editing a review row. The run page gives its worker a copy of that list
 * and gets progress back as queued calls on the GUI thread. Its Stop has to run before the page
 * goes away, which both the wizard's done and the page's destructor see to.
 */
#include "Components/Configurator/FirstRunConsole/ImportUserWizard.h"

#include "Components/Configurator/FirstRunConsole/ConsoleText.h"
#include "Components/Configurator/FirstRunConsole/FirstRunConsoleStrings.h"  // generated
#include "Components/Configurator/FirstRunConsole/ThreadDriver.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>
#include <mutex>

namespace KELvo::FirstRun {

namespace {

constexpr std::uint32_t kImportStopTimeoutMs = 20000;

// The worker's messages, shown on the GUI thread while the wizard lives.
class CQueuedMessages : public IMessageSink {
public:
    explicit CQueuedMessages(QPointer<QWidget> owner) : m_owner(std::move(owner)) {}
    void Show(const std::u16string& text, MessageIcon icon, const std::u16string& caption) override
    {
        // Called from the worker, so the message is posted to the owner's thread and Show returns
        // before the user has seen it. Text and caption are captured by value because the worker's
        // strings may be gone by then. The captured QPointer is tested again on arrival, since the
        // wizard can be destroyed between posting and running.
        QWidget* owner = m_owner.data();
        if (!owner)
            return;
        QMetaObject::invokeMethod(
            owner, [owner = m_owner, text, icon, caption] {
                if (owner)
                    CPrompterMessages(owner.data()).Show(text, icon, caption);
            },
            Qt::QueuedConnection);
    }

private:
    QPointer<QWidget> m_owner;
};

// The first page. It has no input of its own: pressing Next opens the account choice through Pick,
// whose result decides whether the wizard moves on.
class CIntroPage final : public CConsoleWizardPage {
public:
    explicit CIntroPage(CUserImport& import) : m_import(import)
    {
        setTitle(WizardText(IDS_IMPORT_WELCOME_TITLE));
        AddTextLabels(new QVBoxLayout(this), this, IDS_IMPORT_WELCOME_TEXT);
    }
    int Mask() const override { return kMaskNext; }
    int NextTemplate() const override { return kImportAccount; }
    bool LeaveForward() override { return m_import.Pick(); }

private:
    CUserImport& m_import;
};

} // namespace

// One page that serves all chosen accounts in turn. cursor is the index of the entry on show, and
// reviewing tells whether the user is walking through the whole list or came back from the review
// to change a single entry.
class CImportAccountPage final : public CConsoleWizardPage {
public:
    CImportAccountPage(CImportUserWizard& wizard, IImportDirectory& directory, CAccountOperations& operations)
        : m_wizard(wizard), m_directory(directory), m_operations(operations)
    {
        setTitle(WizardText(IDS_ROLES_PAGE_TITLE));
        setSubTitle(WizardText(IDS_ROLES_PAGE_SUBTITLE));
        auto* form = new QFormLayout(this);
        name = new QLineEdit(this);
        name->setReadOnly(true);
        description = new QLineEdit(this);
        description->setReadOnly(true);
        form->addRow(WizardText(IDS_LABEL_FULL_NAME), name);
        form->addRow(WizardText(IDS_LABEL_DESCRIPTION), description);
        controls = std::make_unique<CRoleControls>(form, this);
    }
    // Back is the page's own button (between the accounts) until the review has been shown.
    int Mask() const override { return kMaskNext; }
    int NextTemplate() const override { return kImportReview; }
    // Besides the wizard's own page change, LeaveForward, Back and EditRow call this directly to
    // reload the page after moving the cursor.
    void Enter() override
    {
        const ServerUserParams values = m_wizard.Import().EntryForPage(cursor);
        try {
            const auto account = m_directory.Account(values.accountSid);
            name->setText(QString::fromStdU16String(account.displayName));
            description->setText(QString::fromStdU16String(account.description));
        } catch (const Platform::ComError&) {
        }
        controls->Show(values);
        const std::u16string caption = m_wizard.Import().Caption(cursor);
        // An empty caption leaves the window title that is already there.
        if (!caption.empty())
            m_wizard.setWindowTitle(QString::fromStdU16String(caption));
        // Back moves between the accounts, not through the sheet's history.
        m_wizard.setOption(QWizard::HaveCustomButton1, !reviewing);
        m_wizard.ApplyMask();
    }
    bool LeaveForward() override
    {
        // A refused entry keeps the cursor and the page, so the user can correct the values.
        if (!m_wizard.Import().AcceptEntry(cursor, Values(), m_operations))
            return false;
        // With three accounts the first two Next clicks move the cursor to 1 and 2 and return
        // false to stay on the page; the third returns true and opens the review. While reviewing,
        // one accepted entry goes straight back to the review. Writing cursor + 1 avoids
        // subtracting from an unsigned size that may be 0.
        if (!reviewing && cursor + 1 < m_wizard.Import().Entries().size()) {
            ++cursor;  // the next account on this page
            Enter();
            return false;
        }
        // The custom button is wired to AccountBack whichever page is showing, so it must be off
        // before the wizard leaves this page.
        m_wizard.setOption(QWizard::HaveCustomButton1, false);
        return true;
    }
    // Stores what the controls hold before moving, so the entry shows the same values when the
    // user returns to it. From the first account it leaves for the welcome page: the list is
    // emptied and the caption reset, because the accounts are then picked anew.
    void Back()
    {
        m_wizard.Import().KeepEntry(cursor, Values());
        if (cursor > 0) {
            --cursor;
            Enter();
            return;
        }
        m_wizard.Import().Clear();
        m_wizard.setOption(QWizard::HaveCustomButton1, false);
        m_wizard.setWindowTitle(WizardText(IDS_IMPORT_USERS_CAPTION));
        m_wizard.back();
    }
    ServerUserParams Values() const
    {
        // Starts from the stored entry, so fields that have no control here, such as the account's
        // SID, survive; Read then overwrites those the controls cover. The cursor must be a valid
        // index, or at() throws.
        ServerUserParams values = m_wizard.Import().Entries().at(cursor);
        controls->Read(values);
        return values;
    }

    std::size_t cursor = 0;
    bool reviewing = false;
    QLineEdit* name;
    QLineEdit* description;
    std::unique_ptr<CRoleControls> controls;

private:
    CImportUserWizard& m_wizard;
    IImportDirectory& m_directory;
    CAccountOperations& m_operations;
};

// Lists the entries before the import and lets the user edit or remove them. It changes nothing
// itself: the buttons pass the row number to the wizard, which works on the shared list.
class CImportReviewPage final : public CConsoleWizardPage {
public:
    CImportReviewPage(CImportUserWizard& wizard, IImportDirectory& directory) : m_wizard(wizard), m_directory(directory)
    {
        setTitle(WizardText(IDS_REVIEW_TITLE));
        setSubTitle(WizardText(IDS_REVIEW_SUBTITLE));
        auto* layout = new QVBoxLayout(this);
        list = new QTreeWidget(this);
        list->setRootIsDecorated(false);
        list->setHeaderLabels(WizardText(IDS_REVIEW_COLUMNS).split(u'\n'));
        layout->addWidget(list);
        auto* buttons = new QHBoxLayout;
        auto* edit = new QPushButton(WizardText(IDS_REVIEW_EDIT), this);
        auto* remove = new QPushButton(WizardText(IDS_REVIEW_REMOVE), this);
        buttons->addWidget(edit);
        buttons->addWidget(remove);
        buttons->addStretch();
        layout->addLayout(buttons);
        layout->addWidget(new QLabel(WizardText(IDS_REVIEW_HINT), this));
        // With no current item the index is -1, which EditRow and RemoveRow ignore.
        connect(edit, &QPushButton::clicked, this, [this] { m_wizard.EditRow(list->indexOfTopLevelItem(list->currentItem())); });
        connect(list, &QTreeWidget::itemDoubleClicked, this,
                [this](QTreeWidgetItem* item) { m_wizard.EditRow(list->indexOfTopLevelItem(item)); });
        connect(remove, &QPushButton::clicked, this,
                [this] { m_wizard.RemoveRow(list->indexOfTopLevelItem(list->currentItem())); });
    }
    int Mask() const override { return kMaskNext; }
    int NextTemplate() const override { return kImportRun; }
    void Enter() override { Fill(); }
    void Fill()
    {
        // Rebuilt from nothing each time, both on entering the page and after a removal.
        list->clear();
        const auto& entries = m_wizard.Import().Entries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            IImportDirectory::AccountInfo account;
            try {
                account = m_directory.Account(entries[i].accountSid);
            } catch (const Platform::ComError&) {
                continue;  // not shown, still imported
            }
            const auto mark = [](bool on) { return on ? QStringLiteral("+") : QString(); };
            auto* row = new QTreeWidgetItem(
                {QString::fromStdU16String(account.loginName), QString::fromStdU16String(account.displayName),
                 QString::fromStdU16String(entries[i].extension), mark(entries[i].agent),
                 mark(entries[i].knowledgeWorker), mark(entries[i].supervisor), mark(entries[i].campaignManager),
                 mark(entries[i].recordingManager)});
            // Row number and entry index differ once an account has been skipped: if entry 1 of 0,
            // 1, 2 cannot be read, row 1 shows entry 2. The entry's index is therefore kept with
            // the row, and EditRow and RemoveRow use that.
            row->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
            list->addTopLevelItem(row);
        }
    }
    QTreeWidget* list;

private:
    CImportUserWizard& m_wizard;
    IImportDirectory& m_directory;
};

// Where the worker's progress goes: the run page while the wizard lives.
struct ProgressDelivery {
    // Held through a shared_ptr by the page, the worker and each posted call, so it outlives the
    // page. The lock makes the worker's test of page and its posting one step against Stop, which
    // clears page under the same lock.
    std::mutex lock;
    QPointer<QWidget> page;
    std::function<void(std::size_t)> show;
};

// Shows the import's progress and owns its worker. Entering the page starts the import at once;
// Finish stays disabled until the last entry has been reported.
class CImportRunPage final : public CConsoleWizardPage {
public:
    CImportRunPage(CImportUserWizard& wizard, CImportUserWizard::ServicesMaker makeServices)
        : m_wizard(wizard), m_makeServices(std::move(makeServices)), m_delivery(std::make_shared<ProgressDelivery>())
    {
        setTitle(WizardText(IDS_IMPORT_DONE_TITLE));
        auto* layout = new QVBoxLayout(this);
        summary = new QPlainTextEdit(this);
        summary->setReadOnly(true);
        summary->setEnabled(false);
        status = new QLabel(WizardText(IDS_IMPORT_CONFIGURED), this);
        progress = new QProgressBar(this);
        counter = new QLabel(this);  // the counts, filled before the page shows
        layout->addWidget(summary);
        layout->addWidget(status);
        layout->addWidget(progress);
        layout->addWidget(counter);
        layout->addWidget(new QLabel(WizardText(IDS_IMPORT_CLOSE_HINT), this));
        // show captures the page itself, so it may be called only while page is still set; the
        // posted calls check that first.
        m_delivery->page = this;
        m_delivery->show = [this](std::size_t n) { Show(n); };
    }
    ~CImportRunPage() override { Stop(); }
    int Mask() const override { return m_done ? kMaskFinish : kMaskDisabledFinish; }
    int NextTemplate() const override { return -1; }
    void Enter() override
    {
        const std::size_t count = m_wizard.Import().Entries().size();
        // The maximum is the number of entries, and Show compares against it to recognise the end.
        progress->setRange(0, static_cast<int>(count));
        progress->setValue(0);
        ShowCounts(0);
        status->setText(WizardText(IDS_IMPORTING));
        // The worker reads the list as it is now and makes its own server objects.
        auto imported = std::make_shared<CUserImport>(m_wizard.Import());
        // Local copies, so that the worker's function captures no pointer to the page and can go
        // on without it.
        auto makeServices = m_makeServices;
        auto delivery = m_delivery;
        m_worker = std::make_unique<CThreadDriver>(
            [imported, makeServices, delivery](std::uint32_t, const CStopRequest& stop) {
                // Made inside the worker's function, so the services are created and released on
                // the thread that uses them.
                const auto services = makeServices();
                CQueuedMessages messages(delivery->page);
                CAccountOperations operations(*services, messages);
                imported->Run(operations,
                              [&](std::size_t n) {
                                  std::lock_guard guard(delivery->lock);
                                  // Checked twice: here, so that nothing is posted after Stop, and
                                  // again inside the posted call, since Stop may run on the GUI
                                  // thread while the call is still waiting in its queue.
                                  if (QWidget* page = delivery->page.data())
                                      QMetaObject::invokeMethod(
                                          page, [delivery, n] { if (delivery->page) delivery->show(n); },
                                          Qt::QueuedConnection);
                              },
                              [&] { return stop.IsSet(); });
            },
            kImportStopTimeoutMs);
        m_worker->Start(0, false);
    }
    // Runs on the GUI thread. With five entries, Show(4) only moves the bar, while Show(5) reaches
    // the maximum, changes the status and sets m_done. ApplyMask must follow, because Mask gives a
    // different answer from then on.
    void Show(std::size_t n)
    {
        progress->setValue(static_cast<int>(n));
        ShowCounts(n);
        if (static_cast<int>(n) == progress->maximum()) {
            status->setText(WizardText(IDS_IMPORT_DONE));
            m_done = true;
            m_wizard.ApplyMask();
        }
    }
    void Stop()
    {
        {
            // The page is cleared first, so the worker posts no more progress. The lock is
            // released before the worker is ended: its callback may be waiting for that lock, and
            // ending it while holding the lock could leave both sides waiting. A second call finds
            // no worker and does nothing.
            std::lock_guard guard(m_delivery->lock);
            m_delivery->page = nullptr;
        }
        m_worker.reset();
    }

    QPlainTextEdit* summary;
    QLabel* status;
    QProgressBar* progress;
    QLabel* counter;

private:
    void ShowCounts(std::size_t n)
    {
        // Sums over the first n entries of the wizard's own list, not of the worker's copy, so the
        // list must not change while the import runs.
        const ImportCounts c = m_wizard.Import().CountsOver(n);
        summary->setPlainText(QString::fromStdU16String(FormatConsoleText(
            ConsoleText(IDS_IMPORT_SUMMARY), {static_cast<long long>(c.agents), static_cast<long long>(c.knowledgeWorkers),
                                              static_cast<long long>(c.supervisors),
                                              static_cast<long long>(c.campaignManagers),
                                              static_cast<long long>(c.recordingManagers)})));
        counter->setText(QString::fromStdU16String(FormatConsoleText(
            ConsoleText(IDS_IMPORT_COUNTER),
            {static_cast<long long>(n), static_cast<long long>(m_wizard.Import().Entries().size())})));
    }

    CImportUserWizard& m_wizard;
    CImportUserWizard::ServicesMaker m_makeServices;
    std::shared_ptr<ProgressDelivery> m_delivery;
    std::unique_ptr<CThreadDriver> m_worker;
    bool m_done = false;
};

// Typed access to the pages for the wizard's methods. These are plain pointers; destroying this
// struct does not delete the pages.
struct CImportUserWizard::Pages {
    CImportAccountPage* account;
    CImportReviewPage* review;
    CImportRunPage* run;
};

CImportUserWizard::CImportUserWizard(IImportDirectory& directory, IAccountServices& services,
                                     ServicesMaker workerServices, QWidget* parent)
    : CConsoleWizard(WizardText(IDS_IMPORT_USERS_CAPTION), parent),
      m_messages(this),
      m_operations(services, m_messages),
      m_import(directory, m_messages),
      m_pages(std::make_unique<Pages>())
{
    // The pages are given a reference to a wizard still under construction. Their constructors
    // only store it and must not call into it, as m_pages is not filled yet.
    m_pages->account = new CImportAccountPage(*this, directory, m_operations);
    m_pages->review = new CImportReviewPage(*this, directory);
    m_pages->run = new CImportRunPage(*this, std::move(workerServices));
    AddPage(kImportWelcome, new CIntroPage(m_import));
    AddPage(kImportAccount, m_pages->account);
    AddPage(kImportReview, m_pages->review);
    AddPage(kImportRun, m_pages->run);
    setStartId(kImportWelcome);
    setButtonText(QWizard::CustomButton1, WizardText(IDS_WIZARD_BACK));
    // Handles the page's own Back button; other custom buttons are ignored.
    connect(this, &QWizard::customButtonClicked, this, [this](int which) {
        if (which == QWizard::CustomButton1)
            AccountBack();
    });
    m_import.LoadImported();
}

CImportUserWizard::~CImportUserWizard() = default;

// Accepting, cancelling and closing a dialog all come through here, so the worker is stopped
// before the wizard ends, whichever way the user leaves.
void CImportUserWizard::done(int result)
{
    m_pages->run->Stop();
    CConsoleWizard::done(result);
}

void CImportUserWizard::AccountBack() { m_pages->account->Back(); }

void CImportUserWizard::EditRow(int row)
{
    if (row < 0)
        return;
    auto* item = m_pages->review->list->topLevelItem(row);
    m_pages->account->cursor = item->data(0, Qt::UserRole).toULongLong();
    // Set before Enter runs, which reads it to keep the custom Back button off and leave the
    // sheet's normal Back in use.
    m_pages->account->reviewing = true;
    back();
    // Called explicitly after going back, so that the page shows the entry the cursor was just set
    // to and not the one it held before.
    m_pages->account->Enter();
}

void CImportUserWizard::RemoveRow(int row)
{
    if (row < 0)
        return;
    auto* item = m_pages->review->list->topLevelItem(row);
    m_import.Remove(item->data(0, Qt::UserRole).toULongLong());
    // Removing an entry shifts the indexes behind it, so the rows are filled again; the indexes
    // stored in the old rows would point at the wrong accounts.
    m_pages->review->Fill();
}

QLineEdit* CImportUserWizard::Extension() const { return m_pages->account->controls->extension; }
// The control number is an index into the page's role check boxes; at() checks it. These accessors
// hand out the pages' own widgets, so the pointers are good only while the wizard exists.
QCheckBox* CImportUserWizard::Role(int control) const { return m_pages->account->controls->roles.at(control); }
QTreeWidget* CImportUserWizard::Review() const { return m_pages->review->list; }
QProgressBar* CImportUserWizard::Progress() const { return m_pages->run->progress; }
QLabel* CImportUserWizard::Status() const { return m_pages->run->status; }
QLabel* CImportUserWizard::Counter() const { return m_pages->run->counter; }
QPlainTextEdit* CImportUserWizard::Summary() const { return m_pages->run->summary; }

} // namespace KELvo::FirstRun
