/*
 * Shows the list of queues and the editor for one queue, and writes accepted changes to the
 * distributor through an administrator session. CQueuesDialog edits the caller's queue list in
 * place and opens CACDQueueModifyDialog for Add and Modify. That dialog keeps the algorithm choice
 * in a working copy until OK, then commits the queue first and its agents after it. The commit
 * helpers raise on the first COM failure, and the dialogs turn that into an error panel. A result
 * of 1 means committed; the callers treat every other result as cancelled.
 */
#include "Components/ScenarioEditor/FlowStepQueue/QueueDialogs.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/Variant.h"
#include "Platform/Ui/Prompter.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace KELvo::Queue {

namespace {
// Applied twice in the queue dialog: to cut the name shown at the start and to limit typing.
constexpr int kQueueNameLimit = 128;
// The enumerator is created by class id and used only through IDispatch, so its properties are
// looked up by name at run time.
constexpr Platform::CLSID kUserEnumerator = Platform::MakeGuid("{98C68D0E-ED67-4121-8F6A-FF1BF49E4751}");

// A property of a late-bound object, by name.
Platform::Variant PropertyOf(Platform::IDispatch* object, const char16_t* name)
{
    const char16_t* names[] = {name};
    Platform::DISPID id = 0;
    // Late binding takes two calls: the name is turned into a dispatch id, then Invoke reads the
    // property with that id and no arguments. A name the object does not know raises here, before
    // Invoke.
    CheckComResult(object->GetIDsOfNames(Platform::GUID_NULL, names, 1, 0, &id));
    Platform::DISPPARAMS none;
    Platform::Variant value;
    CheckComResult(object->Invoke(id, Platform::GUID_NULL, 0, Platform::DISPATCH_PROPERTYGET, &none, &value, nullptr,
                                  nullptr));
    return value;
}

// Takes strings only and converts nothing: an empty, null or numeric variant raises a type
// mismatch. One user without a proper name therefore ends the whole of ReadAgentCandidates.
Bstr TextOf(const Platform::Variant& value)
{
    if (value.Type() != Platform::VT_BSTR) CheckComResult(Platform::DISP_E_TYPEMISMATCH);
    return value.Str();
}

// Writes through queue.Queue, so the distributor's object must already be there; CommitQueue
// stores it before calling this for a new queue.
void UpdateQueue(CQueueInfo& queue)
{
    CheckComResult(queue.Queue->put_DisplayName(queue.DisplayName));
    // Without a record, or with a record whose id is blank, no algorithm is sent and the
    // distributor keeps the one the queue has.
    if (queue.Algorithm.Record && queue.Algorithm.Record->AlgorithmID.Length() > 0)
        CheckComResult(queue.Queue->SetAlgorithm(queue.Algorithm.Record->AlgorithmID, queue.Algorithm.Settings));
}
} // namespace

// A new queue is created and then written like a changed one, because CreateQueue takes the name
// but not the algorithm. A queue that is neither new nor modified causes no call to the
// distributor.
void CommitQueue(CQueueInfo& queue, Acd::IACDAdministratorSession* admin)
{
    if (queue.IsNew()) {
        Platform::ComPtr<Acd::IACDQueue> created;
        CheckComResult(admin->CreateQueue(queue.DisplayName, Bstr(), created.Put()));
        // Must come before UpdateQueue, which works on queue.Queue and not on the local pointer.
        queue.Queue = created;
        CheckComResult(created->get_QueueID(&queue.QueueID));
        UpdateQueue(queue);
    } else if (queue.IsModified()) {
        UpdateQueue(queue);
    }
    // Reached only when every call succeeded; a raised failure leaves the flag as it was.
    queue.Modified = false;
}

// Works in two passes: first a row for each user of the enumerator, then the removal of rows whose
// login name belongs to an agent of another type. A failure in either pass raises, so the caller
// gets no partial list.
std::vector<CAgentInfo> ReadAgentCandidates(Acd::IACDAdministratorSession* admin)
{
    std::vector<CAgentInfo> rows;
    Platform::ComPtr<Platform::IDispatch> enumerator;
    CheckComResult(Platform::CoCreateInstance(kUserEnumerator, nullptr, Platform::CLSCTX_ALL, Platform::IID_IDispatch,
                                              enumerator.PutVoid()));
    const Platform::Variant users = PropertyOf(enumerator.Get(), u"Users");
    // The type must match exactly, an array of IUnknown pointers; an array of variants is refused
    // too. The null test guards the Elements() call below.
    if (users.Type() != (Platform::VT_ARRAY | Platform::VT_UNKNOWN) || !users.Array())
        CheckComResult(Platform::DISP_E_TYPEMISMATCH);
    for (const Platform::Variant& item : users.Array()->Elements()) {
        Platform::ComPtr<Platform::IDispatch> user;
        // Empty slots are passed over, but an object that has no IDispatch ends the read with an
        // error.
        if (!item.Unknown()) continue;
        CheckComResult(item.Unknown()->QueryInterface(Platform::IID_IDispatch, user.PutVoid()));
        CAgentInfo row;
        row.DisplayName = TextOf(PropertyOf(user.Get(), u"DisplayName"));
        row.LoginName = TextOf(PropertyOf(user.Get(), u"LoginName"));
        rows.push_back(std::move(row));
    }
    // Supervisors, service and knowledge-worker agents cannot be made agents of a queue here.
    Platform::ComPtr<Acd::IACDSupervisorSession> session;
    CheckComResult(admin->get_SupervisorSession(session.Put()));
    Platform::ComPtr<Acd::IACDAgentCollection> agents;
    CheckComResult(session->get_Agents(agents.Put()));
    std::int32_t count = 0;
    CheckComResult(agents->get_Count(&count));
    // The collection is indexed from 0, so the last agent is at count - 1.
    for (std::int32_t i = 0; i < count; ++i) {
        Platform::ComPtr<Acd::IACDAgent> agent;
        CheckComResult(agents->get_Item(i, agent.Put()));
        Acd::ACDAgentType type = Acd::ACDAgentType_Agent;
        CheckComResult(agent->get_AgentType(&type));
        // Ordinary agents stay in the rows, since they may join further queues.
        if (type == Acd::ACDAgentType_Agent) continue;
        Bstr login;
        CheckComResult(agent->get_LoginName(&login));
        const QString name = FlowStep::ToQString(login);
        // Removes every row that matches, and does nothing when the agent is not among the users.
        // Names are compared by the rules of the current locale, not by code units.
        std::erase_if(rows, [&](const CAgentInfo& row) {
            return QString::localeAwareCompare(FlowStep::ToQString(row.LoginName), name) == 0;
        });
    }
    return rows;
}

void CommitAgent(CAgentInfo& agent, Acd::IACDAdministratorSession* admin)
{
    // The loop header has no increment: erase returns the next element, and each pass either
    // erases its entry or raises. An entry goes only after its calls succeeded, so a second call
    // resumes with the rest. If Join holds A and B and B fails, Queues has gained A and Join still
    // holds B.
    for (auto it = agent.Join.begin(); it != agent.Join.end();) {
        CQueueInfo* queue = *it;
        Platform::ComPtr<Acd::IACDAgent> made;
        // The distributor answers with its agent of that login name when it has one.
        CheckComResult(admin->CreateAgent(agent.LoginName, agent.DisplayName, made.Put()));
        Platform::ComPtr<Acd::IACDAgent> added;
        // The queue's distributor object is passed here, so a new queue must have gone through
        // CommitQueue before its agents are committed.
        CheckComResult(admin->AddAgent(queue->Queue.Get(), agent.LoginName, added.Put()));
        // Kept because RemoveAgent below needs the agent object, whereas AddAgent works from the
        // login name.
        agent.Agent = made;
        agent.Queues.insert(queue);
        it = agent.Join.erase(it);
    }
    // Follows the same pattern as the joins: Queues and Leave change only after the distributor
    // has accepted the removal.
    for (auto it = agent.Leave.begin(); it != agent.Leave.end();) {
        CQueueInfo* queue = *it;
        CheckComResult(admin->RemoveAgent(queue->Queue.Get(), agent.Agent.Get()));
        agent.Queues.erase(queue);
        it = agent.Leave.erase(it);
    }
}

// ---- one queue

CACDQueueModifyDialog::CACDQueueModifyDialog(CQueueInfo& queue, const CQueueList& queues,
                                             const CAlgorithmList& algorithms, Acd::IACDAdministratorSession* admin,
                                             QWidget* parent)
    : QDialog(parent), queue_(queue), queues_(queues), algorithms_(algorithms), admin_(admin), choice_(queue.Algorithm)
{
    setObjectName(QStringLiteral("251"));
    setWindowTitle(QueueText(IDS_Q_QUEUE_TITLE));
    auto* grid = new QGridLayout(this);
    auto* nameLabel = new QLabel(QueueText(IDS_Q_NAME_LABEL), this);
    name_ = new QLineEdit(FlowStep::ToQString(queue.DisplayName).left(kQueueNameLimit), this);
    name_->setObjectName(QStringLiteral("280"));
    name_->setMaxLength(kQueueNameLimit);
    nameLabel->setBuddy(name_);
    auto* algorithmLabel = new QLabel(QueueText(IDS_Q_ALGORITHM), this);
    algorithm_ = new QComboBox(this);
    algorithm_->setObjectName(QStringLiteral("315"));
    algorithmLabel->setBuddy(algorithm_);
    // Each entry carries its index in algorithms_, which OnAlgorithm uses to find the record
    // again.
    for (std::size_t i = 0; i < algorithms_.size(); ++i)
        algorithm_->addItem(FlowStep::ToQString(algorithms_[i]->DisplayName), static_cast<qulonglong>(i));
    // Qt selects the first entry added to an empty combo box. Clearing that leaves the box blank
    // when the queue's algorithm is not in the list, instead of showing a wrong one.
    algorithm_->setCurrentIndex(-1);
    // Records are matched by pointer, so the queue must share its record with algorithms_ to be
    // selected here.
    for (std::size_t i = 0; i < algorithms_.size(); ++i)
        if (algorithms_[i] == choice_.Record) algorithm_->setCurrentIndex(static_cast<int>(i));
    properties_ = new QPushButton(QueueText(IDS_Q_PROPERTIES_BUTTON), this);
    properties_->setObjectName(QStringLiteral("297"));
    agents_ = new QTreeWidget(this);
    agents_->setObjectName(QStringLiteral("282"));
    agents_->setRootIsDecorated(false);
    agents_->setHeaderLabels({QueueText(IDS_Q_COLUMN_USER)});
    // A failed read does not stop the dialog: it opens with an empty agents list, and the name and
    // algorithm can still be edited. The message goes over the parent because this dialog is not
    // on screen yet.
    try {
        candidates_ = ReadAgentCandidates(admin_);
    } catch (const Platform::ComError& error) {
        candidates_.clear();
        ReportError(panel_, IDS_Q_CANNOT_OPEN_MODIFY, error, parent);
    }
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
        const CAgentInfo& row = candidates_[i];
        auto* item = new QTreeWidgetItem(agents_, {FlowStep::ToQString(row.DisplayName)});
        const bool in = (row.Queues.contains(&queue_) || row.Join.contains(&queue_)) && !row.Leave.contains(&queue_);
        item->setCheckState(0, in ? Qt::Checked : Qt::Unchecked);
        // The item refers to its candidate by index, and OnOk reads it back, so candidates_ must
        // not be reordered or resized while the dialog lives.
        item->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(name_, 0, 1, 1, 2);
    grid->addWidget(algorithmLabel, 1, 0);
    grid->addWidget(algorithm_, 1, 1);
    grid->addWidget(properties_, 1, 2);
    grid->addWidget(agents_, 2, 0, 1, 3);
    grid->addWidget(buttons, 3, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    connect(name_, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    // The activated signal comes only from the user's choice, not from setCurrentIndex, so filling
    // the box cannot replace the queue's settings with defaults.
    connect(algorithm_, &QComboBox::activated, this, [this](int index) { OnAlgorithm(index); });
    connect(properties_, &QPushButton::clicked, this, [this] { OnProperties(); });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOk(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(2); });
    // The name was set before its signal was connected, so the first button state has to be worked
    // out here.
    UpdateButtons();
}

void CACDQueueModifyDialog::UpdateButtons()
{
    ok_->setEnabled(!name_->text().isEmpty());
    properties_->setEnabled(choice_.Record && choice_.Record->HasSettings);
}

void CACDQueueModifyDialog::OnAlgorithm(int index)
{
    if (index < 0) return;
    const auto& record = algorithms_[algorithm_->itemData(index).toULongLong()];
    // Picking the current algorithm again keeps its edited settings, while another one starts from
    // its defaults. Going from A to B and back to A therefore gives A's defaults, not the settings
    // edited before.
    if (record != choice_.Record) {
        choice_.Record = record;
        choice_.Settings = record->DefaultSettings;
    }
    UpdateButtons();
}

void CACDQueueModifyDialog::OnProperties()
{
    // HasSettings governs the button, but the editor itself comes from Info, so that is checked
    // separately.
    if (!choice_.Record || !choice_.Record->Info) return;
    // One line per row of the agents list: the login names, then the display names.
    const auto count = static_cast<Platform::ULONG>(candidates_.size());
    // A two-dimensional array with both lower bounds 0: the candidate's index first, then 0 for
    // the login name or 1 for the display name. With three candidates it is 3 by 2, and {1, 0} is
    // the second one's login name.
    Platform::SafeArray rows(Platform::VT_VARIANT, {{count, 0}, {2, 0}});
    for (Platform::ULONG i = 0; i < count; ++i) {
        rows.Put({static_cast<Platform::LONG>(i), 0}, Platform::Variant(candidates_[i].LoginName));
        rows.Put({static_cast<Platform::LONG>(i), 1}, Platform::Variant(candidates_[i].DisplayName));
    }
    const Platform::Variant context = Platform::Variant::FromArray(std::move(rows));
    // The editor works on a copy. The choice takes it over only when the call succeeds and reports
    // a change; a failure is passed over without a message. Even then the queue itself stays
    // untouched until OK.
    Bstr settings = choice_.Settings;
    Platform::VARIANT_BOOL changed = Platform::VARIANT_FALSE;
    if (Platform::SUCCEEDED(choice_.Record->Info->EditSettings(static_cast<std::int32_t>(winId()), context, &settings,
                                                               &changed)) &&
        changed != Platform::VARIANT_FALSE)
        choice_.Settings = settings;
}

// Checks the name, moves the edits into the queue, then commits the queue and its agents. The
// dialog closes only when all of that succeeded.
void CACDQueueModifyDialog::OnOk()
{
    const QString name = name_->text();
    for (const auto& other : queues_) {
        // The queue is told apart by address, so it may keep its own name. A queue being added is
        // not in the list yet and is compared with every entry.
        if (other.get() == &queue_) continue;
        if (QString::localeAwareCompare(FlowStep::ToQString(other->DisplayName), name) == 0) {
            CMessagePanelActionHandler none;
            panel_.DoModal(CPanelContent(IDS_Q_CANNOT_UPDATE_QUEUE_389, IDS_Q_QUEUE_NAME_EXISTS,
                                         IDS_Q_ENTER_OTHER_QUEUE_NAME, QString()),
                           &none, this);
            name_->setFocus();
            // Nothing has been changed at this point, so the user can correct the name or cancel.
            return;
        }
    }
    // Both comparisons must run before the fields they compare are overwritten, or no change would
    // be found.
    if (FlowStep::ToQString(queue_.DisplayName) != name) queue_.Modified = true;
    queue_.DisplayName = FlowStep::ToBstr(name);
    if (choice_.Record != queue_.Algorithm.Record || choice_.Settings.View() != queue_.Algorithm.Settings.View())
        queue_.Modified = true;
    queue_.Algorithm = choice_;
    try {
        // Comes before the agents because a new queue has no distributor object to join until this
        // returns.
        CommitQueue(queue_, admin_);
        for (int i = 0; i < agents_->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = agents_->topLevelItem(i);
            CAgentInfo& agent = candidates_[item->data(0, Qt::UserRole).toULongLong()];
            if (item->checkState(0) == Qt::Checked) {
                // A tick on a member withdraws a pending leave; on anyone else it asks for a join.
                if (agent.Queues.contains(&queue_))
                    agent.Leave.erase(&queue_);
                else
                    agent.Join.insert(&queue_);
            } else if (!agent.Join.erase(&queue_) && agent.Queues.contains(&queue_)) {
                agent.Leave.insert(&queue_);
            }
            // Agents with nothing pending cause no call to the distributor.
            if (agent.IsModified()) CommitAgent(agent, admin_);
        }
    } catch (const Platform::ComError& error) {
        ReportError(panel_, IDS_Q_CANNOT_UPDATE_QUEUE, error, this);
        // The dialog stays open for another try. Agents committed before the failure have empty
        // Join and Leave sets and are in step with their ticks, so the next OK skips them.
        return;
    }
    done(1);
}

// ---- the list

CQueuesDialog::CQueuesDialog(CQueueList& queues, CAlgorithmList& algorithms, Acd::IACDAdministratorSession* admin,
                             QWidget* parent)
    : QDialog(parent), queues_(queues), algorithms_(algorithms), admin_(admin)
{
    setObjectName(QStringLiteral("656"));
    setWindowTitle(QueueText(IDS_Q_QUEUES_TITLE));
    auto* row = new QHBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("314"));
    list_->setRootIsDecorated(false);
    list_->setColumnCount(2);
    list_->setHeaderLabels({QueueText(IDS_Q_COLUMN_QUEUE), QueueText(IDS_Q_COLUMN_ALGORITHM)});
    list_->setColumnWidth(0, 120);
    list_->header()->setStretchLastSection(true);
    add_ = new QPushButton(QueueText(IDS_Q_ADD_BUTTON), this);
    add_->setObjectName(QStringLiteral("311"));
    delete_ = new QPushButton(QueueText(IDS_Q_DELETE_BUTTON), this);
    delete_->setObjectName(QStringLiteral("312"));
    modify_ = new QPushButton(QueueText(IDS_Q_MODIFY_BUTTON), this);
    modify_->setObjectName(QStringLiteral("313"));
    auto* close = new QPushButton(QueueText(IDS_Q_CLOSE_BUTTON), this);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {add_, modify_, delete_, close}) buttons->addWidget(b);
    buttons->addStretch();
    row->addWidget(list_);
    row->addLayout(buttons);
    // Rows follow the order of queues_, and OnAdd appends to both, but later lookups go by the
    // pointer in the row and not by position.
    for (const auto& queue : queues_) AddRow(queue);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(add_, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(modify_, &QPushButton::clicked, this, [this] { OnModify(); });
    connect(delete_, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(close, &QPushButton::clicked, this, [this] { done(2); });
    UpdateButtons();
}

void CQueuesDialog::AddRow(const std::shared_ptr<CQueueInfo>& queue)
{
    auto* item = new QTreeWidgetItem(list_, {FlowStep::ToQString(queue->DisplayName),
                                             queue->Algorithm.Record ? FlowStep::ToQString(queue->Algorithm.Record->DisplayName)
                                                                     : QString()});
    // The row holds a plain pointer and owns nothing; queues_ keeps the object alive. Growth of
    // the vector moves only the shared pointers, so the stored address stays valid.
    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(queue.get())));
}

void CQueuesDialog::UpdateButtons()
{
    const bool selected = !list_->selectedItems().isEmpty();
    modify_->setEnabled(selected);
    delete_->setEnabled(selected);
}

void CQueuesDialog::OnAdd()
{
    auto queue = std::make_shared<CQueueInfo>();
    queue->Algorithm.Record = FindAlgorithm(algorithms_, Bstr(kDefaultAlgorithmId));
    // When the default algorithm is not in the list, an unlisted blank record takes its place, so
    // Record can be used on the next line and the dialog's algorithm box starts blank.
    if (!queue->Algorithm.Record) queue->Algorithm.Record = std::make_shared<CAlgorithmRecord>();
    queue->Algorithm.Settings = queue->Algorithm.Record->DefaultSettings;
    CACDQueueModifyDialog dialog(*queue, queues_, algorithms_, admin_, this);
    if (dialog.exec() != 1) return;
    // The queue joins the list only after the dialog has committed it, so a cancelled Add leaves
    // both list and rows alone. The list must own it before AddRow stores its address.
    queues_.push_back(queue);
    AddRow(queue);
}

void CQueuesDialog::OnModify()
{
    QTreeWidgetItem* item = list_->currentItem();
    if (!item) return;
    auto* queue = static_cast<CQueueInfo*>(item->data(0, Qt::UserRole).value<void*>());
    // The dialog edits the listed object itself, so afterwards only the texts of the row need
    // refreshing.
    CACDQueueModifyDialog dialog(*queue, queues_, algorithms_, admin_, this);
    if (dialog.exec() != 1) return;
    item->setText(0, FlowStep::ToQString(queue->DisplayName));
    item->setText(1, queue->Algorithm.Record ? FlowStep::ToQString(queue->Algorithm.Record->DisplayName) : QString());
}

void CQueuesDialog::OnDelete()
{
    QTreeWidgetItem* item = list_->currentItem();
    if (!item) return;
    using Platform::Ui::MessageAnswer;
    if (Platform::Ui::Prompter().ShowMessage(this, QueueText(IDS_Q_CONFIRM_DELETE_QUEUE), QueueText(IDS_Q_CAPTION),
                                             Platform::Ui::MessageIcon::Question, Platform::Ui::MessageButtons::YesNo) !=
        MessageAnswer::Yes)
        return;
    // Read before the item is deleted, because the pointer is stored in the item.
    auto* queue = static_cast<CQueueInfo*>(item->data(0, Qt::UserRole).value<void*>());
    delete item;
    try {
        // A queue the distributor has never had is only dropped from the list.
        if (!queue->IsNew()) CheckComResult(admin_->DeleteQueue(queue->Queue.Get()));
    } catch (const Platform::ComError& error) {
        // The row has gone; the queue stays in the page's list and in the distributor.
        ReportError(panel_, IDS_Q_CANNOT_DELETE_QUEUE, error, this);
        return;
    }
    // Matches by address, so another queue with equal contents is not touched. This releases the
    // list's share of the object, so the pointer must not be used afterwards.
    std::erase_if(queues_, [queue](const auto& q) { return q.get() == queue; });
}

} // namespace KELvo::Queue
