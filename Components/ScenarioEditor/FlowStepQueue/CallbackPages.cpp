/*
 * Supplies the callback action's two settings pages and its transition pages, and moves the
 * settings between state and pages. The general page reads the distributor's queues in InitPage,
 * then shows the stored fields, and ControlsToFields takes the edits back. queues_ and the items
 * of queueBox_ belong together: each item carries the index of its entry in queues_. The script is
 * edited on its own page, so saving the general page must leave the state's script alone.
 */
#include "Components/ScenarioEditor/FlowStepQueue/CallbackPages.h"

#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueuePages.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"
#include "Components/ScenarioEditor/FlowStepQueue/ScriptPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

namespace KELvo::Queue {

namespace {
constexpr int kBitmap16 = 709;
constexpr int kBitmap32 = 708;
constexpr int kIcon = 696;
constexpr int kQueueImage = 242;

// Load and Save are overridden because this action has two settings pages, which are told apart by
// flag: 1 is the script page, other values the general page.
class CCallbackPages final : public CQueueStatePages<CAACallback, CCallbackGeneralPage> {
public:
    CCallbackPages() : CQueueStatePages(kBitmap16, kBitmap32) {}

    std::vector<FlowStep::CBasePropPage*> MakePages(CAACallback& state, std::int32_t real) const override
    {
        // The script page comes second, at position 1, matching the flag value that Load and Save
        // test for.
        if (real < 0) return {new CCallbackGeneralPage(&state), new CScriptPage(&state, real)};
        if (real < 3) return {new CSimpleTransitionGeneralPage(&state, real, kIcon)};
        return {};
    }

    void Load(CAACallback& state, CPageInterface* page, std::int32_t real, std::int32_t flag) const override
    {
        // A slot of 0 or more is a transition, whose page has no callback settings. The casts
        // check the page's real type, so a page of another class is simply passed over.
        if (real >= 0) {
            if (auto* transition = dynamic_cast<FlowStep::CSimpleTransitionGeneralPage*>(page))
                FlowStep::LoadSimpleTransitionPage(state, *transition);
        } else if (flag == 1) {
            if (auto* script = dynamic_cast<CScriptPage*>(page)) script->SetScript(state.Script);
        } else if (auto* general = dynamic_cast<CCallbackGeneralPage*>(page)) {
            FlowStep::LoadActionGeneralPage(state, *general);
            // Copies only the CDataCallback part of the state, including the script that this page
            // does not show.
            static_cast<CDataCallback&>(*general) = state;
        }
    }

    void Save(CAACallback& state, CPageInterface* page, std::int32_t real, std::int32_t flag) const override
    {
        if (real >= 0) {
            if (auto* transition = dynamic_cast<FlowStep::CSimpleTransitionGeneralPage*>(page))
                FlowStep::SaveSimpleTransitionPage(state, *transition);
        } else if (flag == 1) {
            if (auto* script = dynamic_cast<CScriptPage*>(page)) state.Script = script->GetScript();
        } else if (auto* general = dynamic_cast<CCallbackGeneralPage*>(page)) {
            FlowStep::SaveActionGeneralPage(state, *general);
            // The script is the second page's; the general page only carries it along.
            const Bstr script = state.Script;
            // This assignment overwrites every callback setting, the script too, with the page's
            // copy from loading time. Putting the saved script back makes the order in which the
            // two pages are saved irrelevant: a script just stored by the second page is not
            // replaced by the older one.
            static_cast<CDataCallback&>(state) = *general;
            state.Script = script;
        }
    }
};

} // namespace

void InstallCallbackPages() { FlowStep::InstallStateViews(typeid(CAACallback), std::make_unique<CCallbackPages>()); }

// ---- the general page

CCallbackGeneralPage::CCallbackGeneralPage(CStateInterface* state) : CSimpleGeneralPage(state, kIcon, kDialogId)
{
    auto* queueLabel = new QLabel(QueueText(IDS_Q_QUEUE_LABEL), this);
    queueBox_ = new QComboBox(this);
    queueBox_->setObjectName(QStringLiteral("275"));
    queueLabel->setBuddy(queueBox_);
    callerId_ = new QRadioButton(QueueText(IDS_Q_CALLBACK_CALLER_ID), this);
    callerId_->setObjectName(QStringLiteral("356"));
    entered_ = new QRadioButton(QueueText(IDS_Q_CALLBACK_ENTERED), this);
    entered_->setObjectName(QStringLiteral("358"));
    // Not a group: a stored type other than the two shows neither button chosen.
    callerId_->setAutoExclusive(false);
    entered_->setAutoExclusive(false);
    confirm_ = new QCheckBox(QueueText(IDS_Q_CONFIRM_CALLBACK), this);
    confirm_->setObjectName(QStringLiteral("366"));
    auto* removeLabel = new QLabel(QueueText(IDS_Q_REMOVE), this);
    remove_ = new CNumberEdit(this, 354, 360, 5, 0, 99, 1);
    removeLabel->setBuddy(remove_->Edit());
    auto* prefixLabel = new QLabel(QueueText(IDS_Q_ADD_PREFIX), this);
    prefix_ = new QLineEdit(this);
    prefix_->setObjectName(QStringLiteral("336"));
    prefix_->setMaxLength(99);
    prefixLabel->setBuddy(prefix_);

    auto* removeRow = new QHBoxLayout;
    removeRow->addWidget(removeLabel);
    removeRow->addWidget(remove_);
    removeRow->addWidget(new QLabel(QueueText(IDS_Q_FIRST_DIGITS), this));
    removeRow->addStretch();
    Grid()->addWidget(queueLabel, 0, 0);
    Grid()->addWidget(queueBox_, 0, 1);
    Grid()->addWidget(callerId_, 1, 0, 1, 2);
    Grid()->addWidget(confirm_, 2, 0, 1, 2);
    Grid()->addLayout(removeRow, 3, 0, 1, 2);
    Grid()->addWidget(entered_, 4, 0, 1, 2);
    Grid()->addWidget(prefixLabel, 5, 0);
    Grid()->addWidget(prefix_, 5, 1);
    Grid()->setColumnStretch(1, 1);

    connect(remove_, &CNumberEdit::Changed, this, [this] { Changed(); });
    connect(prefix_, &QLineEdit::textEdited, this, [this] { Changed(); });
    connect(queueBox_, &QComboBox::activated, this, [this] { Changed(); });
    // The two buttons do not exclude each other by themselves, so ShowType sets both. It must run
    // before Changed, which enables the other controls according to the caller ID button.
    connect(callerId_, &QRadioButton::clicked, this, [this] {
        ShowType(kCallerId);
        Changed();
    });
    connect(entered_, &QRadioButton::clicked, this, [this] {
        ShowType(kEntered);
        Changed();
    });
    // No other control depends on the confirmation, so marking the page modified is enough.
    connect(confirm_, &QCheckBox::clicked, this, [this] { SetModified(true); });
}

void CCallbackGeneralPage::InitPage()
{
    // FieldsToControls looks up the stored queue in queues_ and queueBox_, so both are filled
    // before the base initialises the page.
    ReadQueues();
    CSimpleGeneralPage::InitPage();
}

void CCallbackGeneralPage::ReadQueues()
{
    const QImage image = QueueImage(kQueueImage, 16);
    try {
        distributor_ = OpenDistributorQueues();
        // Read into a local list, so queues_ changes only after reading and sorting have both
        // succeeded.
        std::vector<CQueueEntry> queues;
        ReadQueueCollection(distributor_.Queues.Get(), queues);
        SortQueuesByName(queues);
        queues_ = std::move(queues);
    } catch (const Platform::ComError& error) {
        // The page stays usable without queues (none read before the failure is shown);
        // saving then keeps the stored one.
        queues_.clear();
        ReportError(panel_, IDS_Q_CANNOT_OPEN_CALLBACK, error, this);
        return;
    }
    // The index kept with each item leads back to its entry in queues_; the list must not be
    // reordered once the items are added.
    for (std::size_t i = 0; i < queues_.size(); ++i)
        queueBox_->addItem(QPixmap::fromImage(image), FlowStep::ToQString(queues_[i].DisplayName),
                           static_cast<qulonglong>(i));
    UpdateEnabled();
}

// A type other than the two known ones leaves both buttons unchecked.
void CCallbackGeneralPage::ShowType(std::int32_t type)
{
    callerId_->setChecked(type == kCallerId);
    entered_->setChecked(type == kEntered);
}

// Confirmation and digit removal are available only for the caller ID; with the entered number
// chosen, or neither button checked, both are disabled but keep their values.
void CCallbackGeneralPage::UpdateEnabled()
{
    const bool callerId = callerId_->isChecked();
    confirm_->setEnabled(callerId);
    remove_->setEnabled(callerId);
}

void CCallbackGeneralPage::Changed()
{
    UpdateEnabled();
    SetModified(true);
}

void CCallbackGeneralPage::FieldsToControls()
{
    CSimpleGeneralPage::FieldsToControls();
    // Stays -1 when the stored queue is not in the list, which leaves the box without a selection.
    int selected = -1;
    const QString wanted = FlowStep::ToQString(QueueID);
    for (const CQueueEntry& queue : queues_) {
        if (FlowStep::ToQString(queue.QueueID) == wanted) {
            // The first item of that name, as the box finds it.
            selected = queueBox_->findText(FlowStep::ToQString(queue.DisplayName), Qt::MatchExactly);
            break;
        }
    }
    queueBox_->setCurrentIndex(selected);
    // Shown as unsigned: a stored -1 appears as 4294967295, and ControlsToFields turns that text
    // back into -1. Ordinary values such as 3 look the same either way.
    remove_->Edit()->setText(QString::number(static_cast<std::uint32_t>(Remove)));
    prefix_->setText(FlowStep::ToQString(Prefix));
    confirm_->setChecked(Confirm);
    ShowType(Type);
    UpdateEnabled();
}

void CCallbackGeneralPage::ControlsToFields()
{
    const int index = queueBox_->currentIndex();
    // Without a selection the stored identifier is kept, so a queue that could not be listed is
    // not lost on saving.
    if (index >= 0) QueueID = queues_[queueBox_->itemData(index).toULongLong()].QueueID;
    bool ok = false;
    const std::uint32_t remove = remove_->Edit()->text().trimmed().toUInt(&ok);
    // Text that is not an unsigned number counts as 0: " 12 " gives 12, while an empty field or
    // "-1" gives 0.
    Remove = ok ? static_cast<std::int32_t>(remove) : 0;
    Prefix = FlowStep::ToBstr(prefix_->text());
    // With neither button checked, Type keeps the stored value it was loaded with.
    if (callerId_->isChecked())
        Type = kCallerId;
    else if (entered_->isChecked())
        Type = kEntered;
    Confirm = confirm_->isChecked();
    CSimpleGeneralPage::ControlsToFields();
}

// The bounds match those given to the number edit in the constructor.
bool CCallbackGeneralPage::ValidatePage() { return CheckIntField(this, remove_->Edit(), 0, 99); }

} // namespace KELvo::Queue
