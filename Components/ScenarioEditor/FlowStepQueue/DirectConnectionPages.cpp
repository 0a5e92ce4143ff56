/*
 * Supplies the pages of the direct-connection action: one settings page and a transition page for
 * each of its two outcomes. InitPage fills the queue box before the stored settings are shown, and
 * each item carries its queue identifier as data, so loading and saving go by identifier rather
 * than by name or position. ValidatePage insists on a selected queue.
 */
#include "Components/ScenarioEditor/FlowStepQueue/DirectConnectionPages.h"

#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueuePages.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace KELvo::Queue {

namespace {
constexpr int kBitmap16 = 710;
constexpr int kBitmap32 = 711;
constexpr int kTransitionIcon = 709;
constexpr int kQueueImage = 242;

class CDirectConnectionPages final : public CQueueStatePages<CACDDirectConnection, CACDDirectConnectionPage, CDataDirectConnection> {
public:
    CDirectConnectionPages() : CQueueStatePages(kBitmap16, kBitmap32) {}

    std::vector<FlowStep::CBasePropPage*> MakePages(CACDDirectConnection& state, std::int32_t real) const override
    {
        // Slot -1 gives the settings page and slots 0 and 1 a transition page, in line with the
        // two fixed slots of the state; from 2 on there is none.
        if (real < 0) return {new CACDDirectConnectionPage(&state)};
        if (real < 2) return {new CSimpleTransitionGeneralPage(&state, real, kTransitionIcon)};
        return {};
    }
};

} // namespace

void InstallDirectConnectionPages()
{
    FlowStep::InstallStateViews(typeid(CACDDirectConnection), std::make_unique<CDirectConnectionPages>());
}

// ---- the page

CACDDirectConnectionPage::CACDDirectConnectionPage(CStateInterface* state)
    : CSimpleGeneralPage(state, kTransitionIcon, kDialogId)
{
    auto* queueLabel = new QLabel(QueueText(IDS_Q_TRANSFER_TO_FIRST), this);
    queueBox_ = new QComboBox(this);
    queueBox_->setObjectName(QStringLiteral("275"));
    queueLabel->setBuddy(queueBox_);
    auto* group = new QGroupBox(QueueText(IDS_Q_IF_AGENT_BUSY), this);
    auto* column = new QVBoxLayout(group);
    const std::pair<int, unsigned> buttons[] = {
        {349, IDS_Q_BUSY_WAIT}, {350, IDS_Q_BUSY_INTERVENE}, {352, IDS_Q_BUSY_DONT_CONNECT}};
    for (int i = 0; i < 3; ++i) {
        busy_[i] = new QRadioButton(QueueText(buttons[i].second), group);
        busy_[i]->setObjectName(QString::number(buttons[i].first));
        // Not exclusive by themselves: a stored action other than the three shows none chosen.
        busy_[i]->setAutoExclusive(false);
        column->addWidget(busy_[i]);
        // Does the work of an exclusive group by hand: the clicked button is checked, even if the
        // click had just unchecked it, and the other two are cleared.
        connect(busy_[i], &QRadioButton::clicked, this, [this, i] {
            for (int j = 0; j < 3; ++j) busy_[j]->setChecked(j == i);
            SetModified(true);
        });
    }
    Grid()->addWidget(queueLabel, 0, 0);
    Grid()->addWidget(queueBox_, 1, 0);
    Grid()->addWidget(group, 2, 0);
    connect(queueBox_, &QComboBox::activated, this, [this] { SetModified(true); });
}

void CACDDirectConnectionPage::InitPage()
{
    // Comes first because FieldsToControls can only select a queue that is already in the box.
    ReadQueues();
    CSimpleGeneralPage::InitPage();
}

void CACDDirectConnectionPage::ReadQueues()
{
    const QIcon icon(QPixmap::fromImage(QueueImage(kQueueImage, 16)));
    try {
        distributor_ = OpenDistributorQueues();
        // Added before the queues are read, so this choice remains if reading them fails. If
        // opening the distributor already fails, the box stays empty.
        queueBox_->addItem(icon, QueueText(IDS_Q_CURRENT_QUEUE), FlowStep::ToQString(Bstr(kCurrentQueue)));
        // The queue rows come only once all are read.
        std::vector<CQueueEntry> queues;
        ReadQueueCollection(distributor_.Queues.Get(), queues);
        SortQueuesByName(queues);
        for (const CQueueEntry& queue : queues)
            queueBox_->addItem(icon, FlowStep::ToQString(queue.DisplayName), FlowStep::ToQString(queue.QueueID));
    } catch (const Platform::ComError& error) {
        ReportError(panel_, IDS_Q_CANNOT_OPEN_CHANGER, error, this);
    }
}

void CACDDirectConnectionPage::FieldsToControls()
{
    CSimpleGeneralPage::FieldsToControls();
    // findData gives -1 for an identifier that is not in the box, and the box then shows no
    // selection.
    queueBox_->setCurrentIndex(queueBox_->findData(FlowStep::ToQString(QueueID)));
    for (int i = 0; i < 3; ++i) busy_[i]->setChecked(OnBusyAction == i);
}

void CACDDirectConnectionPage::ControlsToFields()
{
    // With nothing selected, QueueID keeps its stored value.
    if (queueBox_->currentIndex() >= 0) QueueID = FlowStep::ToBstr(queueBox_->currentData().toString());
    // -1 records that no button is checked and is shown that way again; otherwise the position is
    // the action, so the third button gives 2, kDoNotConnect.
    OnBusyAction = -1;
    for (int i = 0; i < 3; ++i)
        if (busy_[i]->isChecked()) OnBusyAction = i;
    CSimpleGeneralPage::ControlsToFields();
}

bool CACDDirectConnectionPage::ValidatePage()
{
    // Index 0 is the entry for the current queue and counts as a choice; only -1 is refused, with
    // the focus moved to the box before the message appears.
    if (queueBox_->currentIndex() >= 0) return true;
    queueBox_->setFocus();
    ShowQueueMessage(this, QueueText(IDS_Q_CHOOSE_QUEUE));
    return false;
}

} // namespace KELvo::Queue
